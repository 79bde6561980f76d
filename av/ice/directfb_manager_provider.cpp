// The DirectFB manager's video providers: start, stop, release and the event thread of
// each video layer, and the manager's start and end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxroot/boxroot.h"
#include "dfb/event_wait.h"
#include "ice/directfb_manager.h"
#include "ice/directfb_manager_state.h"
#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_media_player.h"
#include "ice/ice_video_state.h"

namespace stb::dfbm {

// Drives up to two DirectFB video providers, one per ProviderRecord, from creation through
// playback to release. A start finds or builds the provider, sets its codecs, enables its events
// and calls PlayTo; the record's thread then turns provider events into ICE status callbacks,
// notifier calls and media player events. instanceSetup gates the order of calls: 0 before init, 1
// when ready, 2 while playing, one value shared by both records. Teardown disables events and
// waits for the event thread before the buffer and provider go, because that thread reads both
// through the record. The two counters here track bursts of dropped frames across both records.
std::atomic<std::uint32_t> lastDropTime{0};
// Close drops counted so far in the current burst. It returns to 0 when a drop falls outside a
// burst, when a restart is asked for and when startVideo runs, so it stays far below the limit of
// eight bits.
std::atomic<std::uint8_t> dropCount{0};

namespace {

constexpr int kStopPolls = 100;     // of 10 ms: an event thread ends within one 100 ms wait
constexpr int kStopPollMs = 10;
constexpr int kEventWaitMs = 100;
constexpr int kDropGapMs = 101;     // frame drops closer than this count as one burst
constexpr int kDropsBeforeRestart = 10;
constexpr int kEventThreadClass = 5;
constexpr unsigned kEventThreadStack = 4096;

// Holds the caller's pointer, not a copy, so the notifier object has to live as long as it is
// registered. The event threads load it afresh for each notification.
std::atomic<const DirectFBManager_PlaybackNotifier*> playbackNotifier{nullptr};

// DFB_UNIMPLEMENTED counts as success, so a driver that leaves out one of the calls tested this
// way can still start.
bool ok(DFBResult r) { return r == DFB_OK || r == DFB_UNIMPLEMENTED; }

void failed() { std::printf("%s: fail to start videoprovider\n", "DirectFBManager_startQoruVideoProvider"); }

// snprintf cuts a name too long for the field and still ends it with a zero byte; the null test
// keeps a null pointer from reaching %s.
void copyCodec(char* field, size_t size, const char* name) { std::snprintf(field, size, "%s", name ? name : ""); }

// The digital audio outputs for the codec a provider is started with.
void routeDigitalAudio(const char* audioCodec, bool hdmiRouting) {
    // A start without sound leaves the digital outputs and the HDMI routing as they are.
    if (audioCodec == nullptr) return;
    if (std::strcmp(audioCodec, "AC3") == 0) {
        int mode = 0;
        ICE_AudioGetDigitalOut(&mode);
        ICE_AudioSetDigitalBurstOut();
        // For AC3 the HDMI routing is forced to 1, while the other codecs further down keep the
        // routing already in force.
        if (hdmiRouting) ICE_SetAudioHdmiRouting(nullptr, 1);
        return;
    }
    ICE_AudioSetDigitalOut(std::strcmp(audioCodec, "DTS") == 0 ? ICE_AUDIO_DIGITAL_BURST : ICE_AUDIO_DIGITAL_PCM);
    if (hdmiRouting) {
        // The current routing is read and the same value written back, so it is applied again
        // without being altered. The 0 is what would be written if the read left the variable
        // untouched.
        unsigned char routing = 0;
        ICE_GetAudioHdmiRouting(&routing);
        ICE_SetAudioHdmiRouting(nullptr, routing);
    }
}

void videoStatus(int status) {
    ICE_Video& v = stb::ice::videoState();
    // The callback is loaded once into a local, so the test and the call use the same pointer even
    // if another thread changes it in between.
    if (ICE_VideoStatusCallback cb = v.callback.load()) cb(v.userData, status);
}

void audioStatus(int status) {
    ICE_Audio& a = stb::ice::audioState();
    if (a.callback != nullptr) a.callback(a.userData, status);
}

// Event 0 is a start and 1 an end; stream 0 is the video and 1 the sound, as onEvent passes them.
// One lookup gives both the callback and its user data, so the two belong together.
void mediaPlayerEvent(int event, int stream) {
    void* userData = nullptr;
    if (ICE_MediaPlayerEventCallback cb = ICE_MediaPlayerCallback(ICE_MediaPlayerInstance(), &userData))
        cb(event, stream, userData);
}

// Takes a pointer to a member of the notifier, so one helper serves each of its callbacks. With no
// notifier registered, or with that one slot left null, the event is passed over.
void notify(void (*DirectFBManager_PlaybackNotifier::*which)()) {
    const DirectFBManager_PlaybackNotifier* n = playbackNotifier.load();
    if (n != nullptr && n->*which != nullptr) (n->*which)();
}

void onStreamChange(ProviderRecord& r) {
    // The picture is in transition from here; onEvent sets playing again when a DVPET_STARTED
    // event arrives.
    r.playing.store(false);
    // Without a description the values published earlier stay in place and no status is sent,
    // though playing is already false.
    if (r.instance->GetStreamDescription(r.instance, &r.streamDesc) != DFB_OK) return;
    bool changed = false;
    ICE_Video& v = stb::ice::videoState();
    // aspectCode writes its "defaulted" result into changed, so a stream with no known ratio
    // reports a change even if every value equals the last one. It overwrites the flag, so it has
    // to run before the exchanges below, which can only turn it to true.
    const int aspect = aspectCode(r.streamDesc.video.aspect, r.streamDesc.video.width, &changed);
    // An afd of 255 is published as -1; other values pass through unchanged.
    const int afd = r.streamDesc.video.afd == 255 ? -1 : r.streamDesc.video.afd;
    // exchange stores the new value and hands back the old one in a single step, so the comparison
    // is with exactly what readers saw until now. The same holds for the width, height and afd
    // below.
    if (v.aspect.exchange(aspect) != aspect) changed = true;
    if (v.width.exchange(r.streamDesc.video.width) != r.streamDesc.video.width) changed = true;
    if (v.height.exchange(r.streamDesc.video.height) != r.streamDesc.video.height) changed = true;
    if (v.afd.exchange(afd) != afd) changed = true;
    // The layer's picture rectangle is kept in the picture's terms: at a new size it is
    // applied again before the core learns of the change.
    reapplySourceRectangle(&r == &record(1) ? DFBM_LAYER_PIP : DFBM_LAYER_VIDEO);
    if (changed) videoStatus(1);
}

void onFrameDropped(ProviderRecord& r) {
    // Most drops end here: only a long enough burst at normal speed gets past this test.
    if (!frameDropRestarts(VARER_Time(), r.speedIndex.load() == TRICK_SPEED_NORMAL)) return;
    std::printf("Restarting AV subsystem because of too many frame DROPPED\n");
    // Events are switched off and the queue emptied before the status goes out, so drops already
    // waiting cannot ask for a second restart. Nothing is restarted in this function itself; that
    // is left to whoever receives status 4.
    disableEvents(r.instance);
    r.eventBuffer->Reset(r.eventBuffer);
    videoStatus(4);
}

// Whether the provider's stream holds a picture (an MP3 file does not).
bool hasVideo(ProviderRecord& r) {
    DFBStreamDescription d{};
    // With no provider or no description the answer is true, so a stop event marked as video still
    // counts as the video's. Only a description that lacks DVSCAPS_VIDEO gives false.
    return r.instance == nullptr || r.instance->GetStreamDescription(r.instance, &d) != DFB_OK ||
           (d.caps & DVSCAPS_VIDEO) != 0;
}

// Runs on the record's event thread, and so do the callbacks it reaches; the next event waits
// until they return. A callback must not ask for this thread's end from here, since
// stopEventThread would wait for the very thread it runs on and give up after about a second.
void onEvent(ProviderRecord& r, const DFBVideoProviderEvent& e) {
    const bool video = (e.data_type & DVPEDST_VIDEO) != 0;
    switch (DFBChipEventType(&e)) {
    case DVPET_STARTED:
        // Set before the listeners are told, so a callback that looks at the record already finds
        // it playing.
        r.playing.store(true);
        if (video) {
            videoStatus(0);
            notify(&DirectFBManager_PlaybackNotifier::videoStarted);
            mediaPlayerEvent(0, 0);
        } else {
            audioStatus(0);
            notify(&DirectFBManager_PlaybackNotifier::audioStarted);
            mediaPlayerEvent(0, 1);
        }
        break;
    case DVPET_STOPPED:
        r.playing.store(false);
        // The provider reports the end of a file as the video's stop, a file of sound alone
        // too: that end is the sound's, or the media player's users never hear of it.
        mediaPlayerEvent(1, video && hasVideo(r) ? 0 : 1);
        break;
    case DVPET_STREAMCHANGE: onStreamChange(r); break;
    case DVPET_FATALERROR:
        if (video) {
            std::printf("Fatal Error in Video Subsystem.  Suggest exiting and restarting :-).\n");
            videoStatus(3);
        } else {
            std::printf("Fatal Error in Audio Subsystem.  Suggest exiting and restarting :-).\n");
            audioStatus(1);
        }
        break;
    case DVPET_DATAEXHAUSTED:
        notify(video ? &DirectFBManager_PlaybackNotifier::videoExhausted
                     : &DirectFBManager_PlaybackNotifier::audioExhausted);
        break;
    case DVPET_FRAMEDISPLAYED:
        // A frame whose two data words are both 0 carries no clock, so the last clock is kept; the
        // frame itself is announced either way.
        if (e.data[0] != 0 || e.data[1] != 0) {
            ICE_Video& v = stb::ice::videoState();
            v.clock[0].store(std::uint32_t(e.data[0]));
            v.clock[1].store(std::uint32_t(e.data[1]));
        }
        notify(&DirectFBManager_PlaybackNotifier::frameDisplayed);
        break;
    case DVPET_FRAMEDROPPED: onFrameDropped(r); break;
    default: break;
    }
}

// "$VPROV0" / "$VPROV1": the record's events into the ICE callbacks, while it is asked to run.
void eventThreadMain(void* argument) {
    // The argument is the record's index carried in the pointer value itself, so there is no block
    // of memory to own or free.
    ProviderRecord& r = record(int(reinterpret_cast<std::intptr_t>(argument)));
    while (r.eventThreadState.load() == kThreadRunning) {
        IDirectFBEventBuffer* b = r.eventBuffer;
        // The timeout bounds how long an idle thread can miss a stop request: with no event coming
        // in, the state is tested again after about 100 ms.
        stb::dfb::waitForEventWithTimeout(b, 0, kEventWaitMs);
        // The state may have changed during the wait. Leaving here means no further event is
        // handled once a stop has been asked for.
        if (r.eventThreadState.load() != kThreadRunning) break;
        DFBEvent event;
        // HasEvent comes first because a wait that timed out leaves nothing to fetch. At most one
        // event is taken per round, and events of other classes are removed from the queue and
        // dropped.
        if (b->HasEvent(b) == DFB_OK && b->GetEvent(b, &event) == DFB_OK && event.clazz == DFEC_VIDEOPROVIDER)
            onEvent(r, event.videoprovider);
    }
    // The thread's last act: after this it touches nothing of the record, which is what allows the
    // buffer and provider to be released once stopEventThread has seen the value.
    r.eventThreadState.store(kThreadStopped);
}

// A new provider, its event buffer and thread for the record; false (with nothing kept)
// when one of them cannot be made.
bool createProvider(ProviderRecord& r, int index, const char* source) {
    IDirectFB* dfb = directfb();
    // A source beginning with a slash is a path and goes through boxroot::path; anything else is
    // handed to DirectFB as it stands. The record keeps the name before this mapping, and that is
    // what later starts are compared with.
    const std::string host = source[0] == '/' ? stb::boxroot::path(source) : std::string(source);
    IDirectFBVideoProvider* p = nullptr;
    const DFBResult res = dfb->CreateVideoProvider(dfb, host.c_str(), &p);
    if (res != DFB_OK) {
        std::printf("DirectFBManager_startQoruVideoProvider: no video provider for %s (%s)\n", source,
                    DirectFBErrorString(res));
        return false;
    }
    r.instance = p;
    // One more than the length, so that the memcpy below takes the closing zero byte along.
    const size_t n = std::strlen(source) + 1;
    r.sourceName = static_cast<char*>(mem_malloc(n));
    // A failed allocation does not stop playback. The name stays null, and the next start, having
    // nothing to compare, builds the provider anew.
    if (r.sourceName == nullptr)
        std::printf("DirectFBManager_startVideoProvider: malloc() failure\n");
    else
        std::memcpy(r.sourceName, source, n);
    if (p->CreateEventBuffer(p, &r.eventBuffer) != DFB_OK) {
        failed();
        // Nulled first so that releaseProvider does not call Release on a buffer that was never
        // made.
        r.eventBuffer = nullptr;
        releaseProvider(r);
        return false;
    }
    // Set before the thread exists, because eventThreadMain tests the state first and would end at
    // once if it still read as stopped.
    r.eventThreadState.store(kThreadRunning);
    if (r.eventThread == nullptr) {
        r.eventThread = VARER_ThreadCreate(eventThreadMain, reinterpret_cast<void*>(std::intptr_t(index)),
                                           kEventThreadStack, kEventThreadClass, index == 0 ? "$VPROV0" : "$VPROV1");
        if (r.eventThread == nullptr) {
            failed();
            // No thread exists to write this state on its way out, so it is put back by hand.
            r.eventThreadState.store(kThreadStopped);
            releaseProvider(r);
            return false;
        }
    }
    return true;
}

}  // namespace

// The chip's masks hold bits outside DirectFB's event enum, so they travel as the plain
// word the enum is passed as, never loaded as an enum value.
using EventMaskCall = DFBResult (*)(IDirectFBVideoProvider*, unsigned);

// Tells whether a frame drop at time now completes a burst: the eleventh close drop in a row
// returns true and the count begins again. Take one lone drop and then others 40 ms apart: the
// lone one sets the count to 0, the next ten raise it to 10 and return false, and the one after
// them returns true.
bool frameDropRestarts(std::uint32_t now, bool normalSpeed) {
    const std::uint32_t last = lastDropTime.exchange(now);
    // Three things break a burst: a clock that wrapped or went back, a speed other than normal,
    // and a gap of 101 ms or more. A gap of 100 ms still counts as close.
    if (now < last || !normalSpeed || now - last >= std::uint32_t(kDropGapMs)) {
        dropCount.store(0);
        return false;
    }
    // fetch_add returns the count from before the addition, so 1 is added again to get this drop's
    // own number.
    if (dropCount.fetch_add(1) + 1 <= kDropsBeforeRestart) return false;
    dropCount.store(0);
    return true;
}

// Turns a ratio into a code, with a tolerance of 0.001: 4:3 gives 2, 16:9 gives 3 and 2.21 gives
// 4. A reported 1.3333 is within the tolerance and gives 2. If none fits, defaulted is set and the
// width decides: a ratio of 1.85 gives 2 at width 720 and 3 at width 1280.
int aspectCode(double aspect, int width, bool* defaulted) {
    *defaulted = false;
    if (std::fabs(aspect - 4.0 / 3.0) < 1e-3) return 2;
    if (std::fabs(aspect - 16.0 / 9.0) < 1e-3) return 3;
    if (std::fabs(aspect - 2.21) < 1e-3) return 4;
    *defaulted = true;
    if (width < 721) {
        std::printf("No valid aspect ratio reported [%f], use 4/3 as default\n", aspect);
        return 2;
    }
    std::printf("No valid aspect ratio reported [%f], use 16/9 as default\n", aspect);
    return 3;
}

DFBResult enableEvents(IDirectFBVideoProvider* p, unsigned mask) {
    // The cast relies on the platform passing the enum and a plain unsigned word to a function in
    // the same way.
    return reinterpret_cast<EventMaskCall>(p->EnableEvents)(p, mask);
}

DFBResult disableEvents(IDirectFBVideoProvider* p, unsigned mask) {
    return reinterpret_cast<EventMaskCall>(p->DisableEvents)(p, mask);
}

// Asks the thread to end and polls for about one second, 100 times 10 ms. True means it has ended
// or never existed; false means it may still be using the record's buffer and provider. The thread
// handle is left for releaseProvider to delete.
bool stopEventThread(ProviderRecord& r) {
    if (r.eventThread == nullptr) return true;
    // Only a running state is changed. Writing a request over "stopped" would leave no thread to
    // answer it, and the wait below would run its full length and fail.
    if (r.eventThreadState.load() == kThreadRunning) r.eventThreadState.store(kThreadStopRequested);
    for (int i = 0; i < kStopPolls && r.eventThreadState.load() != kThreadStopped; ++i) VARER_Sleep(kStopPollMs);
    return r.eventThreadState.load() == kThreadStopped;
}

// C++ lets just one thread construct the static on first use, so the mutex needs no place in the
// start-up order.
std::mutex& providerLifeMutex() {
    static std::mutex m;
    return m;
}

void flushDiscard(IDirectFBVideoProvider* p) {
    const DFBResult r = IDirectFBVideoProvider_Flush(p, DVPFB_DISCARD);
    // A driver may answer that it cannot flush, and that is let pass; any other failure ends the
    // process through fatal.
    if (r != DFB_OK && r != DFB_UNSUPPORTED && r != DFB_UNIMPLEMENTED)
        fatal(__FILE__, __LINE__, "IDirectFBVideoProvider_Flush(p, DVPFB_DISCARD)", r);
}

// Gives back what a record holds: the thread, then the buffer it read from, then the provider that
// buffer came from, then the name. Each pointer is tested and then nulled, so it also works on a
// half-built record, as createProvider's failure paths need, and a second call finds nothing to
// do. It expects the event thread to have ended.
void releaseProvider(ProviderRecord& r) {
    if (r.eventThread != nullptr) VARER_ThreadDelete(r.eventThread);
    r.eventThread = nullptr;
    if (r.eventBuffer != nullptr) r.eventBuffer->Release(r.eventBuffer);
    r.eventBuffer = nullptr;
    {
        // The release and the clearing of the pointer happen under one lock, so code that holds
        // this mutex while using the instance cannot be left with a provider already released.
        std::lock_guard<std::mutex> l(providerLifeMutex());
        if (r.instance != nullptr) r.instance->Release(r.instance);
        r.instance = nullptr;
    }
    // The name may be null after a failed allocation, and mem_free accepts that.
    mem_free(r.sourceName);
    r.sourceName = nullptr;
    r.playing.store(false);
}

void setAudioEncoding(DFBChipStreamAttributes& s, const char* codec) {
    // The audio flag is added to those already set, so a DSAF_VIDEO placed there by the start
    // survives.
    s.flags = DFBStreamAttributeFlags(s.flags | DSAF_AUDIO);
    // The AAC variants share the encoding name AAC and are told apart by audio_format alone:
    // HE_AAC gives AAC with DSAF_AAC_LATM, while plain AAC gives AAC with DSAF_AAC_ADTS.
    if (std::strcmp(codec, "AAC_LATM") == 0 || std::strcmp(codec, "HE_AAC") == 0) {
        copyCodec(s.audio_encoding, sizeof s.audio_encoding, "AAC");
        s.audio_format = DSAF_AAC_LATM;
    } else if (std::strcmp(codec, "AAC_ADTS") == 0 || std::strcmp(codec, "AAC") == 0) {
        copyCodec(s.audio_encoding, sizeof s.audio_encoding, "AAC");
        s.audio_format = DSAF_AAC_ADTS;
    } else if (std::strcmp(codec, "AAC_ADIF") == 0) {
        copyCodec(s.audio_encoding, sizeof s.audio_encoding, "AAC");
        s.audio_format = DSAF_AAC_ADIF;
    } else {
        // Other codecs go through under their own name, and audio_format keeps whatever the caller
        // had in it.
        copyCodec(s.audio_encoding, sizeof s.audio_encoding, codec);
    }
}

void setInstanceSetup(int value) { instanceSetup.store(value); }

}  // namespace stb::dfbm

