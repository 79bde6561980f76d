// The HDMI transmitter: output enable, sink type and the event thread "$HDMIEVTS".
#include "ice/ice_hdmi.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/ice_audio.h"
#include "ice/varer.h"

namespace {

// Opens the HDMI transmitter on demand, sends it single requests and runs a thread that waits for
// its events. The request helpers call ICE_HDMIInit first, so callers need no separate start. The
// thread and the callers share the descriptor and two flags: stopRequested asks the thread to end,
// and threadEnded reports that it has. ICE_HDMITerminate relies on both before it closes the
// descriptor.
constexpr const char* kHdmiDevice = "/dev/vdenc/renderer0/vdenc0";
constexpr int kFailedRequestPauseMs = 100;  // a failing event request is retried after this
constexpr int kInterruptEveryMs = 20;

std::atomic<int> hdmiFd{-1};
bool initialised = false;
VARER_ThreadHandle eventThread = nullptr;
std::atomic<bool> stopRequested{false};
std::atomic<bool> threadEnded{true};
std::atomic<unsigned> eventsTaken{0};

void HDMI_eventThread(void*) {
    while (!stopRequested.load()) {
        uint32_t status = 0;
        const int rc = stb::devport::ioctl(hdmiFd.load(), stb::chip::kHdmiWaitEvent, &status);
        // Checked again after the blocking request, so that an interrupt sent by ICE_HDMITerminate
        // ends the loop without a warning.
        if (stopRequested.load()) break;
        if (rc < 0) {
            if (errno == EINTR) continue;
            std::printf("%s<WRN>failed ioctl err=%d\n", "HDMI_eventThread", rc);
            // Without the pause a request that fails at once would spin and flood the output.
            VARER_Sleep(kFailedRequestPauseMs);
            continue;
        }
        // The terminate event is counted too.
        eventsTaken.fetch_add(1);
        if (status & stb::chip::kHdmiEventTerminate) {
            std::printf("%s is terminate\n", "HDMI_eventThread");
            break;
        }
        if ((status & stb::chip::kHdmiEventHotPlugMask) == 3) std::printf("Cannot determine HOTPLUG status\n");
        // The fields are shifted down before the comparison: a masked Rx sense value of 12 gives 3
        // and is reported. For EDID the values 0 to 4 are accepted, so a masked 80 gives 5 and is
        // reported.
        if (((status & stb::chip::kHdmiEventRxSenseMask) >> 2) == 3) std::printf("Cannot determine Rx_Sense status\n");
        if (((status & stb::chip::kHdmiEventEdidMask) >> 4) > 4) std::printf("Cannot determine EDID read status\n");
    }
    // Last step of the thread: after it the descriptor is no longer used here and may be closed.
    threadEnded.store(true);
}

int request(unsigned long code, uint32_t* word) {
    if (!ICE_HDMIInit()) return -1;
    return stb::devport::ioctl(hdmiFd.load(), code, word);
}

// Output enable or disable; nothing without a sink.
int setOutput(bool enable) {
    if (!ICE_HDMIInit()) return 0;
    // Only a sink type of 0 skips the request and counts as success. A failed query gives -1, and
    // the request is still tried.
    if (ICE_HDMIGetSinkType() == 0) return 1;
    uint32_t arg = 0;
    if (request(enable ? stb::chip::kHdmiEnableOutput : stb::chip::kHdmiDisableOutput, &arg) < 0) {
        if (enable)
            std::printf("ICE_HDMIUnmute: Call to Enable HDMI output FAILED, %s\n", std::strerror(errno));
        else
            std::printf("ICE_HDMIMute: Call to Disable HDMI output FAILED, %s\n", std::strerror(errno));
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

// Repeated calls answer 1 without opening a second descriptor or thread, until ICE_HDMITerminate
// resets the state.
int ICE_HDMIInit(void) {
    if (initialised) return 1;
    const int fd = stb::devport::open(kHdmiDevice, O_RDWR);
    if (fd < 0) {
        std::printf("ICE_HDMIInit: Unable to open device %s\n", kHdmiDevice);
        return 0;
    }
    hdmiFd.store(fd);
    stopRequested.store(false);
    // Both flags are set before the thread is created. If threadEnded were cleared afterwards, it
    // could overwrite the mark of a thread that had already ended, and ICE_HDMITerminate would
    // wait forever.
    threadEnded.store(false);
    eventThread = VARER_ThreadCreate(HDMI_eventThread, nullptr, 4096, 5, "$HDMIEVTS");
    if (eventThread == nullptr) {
        std::printf("%s: Error during VARER_ThreadCreate\n", "ICE_HDMIInit");
        threadEnded.store(true);
        // The exchange takes the descriptor out of hdmiFd as it is closed, so no stale number
        // stays behind.
        stb::devport::close(hdmiFd.exchange(-1));
        return 0;
    }
    initialised = true;
    return 1;
}

void ICE_HDMITerminate(void) {
    if (!initialised) return;
    // Must come before the first interrupt; otherwise the thread would treat it as a plain EINTR
    // and wait for events again.
    stopRequested.store(true);
    // The thread may be blocked in the event request: interrupt it until it has ended.
    while (!threadEnded.load()) {
        // Repeated every 20 ms because one interrupt can arrive just before the thread enters the
        // request and then have no effect on it.
        VARER_ThreadInterrupt(eventThread);
        VARER_Sleep(kInterruptEveryMs);
    }
    VARER_ThreadDelete(eventThread);
    eventThread = nullptr;
    stb::devport::close(hdmiFd.exchange(-1));
    initialised = false;
}

int ICE_HDMIGetSinkType(void) {
    uint32_t type = 0;
    return request(stb::chip::kHdmiGetSinkType, &type) < 0 ? -1 : int(type);
}

int ICE_HDMIMute(void) { return setOutput(false); }

int ICE_HDMIUnmute(void) { return setOutput(true); }

int ICE_HDMISetTVAspectRatio(int ratio) {
    (void)ratio;
    return ICE_HDMIInit();
}

int ICE_HDMIGetCurrentHDMIVideoOutputResolution(void) {
    ICE_HDMIInit();
    return 0;
}

int ICE_HDMISetAspectRatio(int ratio) {
    (void)ratio;
    ICE_HDMIInit();
    std::printf("ICE_HDMISetAspectRatio NOT IMPLEMENTED\n");
    return 1;
}

int ICE_HDMIGetCurrentAspectRatio(int* ratio) {
    (void)ratio;
    ICE_HDMIInit();
    std::printf("ICE_HDMIGetCurrentAspectRatio NOT IMPLEMENTED\n");
    return 1;
}

void ICE_HDMIHardwareResetScalerAndTransmitter(void) {
    ICE_HDMIInit();
    std::printf("ICE_HDMIHardwareResetScalerAndTransmitter NOT IMPLEMENTED\n");
}

void ICE_HDMIHardwareResetScaler(void) {
    ICE_HDMIInit();
    std::printf("ICE_HDMIHardwareResetScaler NOT IMPLEMENTED\n");
}

void ICE_HDMIHardwareResetTransmitter(void) {
    ICE_HDMIInit();
    std::printf("ICE_HDMIHardwareResetTransmitter NOT IMPLEMENTED\n");
}

unsigned ICE_HDMIEventCount(void) { return eventsTaken.load(); }

}  // extern "C"

// Works through the analogue resolution alone and does not open the transmitter: 0 becomes mode 1
// and 1 becomes mode 2.
int ICE_HDMISetResolution(int resolution, int /*flag*/) {
    if (resolution != 0 && resolution != 1) {
        std::printf("ICE_HDMISetResolution with wrong resolution\n");
        return 0;
    }
    if (!ICE_SetAnalogResolution(resolution == 0 ? 1 : 2))
        std::printf("ICE_HDMISetResolution: ICE_SetAnalogResolution -> ERROR\n");
    return 1;
}
