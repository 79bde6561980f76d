// The video decoder of device 0 on the video provider of layer 2, and the main video layer.
#include "ice/ice_video.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ice/directfb_manager.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_media_player.h"
#include "ice/ice_video_state.h"
#include "ice/pid_filter.h"
#include "ice/varer.h"

namespace stb::ice {

// Starts, stops and places the video of device 0, whose single state lives in a function-local
// static built on first use. A start brings up the provider, then for a live source the tuner
// filter and the front-end reader, and last the decoder's filter on adapter 1; a step that fails
// undoes the earlier ones. A zap may call ICE_VideoPrepareLive first, which holds the feed until
// ICE_VideoStart has run. Status events come in through ICE_VideoStatusRelay, which on a stop ends
// video and audio before it tells the user's callback.
ICE_Video& videoState() {
    static ICE_Video video_handle;
    return video_handle;
}

}  // namespace stb::ice

namespace {

constexpr int kDecoderAdapter = 1;
constexpr int kVideoLayer = DFBM_LAYER_VIDEO;
constexpr int kFeedSettleMs = 10;  // the feed drains after a stop
constexpr int kPlaybackSource = 2;

std::atomic<ICE_VideoStatusCallback> userCallback{nullptr};
// -1 means nothing is prepared; any other value stands for one running zap filter and one hold on
// the reader's feed, which dropPrepared gives back together.
std::atomic<int> preparedPid{-1};  // filtered ahead of a live start (ICE_VideoPrepareLive)

// Goes by the source the video was started with, not the selected one, so that a stop after
// ICE_VideoSelectSource still undoes what was started.
bool isLive(const ICE_Video* h) { return h->currentSource != kPlaybackSource; }

// Clears the lowest bit, which rounds down to an even number: 721 becomes 720, 1 becomes 0 and -3
// becomes -4.
int even(int v) { return v & ~1; }

// A provider made for a start that then did not play is given back, unless the audio
// decoding uses it.
void dropIdleProvider() {
    if (DirectFBManager_InstanceSetup() != 2) DirectFBManager_removeVideoProvider(kVideoLayer);
}

// What a start began, undone when a later step fails (so a retry starts from nothing).
struct StartedSteps {
    bool decoding = false, filter = false, live = false;
    int pid = -1;
    // Runs against the order of the start, the feed first and the provider last. Each flag is set
    // only after its step worked: when demux0 does not open, a live start has all three set, a
    // playback start only decoding.
    void undo() const {
        if (live) FrontEndReadThread_stopLive(dvbCoreFrontEndReader());
        if (filter) DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_AV);
        if (decoding) DirectFBManager_stopVideo(kVideoLayer);
        dropIdleProvider();
    }
};

void dropPrepared() {
    // Taking the PID and clearing it is one atomic step, so of two callers only one stops the
    // filter and releases the hold.
    const int pid = preparedPid.exchange(-1);
    if (pid == -1) return;
    DeDupedDvbPidFilter_stop(0, pid, PID_FILTER_USER_ZAP);
    FrontEndReadThread_releaseHold(dvbCoreFrontEndReader());
}

}  // namespace

