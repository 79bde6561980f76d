// The audio decoder of device 0: open, start and stop with its filters.
#include "ice/ice_audio.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ice/pid_filter.h"
#include "ice/varer.h"

namespace stb::ice {

// The single audio state of the process, built on the first call and never freed; the handle
// ICE_AudioOpen returns is its address.
ICE_Audio& audioState() {
    static ICE_Audio audio_handle;
    return audio_handle;
}

// A name longer than the codec field is cut to fit and still terminated. ICE_AudioStart passes
// this text to the video provider.
void setCodec(const char* name) {
    std::snprintf(audioState().codec, sizeof audioState().codec, "%s", name);
}

}  // namespace stb::ice

namespace {

constexpr int kDecoderAdapter = 1;
constexpr int kAudioLayer = 2;

// Source 2 is the one that bypasses the front end: for it, start and stop leave out adapter 0's
// PID filter and the live feed.
bool isLive(const ICE_Audio* h) { return h->currentSource != 2; }

// Undoes the started steps of a start that failed later.
struct StartedSteps {
    // Each flag is set only once its step has succeeded, so undo releases exactly what this start
    // acquired.
    bool decoding = false, filter = false, live = false;
    int pid = -1;
    // Releases in the reverse order of the start: feed, PID filter, then decoder. The live feed is
    // reference-counted, so a reference left behind by a failed start would keep it running after
    // its other users stop.
    void undo() const {
        FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
        if (live) FrontEndReadThread_stopLive(reader);
        if (filter) DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_AV);
        const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
        if (decoding && h->stopAudio != nullptr) h->stopAudio(kAudioLayer);
    }
};

}  // namespace

