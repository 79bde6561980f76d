// DVB device nodes and the start and end of the DVB core.
#include "ice/dvb_devices.h"

#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ice/frontend_reader.h"
#include "ice/pid_filter.h"
#include "ice/varer.h"

namespace {

// Set by dvbCoreStart and cleared by dvbCoreStop; non-null is what marks the core as started.
FrontEndReadThreadHandle* fe_read_thread_handle = nullptr;

}  // namespace

extern "C" {

int openDvbDevice(int adapter, const char* node, int flags) {
    if (node == nullptr) return -1;
    char path[100];
    const int n = std::snprintf(path, sizeof path, "/dev/dvb/adapter%i/%s", adapter, node);
    // snprintf returns the length the whole path needs, so 100 or more means it was cut short; 99
    // characters still fit with the terminating zero.
    if (n < 0 || n >= int(sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    // An interrupted open yields no descriptor, so repeating it leaks nothing; any other error
    // ends the loop with errno intact.
    do {
        fd = stb::devport::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int closeDvbDevice(int handle) {
    if (handle == -1) return 1;
    // Linux releases the descriptor even when close is interrupted; repeating it could close
    // a descriptor another thread has just been given.
    stb::devport::close(handle);
    return 1;
}

int setDecoderPesFilter(int fd, int pid, int pesType) {
    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(pid);
    // Packets come from what is written to the DVR device, not from a tuner.
    params.input = DMX_IN_DVR;
    params.output = DMX_OUT_DECODER;
    params.pes_type = static_cast<dmx_pes_type_t>(pesType);
    params.flags = DMX_IMMEDIATE_START;
    return stb::devport::ioctl(fd, DMX_SET_PES_FILTER, &params);
}

int dvbCoreStart(void) {
    if (fe_read_thread_handle != nullptr) return 1;  // started already
    const int filters = DeDupedDvbPidFilterManager_initialise(0);
    if (!filters) std::printf("Not able to initialize filter manager\n");
    fe_read_thread_handle = FrontEndReadThread_initialise(0, FE_READER_RING_BYTES);
    if (fe_read_thread_handle == nullptr) {
        std::printf("Not able to initialize FrontEndReadThread\n");
        return 0;
    }
    // Reached only with a reader in place, so the filter manager alone decides the result.
    return filters;
}

int dvbCoreStop(void) {
    // Runs before the reader check, so the filter manager is ended even when no reader was made.
    DeDupedDvbPidFilterManager_terminate(0);
    if (fe_read_thread_handle == nullptr) {
        std::printf("Not able to terminate FrontEndReadThread\n");
        return 0;
    }
    FrontEndReadThread_terminate(fe_read_thread_handle);
    // Lets a later dvbCoreStart make a new reader and keeps dvbCoreFrontEndReader from handing out
    // the ended one.
    fe_read_thread_handle = nullptr;
    return 1;
}

struct _FrontEndReadThreadHandle_* dvbCoreFrontEndReader(void) { return fe_read_thread_handle; }

}  // extern "C"

extern "C" int stopLiveDecoderPid(const char* who, int source, int pid) {
    constexpr int kFeedSettleMs = 10;  // the feed drains after a live stop
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
    // Read before stopLive, since afterwards the earlier state is lost; a feed already stopped
    // skips the 10 ms wait.
    const bool feedWasRunning = !FrontEndReadThread_isLiveStopped(reader);
    FrontEndReadThread_stopLive(reader);
    if (!DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_AV)) {
        std::printf("%s: Failed deleting filter for FE to DVR. Source[%d], pid[%d]\n", who, source, pid);
        return 0;
    }
    if (feedWasRunning) VARER_Sleep(kFeedSettleMs);
    return 1;
}

extern "C" void closeDecoderPesFilter(int fd, const char* failure) {
    if (fd < 0) return;
    if (stb::devport::ioctl(fd, DMX_STOP) < 0) {
        // Copied at once, because later library calls may change errno.
        const int e = errno;
        std::printf("%s - %d - %s\n", failure, e, std::strerror(e));
    }
    // Reached after a failed stop too, so the descriptor is not leaked.
    closeDvbDevice(fd);
}