extern "C" {

int ICE_VideoInit(int device, ICE_VideoEncodingMode mode) {
    if (device != 0) {
        std::printf("ICE_VideoInit: Invalid Device Number!!!\n");
        return 0;
    }
    ICE_Video& v = stb::ice::videoState();
    std::snprintf(v.codec, sizeof v.codec, "MPEG2");
    // ICE_VideoOpen does not reset this field, so the mode set here outlasts an open.
    v.encodingMode = mode;
    return 1;
}

ICE_VideoHandle* ICE_VideoOpen(int device, ICE_VideoStatusCallback callback, void* userData) {
    if (device != 0) {
        std::printf("ICE_VideoInit: Invalid Device Number!!!\n");
        return nullptr;
    }
    ICE_Video& v = stb::ice::videoState();
    v.device = 0;
    std::snprintf(v.codec, sizeof v.codec, "MPEG2");
    v.streamType = 2;
    v.pid = -1;
    v.decoderFilter = -1;
    // Until the decoder reports something, AFD and aspect read as unknown (-1) and the size as
    // 720x576.
    v.afd.store(-1);
    v.aspect.store(-1);
    v.width.store(720);
    v.height.store(576);
    v.source = v.destination = ICE_DisplayWindow{0, 0, 720, 576};
    v.currentSource = v.selectedSource = 0;
    v.userData = userData;
    // Stored before the relay is installed, so an event arriving right after finds the callback
    // and its userData in place.
    userCallback.store(callback);
    v.callback.store(ICE_VideoStatusRelay);
    return &v;
}

void ICE_VideoClose(ICE_VideoHandle* handle) {
    if (handle == nullptr) std::printf("ICE_VideoClose: Invalid Handle!!!\n");
}

void ICE_VideoSelectSource(ICE_VideoHandle* handle, int source) {
    if (handle == nullptr) {
        std::printf("ICE_VideoSelectSource: Invalid Handle!!!\n");
        return;
    }
    // Takes effect at the next start, which copies it to currentSource; running video is left
    // alone.
    handle->selectedSource = source;
}

namespace {

int startVideo(ICE_VideoHandle* handle, int pid, int streamType) {
    if (handle == nullptr) {
        std::printf("ICE_VideoStart: Invalid Handle!!!\n");
        return 0;
    }
    // The same PID from another source does not count as running: it is stopped and started again.
    if (handle->pid == pid && handle->currentSource == handle->selectedSource) return 1;
    const char* codec;
    // Checked before the old video is stopped, so an unknown type leaves the picture running.
    switch (streamType) {
    case 1:
    case 2: codec = "MPEG2"; break;
    case 3: codec = "H264"; break;
    default: std::printf("ICE_VideoStart: Invalid StreamType!\n"); return 0;
    }
    // Must come before currentSource is overwritten below, since the stop reads it to choose
    // between the live and the playback way.
    if (handle->pid != -1 && !ICE_VideoStop(handle)) {
        std::printf("ICE_VideoStart: ICE_VideoStop failed\n");
        return 0;
    }
    std::snprintf(handle->codec, sizeof handle->codec, "%s", codec);
    handle->streamType = streamType;
    handle->currentSource = handle->selectedSource;
    // Zeroed so that clock words of the previous video are not taken for this one's.
    handle->clock[0].store(0);
    handle->clock[1].store(0);
    StartedSteps started;
    started.pid = pid;
    char demuxPath[64];
    std::snprintf(demuxPath, sizeof demuxPath, "/dev/dvb/adapter%i/demux0", kDecoderAdapter);
    if (!DirectFBManager_startVideo(demuxPath, kVideoLayer, codec, isLive(handle) ? 1 : 0)) {
        std::printf("ICE_VideoStart: the video provider does not play %s video. pid[%d]\n", codec, pid);
        // Nothing is marked as started yet, so undo() is not needed; only the provider may have to
        // go.
        dropIdleProvider();
        return 0;
    }
    started.decoding = true;
    if (isLive(handle)) {
        if (!DeDupedDvbPidFilter_start(0, pid, PID_FILTER_USER_AV)) {
            std::printf("ICE_VideoStart: Failed setting filter for FE to DVR. Source[%d], pid[%d]\n",
                        handle->currentSource, pid);
            started.undo();
            return 0;
        }
        started.filter = true;
        if (!FrontEndReadThread_startLive(dvbCoreFrontEndReader(), kDecoderAdapter, 1)) {
            std::printf("ICE_VideoStart: Failed to start live broadcast\n");
            started.undo();
            return 0;
        }
        started.live = true;
    }
    const int fd = openDvbDevice(kDecoderAdapter, "demux0", O_RDWR);
    if (fd < 0) {
        std::printf("ICE_VideoStart(): Failed opening demux device for DVR to Decoder\n");
        started.undo();
        return 0;
    }
    if (setDecoderPesFilter(fd, pid, DMX_PES_VIDEO0) < 0) {
        std::printf("ICE_VideoStart(): Setting filter for Frontend to decoder failed. pid[%d]\n", pid);
        // The descriptor is not yet in the handle and StartedSteps does not know it, so it is
        // closed here.
        closeDvbDevice(fd);
        started.undo();
        return 0;
    }
    handle->decoderFilter = fd;
    // Set last: after a failure the PID is still -1, and a retry with the same PID does not return
    // early as already running.
    handle->pid = pid;
    return 1;
}

}  // namespace

// The prepared filter is dropped whatever the result, so a failed start leaves no hold behind.
// When PID 0x1F5 was prepared and is now started live, the AV user has its filter before the ZAP
// user gives its own up, so the PID stays wanted throughout.
int ICE_VideoStart(ICE_VideoHandle* handle, int pid, int streamType) {
    const int started = startVideo(handle, pid, streamType);
    // Only now, the decoder's filter open, does the reader feed what a zap held.
    dropPrepared();
    return started;
}

int ICE_VideoStop(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_VideoStop: Invalid Handle!!!\n");
        return 0;
    }
    if (handle->pid == -1) return 1;
    if (isLive(handle)) {
        // On failure the PID and the decoder's filter are kept, so the stop can be repeated.
        if (!stopLiveDecoderPid("ICE_VideoStop", handle->currentSource, handle->pid)) return 0;
    } else {
        // Playback has no tuner filter to stop; the wait lets the data already fed drain before
        // the decoder's filter closes.
        VARER_Sleep(kFeedSettleMs);
    }
    closeDecoderPesFilter(handle->decoderFilter, "ICE_VideoStop: Error stopping video filter for decoder");
    handle->decoderFilter = -1;
    DirectFBManager_stopVideo(kVideoLayer);
    handle->pid = -1;
    return 1;
}

