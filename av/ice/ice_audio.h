#ifndef ICE_AUDIO_H
#define ICE_AUDIO_H
/*
 * The audio decoder of device 0: start and stop with its demultiplexer filters (adapter
 * 0's frontend to the front-end reader, adapter 1's DVR input to the decoders), volume,
 * and the ALSA mixer routings of the digital outputs ("default" card: "SCART", "Decoder",
 * "Decoder Balance", "Output Amplification", "HDMI Routing", "SPDIF Routing",
 * "Decoder Routing").
 *
 * Threads: the core's threads, without a lock; the status callback is called on the video
 * provider's event thread. Results 1/0; failures are printed.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ICE_AUDIO_STREAM_MPEG = 0,
    ICE_AUDIO_STREAM_AC3 = 1,
    ICE_AUDIO_STREAM_AC3_PLUS = 2,
    ICE_AUDIO_STREAM_AAC = 3,
    ICE_AUDIO_STREAM_HE_AAC = 4
} ICE_AudioStreamType;

typedef enum { ICE_AUDIO_DIGITAL_PCM = 0, ICE_AUDIO_DIGITAL_BURST = 1, ICE_AUDIO_DIGITAL_DISABLED = 2 } ICE_AudioDigitalOut;

typedef int ICE_AudioStatus;
typedef void (*ICE_AudioStatusCallback)(void* userData, ICE_AudioStatus status);

typedef struct ICE_AudioParams {
    int device;
} ICE_AudioParams;

typedef struct ICE_Audio ICE_AudioHandle;

int ICE_AudioInit(const ICE_AudioParams* params);
ICE_AudioHandle* ICE_AudioOpen(const ICE_AudioParams* params);
void ICE_AudioClose(ICE_AudioHandle* handle);
void ICE_AudioSelectSource(ICE_AudioHandle* handle, int source);
/* The PID is kept only when the decoding really started; a failed start undoes what it
 * began. AC-3 (types 1 and 2) is decoded by the video provider of layer 2 (the DirectFB
 * manager's hooks); without the manager it is refused. */
int ICE_AudioStart(ICE_AudioHandle* handle, int pid, void* userData, ICE_AudioStatusCallback callback, int streamType);
int ICE_AudioStop(ICE_AudioHandle* handle);
/* The PID running, -1 none. */
int ICE_AudioPid(const ICE_AudioHandle* handle);
/* The codec name the decoder holds ("MPEG", "AC3", "AAC", "HE_AAC"); "-----" for null. */
const char* ICE_AudioCodecName(const ICE_AudioHandle* handle);
int ICE_AudioVolume(ICE_AudioHandle* handle, int volume);
void ICE_AudioSetDigitalOut(int mode);
void ICE_AudioSetDigitalBurstOut(void);
void ICE_AudioGetDigitalOut(int* mode);
int ICE_SetAudioHdmiRouting(void* unused, int routing);
void ICE_GetAudioHdmiRouting(unsigned char* routing);
int ICE_SetAudioChannelMode(ICE_AudioHandle* handle, int mode);
int ICE_GetAudioChannelInfo(ICE_AudioHandle* handle, int* channels);
int ICE_IsAudioStreamTypeSupported(int type);
int ICE_AudioPause(ICE_AudioHandle* handle);
int ICE_AudioPlaySample(ICE_AudioHandle* handle);
int ICE_AudioFileLoad(ICE_AudioHandle* handle);

/* Analogue output resolution, modes 0-5: 720x576i, 1280x720p, 1920x1080i at 50 Hz, then
 * the same at 60 Hz. The outputs are muted around the change. */
int ICE_AnalogResolutionInit(void);
int ICE_SetAnalogResolution(int mode);

/* Internal steps, also used by the DirectFB manager. */
int ICE_AudioMixerInit(void);
/* Closes the mixer (at the end of the process, or before a new box root in tests). */
void ICE_AudioMixerClose(void);
int ICE_AudioSetSpdifRouting(int mode);
void ICE_AudioApplyDigitalOut(int mode);

#ifdef __cplusplus
}
#endif
#endif
