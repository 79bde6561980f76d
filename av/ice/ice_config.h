#ifndef ICE_CONFIG_H
#define ICE_CONFIG_H
/*
 * The device layer's small configuration store and the analogue output state shared by
 * the audio, SCART and resolution functions.
 *
 * Threads: the core's threads, without a lock (as the wrapper calls them).
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct ICE_GpioEntry {
    int pin; /* -1 ends the list */
    int mode;
    int value;
} ICE_GpioEntry;

int ICE_Config_GetVolumeControl(void);
void ICE_Config_SetVolumeControl(int control);
int ICE_Config_GetCountryCode(void);
void ICE_Config_SetCountryCode(int code);
int ICE_Config_GetWakeupKeyGroup(void);
void ICE_Config_SetWakeupKeyGroup(int group);
const ICE_GpioEntry* ICE_Config_GetGPIOList(void);
void ICE_Config_SetGPIOList(const ICE_GpioEntry* list);

/* The analogue output state. */
extern int current_hor_screen_resolution;
extern int current_ver_screen_resolution;
extern int current_output_resolution_is_HD;
extern int bAnalogOutputIsMuted;
extern int current_video_output_mode;
extern int current_video_aspect_ratio;

/*
 * What the device layer asks of the DirectFB manager, installed by it when it starts
 * (null members, or no table: that step is not taken). Called on the core's threads.
 */
typedef struct ICE_DirectFBHooks {
    /* DirectFBManager_init with the program's DirectFB interface; 1/0. */
    int (*init)(void* directfb);
    void (*terminate)(void);
    /* ICE_VideoStop when a video PID runs (the video functions). */
    void (*stopRunningVideo)(void);
    /* Starts the audio decoding of layer's provider from the demultiplexer path. 1/0. */
    int (*startAudio)(const char* demuxPath, int layer, const char* codecName, int live);
    int (*stopAudio)(int layer);
    int (*setVideoAspectRatio)(int output, int ratio);
    int (*setVideoOutputMode)(int output, int mode);
    int (*setLayerOpacity)(int layer, unsigned char opacity);
    /* The manager's instance set-up (2: the video layers are in use). */
    int (*instanceSetup)(void);
    int (*setScreenResolution)(int screen, int resolution, int frequency, int scan);
    /* The video functions: hide, show, and re-apply the kept windows. 1/0. */
    int (*videoHide)(void);
    int (*videoShow)(void);
    int (*videoRedoPosition)(void);
    /* The media player on the layer's video provider. Positions and durations in ms. */
    int (*stopVideo)(int layer);
    int (*stopVideoProvider)(int layer, int discard);
    int (*setAudioLoop)(int layer, int loop);
    int (*startVideoProvider)(const char* path, int layer, int mode, const char* videoCodec, const char* audioCodec,
                              int videoPid, int audioPid, int pcrPid);
    int (*videoSetMaxSmoothSpeed)(int layer, int speed);
    long long (*getPosition)(int layer);
    long long (*getDuration)(int layer);
    int (*setAudioSpeed)(int layer, double speed);
    int (*setMediaPosition)(int layer, long long positionMs);
} ICE_DirectFBHooks;
void ICE_SetDirectFBHooks(const ICE_DirectFBHooks* hooks);
const ICE_DirectFBHooks* ICE_GetDirectFBHooks(void); /* never null */

#ifdef __cplusplus
}
#endif
#endif