int ICE_VideoPrepareLive(ICE_VideoHandle* handle, int pid) {
    // Accepts 1 to 0x1ffe: in a transport stream PID 0 carries the PAT and 0x1fff the null
    // packets, so neither can be video.
    if (handle == nullptr || pid <= 0 || pid >= 0x1fff) return 0;
    // Asks the selected source, because that is the one the coming start will use.
    if (handle->selectedSource == kPlaybackSource) return 0;
    if (handle->pid == pid && handle->currentSource == handle->selectedSource) return 1;  // runs already
    if (preparedPid.load() == pid) {
        // Prepared ahead of the change already: the filter stays (its packets are held),
        // and the hold runs on from now.
        FrontEndReadThread_holdFeed(dvbCoreFrontEndReader());
        return 1;
    }
    dropPrepared();
    // Held first, filtered then: no packet of the PID is read before the hold.
    FrontEndReadThread_holdFeed(dvbCoreFrontEndReader());
    if (!DeDupedDvbPidFilter_start(0, pid, PID_FILTER_USER_ZAP)) {
        // preparedPid is still -1 here, so dropPrepared would not release this hold later.
        FrontEndReadThread_releaseHold(dvbCoreFrontEndReader());
        return 0;
    }
    preparedPid.store(pid);
    return 1;
}

void ICE_VideoDropPrepared(ICE_VideoHandle* handle) {
    (void)handle;
    dropPrepared();
}

int ICE_VideoPid(const ICE_VideoHandle* handle) { return handle == nullptr ? -1 : handle->pid; }

int ICE_VideoPosition(ICE_VideoHandle* handle, const ICE_DisplayWindow* source, const ICE_DisplayWindow* destination) {
    if (handle == nullptr || source == nullptr || destination == nullptr) {
        std::printf("ICE_VideoPosition: Invalid Handle!\n");
        return 0;
    }
    // The windows are kept as given; only the values passed to the layer are rounded.
    handle->source = *source;
    handle->destination = *destination;
    const ICE_DisplayWindow& d = *destination;
    // Tested after rounding, so a 1x1 window at 0,0 counts as all zero too: it is stored, the
    // layer keeps its old rectangles and the result is still 1.
    if (even(d.x) == 0 && even(d.y) == 0 && even(d.width) == 0 && even(d.height) == 0) {
        std::printf("ICE_VideoPosition: Device:[%d] - output parameters are all set to 0\n", handle->device);
        return 1;
    }
    DirectFBManager_setDestinationRectangle(kVideoLayer, even(d.x), even(d.y), even(d.width), even(d.height));
    const ICE_DisplayWindow& s = *source;
    // 1080-line video is coded in rows of 16 lines, 68 x 16 = 1088, so the last 8 lines are
    // padding and are cut off.
    const int height = s.height == 1088 ? 1080 : s.height;
    DirectFBManager_setSourceRectangle(kVideoLayer, even(s.x), even(s.y), even(s.width), even(height));
    return 1;
}

int ICE_VideoShow(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_VideoShow: Invalid Handle!\n");
        return 0;
    }
    DirectFBManager_setOpacity(kVideoLayer, 255);
    return 1;
}

