// The SCART switch and the analogue encoder's mute, slave mode and DAC levels.
#include "ice/ice_scart.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/ice_config.h"

namespace {

namespace chip = stb::chip;
namespace dp = stb::devport;

// Switches the SCART outputs and sets up the analogue encoder behind them, opening the device anew
// for each operation. ICE_ScartSetVideoOutputMode mutes the output, gives the mode to the DirectFB
// manager, sets the encoder's slave mode and unmutes. The chosen mode and aspect ratio are kept in
// shared variables, which ICE_ScartOnOff reads when it programs the switch. Most device failures
// are printed and the remaining steps still run.
constexpr const char* kScart = "/dev/uda3000";
constexpr const char* kAnalogueEncoder = "/dev/vdenc/renderer0/vdenc1";
constexpr unsigned char kRgbDacLevel = 13;

int videoOutputModeSwitch = 1;  // 0: the output mode is only stored
int aspectOverride = 0;         // set: the DirectFB manager is always given 16:9

bool uda(int fd, unsigned long request, unsigned index, unsigned value) {
    chip::UdaRecord r{index, value};
    return dp::ioctl(fd, request, &r) == 0;
}

// One request to the switch; the tables in ICE_ScartOnOff are sent in the order they are written.
struct Step {
    unsigned long request;
    unsigned index, value;
};

// Puts the registers of both SCARTs back to the switch's normal set-up.
bool restoreRegisters(int fd) {
    bool ok = true;
    for (unsigned index = 0; index < 2; ++index) {
        chip::UdaRecord r{index, 0};
        if (dp::ioctl(fd, chip::kUdaReadRegister, &r) != 0) {
            ok = false;
            // A failed read skips the write for this index only; the other one is still handled.
            continue;
        }
        // The write stands before "&& ok" so that it also runs after an earlier failure. The same
        // order is used for the steps in ICE_ScartOnOff.
        if (r.value != chip::kUdaRegisterNormal) ok = uda(fd, chip::kUdaWriteRegister, index, chip::kUdaRegisterNormal) && ok;
    }
    return ok;
}

int slaveFailure(const char* which) {
    std::printf("ICE_ScartSetVideoOutputMode: ICE_ScartWriteVoSlaveInfo failed to %s\n", which);
    return 0;
}

void setOutputMode(int mode) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->setVideoOutputMode != nullptr) h->setVideoOutputMode(1, mode);
}

}  // namespace

extern "C" {

// ICE_SetAnalogOutputMute calls this around its encoder request: control value 5 before muting, 6
// after unmuting.
void ICE_ScartUDA3000RecoverControl(int on) {
    const int fd = dp::open(kScart, O_RDWR);
    if (fd < 0) {
        std::printf("ERROR: opening %s\n", kScart);
        return;
    }
    if (!uda(fd, chip::kUdaSetControl, 0, on ? 6 : 5)) std::printf("ICE scart ioctl failed\n");
    dp::close(fd);
}

int ICE_ScartOnOff(int scart, int on) {
    // Only number 0 reaches the device, and it programs both switch indexes; other numbers answer
    // 1 with nothing done.
    if (scart != 0) return 1;
    const int fd = dp::open(kScart, O_RDWR);
    if (fd < 0) {
        std::printf("ERROR: opening %s\n", kScart);
        return 0;
    }
    const unsigned aspect = current_video_aspect_ratio == ICE_SCART_ASPECT_16_9 ? 1 : 0;
    // Output mode 0 gives 1, the other modes give 0. Both values come from the stored state, so a
    // later change of mode or ratio reaches the switch only with another call.
    const unsigned fastBlanking = current_video_output_mode == 0 ? 1 : 0;
    const Step onSteps[] = {
        {chip::kUdaSetVideoSource, 0, 0}, {chip::kUdaSetVideoSource, 1, 0}, {chip::kUdaSetSlowBlanking, 0, 1},
        {chip::kUdaSetAspect, 0, aspect}, {chip::kUdaSetFastBlanking, 0, fastBlanking},
        {chip::kUdaSetControl, 0, 0},     {chip::kUdaSetSlowBlanking, 1, 1}, {chip::kUdaSetControl, 1, 0},
    };
    // Must have as many entries as onSteps: the conditional in the loop below needs two arrays of
    // the same type, or it does not compile.
    const Step offSteps[] = {
        {chip::kUdaSetVideoSource, 0, 3},  {chip::kUdaSetVideoSource, 1, 3}, {chip::kUdaSetSlowBlanking, 0, 2},
        {chip::kUdaSetFastBlanking, 0, 2}, {chip::kUdaSetControl, 0, 3},     {chip::kUdaSetSlowBlanking, 1, 0},
        {chip::kUdaSetFastBlanking, 1, 3}, {chip::kUdaSetControl, 1, 3},
    };
    bool ok = true;
    for (const Step& s : on ? onSteps : offSteps) ok = uda(fd, s.request, s.index, s.value) && ok;
    ok = restoreRegisters(fd) && ok;
    dp::close(fd);
    if (!ok) std::printf("ICE scart ioctl failed\n");
    return 1;
}

int ICE_ScartSetAspectRatio(int scart, int ratio) {
    (void)scart;
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->setVideoAspectRatio != nullptr) h->setVideoAspectRatio(1, aspectOverride ? 1 : ratio);
    // Stores the caller's ratio even when the override gave the manager another one, so
    // ICE_ScartOnOff follows the caller.
    current_video_aspect_ratio = ratio;
    return 1;
}

