#pragma once
// What the core engine calls of the audio/video device gateway (the Pelko wrapper). The
// wrapper implements this; the audio/video layer's own classes reach the full wrapper
// through its own instance pointer. Every call comes from "STBmain" or, for the direct
// operations of the core interface (pelkoScartSwitch, pelkoGetStcClock), from the GUI
// thread while "STBmain" may be in any other call: the wrapper guards its own state.
#include <cstdint>

#include "KvQSTBOutputInterface.h"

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
};
