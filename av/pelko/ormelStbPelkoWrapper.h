#pragma once
// The core's one gateway to the device layer: decoders, system clock, recordings,
// playbacks, the media player, SCART, HDMI and the display. It turns the core's service
// parameters and output enums into ICE, ICEDVR and DirectFB manager calls, and the device
// layer's results and callbacks back into the core's codes and internal events.
//
// Threads: "STBmain", the jobs' event threads and the controller call it; the GUI thread
// calls pelkoScartSwitch and pelkoGetStcClock directly. The decoder handles are written
// only during start-up (initPelkoVideo) and read afterwards; the media player handle is
// guarded by its own mutex. The static callbacks run on the device layer's threads
// ("$DVREVT", the providers' event threads) and only log and post through the peers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "KvQSTBOutputInterface.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbServiceParams.h"
#include "pelkoDeviceLayer.h"

class COrmelStbWindow;
struct destDimensions_t;

// The core's media file types, made from the media parser's container code.
enum MEDIA_FILE_TYPE { MEDIA_FILE_TS = 0, MEDIA_FILE_PS = 1, MEDIA_FILE_M2TS = 2, MEDIA_FILE_OTHER = 7 };

class COrmelStbPelkoWrapper : public COrmelStbPelkoWrapperInterface {
public:
    // What the wrapper needs of the controller and the display owner; the program fills
    // these when it installs the parts (null members: a neutral answer).
    struct Peers {
        std::function<void(int32_t code, void* data)> postInternalEvent;  // to every running job
        std::function<int32_t(int32_t code, int32_t jobID)> messageToPostOffice;  // a notice to the GUI
        std::function<int()> currentSoundVolumeLevel;
        std::function<int()> audioDelay;  // milliseconds
        std::function<KvQSTBOutputInterface::Resolution()> currentStbResolution;
        std::function<void(KvQSTBOutputInterface::Resolution)> setCurrentStbResolution;  // the display owner's
        std::function<KvQSTBOutputInterface::Ratio()> currentAspectRatio;
        std::function<KvQSTBOutputInterface::VideoMode()> currentVideoScale;
        std::function<bool()> isHDsupported;
        std::function<bool()> isHDMIpresent;
        std::function<void(int32_t& width, int32_t& height)> destinationRectangle;  // full screen
        std::function<void(int32_t& width, int32_t& height)> screenSize;            // the DirectFB screen
    };

    COrmelStbPelkoWrapper();
    explicit COrmelStbPelkoWrapper(Peers peers);
    ~COrmelStbPelkoWrapper() override;

    // The first wrapper constructed (until it is destroyed), reached by the callbacks.
    static COrmelStbPelkoWrapper* runTime() { return runTime_.load(); }

    // ---- life cycle
    int initPelkoDVR(void* directfb) override;
    int32_t initPelkoVideo(uint8_t device) override;
    int32_t initPelkoSound();
    int closeWrapper() override;

    // ---- live decoding
    int32_t showPelkoVideo(uint8_t source, uint8_t device, void* userData, destDimensions_t* dims,
                           COrmelStbServiceParams* params);
    int32_t pelkoStopShowVideo(uint8_t tuner, uint8_t device, bool release);
    // A live zap: the next service's video PID filtered and held before the old decoding
    // stops (its first picture may begin meanwhile); dropped if that start never comes.
    void pelkoPrepareLiveVideo(uint8_t device, int32_t videoPid);
    void pelkoDropPreparedVideo(uint8_t device);
    void stopCurrentlyRunningVideo(int device) override;
    int32_t restartCurrentlyRunningVideo(int device, COrmelStbServiceParams* params) override;
    bool restartChannelAudio(uint8_t device, COrmelStbServiceParams* params);
    bool pelkoVideoStart(ICE_VideoHandle* handle, int32_t pid, streamType_t type);
    bool pelkoAudioStart(ICE_AudioHandle* handle, unsigned int pid, void* userData, ICE_AudioStatusCallback callback,
                         streamType_t type);
    bool pelkoVideoStop(ICE_VideoHandle* handle);
    bool pelkoAudioStop(ICE_AudioHandle* handle);
    bool pelkoIsVideoStreamTypeSupported(streamType_t type);
    bool pelkoIsAudioStreamTypeSupported(streamType_t type);

