// The wrapper's object, start-up and shut-down, live decoding, decoder queries and the
// device layer's callbacks.
#include "ormelStbPelkoWrapper.h"

#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"

// The wrapper that the static device callbacks reach. The first one constructed holds the place
// until it is destroyed.
std::atomic<COrmelStbPelkoWrapper*> COrmelStbPelkoWrapper::runTime_{nullptr};

namespace {
constexpr int kMainVideoLayer = 2;
constexpr unsigned kDirectFBOutput1920x1080 = 0x1000;  // DSOR_1920_1080
}  // namespace

// With empty peers the wrapper still works: every use tests the peer and takes a default, such as
// resolution 3 or volume 20.
COrmelStbPelkoWrapper::COrmelStbPelkoWrapper() : COrmelStbPelkoWrapper(Peers{}) {}

COrmelStbPelkoWrapper::COrmelStbPelkoWrapper(Peers peers) : peers_(std::move(peers)) {
    // A local is needed because a failed exchange writes the registered pointer into it. A second
    // wrapper therefore leaves the first one registered.
    COrmelStbPelkoWrapper* none = nullptr;
    runTime_.compare_exchange_strong(none, this);
}

COrmelStbPelkoWrapper::~COrmelStbPelkoWrapper() {
    // Clears the registration only if it is this object's, so destroying a second wrapper does not
    // cut the callbacks off from the first.
    COrmelStbPelkoWrapper* self = this;
    runTime_.compare_exchange_strong(self, nullptr);
}

KvQSTBOutputInterface::Resolution COrmelStbPelkoWrapper::currentResolution() const {
    return peers_.currentStbResolution ? peers_.currentStbResolution() : KvQSTBOutputInterface::Resolution(3);
}

// ---------------------------------------------------------------- conversions

int COrmelStbPelkoWrapper::convertVideoStreamType(streamType_t type) {
    // Types 16 and 27 share device code 3. Zero means that no decoder fits, and
    // pelkoIsVideoStreamTypeSupported relies on that to refuse a type.
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 16:
    case 27: return 3;
    default: return 0;  // 66 is AVS video: no decoder for it
    }
}

// AAC in LATM (17) is the device's HE_AAC, which its decoder takes as LATM; its "AAC" is
// ADTS, in which LATM would never play.
int COrmelStbPelkoWrapper::convertAudioStreamType(streamType_t type) {
    // Stays 0 for a type that matches no branch. Examples: 17 gives 4, 12 gives 3 and 129 gives 1.
    int out = 0;
    if (type == 17)
        out = 4;
    else if (type >= 10 && type <= 15)
        out = 3;
    else if (type == 129 || type == O_STB_STREAM_TYPE_AC3_PRIVATE)
        out = 1;
    else if (type == O_STB_STREAM_TYPE_EAC3_PRIVATE)
        out = 2;
    ormelLog(O_STB_LOG_INF, "%s EXIT type=%d audioStreamType=%d\n", __func__, int(type), out);
    return out;
}

// Reads params without a null test, so callers check it first. A type of 6 with subtype 129 yields
// 129, which convertAudioStreamType turns into 1.
streamType_t COrmelStbPelkoWrapper::audioStreamTypeOf(const COrmelStbServiceParams* params) {
    // Sound on private data is known by its subtype alone.
    return params->getAudioType() == 6 ? streamType_t(params->getAudioSubType()) : params->getAudioType();
}

// Values 2 and 3 trade places (2 gives 3, 3 gives 2), 1 gives 0, and everything else falls back to
// 1.
int COrmelStbPelkoWrapper::convertAudioChannelMode(int mode) {
    switch (mode) {
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    default: return 1;
    }
}

// ---------------------------------------------------------------- life cycle

