// The DirectFB manager's control of a playing provider: speeds and trick mode, the smooth
// limit and SD upscaling, positions and durations, audio delay and loop, the stream
// description and the decoders' buffer occupancy.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ice/directfb_manager.h"
#include "ice/directfb_manager_state.h"
#include "ice/dvb_devices.h"
#include "ice/ice_video_state.h"

// For indices 0 to 12 the factor is 2 to the power of (index - 5): index 5 gives 1, index 8 gives
// 8. Index 13 breaks the series, because pause is speed 0.
const double multiplier[14] = {1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64, 128, 0};

namespace stb::dfbm {

// The whole-number factor compared with a provider's smooth limit. Slow speeds are cut to 0 (index
// 4, one half, gives 0), and so is pause, so these fall within any limit. An index out of range
// also gives 0.
unsigned speedFactor(int index) {
    if (index < 0 || index > 13) return 0;
    return unsigned(multiplier[index]);
}

}  // namespace stb::dfbm

using namespace stb::dfbm;

namespace {

constexpr int kDecoderAdapter = 1;

void invalid(const char* operation) { std::printf("%s: invalid instance for video provider\n", operation); }

// The provider of a layer, or null.
IDirectFBVideoProvider* providerOf(int layer, const char* operation, ProviderRecord** out = nullptr) {
    ProviderRecord& r = record(recordOfLayer(layer, operation));
    if (out != nullptr) *out = &r;
    return r.instance;
}

// The video path from the DVR input to the decoder for the video handle's PID, closed
// before a reconfiguration and opened again after it.
void closeVideoPath() {
    ICE_Video& v = stb::ice::videoState();
    if (v.decoderFilter >= 0) {
        // The filter is stopped before its descriptor is closed. The -1 set below marks the path
        // as closed, so a second call does nothing to the device.
        stb::devport::ioctl(v.decoderFilter, DMX_STOP);
        closeDvbDevice(v.decoderFilter);
    }
    v.decoderFilter = -1;
}

void reopenVideoPath() {
    ICE_Video& v = stb::ice::videoState();
    // Without a video PID there is nothing to route, for instance when the provider plays a file
    // while no live video is set up.
    if (v.pid < 0) return;
    const int fd = openDvbDevice(kDecoderAdapter, "demux0", O_RDWR);
    if (fd < 0) {
        std::printf("ICE_VideoStart(): Failed opening demux device for DVR to Decoder\n");
        return;
    }
    // Stored before the filter is set, so that closeVideoPath can still close the descriptor if
    // setting it fails.
    v.decoderFilter = fd;
    if (setDecoderPesFilter(fd, v.pid, DMX_PES_VIDEO0) < 0)
        std::printf("ICE_VideoStart(): Setting filter for Frontend to decoder failed. pid[%d]\n", v.pid);
}

// Restarts the provider with changed attributes. The decoder's feed is closed while the provider
// is stopped and opened again only once it plays, so no packets arrive in between. The stream
// attributes are built afresh from the codec names in the record, because the provider is given
// them again before PlayTo.
void reconfigure(ProviderRecord& r, int index, DFBVideoProviderAttributes attr, int speed, unsigned maxSmooth) {
    IDirectFBVideoProvider* p = r.instance;
    DFBChipStreamAttributes s{};
    s.flags = DSAF_VIDEO;
    std::snprintf(s.video_encoding, sizeof s.video_encoding, "%s", r.videoCodec);
    // "DEAD", "None" and an empty name all mean no audio; the stream is then described as video
    // alone.
    if (std::strcmp(r.audioCodec, "DEAD") != 0 && r.audioCodec[0] != 0 && std::strcmp(r.audioCodec, "None") != 0)
        setAudioEncoding(s, r.audioCodec);
    DFBM_CHECK(p->Stop(p));
    // Throws away what was buffered for the old speed or direction, so that it is not played after
    // the restart.
    IDirectFBVideoProvider_Flush(p, DVPFB_DISCARD);
    closeVideoPath();
    IDirectFBVideoProvider_SetAttributes(p, attr);
    DFBM_CHECK(IDirectFBVideoProvider_SetChipStreamAttributes(p, s));
    DFBM_CHECK(p->PlayTo(p, surfaceOfRecord(index), nullptr, nullptr, nullptr));
    // With audio decoding on, the requested factor is used. Without it the speed is one above the
    // smooth limit, whatever index was asked for: with a limit of 2, index 8 sets 3.0 and not 8.0.
    p->SetSpeed(p, (attr.flags & DVPAF_AUDIO_DECODING) ? multiplier[speed] : double(maxSmooth) + 1.0);
    reopenVideoPath();
}

}  // namespace