int ICE_ScartWriteVoSlaveInfo(int slave) {
    const int fd = dp::open(kAnalogueEncoder, O_RDWR);
    if (fd < 0) {
        std::printf("ICE_ScartWriteVoSlaveInfo: Unable to open video denc device %s\n", kAnalogueEncoder);
        return 0;
    }
    int result = 1;
    if (dp::ioctl(fd, chip::kVdencSetSlave, static_cast<unsigned long>(slave)) != 0) {
        std::printf("Error: Unable to set slave to digital value\n");
        result = 0;
    } else if (slave == 2) {
        chip::VdencDac dac{};
        // The levels are read first because the set request sends the whole record; without the
        // read the composite level would be sent as 0.
        if (dp::ioctl(fd, chip::kVdencGetDac, &dac) == 0) {
            // R, G and B; the composite level stays.
            dac.level[0] = dac.level[1] = dac.level[2] = kRgbDacLevel;
            if (dp::ioctl(fd, chip::kVdencSetDac, &dac) != 0) {
                std::printf("Error: Unable to modify RGB DAC values\n");
                result = 0;
            }
        }
    }
    dp::close(fd);
    return result;
}

int ICE_ScartSetVideoOutputMode(int scart, int mode) {
    (void)scart;
    // With the switch at 0 the mode is stored before the range check and no device is touched.
    if (!videoOutputModeSwitch) {
        current_video_output_mode = mode;
        return 1;
    }
    if (mode < 0 || mode > 3) {
        std::printf("ICE_ScartSetVideoOutputMode called with no valid video_output_mode\n");
        return 0;
    }
    // Read once, so that muting and unmuting go together. An output the caller had already muted
    // stays muted at the end.
    const bool mutedByCaller = bAnalogOutputIsMuted != 0;
    if (!mutedByCaller) ICE_SetAnalogOutputMute(kAnalogueEncoder, 1);
    const bool hd = current_output_resolution_is_HD != 0;
    switch (mode) {
    case 0:
        setOutputMode(0);
        if (hd) {
            // Slave mode 2 also sets the RGB levels. A failure here is printed, but the mode is
            // still stored and the output unmuted.
            if (!ICE_ScartWriteVoSlaveInfo(2)) slaveFailure("componentSlaveAnalogRGB");
        } else if (!ICE_ScartWriteVoSlaveInfo(0)) {
            slaveFailure("componentSlaveDigital");
        }
        break;
    case 1:
    case 2:
        setOutputMode(mode);
        if (hd) {
            if (!ICE_ScartWriteVoSlaveInfo(0)) slaveFailure("componentSlaveAnalogRGB");
        } else {
            if (!ICE_ScartWriteVoSlaveInfo(0)) slaveFailure("componentSlaveDigital");
            setOutputMode(mode);
        }
        break;
    default:
        // Mode 3 is given to the manager as 1, while current_video_output_mode keeps 3.
        setOutputMode(1);
        if (!ICE_ScartWriteVoSlaveInfo(0)) slaveFailure("componentSlaveDigital");
        break;
    }
    if (!mutedByCaller) ICE_SetAnalogOutputMute(kAnalogueEncoder, 0);
    current_video_output_mode = mode;
    return 1;
}

int ICE_ScartRegisterFunction(int number) {
    std::printf("ICE_ScartRegisterFunction: NOT IMPLEMENTED scart_number=%d\n", number);
    return 1;
}

void ICE_SetAnalogOutputMute(const char* path, int on) {
    // The switch is set before the encoder is muted and set back only after it is unmuted, so the
    // encoder's change lies inside the switch's. Both switch calls are made even if the encoder
    // cannot be opened. bAnalogOutputIsMuted is not changed here.
    if (on) ICE_ScartUDA3000RecoverControl(0);
    const int fd = dp::open(path, O_RDWR);
    if (fd < 0) {
        std::printf("Failed to open device %s - error %s\n", path, std::strerror(errno));
    } else {
        if (dp::ioctl(fd, chip::kVdencMute, on ? 1UL : 0UL) != 0)
            std::printf("ERROR: Invalid Video Denc command %s (%d)\n", path, on ? 1 : 0);
        dp::close(fd);
    }
    if (!on) ICE_ScartUDA3000RecoverControl(1);
}

}  // extern "C"