int COrmelStbPelkoWrapper::initPelkoDVR(void* directfb) {
    // The recording engine starts before the hardware, so a failure here has nothing to undo,
    // while a failed hardware start below must end the engine again.
    if (ICEDVR_Init() != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: ICEDVR_Init failed\n", __PRETTY_FUNCTION__);
        return O_STB_START_FAILURE;
    }
    // The device layer reaches the DirectFB manager through its hooks; the hardware start
    // initialises the manager through them.
    DirectFBManager_installHooks();
    if (ICE_HardwareInit(directfb) == 0) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO directfb init failed\n", __PRETTY_FUNCTION__);
        // The hardware start undoes itself; the recording engine goes too, so that a core
        // started again in the same process finds it ready to start.
        ICEDVR_Term();
        return O_STB_DIRECTFB_FATAL_ERROR;
    }
    {
        // media_ is guarded by this mutex; the inner block releases it before the device calls
        // that follow.
        std::lock_guard<std::mutex> lock(mediaMutex_);
        media_ = nullptr;
    }
    pelkoClearMainScreen();
    pelkoClearMainSurface();
    ICE_Config_SetVolumeControl(0);
    ICE_Config_SetCountryCode(20);
    // The result of the SCART switch becomes the result of the whole start.
    return pelkoScartSwitch(1);
}

// Opens the decoders of one device in a fixed order: video and clock, then the outputs and the
// screen format, then audio and its volume. The ICE calls tested here report success as 1 or as a
// handle, while this method reports it as 0.
int32_t COrmelStbPelkoWrapper::initPelkoVideo(uint8_t device) {
    if (ICE_VideoInit(device, 1) != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO ICE_VideoInit failed\n", __PRETTY_FUNCTION__);
        return O_STB_START_FAILURE;
    }
    // No user data is passed, because the status callback finds the wrapper through runTime_.
    ICE_VideoHandle* video = ICE_VideoOpen(device, pelkoVideoStatusCallback, nullptr);
    if (!video) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO ICE_VideoOpen failed\n", __PRETTY_FUNCTION__);
        return O_STB_START_FAILURE;
    }
    // The members hold the handles of device 0, and closeWrapper works on those members.
    if (device == 0) {
        video_ = video;
        stc_ = ICE_StcOpen(device);
    }
    ICE_HDMIInit();
    pelkoAudioSetDigitalOut(ICE_AUDIO_DIGITAL_PCM);

    // Without the peer the ratio is 3, which takes the second branch below rather than the 4:3
    // one.
    const int ratio = peers_.currentAspectRatio ? int(peers_.currentAspectRatio()) : 3;
    ormelLog(O_STB_LOG_INF, "%s: Current ratio =%d\n", __PRETTY_FUNCTION__, ratio);
    if (ratio == 2) {
        if (peers_.setCurrentStbResolution) peers_.setCurrentStbResolution(KvQSTBOutputInterface::Resolution(15));
        pelkoChangeScreenAspectRatio(KvQSTBOutputInterface::RATIO_4_3);
    } else if (peers_.setCurrentStbResolution) {
        // Outside 4:3 the resolution follows what the digital encoder is running: 0x1000 gives
        // resolution 6, anything else gives 3, including a query that leaves the value unknown.
        DFBScreenOutputResolution screen = DSOR_UNKNOWN;
        DirectFBManager_getScreenResolution(DIGITAL_ENCODER, &screen);
        peers_.setCurrentStbResolution(
            KvQSTBOutputInterface::Resolution(unsigned(screen) == kDirectFBOutput1920x1080 ? 6 : 3));
    }
    pelkoResetAFD(video);

    // The output type is atomic and is read at this moment, so a type stored before the start is
    // the one applied. A nonzero result ends the start before audio is opened.
    if (pelkoSetAnalogOutput(0, analogOutputType_.load()) != 0) return O_STB_START_FAILURE;

    // Zeroed first, so every field except the device goes in as 0.
    ICE_AudioParams open{};
    open.device = device;
    ICE_AudioHandle* audio = ICE_AudioOpen(&open);
    if (!audio) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO ICE_AudioOpen failed\n", __PRETTY_FUNCTION__);
        return O_STB_START_FAILURE;
    }
    // Stored before the volume is set, so that closeWrapper can still close the decoder if the
    // volume call fails.
    if (device == 0) audio_ = audio;
    const int level = peers_.currentSoundVolumeLevel ? peers_.currentSoundVolumeLevel() : 20;
    if (!pelkoSetAudioVolume(audio, unsigned(level))) {
        ormelLog(O_STB_LOG_ERR, "%s: ICE_AudioVolume failed\n", __PRETTY_FUNCTION__);
        return O_STB_START_FAILURE;
    }
    return 0;
}

