#pragma once
// What the core engine calls of the audio/video device gateway (the Pelko wrapper). The
// wrapper implements this; the audio/video layer's own classes reach the full wrapper
// through its own instance pointer. Every call comes from "STBmain" or, for the direct
// operations of the core interface (pelkoScartSwitch, pelkoGetStcClock), from the GUI
// thread while "STBmain" may be in any other call: the wrapper guards its own state.
#include <atomic>
#include <cstdint>

#include "KvQSTBOutputInterface.h"

class COrmelStbServiceParams;

class COrmelStbPelkoWrapperInterface {
public:
    virtual ~COrmelStbPelkoWrapperInterface() = default;

    // Start of the recording engine and hardware layer: 0, 107, 112 or the SCART result.
    virtual int initPelkoDVR(void* directfb) = 0;
    // Opens the decoders of a device: 0 or 112.
    virtual int32_t initPelkoVideo(uint8_t device) = 0;
    // Shut-down: 0, or -1 when the hardware layer reports a failure.
    virtual int closeWrapper() = 0;

    // SCART 0 on or off: 0, or 106.
    virtual int32_t pelkoSetScartOnOff(bool on) = 0;
    // SCART switch with 1 or 0: 0, or 106.
    virtual int32_t pelkoScartSwitch(int on) = 0;
    // Opacity of the main video layer to 0.
    virtual void pelkoClearMainSurface() = 0;
    // False without a video decoder, else whether hiding succeeded.
    virtual bool pelkoVideoHideDevice(uint8_t device) = 0;
    // True when device 0 has no audio decoder or the mode was set.
    virtual bool setAudioChannelMode(int mode) = 0;
    // Video output mode of a SCART, then the SCART switch result.
    virtual int32_t pelkoSetAnalogOutput(int scart, int outputType) = 0;
    // SCART widescreen signalling: 1 is 16:9, else 4:3; 0, or 106.
    virtual int32_t pelkoSetScartWSSAspectRatio(int code) = 0;
    virtual void pelkoAudioSetLipSyncDelay(int milliseconds) = 0;
    // Decoder system time clock of a device: 0 (outputs untouched without a clock), or -1.
    virtual int pelkoGetStcClock(uint8_t device, unsigned int* first, unsigned int* second) = 0;
    // Codec names the decoders hold, "-----" without such a decoder.
    virtual const char* pelkoGetVideoMode(uint8_t device) = 0;
    virtual const char* pelkoGetAudioMode(uint8_t device) = 0;

    // Media player for music files (callers: the MP3 player on "STBmain", through the
    // media job). Starts a file (path stays the caller's): 0, or 106.
    virtual int32_t pelkoStartMediaPlayback(const char* path, bool first, KvQSTBOutputInterface::MediaType type) = 0;
    // 0, 118 without a media player handle, or 106.
    virtual int32_t pelkoStopMediaPlayback() = 0;
    // Closes the media player handle; a later start opens a new one.
    virtual void releaseMediaHandle() = 0;
    // Audio speed of the music provider to 0 and back to normal.
    virtual void pelkoPauseMP3() = 0;
    virtual void pelkoResumeMP3() = 0;

    // --- Live decoding as the jobs steer it ("STBmain" and the jobs' event threads).
    // Whether the device's decoder has a picture (width, height and a known aspect).
    virtual bool pelkoIsStreamPresent(uint8_t device) = 0;
    // True without a video decoder, else whether showing the video layer succeeded.
    virtual bool pelkoVideoShowDevice(uint8_t device) = 0;
    virtual void pelkoClearMainScreen() = 0;
    // Opacity of the main video layer back to full.
    virtual void pelkoRestoreMainSurface() = 0;
    // Forgets the decoder's last AFD code.
    virtual void pelkoResetAFDdevice(uint8_t device) = 0;
    // Compares the decoder's picture attributes with the caller's and updates them:
    // whether they differed (false without a video decoder).
    virtual bool haveStreamAttributesChanged(uint8_t device, int& width, int& height, float& aspect, int& afd) = 0;
    // Applies the stored output windows again; true without a video decoder.
    virtual bool setLastVideoPosition(uint8_t device) = 0;
    // Audio, then video decoder stopped, without checks.
    virtual void stopCurrentlyRunningVideo(int device) = 0;
    // Video, then audio decoder started with the parameters' PIDs and types: 0, or a
    // decoder start failure code.
    virtual int32_t restartCurrentlyRunningVideo(int device, COrmelStbServiceParams* params) = 0;

    // --- Recording and recording playback ("STBmain"). Handles are 0 for none. The file
    // names are box paths without extension; the user data is the job's ID, given back
    // in the engine's notices.
    virtual unsigned int pelkoStartRecording(const char* fileName, int tuner, COrmelStbServiceParams* params,
                                             void* userData) = 0;
    virtual bool pelkoStopRecording(unsigned int handle) = 0;
    // Decoders of the device onto the recording-playback input, started on the service.
    virtual bool pelkoWatchFromDvr(COrmelStbServiceParams* params, int device) = 0;
    // Decoders of the device back onto the live input; always true.
    virtual bool pelkoExitPVR(int device) = 0;
    virtual unsigned int pelkoStartPlaybackTimeshift(unsigned int device, const char* fileName, void* userData) = 0;
    virtual unsigned int pelkoStartPlaybackRecording(unsigned int device, const char* fileName, void* userData) = 0;
    virtual bool pelkoStopPlayback(unsigned int handle) = 0;
    // Speed in thousandths of normal (1000 normal, 0 pause, negative backwards): the speed set.
    virtual int pelkoPlaySetSpeed(unsigned int handle, int speed) = 0;
    // Jump to the second; a negative value is clamped by the player.
    virtual bool pelkoPlaySetTime(unsigned int handle, int seconds) = 0;
    // Seconds played and left; both 0 and false without playback state.
    virtual bool pelkoGetPlayhandleTimes(unsigned int handle, int* position, int* remaining) = 0;
    // Seconds recorded so far; 0 without a recorder.
    virtual int pelkoGetRechandleTime(unsigned int handle) = 0;

    // --- Media files other than MP3 ("STBmain", the media-file player).
    virtual int pelkoInitMediaParser() = 0;
    // 0, or 106 when the file cannot be probed.
    virtual int32_t pelkoProbeMediaFileInfo(const char* path) = 0;
    virtual int pelkoGetMediaFileType() = 0;
    virtual bool pelkoIsMediaTypeSupported(int type) = 0;
    virtual int pelkoStartMediaAV(const char* path) = 0;
    virtual int pelkoStopMediaAV() = 0;
    virtual void pelkoSetMediaSpeed(float factor) = 0;
    // 0 with the seconds, else a failure.
    virtual int pelkoGetMediaPosition(double* seconds) = 0;
    virtual int pelkoGetMediaDuration(double* seconds) = 0;
    virtual int32_t pelkoMediaSeek(double seconds) = 0;

    // Set once the first live picture after the program's start is shown; never cleared.
    static std::atomic<bool> firstVideoStarted;
};