extern "C" {

// Compares the old and new speed and direction with the provider's smooth limit and picks the
// lightest change that will do. Smooth forward play has audio; backward or faster play does not.
// Crossing that border needs a full restart through reconfigure, while moving within smooth
// forward play needs only SetSpeed. Nothing happens unless a provider plays and the index is 0 to
// 13.
void DirectFBManager_videoSetupTrickMode(int layer, __trickModeDirection direction, __trickModeSpeed speed,
                                         int reset) {
    ProviderRecord* r = nullptr;
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_videoSetupTrickMode", &r);
    if (instanceSetup.load() != 2 || p == nullptr || speed < 0 || speed > 13) return;
    const int index = recordOfLayer(layer, "DirectFBManager_videoSetupTrickMode");
    DFBVideoProviderAttributes attr{};
    DFBM_CHECK(IDirectFBVideoProvider_GetAttributes(p, &attr));
    const unsigned M = attr.max_smooth_speed;
    const int oldSpeed = r->speedIndex.load();
    const int oldDirection = r->direction.load();
    // With a limit of 2, indices 0 to 6 and pause count as smooth; index 7, factor 4, does not.
    const bool oldSmooth = speedFactor(oldSpeed) <= M;
    const bool newSmooth = speedFactor(speed) <= M;
    const bool toSmoothForward = direction == TRICK_FORWARD && newSmooth;
    // Changes only the local copy of the attributes; the provider sees it when reconfigure passes
    // them on.
    auto withAudio = [&](bool on) {
        attr.flags = DFBVideoProviderAttributeFlags(on ? (attr.flags | DVPAF_AUDIO_DECODING)
                                                       : (attr.flags & ~DVPAF_AUDIO_DECODING));
    };
    // Leaving smooth forward play, for example from index 5 to 8 with a limit of 2, or turning
    // backward at any speed: audio goes off.
    if (oldSmooth && oldDirection == TRICK_FORWARD && (direction == TRICK_BACKWARD || !newSmooth)) {
        withAudio(false);
        reconfigure(*r, index, attr, speed, M);
    } else if (oldSmooth && oldDirection != TRICK_BACKWARD && toSmoothForward) {
        // Staying in smooth forward play: index 5 to 6 is a plain SetSpeed of 2.0, without
        // stopping the picture. A caller who wants the buffers dropped asks for a reset.
        if (reset)
            reconfigure(*r, index, attr, speed, M);
        else
            p->SetSpeed(p, multiplier[speed]);
    } else if (!oldSmooth && toSmoothForward) {
        // Coming down from a fast speed in either direction to smooth forward play brings the
        // audio back.
        withAudio(true);
        reconfigure(*r, index, attr, speed, M);
    } else if (oldSmooth && oldDirection == TRICK_BACKWARD && toSmoothForward) {
        // The old speed was within the limit but backward, so audio was off here too and must
        // return.
        withAudio(true);
        reconfigure(*r, index, attr, speed, M);
    } else if (reset) {
        // What is left is fast to fast, or a change that ends backward from a state without audio.
        // Without a reset the provider is not touched and only the record changes.
        reconfigure(*r, index, attr, speed, M);
    }
    // Stored last, since the branches above need the old values, and stored on every path, since
    // the next call compares against them.
    r->direction.store(direction);
    r->speedIndex.store(speed);
}

// Reads the attributes first so that the others keep their values. The limit is a factor, not an
// index: index 6 stores 2, and anything below 5 stores 0, leaving only slow speeds and pause as
// smooth. A running speed is not judged again until the next trick mode call.
void DirectFBManager_videoSetMaxSmoothSpeed(int layer, __trickModeSpeed speed) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_videoSetMaxSmoothSpeed");
    if (p == nullptr) return;
    DFBVideoProviderAttributes attr{};
    DFBM_CHECK(IDirectFBVideoProvider_GetAttributes(p, &attr));
    attr.max_smooth_speed = speedFactor(speed);
    IDirectFBVideoProvider_SetAttributes(p, attr);
}

void DirectFBManager_videoSetupSdUpscaling(int layer, int on) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_videoSetupSdUpscaling");
    if (instanceSetup.load() != 2 || p == nullptr) return;
    DFBVideoProviderAttributes attr{};
    DFBM_CHECK(IDirectFBVideoProvider_GetAttributes(p, &attr));
    attr.flags = DFBVideoProviderAttributeFlags(on ? (attr.flags | DVPAF_SD_UPSCALING)
                                                   : (attr.flags & ~DVPAF_SD_UPSCALING));
    DFBM_CHECK(IDirectFBVideoProvider_SetAttributes(p, attr));
}

void DirectFBManager_setAudioSpeed(int layer, double speed) {
    ProviderRecord* r = nullptr;
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_setAudioSpeed", &r);
    // With this flag cleared, getPosition and getDuration answer 0; getMediaPosition and
    // getMediaDuration do not look at it.
    r->playing.store(false);
    if (p == nullptr) {
        invalid("DirectFBManager_setAudioSpeed");
        return;
    }
    p->SetSpeed(p, speed);
}