int32_t COrmelStbPelkoWrapper::initPelkoSound() {
    ICE_AudioParams params{};
    if (ICE_AudioInit(&params) != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: error while starting sound implementation\n", __PRETTY_FUNCTION__);
        return O_STB_SOUND_FAILURE;
    }
    return 0;
}

// Takes things down from the users to the base: media player, clock, decoders, mixer and layer
// provider go before the hardware, and the recording engine goes last, just as it was started
// first. Handles that were not opened are skipped, so this also works after a start that stopped
// halfway.
int COrmelStbPelkoWrapper::closeWrapper() {
    ormelLog(O_STB_LOG_INF, "%s: ENTER\n", __PRETTY_FUNCTION__);
    // The media player ends with the core too: left open, it would tell a core started
    // again of the end of whatever the main video layer plays next.
    releaseMediaHandle();
    if (stc_) ICE_StcClose(stc_);
    if (video_) {
        // A decoder is stopped before its handle is closed, and the same holds for audio below.
        ICE_VideoStop(video_);
        ICE_VideoClose(video_);
    }
    if (audio_) {
        ICE_AudioStop(audio_);
        ICE_AudioClose(audio_);
    }
    // The mixer ends with the core too: a core started again opens the mixer that its
    // ALSA configuration names now, not the one of the first start.
    ICE_AudioMixerClose();
    // Removed while the hardware is still up; ICE_HardwareDestroy follows.
    DirectFBManager_removeVideoProvider(kMainVideoLayer);
    ICE_HardwareDestroy();
    // The recording engine ends with the core (its jobs are stopped by now), so a core
    // started again in the same process finds it ready to start.
    ICEDVR_Term();
    return 0;
}

// ---------------------------------------------------------------- live decoding

bool COrmelStbPelkoWrapper::pelkoVideoStart(ICE_VideoHandle* handle, int32_t pid, streamType_t type) {
    // The AFD state is reset before the start. restartCurrentlyRunningVideo calls ICE_VideoStart
    // directly and so does without this reset.
    ICE_ResetAFD(handle);
    if (ICE_VideoStart(handle, pid, convertVideoStreamType(type)) == 1) return true;
    ormelLog(O_STB_LOG_ERR, "%s: EXIT with failure\n", __PRETTY_FUNCTION__);
    return false;
}

// Takes the stream type and converts it here, so callers must not pass a device code.
bool COrmelStbPelkoWrapper::pelkoAudioStart(ICE_AudioHandle* handle, unsigned int pid, void* userData,
                                            ICE_AudioStatusCallback callback, streamType_t type) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER audio_pid=%d audioStreamType=%d\n", __PRETTY_FUNCTION__, int(pid), int(type));
    return ICE_AudioStart(handle, int(pid), userData, callback, convertAudioStreamType(type)) == 1;
}

bool COrmelStbPelkoWrapper::pelkoVideoStop(ICE_VideoHandle* handle) { return ICE_VideoStop(handle) == 1; }
bool COrmelStbPelkoWrapper::pelkoAudioStop(ICE_AudioHandle* handle) { return ICE_AudioStop(handle) == 1; }

bool COrmelStbPelkoWrapper::pelkoIsVideoStreamTypeSupported(streamType_t type) {
    // Type 0 is accepted without asking the device, although it converts to no codec.
    if (type == 0) return true;
    const int codec = convertVideoStreamType(type);
    // A type without a codec is refused before the device is asked: 66 converts to 0 and fails at
    // once, while 27 converts to 3 and the device decides.
    return codec != 0 && ICE_IsVideoStreamTypeSupported(codec) == 1;
}

bool COrmelStbPelkoWrapper::pelkoIsAudioStreamTypeSupported(streamType_t type) {
    if (type == 0) return true;
    // Unlike video, a type that converts to 0 is still put to the device, which gives the answer.
    return ICE_IsAudioStreamTypeSupported(convertAudioStreamType(type)) == 1;
}

