// PID filter manager: one demultiplexer filter per PID, shared by a mask of users.
#include "ice/pid_filter.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "ice/varer.h"

namespace {

// A slot is free when pid is -1. A slot in use holds one open demultiplexer descriptor for its
// PID, and users has one bit or more for each party that asked for it.
struct Slot {
    int32_t pid;
    uint32_t users;
    int32_t descramblerIndex;
    int32_t fd;
};

// A non-null list_of_filters marks the adapter as initialised. The mutex is created before the
// list, so whoever sees a list also has a mutex to lock.
struct Manager {
    VARER_MutexHandle mutex = nullptr;
    Slot* list_of_filters = nullptr;
};

Manager managers[DEDUPED_PID_FILTER_ADAPTERS];

Manager* managerOf(int adapter) {
    if (adapter < 0 || adapter >= DEDUPED_PID_FILTER_ADAPTERS) return nullptr;
    Manager* m = &managers[adapter];
    return m->list_of_filters != nullptr ? m : nullptr;
}

// Leaves descramblerIndex alone, as it belongs to the slot's position and not to the PID held
// there. It doesn't close fd, so the caller must do that first.
void freeSlot(Slot& s) {
    s.pid = -1;
    s.users = 0;
    s.fd = -1;
}

// Gives a slot whose start failed back, closing what it opened.
void releaseFailedSlot(Slot& s) {
    closeDvbDevice(s.fd);
    freeSlot(s);
}

// Holds the adapter's mutex until the end of the scope, so each early return below releases it.
// The manager must not be null.
class Locked {
public:
    explicit Locked(Manager* m) : m_(m) { VARER_MutexLock(m_->mutex); }
    ~Locked() { VARER_MutexUnlock(m_->mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Manager* m_;
};

}  // namespace

extern "C" {

// Calling it again for a ready adapter returns 1 and keeps the running filters. When the list
// can't be allocated, the mutex is destroyed too, so a later call starts from scratch.
int DeDupedDvbPidFilterManager_initialise(int adapter) {
    if (adapter < 0 || adapter >= DEDUPED_PID_FILTER_ADAPTERS) return 0;
    Manager& m = managers[adapter];
    if (m.list_of_filters != nullptr) return 1;
    m.mutex = VARER_MutexCreate();
    if (m.mutex == nullptr) return 0;
    m.list_of_filters = new (std::nothrow) Slot[DEDUPED_PID_FILTER_SLOTS];
    if (m.list_of_filters == nullptr) {
        std::printf("DeDupedDvbPidFilter: unable to allocate list_of_filters\n");
        VARER_MutexDestroy(m.mutex);
        m.mutex = nullptr;
        return 0;
    }
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) {
        freeSlot(m.list_of_filters[i]);
        m.list_of_filters[i].descramblerIndex = i;
    }
    return 1;
}

// Callers must stop their filters first and have no other call running on this adapter, because
// the mutex is destroyed without being taken.
void DeDupedDvbPidFilterManager_terminate(int adapter) {
    Manager* m = managerOf(adapter);
    if (m == nullptr) return;
    VARER_MutexDestroy(m->mutex);
    m->mutex = nullptr;
    delete[] m->list_of_filters;
    m->list_of_filters = nullptr;
}

// The first start for a PID opens and runs a filter; later ones only add user bits. For example,
// starts with masks 1 and 2 leave users at 3 on one descriptor. Returns 1 on success, 0 on
// failure.
int DeDupedDvbPidFilter_start(int adapter, int pid, uint32_t userMask) {
    Manager* m = managerOf(adapter);
    if (m == nullptr) return 0;
    Locked lock(m);
    Slot* slots = m->list_of_filters;
    // All slots are searched for the PID before a free one is taken, since stops can leave a free
    // slot ahead of the one that already holds it.
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) {
        if (slots[i].pid == pid) {
            slots[i].users |= userMask;
            return 1;
        }
    }
    int free = -1;
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS && free < 0; ++i)
        if (slots[i].pid == -1) free = i;
    if (free < 0) {
        std::printf("DeDupedDvbPidFilter: no free filter for pid %d\n", pid);
        return 0;
    }
    Slot& s = slots[free];
    // The slot is claimed before the device is opened. The lock hides this half-built state, and
    // each failure path below frees the slot again.
    s.pid = pid;
    s.users = userMask;
    s.fd = openDvbDevice(adapter, "demux0", O_RDWR);
    if (s.fd < 0) {
        const int e = errno;
        std::printf("DeDupedDvbPidFilter: Error opening demux0 device - %d - %s\n", e, std::strerror(e));
        releaseFailedSlot(s);
        return 0;
    }
    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(pid);
    params.input = DMX_IN_FRONTEND;
    // Sends the PID's transport stream packets to the adapter's DVR device instead of to a
    // decoder.
    params.output = DMX_OUT_TS_TAP;
    params.pes_type = DMX_PES_OTHER;
    // Without DMX_IMMEDIATE_START the filter stays idle until DMX_START, which leaves time to
    // attach the descrambler before packets flow.
    params.flags = 0;
    if (stb::devport::ioctl(s.fd, DMX_SET_PES_FILTER, &params) < 0) {
        const int e = errno;
        std::printf("DeDupedDvbPidFilter: Error setting A/V filter - %d - %s\n", e, std::strerror(e));
        releaseFailedSlot(s);
        return 0;
    }
    // The slot number doubles as descrambler index, so two PIDs filtered on one adapter never
    // share a descrambler.
    s.descramblerIndex = free;
    if (!DeDupedDvbPidFilter_set_descrambler(s.fd, pid, s.descramblerIndex, 0)) {
        std::printf("DeDupedDvbPidFilter: Error associating TS PID with cipher\n");
        releaseFailedSlot(s);
        return 0;
    }
    if (stb::devport::ioctl(s.fd, DMX_START) < 0) {
        std::printf("DeDupedDvbPidFilter: Error starting filter for pid %d %s\n", pid, std::strerror(errno));
        releaseFailedSlot(s);
        return 0;
    }
    return 1;
}