using namespace stb::dfbm;

extern "C" {

int DirectFBManager_init(IDirectFB* dfb) {
    if (dfb == nullptr) {
        std::printf("DirectFBManager_init: no DirectFB interface\n");
        return 0;
    }
    if (instanceSetup.load() != 0) DirectFBManager_terminate();  // a second start begins afresh
    initScreen(dfb);
    DirectFBManager_videoSetupSdUpscaling(DFBM_LAYER_VIDEO, 1);
    setInstanceSetup(1);
    for (int i = 0; i < 2; ++i) {
        ProviderRecord& r = record(i);
        r.videoStarted.store(false);
        r.audioStarted.store(false);
        // Cleared without a Release, because the terminate call above has already released the
        // buffer of an earlier run.
        r.eventBuffer = nullptr;
    }
    installHooks();
    return 1;
}

void DirectFBManager_terminate(void) {
    for (int i = 0; i < 2; ++i) {
        ProviderRecord& r = record(i);
        if (r.instance == nullptr) continue;
        // Playback and events are halted first, so that nothing new is queued while the thread
        // winds down.
        r.instance->Stop(r.instance);
        disableEvents(r.instance);
        if (!stopEventThread(r)) std::printf("eventThreadState not STOPPED\n");
        if (r.eventBuffer != nullptr) r.eventBuffer->Reset(r.eventBuffer);
        releaseProvider(r);
        r.videoStarted.store(false);
        r.audioStarted.store(false);
    }
    // The screen goes after the providers, since they drew onto the surfaces that are given back
    // here.
    releaseScreen();
    setInstanceSetup(0);
}

void DirectFBManager_setPlaybackNotifier(const DirectFBManager_PlaybackNotifier* notifier) {
    playbackNotifier.store(notifier);
}

// Starts playback on one record and returns 1 when it is playing, 0 on failure. If the shared
// state is already 2, the call answers 1 and ignores its arguments, so codecs passed then have no
// effect. The steps build on each other: provider, attributes, codecs, events, then PlayTo.
int DirectFBManager_startQoruVideoProvider(const av_source* source, int index, int restart, const char* videoCodec,
                                           const char* audioCodec, void* playContext,
                                           const DFBChipStreamAttributes* attributes, int forceFeSync) {
    if (instanceSetup.load() != 1) {
        // Already playing (the later of the live video and audio starts) or not initialised.
        return instanceSetup.load() == 2 ? 1 : 0;
    }
    if (source == nullptr || source->source[0] == 0) {
        std::printf("DirectFBManager_startQoruVideoProvider: no source\n");
        return 0;
    }
    ProviderRecord& r = record(index);
    // Done before the provider is touched, so the sound route has changed even when a later step
    // fails.
    routeDigitalAudio(audioCodec, true);
    // A provider stopped without release is used again, with its buffer and thread, when the
    // source name is the same and no restart is asked for. Otherwise it is taken down and built
    // anew.
    if (r.sourceName == nullptr || std::strcmp(r.sourceName, source->source) != 0 || restart) {
        if (r.instance != nullptr) {
            r.instance->Stop(r.instance);
            disableEvents(r.instance);
            // With a thread that has not ended, nothing is released and the start fails, because
            // the thread may still read the buffer and the provider.
            if (!stopEventThread(r)) {
                std::printf("eventThreadState not STOPPED\n");
                return 0;
            }
            releaseProvider(r);
        }
        if (!createProvider(r, index, source->source)) return 0;
    }
    IDirectFBVideoProvider* p = r.instance;
    if (p == nullptr) return 0;

    DFBVideoProviderAttributes vidAttr{};
    IDirectFBVideoProvider_GetAttributes(p, &vidAttr);
    // Worked on as a plain unsigned so that single bits can be set and cleared; the bits not named
    // below keep what the provider reported.
    unsigned flags = vidAttr.flags;
    flags &= ~unsigned(DVPAF_FATAL_RESET);
    if (audioCodec != nullptr)
        flags |= DVPAF_AUDIO_DECODING;
    else
        flags &= ~unsigned(DVPAF_AUDIO_DECODING);
    // Video decoding is switched on in every start, also when the caller is after the sound alone.
    flags |= DVPAF_VIDEO_DECODING;
    if (forceFeSync) {
        std::printf("Forcing FE SYNC mode\n");
        flags |= DVPAF_FORCE_FE_SYNC;
    } else {
        std::printf("Remove force FE SYNC mode\n");
        flags &= ~unsigned(DVPAF_FORCE_FE_SYNC);
    }
    vidAttr.flags = DFBVideoProviderAttributeFlags(flags);
    vidAttr.param1 = source->audio_track;  // the file's sound (0, the first, for the feed)
    vidAttr.param2 = 0;
    std::snprintf(vidAttr.source, sizeof vidAttr.source, "%s", source->attributes);
    vidAttr.mode = 9;
    IDirectFBVideoProvider_SetAttributes(p, vidAttr);

    DFBChipStreamAttributes streamAttr{};
    if (attributes != nullptr) {
        streamAttr = *attributes;
        // Marks attributes that came from the caller; without them the structure stays zeroed
        // apart from the codecs filled in below.
        streamAttr.supplied = 1;
    }
    // The caller's flags are dropped and built again from the codecs given here. Video alone gives
    // DSAF_VIDEO; video and sound give DSAF_VIDEO together with DSAF_AUDIO.
    streamAttr.flags = DSAF_NONE;
    if (videoCodec != nullptr) {
        streamAttr.flags = DSAF_VIDEO;
        copyCodec(streamAttr.video_encoding, sizeof streamAttr.video_encoding, videoCodec);
    }
    if (audioCodec != nullptr) setAudioEncoding(streamAttr, audioCodec);
    DFBResult res = IDirectFBVideoProvider_SetChipStreamAttributes(p, streamAttr);
    if (!ok(res)) {
        std::printf("DirectFBManager_startQoruVideoProvider: codecs %s/%s refused (%s)\n", videoCodec ? videoCodec : "-",
                    audioCodec ? audioCodec : "-", DirectFBErrorString(res));
        failed();
        return 0;
    }
    // Events are enabled before PlayTo, or the started event of a quick start could be missed.
    if (!ok(enableEvents(p, kStartEvents))) {
        failed();
        return 0;
    }
    res = p->PlayTo(p, surfaceOfRecord(index), nullptr, nullptr, playContext);
    if (!ok(res)) {
        std::printf("DirectFBManager_startQoruVideoProvider: PlayTo failed (%s)\n", DirectFBErrorString(res));
        // Undoes the enabling above. The provider itself is kept, so another try with the same
        // source can use it.
        disableEvents(p);
        failed();
        return 0;
    }
    r.direction.store(TRICK_FORWARD);
    r.speedIndex.store(TRICK_SPEED_NORMAL);
    // Reached only after PlayTo was accepted; the failures above leave the state at 1, so the
    // start can be tried again.
    setInstanceSetup(2);
    return 1;
}

int DirectFBManager_startVideoProvider(const char* source, int layer, int restart, const char* videoCodec,
                                       const char* audioCodec, void* playContext,
                                       const DFBChipStreamAttributes* attributes, int forceFeSync) {
    const int index = recordOfLayer(layer, "DirectFBManager_startVideoProvider");
    // Zeroed first, so audio_track is 0. The one text then fills both the source and the
    // attributes field, each cut to its size.
    av_source s{};
    std::snprintf(s.source, sizeof s.source, "%s", source ? source : "");
    std::snprintf(s.attributes, sizeof s.attributes, "%s", source ? source : "");
    return DirectFBManager_startQoruVideoProvider(&s, index, restart, videoCodec, audioCodec, playContext, attributes,
                                                  forceFeSync);
}

int DirectFBManager_startVideo(const char* source, int layer, const char* videoCodec, int forceFeSync) {
    ProviderRecord& r = record(recordOfLayer(layer, "DirectFBManager_startVideo"));
    // Drop counting begins afresh, so drops of the stream before do not count against the new one.
    // This happens even if the video turns out to be started already.
    lastDropTime.store(VARER_Time());
    dropCount.store(0);
    if (r.videoStarted.load()) {
        std::printf("DirectFBManager_startVideo is called whereas video is already started\n");
        return 1;
    }
    // One provider carries both picture and sound, so the start made here sets up the sound too,
    // with the codec taken from the ICE audio state and not from the caller.
    const char* audioCodec = stb::ice::audioState().codec;
    if (!DirectFBManager_startVideoProvider(source, layer, 0, videoCodec, audioCodec, nullptr, nullptr, forceFeSync))
        return 0;
    copyCodec(r.videoCodec, sizeof r.videoCodec, videoCodec);
    // If the sound was started first, the record keeps the codec that startAudio noted.
    if (!r.audioStarted.load()) copyCodec(r.audioCodec, sizeof r.audioCodec, audioCodec);
    r.videoStarted.store(true);
    return 1;
}

int DirectFBManager_startAudio(const char* source, int layer, const char* audioCodec, int forceFeSync) {
    ProviderRecord& r = record(recordOfLayer(layer, "DirectFBManager_startAudio"));
    if (r.audioStarted.load()) {
        std::printf("DirectFBManager_startAudio is called whereas audio is already started\n");
        return 1;
    }
    if (audioCodec == nullptr) return 0;
    // When the sound comes first, the shared provider has to be started here, with MPEG2 given as
    // the video codec. When the video came first, the provider already runs and at most its audio
    // codec is changed.
    if (!r.videoStarted.load()) {
        if (!DirectFBManager_startVideoProvider(source, layer, 0, "MPEG2", audioCodec, nullptr, nullptr, forceFeSync))
            return 0;
        copyCodec(r.videoCodec, sizeof r.videoCodec, "MPEG2");
        copyCodec(r.audioCodec, sizeof r.audioCodec, audioCodec);
        r.audioStarted.store(true);
        return 1;
    }
    // Only the digital output is set; the HDMI routing stays as the start of the provider left it.
    routeDigitalAudio(audioCodec, false);
    // A codec equal to the recorded one needs no call to the provider. After stopAudio the record
    // holds "DEAD", which matches no real codec, so the next start sends its codec again.
    if (std::strcmp(audioCodec, r.audioCodec) != 0 && r.instance != nullptr) {
        DFBChipStreamAttributes s{};
        setAudioEncoding(s, audioCodec);
        const DFBResult res = IDirectFBVideoProvider_SetChipStreamAttributes(r.instance, s);
        if (!ok(res)) {
            // The video goes on; the caller hears of the silent audio.
            std::printf("DirectFBManager_startAudio: audio codec %s refused (%s)\n", audioCodec, DirectFBErrorString(res));
            return 0;
        }
        copyCodec(r.audioCodec, sizeof r.audioCodec, audioCodec);
    }
    r.audioStarted.store(true);
    return 1;
}

int DirectFBManager_startAV(const av_source* source, int index, int restart, const char* videoCodec,
                            const char* audioCodec, const DFBChipStreamAttributes* attributes) {
    ProviderRecord& r = record(index);
    // A repeated start is refused with 0 here, whereas startVideo and startAudio answer 1 to a
    // repeat.
    if (r.videoStarted.load() || r.audioStarted.load()) return 0;
    if (!DirectFBManager_startQoruVideoProvider(source, index, restart, videoCodec, audioCodec, nullptr, attributes, 0))
        return 0;
    r.videoStarted.store(true);
    copyCodec(r.videoCodec, sizeof r.videoCodec, videoCodec);
    // "None" stands for a start without sound, so a later startAudio finds a different codec and
    // sends its own to the provider.
    copyCodec(r.audioCodec, sizeof r.audioCodec, audioCodec ? audioCodec : "None");
    return 1;
}

void DirectFBManager_stopAudio(int layer) {
    ProviderRecord& r = record(recordOfLayer(layer, "DirectFBManager_stopAudio"));
    if (!r.audioStarted.load()) {
        std::printf("DirectFBManager_stopAudio is called whereas audio is already stopped\n");
        return;
    }
    // Picture and sound share the provider, so while the video is on only the record changes and
    // the provider plays on.
    if (r.videoStarted.load()) {
        copyCodec(r.audioCodec, sizeof r.audioCodec, "DEAD");
        r.audioStarted.store(false);
        return;
    }
    // Release is 0, so the provider, its buffer and its thread stay for the next start of the same
    // source.
    DirectFBManager_stopVideoProvider(layer, 0);
    r.audioStarted.store(false);
}

void DirectFBManager_stopVideo(int layer) {
    ProviderRecord& r = record(recordOfLayer(layer, "DirectFBManager_stopVideo"));
    if (!r.videoStarted.load()) {
        std::printf("DirectFBManager_stopVideo is called whereas video is already stopped\n");
        return;
    }
    DirectFBManager_stopVideoProvider(layer, 0);
    r.videoStarted.store(false);
}

void DirectFBManager_stopVideoProvider(int layer, int release) {
    DirectFBManager_stopQoruVideoProvider(recordOfLayer(layer, "DirectFBManager_stopVideoProvider"), release);
}

void DirectFBManager_stopQoruVideoProvider(int index, int release) {
    // In states 0 and 1 nothing happens, so a second stop does no harm, but a release asked for
    // then is not carried out; removeVideoProvider covers that case.
    if (instanceSetup.load() != 2) return;
    ProviderRecord& r = record(index);
    IDirectFBVideoProvider* p = r.instance;
    if (p != nullptr) {
        // Events go off and the queue is emptied before the stop, so that a stop asked for here is
        // not passed to the media player as the end of a file.
        disableEvents(p);
        if (r.eventBuffer != nullptr) r.eventBuffer->Reset(r.eventBuffer);
        // A provider that is kept must not carry a trick-play speed into its next start.
        DFBM_CHECK(p->SetSpeed(p, 1.0));
        DFBM_CHECK(p->Stop(p));
        flushDiscard(p);
    }
    if (release && p != nullptr) {
        flushDiscard(p);
        disableEvents(p);
        // The provider is released only once its thread has ended; otherwise it is kept, as the
        // thread may still be reading from it.
        if (!stopEventThread(r))
            std::printf("eventThreadState not STOPPED\n");
        else
            releaseProvider(r);
    }
    setInstanceSetup(1);
    ICE_Audio& audio = stb::ice::audioState();
    // An AC3 start had put the digital output into burst mode. After the stop the codec falls back
    // to MPEG and the output to PCM, so the next sound does not inherit the burst.
    if (std::strcmp(audio.codec, "AC3") == 0) {
        stb::ice::setCodec("MPEG");
        ICE_AudioSetDigitalOut(ICE_AUDIO_DIGITAL_PCM);
    }
}

void DirectFBManager_stopAV(int index, int release) {
    ProviderRecord& r = record(index);
    // One set flag is enough, so this also ends what startVideo or startAudio began.
    if (!r.videoStarted.load() && !r.audioStarted.load()) return;
    DirectFBManager_stopQoruVideoProvider(index, release);
    r.videoStarted.store(false);
    r.audioStarted.store(false);
}

void DirectFBManager_removeVideoProvider(int layer) {
    ProviderRecord& r = record(recordOfLayer(layer, "DirectFBManager_removeVideoProvider"));
    IDirectFBVideoProvider* p = r.instance;
    if (p == nullptr) return;
    // A provider that was stopped but kept is in state 1 and needs no further Stop; it is still
    // flushed and released below.
    if (instanceSetup.load() == 2) {
        p->Stop(p);
        setInstanceSetup(1);
    }
    flushDiscard(p);
    disableEvents(p);
    if (!stopEventThread(r)) {
        std::printf("eventThreadState not STOPPED\n");
        // Nothing is freed and the started flags stay as they were, so the call can be made again.
        return;
    }
    releaseProvider(r);
    r.videoStarted.store(false);
    r.audioStarted.store(false);
}

IDirectFBVideoProvider* DirectFBManager_GetVideoProvider(int index) {
    // The range is tested here because record() turns any index other than 1 into 0. The pointer
    // is lent without an added reference, so it is good only until the record is released.
    return index == 0 || index == 1 ? record(index).instance : nullptr;
}

}  // extern "C"