// Starts a service in the order clock, video, audio. Returns 0 on success and
// O_STB_UNEXPECTED_EXCEPTION on failure. A failure returns at once without undoing earlier steps,
// so video may be running after an audio error; pelkoStopShowVideo stops each decoder according to
// its own PID.
int32_t COrmelStbPelkoWrapper::showPelkoVideo(uint8_t source, uint8_t device, void* userData, destDimensions_t*,
                                              COrmelStbServiceParams* params) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER\n", __PRETTY_FUNCTION__);
    ICE_VideoHandle* video = getPelkoVideoHandle(device);
    ICE_AudioHandle* audio = getPelkoAudioHandle(device);
    ICE_StcHandle* stc = getPelkoStcHandle(device);
    // The handles that exist are switched to live even when another is missing and the call then
    // fails. The clock stays on live, while video and audio are moved to the requested source
    // further down.
    if (stc) ICE_StcSelectSource(stc, ICE_SOURCE_LIVE);
    if (video) ICE_VideoSelectSource(video, ICE_SOURCE_LIVE);
    if (audio) ICE_AudioSelectSource(audio, ICE_SOURCE_LIVE);
    if (!video || !audio || !stc || !params) return O_STB_UNEXPECTED_EXCEPTION;

    // The clock gets its PID before either decoder starts. A PID of 0 or below skips this step and
    // leaves the clock's present PID in place.
    if (params->getPcrPID() > 0 && ICE_StcSetPcrPid(stc, params->getPcrPID()) != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: Setting PCR PID failed\n", __PRETTY_FUNCTION__);
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    ICE_VideoSelectSource(video, source);
    if (params->getVideoPID() > 0) {
        // Checked before the start, so an unsupported type is logged as such and not as a failed
        // start.
        if (!pelkoIsVideoStreamTypeSupported(params->getVideoType())) {
            ormelLog(O_STB_LOG_ERR, "%s: PELKO video stream type %d not supported\n", __PRETTY_FUNCTION__,
                     int(params->getVideoType()));
            return O_STB_UNEXPECTED_EXCEPTION;
        }
        if (!pelkoVideoStart(video, params->getVideoPID(), params->getVideoType())) {
            ormelLog(O_STB_LOG_ERR, "%s: pelkoVideoStart failed\n", __PRETTY_FUNCTION__);
            return O_STB_UNEXPECTED_EXCEPTION;
        }
    } else if (ICE_VideoPid(video) != -1) {
        // No video in this service: what still runs from the last one is stopped rather
        // than forgotten, so a later stop or start finds the decoder as it is.
        ICE_VideoStop(video);
    }
    ormelLog(O_STB_LOG_INF, "%s: PELKO Videostart ok\n", __PRETTY_FUNCTION__);

    // A service without sound is a success, not an error. PID -1 marks a decoder that is not
    // running, so only a running one is stopped, and the volume and delay steps are skipped.
    if (params->getAudioPID() <= 0) {
        if (ICE_AudioPid(audio) != -1) ICE_AudioStop(audio);
        return 0;
    }
    ICE_AudioSelectSource(audio, source);
    // The check and the start below both go through audioStreamTypeOf, so sound on private data is
    // tested as the same type that is then decoded.
    if (!pelkoIsAudioStreamTypeSupported(audioStreamTypeOf(params))) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO audio stream type %d not supported\n", __PRETTY_FUNCTION__,
                 int(audioStreamTypeOf(params)));
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    // The volume is set before the start, so decoding begins at the current level.
    const int level = peers_.currentSoundVolumeLevel ? peers_.currentSoundVolumeLevel() : 20;
    if (!pelkoSetAudioVolume(audio, unsigned(level))) {
        ormelLog(O_STB_LOG_ERR, "%s: ICE_AudioVolume failed\n", __PRETTY_FUNCTION__);
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    if (!pelkoAudioStart(audio, unsigned(params->getAudioPID()), userData, pelkoAudioDecodingCallback,
                         audioStreamTypeOf(params))) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO AudioStart failed\n", __PRETTY_FUNCTION__);
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    // The lip-sync delay is applied after the decoder has started, and is 0 when no peer supplies
    // one.
    pelkoAudioSetLipSyncDelay(peers_.audioDelay ? peers_.audioDelay() : 0);
    return 0;
}