    static int convertVideoStreamType(streamType_t type);
    static int convertAudioStreamType(streamType_t type);
    // The audio stream type to convert: the subtype for private data (type 6).
    static streamType_t audioStreamTypeOf(const COrmelStbServiceParams* params);
    static int convertAudioChannelMode(int mode);

    ICE_VideoHandle* getPelkoVideoHandle(uint8_t device) const { return device == 0 ? video_ : nullptr; }
    ICE_AudioHandle* getPelkoAudioHandle(uint8_t device) const { return device == 0 ? audio_ : nullptr; }
    ICE_StcHandle* getPelkoStcHandle(uint8_t device) const { return device == 0 ? stc_ : nullptr; }

    // ---- decoder queries
    bool pelkoIsStreamPresent(uint8_t device) override;
    bool haveStreamAttributesChanged(uint8_t device, int& width, int& height, float& aspect, int& afd) override;
    void getStreamParameters(int& width, int& height, double& aspect, ICE_VideoAFD& afd);
    int pelkoGetDecodeWidth(uint8_t device);
    int pelkoGetDecodeHeight(uint8_t device);
    ICE_VideoAFD pelkoGetDecodeAFD(uint8_t device);
    float pelkoGetDecodeAspectRatioFloat(uint8_t device);
    bool isAspectRatioKnown(uint8_t device);
    const char* pelkoGetVideoMode(uint8_t device) override;
    const char* pelkoGetAudioMode(uint8_t device) override;
    int pelkoGetStcClock(uint8_t device, unsigned int* first, unsigned int* second) override;

    // ---- picture placement and visibility
    void pelkoResetAFD(ICE_VideoHandle* handle);
    void pelkoResetAFDdevice(uint8_t device) override;
    bool pelkoVideoShowDevice(uint8_t device) override;
    bool pelkoVideoHideDevice(uint8_t device) override;
    bool setLastVideoPosition(uint8_t device) override;
    bool pelkoSetVideoPosition(ICE_VideoHandle* handle, const ICE_DisplayWindow* source,
                               const ICE_DisplayWindow* destination);
    bool pelkoSetVideoPositionOnDevice(uint8_t device, COrmelStbWindow* source, COrmelStbWindow* destination);
    int pelkoSetDestinationRectangle(unsigned int layer, int x, int y, int width, int height);
    int pelkoSetSourceRectangle(unsigned int layer, int x, int y, int width, int height);

    // ---- volume and audio settings
    bool pelkoSetAudioVolume(ICE_AudioHandle* handle, unsigned int level);
    int32_t pelkoSetSoundVolume(int level);
    bool setAudioChannelMode(int mode) override;
    void pelkoAudioSetLipSyncDelay(int milliseconds) override;
    void pelkoAudioSetDigitalOut(ICE_AudioDigitalOut mode);

    // ---- recording and playback (handles are the ICEDVR slots, as unsigned integers)
    bool pelkoWatchFromDvr(COrmelStbServiceParams* params, int device) override;
    bool pelkoExitPVR(int device) override;
    unsigned int pelkoStartRecording(const char* fileName, int tuner, COrmelStbServiceParams* params,
                                     void* userData) override;
    bool pelkoStopRecording(unsigned int handle) override;
    unsigned int pelkoStartPlaybackTimeshift(unsigned int device, const char* fileName, void* userData) override;
    unsigned int pelkoStartPlaybackRecording(unsigned int device, const char* fileName, void* userData) override;
    bool pelkoStopPlayback(unsigned int handle) override;
    int pelkoPlaySetSpeed(unsigned int handle, int speed) override;
    bool pelkoPlaySetTime(unsigned int handle, int seconds) override;
    bool pelkoGetPlayhandleTimes(unsigned int handle, int* position, int* remaining) override;
    int pelkoGetRechandleTime(unsigned int handle) override;
    // Fills the record parameters (count, 15 {kind, PID} pairs); mask: 1 PCR, 2 video,
    // 4 audio, 8 subtitles, 16 teletext. False when PCR, video or audio is missing.
    static bool pelkoMapOrmelStbStreamTypes(const COrmelStbServiceParams* params, ICEDVR_RecordParams* out,
                                            unsigned int* mask);

