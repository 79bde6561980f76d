// The system clock's PCR filter.
#include "ice/ice_stc.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "ice/pid_filter.h"

// Runs one PCR PID at a time for the decoders' clock and hands out the clock words. ICE_StcOpen
// resets the one static state and returns its address, so a second open restarts the same object.
// Setting a PID first clears the old one, starts the tuner filter for a live source, then the PCR
// filter on adapter 1, and records them in the handle only once both run. Clearing uses that
// record to undo the same steps. ICE_StcGetClock asks the installed source, and only while a PID
// is set.
struct ICE_Stc {
    int open = -1;            // 0 open, -1 closed
    int decoderFilter = -1;   // adapter 1 PCR filter
    int pcrPid = -1;
    int frontEndFilter = -1;  // stays -1: the PCR extraction is never enabled
    int source = ICE_SOURCE_LIVE;
    // Whether the set PID has its tuner filter: decided by the input when it was set, so
    // that a source switched since clears what was started, not what the new input wants.
    bool tunerFilter = false;
};

namespace {

ICE_Stc stc_handles;
std::atomic<ICE_StcClockSource> clockSource{nullptr};

// Any value but 2 counts as live, so a source of 1, which the enum does not name, gets the tuner
// filter too.
bool isLive(const ICE_Stc* h) { return h->source != ICE_SOURCE_PLAYBACK; }

}  // namespace

extern "C" {

ICE_StcHandle* ICE_StcOpen(int device) {
    if (device != 0) {
        std::printf("ICE_StcOpen: Error because device number:[%d] is higher than %d\n", device, 1);
        return nullptr;
    }
    stc_handles = ICE_Stc{};
    stc_handles.open = 0;
    std::printf("ICE_StcOpen() ** %s ** isPR15r18=%d\n", "buildroot.qoru.config", 0);
    return &stc_handles;
}

void ICE_StcClose(ICE_StcHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_StcClose: Invalid handle!\n");
        return;
    }
    handle->open = -1;
}

void ICE_StcSelectSource(ICE_StcHandle* handle, int source) {
    if (handle == nullptr) {
        std::printf("ICE_StcSelectSource: Invalid Handle!!!\n");
        return;
    }
    // Only noted: running filters stay as they are, and the next change of PID acts on the new
    // source.
    handle->source = source;
}

int ICE_StcSetPcrPid(ICE_StcHandle* handle, int pid) {
    if (handle == nullptr) return 0;
    if (handle->pcrPid == pid) return 1;
    if (!ICE_StcClearPcrPid(handle)) return 0;
    const bool live = isLive(handle);
    if (live && !DeDupedDvbPidFilter_start(0, pid, PID_FILTER_USER_PCR)) {
        std::printf("ICE_StcSetPcrPid(): Failed setting filter for FE to DVR. Source[%d], pid[%d]\n", handle->source,
                    pid);
        return 0;
    }
    std::printf("ICE_StcSetPcrPid(): Starting DVR->DECODER filter\n");
    const int fd = openDvbDevice(1, "demux0", O_RDWR);
    if (fd < 0) {
        std::printf("ICE_StcOpen: cannot open demux0 device. Adapter[%d] error:%s\n", 2, std::strerror(errno));
        if (live) DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_PCR);
        return 0;
    }
    if (setDecoderPesFilter(fd, pid, DMX_PES_PCR) < 0) {
        // Saved at once, since printf and the close may change errno.
        const int e = errno;
        std::printf("ICE_StcSetPcrPid: Error setting PCR filter for Tuner0 - %d - %s\n", e, std::strerror(e));
        closeDvbDevice(fd);
        if (live) DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_PCR);
        return 0;
    }
    handle->decoderFilter = fd;
    handle->pcrPid = pid;
    handle->tunerFilter = live;
    return 1;
}

int ICE_StcClearPcrPid(ICE_StcHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_StcClearPcrPid: Invalid Handle!!!\n");
        return 0;
    }
    if (handle->pcrPid == -1) return 1;
    // A failure returns before the state is touched, so the PID stays recorded and the clear can
    // be tried again.
    if (handle->tunerFilter && !DeDupedDvbPidFilter_stop(0, handle->pcrPid, PID_FILTER_USER_PCR)) {
        std::printf("ICE_StcSetPcrPid(): Failed deleting filter for FE to DVR. Source[%d], pid[%d]\n", handle->source,
                    handle->pcrPid);
        return 0;
    }
    int result = 1;
    if (stb::devport::ioctl(handle->decoderFilter, DMX_STOP) < 0) {
        const int e = errno;
        std::printf("ICE_StcClearPcrPid: Error stopping PCR filter - %d - %s\n", e, std::strerror(e));
        // The failure is only reported: the descriptor is still closed and the state reset, so a
        // later set starts from nothing.
        result = 0;
    }
    closeDvbDevice(handle->decoderFilter);
    handle->decoderFilter = -1;
    handle->pcrPid = -1;
    handle->tunerFilter = false;
    return result;
}

int ICE_StcPcrPid(const ICE_StcHandle* handle) { return handle == nullptr ? -1 : handle->pcrPid; }

int ICE_StcGetClock(ICE_StcHandle* handle, uint32_t clock[2]) {
    if (handle == nullptr) {
        std::printf("ICE_StcGetClock: Invalid Handle!!!\n");
        return 0;
    }
    if (handle->pcrPid == -1 || clock == nullptr) return 0;
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // swaps it in between.
    const ICE_StcClockSource source = clockSource.load();
    return source != nullptr && source(clock) ? 1 : 0;
}

void ICE_StcSetClockSource(ICE_StcClockSource source) { clockSource.store(source); }

}  // extern "C"