int32_t COrmelStbPelkoWrapper::pelkoStopShowVideo(uint8_t, uint8_t device, bool release) {
    ICE_VideoHandle* video = getPelkoVideoHandle(device);
    ICE_AudioHandle* audio = getPelkoAudioHandle(device);
    ICE_StcHandle* stc = getPelkoStcHandle(device);
    if (!video || !audio || !stc) {
        ormelLog(O_STB_LOG_ERR, "%s Could not stop Show Video\n", __PRETTY_FUNCTION__);
        return O_STB_ALLOCATION_FAILURE;
    }
    // PID -1 means that nothing is running. If both are -1 and the clock has no PID either, every
    // step is skipped and the result is 0, so stopping twice succeeds.
    const int videoPid = ICE_VideoPid(video);
    const int audioPid = ICE_AudioPid(audio);
    ormelLog(O_STB_LOG_INF, "%s video_pid=%d audio_pid=%d release=%d\n", __PRETTY_FUNCTION__, videoPid, audioPid,
             int(release));
    // Each decoder that runs is stopped on its own: a radio service has no video PID and
    // its sound, filter and feed must still go.
    if (videoPid != -1 && ICE_VideoStop(video) != 1) return O_STB_BAD_PARAMETER;
    if (audioPid != -1 && ICE_AudioStop(audio) != 1) return O_STB_BAD_PARAMETER;
    if (ICE_StcPcrPid(stc) != -1 && ICE_StcClearPcrPid(stc) != 1) return O_STB_BAD_PARAMETER;
    // Without release the provider stays on the main layer after the decoders have stopped.
    if (release) DirectFBManager_removeVideoProvider(kMainVideoLayer);
    return 0;
}

// A radio service, with a PID of 0 or below, prepares nothing.
void COrmelStbPelkoWrapper::pelkoPrepareLiveVideo(uint8_t device, int32_t videoPid) {
    ICE_VideoHandle* video = getPelkoVideoHandle(device);
    if (video && videoPid > 0) ICE_VideoPrepareLive(video, int(videoPid));
}

void COrmelStbPelkoWrapper::pelkoDropPreparedVideo(uint8_t device) {
    if (ICE_VideoHandle* video = getPelkoVideoHandle(device)) ICE_VideoDropPrepared(video);
}

// Stops just the two decoders. The clock's PID and the layer provider stay as they are, so
// restartCurrentlyRunningVideo can start decoding again without setting them up.
void COrmelStbPelkoWrapper::stopCurrentlyRunningVideo(int device) {
    if (ICE_AudioHandle* audio = getPelkoAudioHandle(uint8_t(device))) ICE_AudioStop(audio);
    if (ICE_VideoHandle* video = getPelkoVideoHandle(uint8_t(device))) ICE_VideoStop(video);
}

// Starts the decoders again from params alone; source, clock PID, volume and delay remain as
// showPelkoVideo set them. A PID of 0 or below skips that decoder.
int32_t COrmelStbPelkoWrapper::restartCurrentlyRunningVideo(int device, COrmelStbServiceParams* params) {
    ICE_VideoHandle* video = getPelkoVideoHandle(uint8_t(device));
    ICE_AudioHandle* audio = getPelkoAudioHandle(uint8_t(device));
    if (!params || !video || !audio) return O_STB_ALLOCATION_FAILURE;
    // The job backs off and gives up on repeated failures, so it must learn of them.
    bool ok = true;
    if (params->getVideoPID() > 0)
        ok = ICE_VideoStart(video, params->getVideoPID(), convertVideoStreamType(params->getVideoType())) == 1;
    // The start stands before "&& ok" so that sound is tried even when video has failed. With
    // video failed and audio started, ok stays false and the caller still learns of the failure.
    if (params->getAudioPID() > 0)
        ok = ICE_AudioStart(audio, params->getAudioPID(), nullptr, pelkoAudioDecodingCallback,
                            convertAudioStreamType(audioStreamTypeOf(params))) == 1 && ok;
    return ok ? 0 : O_STB_UNEXPECTED_EXCEPTION;
}