    // ---- media player (music files)
    int32_t pelkoStartMediaPlayback(const char* path, bool first, KvQSTBOutputInterface::MediaType type) override;
    int32_t pelkoStopMediaPlayback() override;
    ICE_MediaPlayerHandle* pelkoMediaOpen();
    void pelkoMediaClose(ICE_MediaPlayerHandle* handle);
    void releaseMediaHandle() override;
    void pelkoPauseMP3() override;
    void pelkoResumeMP3() override;

    // ---- media files through DirectFB
    int pelkoInitMediaParser() override;
    int32_t pelkoProbeMediaFileInfo(const char* path) override;
    int pelkoGetMediaFileType() override;
    static MEDIA_FILE_TYPE container2Filetype(int container, int videoCodec);
    bool pelkoIsMediaTypeSupported(int type) override { return isMediaTypeSupported(type); }
    static bool isMediaTypeSupported(int type);
    int pelkoStartMediaAV(const char* path) override;
    int pelkoStopMediaAV() override;
    void pelkoSetMediaSpeed(float factor) override;
    int pelkoGetMediaPosition(double* seconds) override;
    int pelkoGetMediaDuration(double* seconds) override;
    int32_t pelkoMediaSeek(double seconds) override;

    // ---- outputs
    int32_t pelkoScartSwitch(int on) override;
    int32_t pelkoSetScartOnOff(bool on) override;
    int32_t pelkoSetAnalogOutput(int scart, int outputType) override;
    int32_t pelkoSetScartAspectRatio(uint8_t scart, KvQSTBOutputInterface::Ratio ratio);
    int32_t pelkoSetScartWSSAspectRatio(int code) override;
    bool pelkoSetAnalogResolution(KvQSTBOutputInterface::Resolution resolution);
    bool pelkoHDMISetResolution(KvQSTBOutputInterface::Resolution resolution, bool flag);
    int32_t pelkoChangeScreenAspectRatio(KvQSTBOutputInterface::Ratio ratio);
    int32_t pelkoChangeScreenResolution(KvQSTBOutputInterface::Resolution resolution);
    void pelkoSetupFBResolution();
    void pelkoClearMainScreen() override;
    void pelkoClearMainSurface() override;
    void pelkoRestoreMainSurface() override;
    int currentAnalogOutputType() const { return analogOutputType_.load(); }
    void setCurrentAnalogOutputType(int type) { analogOutputType_.store(type); }

    // ---- the device layer's callbacks
    static void pelkoVideoStatusCallback(void* userData, ICE_VideoStatus status);
    static void pelkoAudioDecodingCallback(void* userData, ICE_AudioStatus status);
    static void pelkoMediaPlayerStatusCallback(int event, int streamType, void* userData);
    static void pelkoPlayCallback(ICEDVR_RecordingHandle handle, ICEDVR_PlaybackEvent event, void* userData,
                                  ICEDVR_RecordingsMode mode);
    static void pelkoRecordCallback(ICEDVR_RecordingHandle handle, ICEDVR_RecordEvent event, void* userData,
                                    ICEDVR_RecordingsMode mode);

private:
    static std::atomic<COrmelStbPelkoWrapper*> runTime_;
    static void post(int32_t code, void* data);
    static void notice(int32_t code, void* userData);
    KvQSTBOutputInterface::Resolution currentResolution() const;

    Peers peers_;
    ICE_VideoHandle* video_ = nullptr;
    ICE_AudioHandle* audio_ = nullptr;
    ICE_StcHandle* stc_ = nullptr;
    std::mutex mediaMutex_;
    ICE_MediaPlayerHandle* media_ = nullptr;
    std::atomic<int> analogOutputType_{0};
    PelkoMediaFileInfo mediaInfo_{};
};