// Drops the given user bits and shuts the filter down once none remain. With users at 3, mask 1
// leaves 2 and the filter running; mask 2 then leaves 0 and closes it. Returns 0 if the PID has no
// slot.
int DeDupedDvbPidFilter_stop(int adapter, int pid, uint32_t userMask) {
    Manager* m = managerOf(adapter);
    if (m == nullptr) return 0;
    Locked lock(m);
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) {
        Slot& s = m->list_of_filters[i];
        if (s.pid != pid) continue;
        s.users &= ~userMask;
        if (s.users != 0) return 1;
        // A failed stop is only logged; the descriptor is still closed and the slot becomes free.
        if (stb::devport::ioctl(s.fd, DMX_STOP) < 0) {
            const int e = errno;
            std::printf("DeDupedDvbPidFilter_stop: Error stopping video filter for decoder - %d - %s\n", e,
                        std::strerror(e));
        }
        closeDvbDevice(s.fd);
        freeSlot(s);
        return 1;
    }
    return 0;
}

int DeDupedDvbPidFilter_set_descrambler(int fd, int pid, int descramblerIndex, int descramblerType) {
    // The type is passed by value in the ioctl argument, while the association below passes a
    // pointer to a struct.
    if (stb::devport::ioctl(fd, stb::chip::kDmxSetDescramblerType, static_cast<unsigned long>(descramblerType)) < 0) {
        std::printf("DeDupedDvbPidFilter: Error setting descrambler type for pid %d %s\n", pid, std::strerror(errno));
        return 0;
    }
    stb::chip::DmxDescramblerPid assoc{static_cast<unsigned>(pid), static_cast<unsigned>(descramblerIndex)};
    if (stb::devport::ioctl(fd, stb::chip::kDmxAssociateDescrambler, &assoc) < 0) {
        std::printf("DeDupedDvbPidFilter: Error associating descrambler index %d with pid %d %s\n", descramblerIndex,
                    pid, std::strerror(errno));
        return 0;
    }
    return 1;
}

int DeDupedDvbPidFilter_set_keys(int fd, int parity, int descramblerIndex, const unsigned char* key, int length) {
    // Zeroed first, so a key shorter than the field is followed by zeros, and a null key still
    // sends a record with a zero key. A longer key is cut to the field's size.
    stb::chip::DmxDescramblerKey record{};
    record.index = static_cast<unsigned>(descramblerIndex);
    record.parity = static_cast<unsigned>(parity);
    if (key != nullptr && length > 0)
        std::memcpy(record.key, key, length < int(sizeof record.key) ? std::size_t(length) : sizeof record.key);
    if (stb::devport::ioctl(fd, stb::chip::kDmxSetDescramblerKey, &record) < 0) {
        std::printf("DeDupedDvbPidFilter: Error setting even keys for fd %d %s\n", fd, std::strerror(errno));
        return 0;
    }
    return 1;
}

int DeDupedDvbPidFilter_set_pid_keys(int adapter, int pid, const unsigned char* oddKey, const unsigned char* evenKey,
                                     int keyType) {
    Manager* m = managerOf(adapter);
    if (m == nullptr) return 1;
    // Types 0 and 1 use 8-byte keys, all others 24, so both key buffers must be that long unless
    // null.
    const int length = keyType == 0 || keyType == 1 ? 8 : 24;
    Locked lock(m);
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) {
        const Slot& s = m->list_of_filters[i];
        if (s.pid != pid || s.fd < 0) continue;
        // Parity 0 carries the even key and parity 1 the odd one, both under the index tied to
        // this PID at start.
        DeDupedDvbPidFilter_set_keys(s.fd, 0, s.descramblerIndex, evenKey, length);
        DeDupedDvbPidFilter_set_keys(s.fd, 1, s.descramblerIndex, oddKey, length);
    }
    return 1;
}

// Returns 0 for an unknown PID or adapter. The mask is a snapshot that another thread may change
// once the lock is released.
uint32_t DeDupedDvbPidFilter_users(int adapter, int pid) {
    Manager* m = managerOf(adapter);
    if (m == nullptr) return 0;
    Locked lock(m);
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i)
        if (m->list_of_filters[i].pid == pid) return m->list_of_filters[i].users;
    return 0;
}

}  // extern "C"