// Changes the sound without touching video or clock. A running decoder must stop before it is
// started with the new PID and type, and a failed stop ends the attempt.
bool COrmelStbPelkoWrapper::restartChannelAudio(uint8_t device, COrmelStbServiceParams* params) {
    ICE_AudioHandle* audio = getPelkoAudioHandle(device);
    if (!audio || !params) return false;
    if (ICE_AudioPid(audio) != -1 && !pelkoAudioStop(audio)) return false;
    return pelkoAudioStart(audio, unsigned(params->getAudioPID()), nullptr, pelkoAudioDecodingCallback,
                           audioStreamTypeOf(params));
}

// ---------------------------------------------------------------- decoder queries

namespace {
// The decoder's aspect code as a ratio: 3 is 16:9, 4 is 2.21:1, others 4:3.
float aspectOfCode(int code) {
    // An unknown aspect, code -1, also comes out as 4:3, so callers that must tell the difference
    // ask isAspectRatioKnown.
    if (code == 3) return 16.0f / 9.0f;
    if (code == 4) return 2.21f;
    return 4.0f / 3.0f;
}
}  // namespace

// Width, height and aspect must all be known; a decoder that has reported only some of them does
// not count as having a stream.
bool COrmelStbPelkoWrapper::pelkoIsStreamPresent(uint8_t device) {
    ICE_VideoHandle* video = getPelkoVideoHandle(device);
    return video && ICE_DecodeWidth(video) != 0 && ICE_DecodeHeight(video) != 0 && ICE_DecodeAspectRatio(video) != -1;
}

// The arguments carry the caller's last known values in and the decoder's values out. Going from
// 1280x720 to 720x576, both at 16:9, rewrites width and height, leaves aspect alone and returns
// true. Without a decoder nothing is changed and the result is false.
bool COrmelStbPelkoWrapper::haveStreamAttributesChanged(uint8_t device, int& width, int& height, float& aspect,
                                                        int& afd) {
    ICE_VideoHandle* video = getPelkoVideoHandle(device);
    if (!video) return false;
    bool changed = false;
    const float a = aspectOfCode(ICE_DecodeAspectRatio(video));
    const int w = ICE_DecodeWidth(video), h = ICE_DecodeHeight(video);
    const ICE_VideoAFD f = ICE_DecodeAFD(video);
    // Exact comparison works because equal codes yield the identical float from aspectOfCode. A
    // caller that starts with a rounded value such as 1.78 gets one change reported first.
    if (a != aspect) aspect = a, changed = true;
    if (w != width) width = w, changed = true;
    if (h != height) height = h, changed = true;
    if (f != afd) afd = f, changed = true;
    return changed;
}

// Answers for device 0. Without its decoder the arguments keep their old values and nothing
// signals this, so callers check the handle beforehand.
void COrmelStbPelkoWrapper::getStreamParameters(int& width, int& height, double& aspect, ICE_VideoAFD& afd) {
    ICE_VideoHandle* video = getPelkoVideoHandle(0);
    if (!video) return;
    width = ICE_DecodeWidth(video);
    height = ICE_DecodeHeight(video);
    aspect = aspectOfCode(ICE_DecodeAspectRatio(video));
    afd = ICE_DecodeAFD(video);
}

// Zero stands for no decoder here, the same value that pelkoIsStreamPresent takes as no picture;
// the height below follows the same rule.
int COrmelStbPelkoWrapper::pelkoGetDecodeWidth(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    return v ? ICE_DecodeWidth(v) : 0;
}
int COrmelStbPelkoWrapper::pelkoGetDecodeHeight(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    return v ? ICE_DecodeHeight(v) : 0;
}
ICE_VideoAFD COrmelStbPelkoWrapper::pelkoGetDecodeAFD(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    // Minus one tells a missing decoder apart from a format that was read.
    return v ? ICE_DecodeAFD(v) : ICE_VideoAFD(-1);
}
float COrmelStbPelkoWrapper::pelkoGetDecodeAspectRatioFloat(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    // Without a decoder the answer is 4:3, the same as for an unknown code.
    return v ? aspectOfCode(ICE_DecodeAspectRatio(v)) : 4.0f / 3.0f;
}
// Separates a stream that really is 4:3 from the 4:3 that the ratio query gives as a fallback.
bool COrmelStbPelkoWrapper::isAspectRatioKnown(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    return v && ICE_DecodeAspectRatio(v) != -1;
}