// Returns -1 only when the layer has no provider. A provider that cannot tell its position still
// gives 0, with 0 seconds written. The result pointer may be null.
int DirectFBManager_getMediaPosition(int layer, double* seconds) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_getMediaPosition");
    if (p == nullptr) {
        invalid("DirectFBManager_getMediaPosition");
        return -1;
    }
    double s = 0;
    if (p->GetPos(p, &s) != DFB_OK) s = 0;
    if (seconds != nullptr) *seconds = s;
    return 0;
}

int DirectFBManager_getMediaDuration(int layer, double* seconds) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_getMediaDuration");
    if (p == nullptr) {
        invalid("DirectFBManager_getMediaDuration");
        return -1;
    }
    double s = 0;
    if (p->GetLength(p, &s) != DFB_OK) s = 0;
    if (seconds != nullptr) *seconds = s;
    return 0;
}

// Whole seconds, cut and not rounded: 59.9 gives 59. A 0 can mean the start, no playing provider
// or a failed query; getMediaPosition tells the missing provider apart.
int DirectFBManager_getPosition(int layer) {
    ProviderRecord* r = nullptr;
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_getPosition", &r);
    if (p == nullptr || !r->playing.load()) {
        invalid("DirectFBManager_getPosition");
        return 0;
    }
    double s = 0;
    if (p->GetPos(p, &s) != DFB_OK) return 0;
    return int(s);
}

int DirectFBManager_getDuration(int layer) {
    ProviderRecord* r = nullptr;
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_getDuration", &r);
    if (p == nullptr || !r->playing.load()) {
        invalid("DirectFBManager_getDuration");
        return 0;
    }
    double s = 0;
    const DFBResult res = p->GetLength(p, &s);
    if (res != DFB_OK) {
        // A stream without a known length plays on; the caller sees 0.
        std::printf("DirectFBManager_getDuration: GetLength failed (%s)\n", DirectFBErrorString(res));
        return 0;
    }
    return int(s);
}

void DirectFBManager_setMediaPosition(int layer, double seconds) {
    const int index = recordOfLayer(layer, "DirectFBManager_setMediaPosition");
    IDirectFBVideoProvider* p = record(index).instance;
    if (p == nullptr) {
        invalid("DirectFBManager_setMediaPosition");
        return;
    }
    // The seek is made while the provider is stopped, and PlayTo starts it again. No result is
    // checked, so play is requested again even after a failed seek.
    p->Stop(p);
    p->SeekTo(p, seconds);
    p->PlayTo(p, DirectFBManager_getSurface(0), nullptr, nullptr, nullptr);
}

void DirectFBManager_setAudioDelay(int layer, int delay) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_setAudioDelay");
    if (p == nullptr) {
        invalid("DirectFBManager_setAudioDelay");
        return;
    }
    const DFBResult res = p->SetAudioDelay(p, delay);
    // Lip sync off by the delay is better than no picture: the play goes on.
    if (res != DFB_OK)
        std::printf("DirectFBManager_setAudioDelay: SetAudioDelay(%d) failed (%s)\n", delay, DirectFBErrorString(res));
}

void DirectFBManager_setAudioLoop(int layer, int on) {
    // The flag lives in the record and not in the provider, so it can be set while the layer has
    // none.
    record(recordOfLayer(layer, "DirectFBManager_setAudioLoop")).loop = on != 0;
}

DFBResult DirectFBManager_getStreamDescription(DFBStreamDescription* out, int layer) {
    IDirectFBVideoProvider* p = providerOf(layer, "DirectFBManager_getStreamDescription");
    if (p == nullptr || out == nullptr) return DFB_DEAD;
    return p->GetStreamDescription(p, out);
}

int DirectFBManager_GetVideoProviderBufferOccupancy(int layer, unsigned* videoSize, unsigned* videoLevel,
                                                    unsigned* audioSize, unsigned* audioLevel) {
    unsigned zero[4];
    // A null argument is pointed at a spare word, so the code below can write all four without
    // checks. They are zeroed before anything can fail, so a caller who gets 0 back also reads
    // zeros.
    unsigned* out[4] = {videoSize ? videoSize : &zero[0], videoLevel ? videoLevel : &zero[1],
                        audioSize ? audioSize : &zero[2], audioLevel ? audioLevel : &zero[3]};
    for (unsigned* o : out) *o = 0;
    // Asked on "$FEREAD" while the core's threads may release the provider.
    std::lock_guard<std::mutex> l(providerLifeMutex());
    IDirectFBVideoProvider* p = record(layer == DFBM_LAYER_PIP ? 1 : 0).instance;
    DFBBufferOccupancy occ{};
    if (p == nullptr || p->GetBufferOccupancy(p, &occ) != DFB_OK) return 0;
    // Each half is filled only if the provider marks it valid: a stream with sound alone returns 1
    // with both video values at 0.
    if (occ.valid & DVSCAPS_VIDEO) {
        *out[0] = occ.video.buffer_size;
        *out[1] = occ.video.current_level;
    }
    if (occ.valid & DVSCAPS_AUDIO) {
        *out[2] = occ.audio.buffer_size;
        *out[3] = occ.audio.current_level;
    }
    return 1;
}

}  // extern "C"