extern "C" {

int ICE_AudioInit(const ICE_AudioParams* params) {
    if (params == nullptr || params->device != 0) {
        std::printf("ICE_AudioInit: Invalid Device Number!!\n");
        return 0;
    }
    if (ICE_AudioMixerInit() < 0) return 0;
    stb::ice::setCodec("MPEG");
    ICE_SetAudioChannelMode(&stb::ice::audioState(), 1);
    return 1;
}

// Hands out the shared state with its settings reset. A pid of -1 marks the decoder as idle, which
// ICE_AudioStart and ICE_AudioStop test before touching the old filter.
ICE_AudioHandle* ICE_AudioOpen(const ICE_AudioParams* params) {
    if (params == nullptr || params->device != 0) {
        std::printf("ICE_AudioOpen: Invalid Device Number!!\n");
        return nullptr;
    }
    ICE_Audio& a = stb::ice::audioState();
    a.device = 0;
    stb::ice::setCodec("MPEG");
    a.pid = -1;
    a.decoderFilter = -1;
    a.currentSource = a.selectedSource = 0;
    a.channelMode = 1;
    a.channelCount = 2;
    a.streamType = 0;
    a.volume = a.previousVolume = 0;
    a.hdmiRouting = 0;
    return &a;
}

// Nothing is freed, because the state is static, and a running PID is not stopped here; that takes
// ICE_AudioStop.
void ICE_AudioClose(ICE_AudioHandle* handle) {
    if (handle == nullptr) std::printf("ICE_AudioClose: Invalid Device Number!!\n");
}

void ICE_AudioSelectSource(ICE_AudioHandle* handle, int source) {
    if (handle == nullptr) {
        std::printf("ICE_AudioSelectSource :Invalid Handle !!!\n");
        return;
    }
    // Only noted here. The running audio keeps its currentSource until the next ICE_AudioStart,
    // which sees the difference and restarts even for the same PID.
    handle->selectedSource = source;
}

int ICE_AudioStart(ICE_AudioHandle* handle, int pid, void* userData, ICE_AudioStatusCallback callback, int streamType) {
    if (handle == nullptr) {
        std::printf("ICE_AudioStart: Invalid Handle!!!\n");
        return 0;
    }
    // A repeated start with the same PID and source succeeds without disturbing the running
    // decoder; codec, callback and filters stay as they are.
    if (handle->pid == pid && handle->currentSource == handle->selectedSource) return 1;
    // The codec name must be set before the startAudio hook reads it below. Only the two AC-3
    // types apply the stored digital output mode; the others apply 0, which is PCM.
    switch (streamType) {
    case ICE_AUDIO_STREAM_MPEG: stb::ice::setCodec("MPEG"); ICE_AudioApplyDigitalOut(0); break;
    case ICE_AUDIO_STREAM_AC3:
    case ICE_AUDIO_STREAM_AC3_PLUS: stb::ice::setCodec("AC3"); ICE_AudioApplyDigitalOut(handle->digitalOut); break;
    case ICE_AUDIO_STREAM_AAC: stb::ice::setCodec("AAC"); ICE_AudioApplyDigitalOut(0); break;
    case ICE_AUDIO_STREAM_HE_AAC: stb::ice::setCodec("HE_AAC"); ICE_AudioApplyDigitalOut(0); break;
    default: std::printf("ICE_AudioStart: Invalid StreamType!\n"); return 0;
    }
    // The old PID is stopped while currentSource still describes it. If that stop fails, the old
    // PID stays recorded and the new one is not begun.
    if (handle->pid != -1 && !ICE_AudioStop(handle)) {
        std::printf("ICE_AudioStart. ICE_AudioStop failed\n");
        return 0;
    }
    if ((streamType == ICE_AUDIO_STREAM_AC3 || streamType == ICE_AUDIO_STREAM_AC3_PLUS) &&
        ICE_GetDirectFBHooks()->startAudio == nullptr) {
        // AC-3 is decoded by the video provider alone: without it, say so rather than
        // report a silent start.
        std::printf("ICE_AudioStart: AC-3 audio is not decoded here. pid[%d]\n", pid);
        return 0;
    }
    // Must follow the stop above, which uses currentSource to decide whether a live feed has to be
    // released. In a change from source 0 to 2, assigning earlier would make the stop see 2 and
    // leave the filter and feed of source 0 running.
    handle->currentSource = handle->selectedSource;
    // A null callback leaves the earlier callback and its user data in place.
    if (callback != nullptr) {
        handle->callback = callback;
        handle->userData = userData;
    }
    StartedSteps started;
    started.pid = pid;
    char demuxPath[64];
    std::snprintf(demuxPath, sizeof demuxPath, "/dev/dvb/adapter%i/demux0", kDecoderAdapter);
    const ICE_DirectFBHooks* hooks = ICE_GetDirectFBHooks();
    // Without the hook the start goes on for the non-AC-3 types, with only the demultiplexer
    // filters set up.
    if (hooks->startAudio != nullptr) {
        if (!hooks->startAudio(demuxPath, kAudioLayer, handle->codec, isLive(handle) ? 1 : 0)) {
            std::printf("ICE_AudioStart: the video provider did not start the audio. pid[%d]\n", pid);
            return 0;
        }
        started.decoding = true;
    }
    // The live path has two halves: adapter 0's filter routes the PID to the front-end reader, and
    // the reader's live feed carries it on to the decoder adapter.
    if (isLive(handle)) {
        if (!DeDupedDvbPidFilter_start(0, pid, PID_FILTER_USER_AV)) {
            std::printf("ICE_AudioStart: Failed setting filter for FE to DVR. Source[%d], pid[%d]\n",
                        handle->currentSource, pid);
            started.undo();
            return 0;
        }
        started.filter = true;
        if (!FrontEndReadThread_startLive(dvbCoreFrontEndReader(), kDecoderAdapter, 2)) {
            std::printf("ICE_AudioStart: Failed to start live broadcast\n");
            started.undo();
            return 0;
        }
        started.live = true;
    }
    const int fd = openDvbDevice(kDecoderAdapter, "demux0", O_RDWR);
    if (fd < 0) {
        std::printf("ICE_AudioStart: failed opening demux device. Decoder[%d] \n", handle->device);
        started.undo();
        return 0;
    }
    if (setDecoderPesFilter(fd, pid, DMX_PES_AUDIO0) < 0) {
        std::printf("ICE_AudioStart: setAudioPid failed - pid:[%d]\n", pid);
        // The descriptor is not among the steps that undo knows, so it is closed here first.
        closeDvbDevice(fd);
        started.undo();
        return 0;
    }
    // Kept open for as long as the audio runs, since a Linux DVB demultiplexer filter ends when
    // its descriptor is closed.
    handle->decoderFilter = fd;
    handle->streamType = streamType;
    // Set last, so after a failure above pid is still -1: a retry is not mistaken for a repeated
    // start, and ICE_AudioStop has nothing to do.
    handle->pid = pid;
    return 1;
}

int ICE_AudioStop(ICE_AudioHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_AudioStop: Invalid Handle!!!\n");
        return 0;
    }
    // Stopping an idle decoder is a success, so callers may stop twice.
    if (handle->pid == -1) return 1;
    // On failure the PID, the descriptor and the decoder are left as they were, so the stop can be
    // tried again.
    if (isLive(handle) && !stopLiveDecoderPid("ICE_AudioStop", handle->currentSource, handle->pid)) return 0;
    closeDecoderPesFilter(handle->decoderFilter, "ICE_DvbCoreStop: Error stopping Audio filter for Tuner");
    handle->decoderFilter = -1;
    const ICE_DirectFBHooks* hooks = ICE_GetDirectFBHooks();
    if (hooks->stopAudio != nullptr) hooks->stopAudio(kAudioLayer);
    handle->pid = -1;
    return 1;
}

int ICE_AudioPid(const ICE_AudioHandle* handle) { return handle == nullptr ? -1 : handle->pid; }

const char* ICE_AudioCodecName(const ICE_AudioHandle* handle) { return handle == nullptr ? "-----" : handle->codec; }

// Reports the count held in the state, which ICE_AudioOpen sets to 2; a null channels pointer is
// accepted and just skipped.
int ICE_GetAudioChannelInfo(ICE_AudioHandle* handle, int* channels) {
    if (handle == nullptr) {
        std::printf("ICE_GetAudioChannelInfo: Invalid Handle !!!\n");
        return 0;
    }
    if (channels != nullptr) *channels = handle->channelCount;
    return 1;
}

// Checks the range of ICE_AudioStreamType only. The AC-3 types 1 and 2 give 1 here even when no
// startAudio hook is installed, in which case ICE_AudioStart refuses them.
int ICE_IsAudioStreamTypeSupported(int type) { return type >= 0 && type <= 4 ? 1 : 0; }

int ICE_AudioPause(ICE_AudioHandle*) {
    std::printf("ICE_AudioPause: NOT IMPLEMENTED\n");
    return 0;
}

int ICE_AudioPlaySample(ICE_AudioHandle*) {
    std::printf("ICE_AudioPlaySample: NOT IMPLEMENTED\n");
    return 0;
}

int ICE_AudioFileLoad(ICE_AudioHandle*) {
    std::printf("ICE_AudioFileLoad: NOT IMPLEMENTED\n");
    return 0;
}

}  // extern "C"