const char* COrmelStbPelkoWrapper::pelkoGetVideoMode(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    // Without a decoder the caller gets a placeholder text rather than null; the audio query does
    // the same.
    return v ? ICE_VideoCodecName(v) : "-----";
}

const char* COrmelStbPelkoWrapper::pelkoGetAudioMode(uint8_t device) {
    ICE_AudioHandle* a = getPelkoAudioHandle(device);
    return a ? ICE_AudioCodecName(a) : "-----";
}

// Either pointer may be null if that half is not wanted. Without a clock the outputs stay
// untouched and the result is 0; a failed read zeroes them and returns -1. If the device delivers
// the words 5 and 1, first becomes 1 and second becomes 5.
int COrmelStbPelkoWrapper::pelkoGetStcClock(uint8_t device, unsigned int* first, unsigned int* second) {
    ICE_StcHandle* stc = getPelkoStcHandle(device);
    if (!stc) return 0;
    uint32_t words[2] = {0, 0};
    if (ICE_StcGetClock(stc, words) != 1) {
        if (first) *first = 0;
        if (second) *second = 0;
        return -1;
    }
    // The clock keeps its low word first; the core interface hands on high, then low.
    if (first) *first = words[1];
    if (second) *second = words[0];
    return 0;
}

// ---------------------------------------------------------------- callbacks

void COrmelStbPelkoWrapper::post(int32_t code, void* data) {
    // The pointer is loaded once, so the test and the call see the same wrapper. Events that
    // arrive with no wrapper registered are dropped.
    COrmelStbPelkoWrapper* self = runTime_.load();
    if (self && self->peers_.postInternalEvent) self->peers_.postInternalEvent(code, data);
}

// Here the user data is the job number itself stored in the pointer, not an address: job 7 travels
// as the pointer value 7 and is turned back into 7. In contrast, post hands its data on unchanged.
void COrmelStbPelkoWrapper::notice(int32_t code, void* userData) {
    COrmelStbPelkoWrapper* self = runTime_.load();
    if (self && self->peers_.messageToPostOffice)
        self->peers_.messageToPostOffice(code, int32_t(reinterpret_cast<intptr_t>(userData)));
}