int ICE_VideoHide(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_VideoHide: Invalid Handle!\n");
        return 0;
    }
    // Only the layer turns transparent; decoding goes on, and ICE_VideoShow brings the picture
    // back without a new start.
    DirectFBManager_setOpacity(kVideoLayer, 0);
    return 1;
}

int ICE_VideoToFront(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_VideoToFront: Invalid Handle!\n");
        return 0;
    }
    DirectFBManager_setLayerDepth(kVideoLayer, 0);
    return 1;
}

int ICE_VideoToBack(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_VideoToBack: Invalid Handle!\n");
        return 0;
    }
    DirectFBManager_setLayerDepth(kVideoLayer, 3);
    return 1;
}

int ICE_DecodeAFD(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_DecodeAFD: Invalid Handle!\n");
        return -1;
    }
    return handle->afd.load();
}

int ICE_DecodeAspectRatio(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_DecodeAspectRatio: Invalid Handle!\n");
        return -1;
    }
    return handle->aspect.load();
}

int ICE_DecodeWidth(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_DecodeWidth: Invalid Handle!\n");
        // A null handle gives the same 720 that ICE_VideoOpen sets, so the caller gets a usable
        // width but cannot tell the error from it.
        return 720;
    }
    return handle->width.load();
}

int ICE_DecodeHeight(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_DecodeHeight: Invalid Handle!\n");
        return 576;
    }
    return handle->height.load();
}

void ICE_ResetAFD(ICE_VideoHandle* handle) {
    if (handle == nullptr) {
        std::printf("ICE_ResetAFD: Invalid Handle!\n");
        return;
    }
    handle->afd.store(-1);
}

int ICE_SetWSSSubtitles(ICE_VideoHandle* handle, int code) {
    if (handle == nullptr) {
        std::printf("ICE_SetWSSSubtitles: Invalid Handle!\n");
        return 0;
    }
    DirectFBManager_SetWSSSubtitles(code);
    return 1;
}

int ICE_SetWSSAspectRatio(ICE_VideoHandle* handle, int code) {
    if (handle == nullptr) {
        std::printf("ICE_SetWSSAspectRatio: Invalid Handle!\n");
        return 0;
    }
    DirectFBManager_SetWSSAspectRatio(code);
    return 1;
}

// Only the first mode reaches the encoder; the other three are ignored.
int ICE_SetVideoEncodingFormat(unsigned mode0, unsigned, unsigned, unsigned) {
    if (DirectFBManager_SetEncoderTVStandards(mode0) == 0) {
        std::printf("ICE_SetVideoEncodingFormat: error coming from DirectFB\n");
        return 0;
    }
    return 1;
}

int ICE_VideoEncodingCapability(unsigned* modes) {
    DirectFBManager_GetEncoderTVStandards(modes);
    return 1;
}

// Must accept the same types as the switch in startVideo, 1 to 3.
int ICE_IsVideoStreamTypeSupported(int type) { return type >= 1 && type <= 3 ? 1 : 0; }

int ICE_VideoGetNumberOfVideoDevices(void) { return 1; }

int ICE_VideoCopyProtection(ICE_VideoHandle*) {
    std::printf("ICE_VideoCopyProtection: NOT IMPLEMENTED\n");
    return 0;
}

int ICE_IFrameShow(int device) {
    std::printf("ICE_IFrameShow: device:[%d]\n", device);
    return 0;
}

int ICE_IFrameHide(int device) {
    std::printf("ICE_IFrameHide: device:[%d]\n", device);
    return 0;
}

int ICE_IFrameLoad(int device) {
    std::printf("ICE_IFrameLoad: device:[%d]\n", device);
    return 0;
}

void ICE_VideoStatusRelay(void* userData, ICE_VideoStatus status) {
    const ICE_VideoStatusCallback cb = userCallback.load();
    if (cb == nullptr) return;
    // When the media player answers with a callback of its own, the event ends here: nothing is
    // stopped and the user's callback is not called.
    if (ICE_MediaPlayerCallback(ICE_MediaPlayerInstance(), nullptr) != nullptr) return;
    if (status == 2) {
        // Both decoders are stopped before the callback hears of it, so it finds ICE_VideoPid at
        // -1 once the stop has worked. If nothing runs, the video stop simply returns 1.
        ICE_VideoStop(&stb::ice::videoState());
        ICE_AudioStop(&stb::ice::audioState());
    }
    cb(userData, status);
}

}  // extern "C"