// Translates decoder states into internal events that carry no data. A status without a case, such
// as 2, is ignored without a log line.
void COrmelStbPelkoWrapper::pelkoVideoStatusCallback(void*, ICE_VideoStatus status) {
    switch (status) {
    case 0:
        ormelLog(O_STB_LOG_INF, "%s: DVPET_STARTED from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_VIDEO_STARTED, nullptr);
        break;
    case 1:
        ormelLog(O_STB_LOG_INF, "%s: DVPET_STREAMCHANGE from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_VIDEO_STREAM_CHANGE, nullptr);
        break;
    case 3:
        ormelLog(O_STB_LOG_ERR, "%s: DVPET_FATALERROR from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_DECODER_FATAL_ERROR, nullptr);
        break;
    case 4:
        ormelLog(O_STB_LOG_ERR, "%s: DVPET_restartAV from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_AV_RESTART_REQUEST, nullptr);
        break;
    default: break;
    }
}

// The numbers differ from those of video: status 1 is a fatal error here but a stream change
// there. The user data given to the start is not used.
void COrmelStbPelkoWrapper::pelkoAudioDecodingCallback(void*, ICE_AudioStatus status) {
    if (status == 0) {
        ormelLog(O_STB_LOG_INF, "%s: AUDIO DVPET_STARTED from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_AUDIO_STARTED, nullptr);
    } else if (status == 1) {
        ormelLog(O_STB_LOG_INF, "%s: DVPET_FATALERROR from PELKO\n", __PRETTY_FUNCTION__);
        post(O_STB_DECODER_FATAL_ERROR, nullptr);
    }
}

// The player reports audio (1) and video (0) separately, and each gets its own event. Any other
// stream type is logged but posts nothing.
void COrmelStbPelkoWrapper::pelkoMediaPlayerStatusCallback(int event, int streamType, void* userData) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER event=%d streamType=%d\n", __PRETTY_FUNCTION__, event, streamType);
    const bool audio = streamType == 1;
    const bool video = streamType == 0;
    switch (event) {
    case 0:
        ormelLog(O_STB_LOG_TRC, "%s: DVPET_STARTED from PELKO\n", __PRETTY_FUNCTION__);
        if (audio) post(O_STB_MEDIA_AUDIO_STARTED, userData);
        if (video) post(O_STB_MEDIA_VIDEO_STARTED, userData);
        break;
    case 1:
        ormelLog(O_STB_LOG_TRC, "%s: ice_media_player_play_event_stopped from PELKO\n", __PRETTY_FUNCTION__);
        // The end-of-file message hangs on the audio stream, so a file with both streams sends it
        // once although two stops arrive.
        if (audio) {
            post(O_STB_MEDIA_AUDIO_STOPPED, userData);
            notice(O_STB_JOB_PLAYBACK_END_OF_FILE, userData);
        }
        if (video) post(O_STB_MEDIA_VIDEO_STOPPED, userData);
        break;
    case 2:
        ormelLog(O_STB_LOG_TRC, "%s: ice_media_player_play_event_reached_beginning from PELKO\n", __PRETTY_FUNCTION__);
        break;
    // Reaching the end is only logged; the job hears of it through the stop event of the audio
    // stream.
    case 3:
        ormelLog(O_STB_LOG_TRC, "%s: ice_media_player_play_event_reached_end from PELKO\n", __PRETTY_FUNCTION__);
        break;
    case 4:
        ormelLog(O_STB_LOG_TRC, "%s: ice_media_player_play_event_error from PELKO\n", __PRETTY_FUNCTION__);
        if (audio) post(O_STB_MEDIA_AUDIO_ERROR, userData);
        if (video) post(O_STB_MEDIA_VIDEO_ERROR, userData);
        break;
    default: break;
    }
}

// The user data is the number of the playing job. Events 2 and 3 both end playback and 4 and 5
// both report an error, so event 3 for job 7 sends one end-of-file message to job 7.
void COrmelStbPelkoWrapper::pelkoPlayCallback(ICEDVR_RecordingHandle, ICEDVR_PlaybackEvent event, void* userData,
                                              ICEDVR_RecordingsMode mode) {
    ormelLog(O_STB_LOG_TRC, "%s: ev = %d, user_data = %p, mode = %d\n", __PRETTY_FUNCTION__, int(event), userData,
             int(mode));
    switch (int(event)) {
    case 2:
    case 3: notice(O_STB_JOB_PLAYBACK_END_OF_FILE, userData); break;
    case 4:
    case 5: notice(O_STB_RECORDING_ERROR, userData); break;
    case 6: notice(O_STB_INDEX_FILE_CORRUPTED, userData); break;
    default: break;
    }
}

// The event numbers do not match those of playback: 3 is an error here but an end of file there,
// so the two switches cannot be merged.
void COrmelStbPelkoWrapper::pelkoRecordCallback(ICEDVR_RecordingHandle, ICEDVR_RecordEvent event, void* userData,
                                                ICEDVR_RecordingsMode mode) {
    ormelLog(O_STB_LOG_TRC, "%s: ev = %d, user_data = %p, mode = %d\n", __PRETTY_FUNCTION__, int(event), userData,
             int(mode));
    switch (int(event)) {
    // A recording that ends sends the stop message, a different code from the one playback uses.
    case 2: notice(O_STB_JOB_STOP_END_OF_FILE, userData); break;
    case 3:
    case 4:
    case 5: notice(O_STB_RECORDING_ERROR, userData); break;
    default: break;
    }
}
