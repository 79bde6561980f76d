#ifndef ICE_DIRECTFB_MANAGER_H
#define ICE_DIRECTFB_MANAGER_H
/*
 * The DirectFB manager: the video side of the program's DirectFB screen (encoders, mixer,
 * the two video layers and their surfaces) and the chip's video providers that play on
 * layer 2 (record 0) and layer 3 (record 1), each with its event thread ("$VPROV0",
 * "$VPROV1").
 *
 * Threads: the core's threads (command processing, start-up, shut-down) call everything
 * without a lock; the providers' event threads read the records' shared flags, which are
 * atomics. The player's threads and the front-end reader call the playback controls and
 * the buffer occupancy.
 *
 * Results: the layer operations give the DirectFB result (0 success); the start
 * operations 1 when the provider plays, 0 when it does not (with a line on standard
 * output). A DirectFB call that fails where the manager cannot go on ends the process
 * after a line naming the call.
 */
#include <directfb.h>
#include <stddef.h>
#include <stdint.h>

#include "dfb/chip_directfb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layer arguments. */
enum { DFBM_LAYER_OSD = 0, DFBM_LAYER_IMAGES = 1, DFBM_LAYER_VIDEO = 2, DFBM_LAYER_PIP = 3 };
/* Encoder selectors of the resolution change. */
enum { DIGITAL_ENCODER = 0, ANALOG_ENCODER = 1, DFBM_BOTH_ENCODERS = 2 };

/* 0 before init and after terminate, 1 initialised, 2 while a provider plays. */
int DirectFBManager_InstanceSetup(void);

/* Speeds 0..13 (5 normal, 13 pause) and directions (1 forward, 2 backward). */
typedef int __trickModeSpeed;
typedef int __trickModeDirection;
enum { TRICK_SPEED_NORMAL = 5, TRICK_SPEED_PAUSE = 13, TRICK_FORWARD = 1, TRICK_BACKWARD = 2 };
/* The factor of each speed index. */
extern const double multiplier[14];

/* --- Life cycle ---------------------------------------------------------------------------
 * init: takes the program's IDirectFB (never released here), reads the screen, finds the
 * layers, makes both video layers transparent and installs the manager's hooks of the
 * device layer (ICE_SetDirectFBHooks), the occupancy query, and the recording player's
 * table (PlaybackThread_setHooks: ICEDVR's members with the manager's trick mode and SD
 * upscaling) with the player as the provider notifier. 1 when done. */
int DirectFBManager_init(IDirectFB* dfb);
void DirectFBManager_terminate(void);
/* Installs the hooks alone: the program does so before the device layer's hardware start,
 * which calls DirectFBManager_init through them. */
void DirectFBManager_installHooks(void);

/* --- Layers and surfaces ------------------------------------------------------------------ */
DFBResult DirectFBManager_setOpacity(int layer, unsigned opacity);
DFBResult DirectFBManager_setLayerDepth(int layer, int depth);
DFBResult DirectFBManager_setSourceRectangle(int layer, int x, int y, int width, int height);
DFBResult DirectFBManager_setDestinationRectangle(int layer, int x, int y, int width, int height);
/* 0: the main video layer's surface, else the second video layer's (kept; not the caller's). */
IDirectFBSurface* DirectFBManager_getSurface(int which);
DFBResult DirectFBManager_drawRectangle(IDirectFBSurface* surface, int r, int g, int b, int a, int x, int y, int width,
                                        int height);
DFBResult DirectFBManager_clearSurface(IDirectFBSurface* surface, int width, int height);
DFBResult DirectFBManager_clearMainScreen(int width, int height);

/* --- Encoders and outputs ------------------------------------------------------------------ */
void DirectFBManager_setScreenResolution(int encoders, DFBScreenOutputResolution resolution,
                                         DFBScreenEncoderFrequency frequency, DFBScreenEncoderScanMode scan);
DFBResult DirectFBManager_getScreenResolution(int encoder, DFBScreenOutputResolution* out);
/* Ratio 0 4:3, 1 16:9 (slow blanking). */
void DirectFBManager_SetVideoAspectRatio(int encoder, int ratio);
/* Mode 0 RGB, 1 CVBS, 2 Y/C, 3 YCbCr. */
void DirectFBManager_SetVideoOutputMode(int encoder, int mode);
/* ICE encoding modes 1, 2, 8, 16, 32, 128 -> the DirectFB TV standard written, else 0. */
unsigned DirectFBManager_SetEncoderTVStandards(unsigned iceMode);
void DirectFBManager_GetEncoderTVStandards(unsigned* iceModes);
void DirectFBManager_SetWSSSubtitles(int subtitles);
void DirectFBManager_SetWSSAspectRatio(int code);
void DirectFBManager_SetupFBResolution(const char* device, int width, int height);

void* mem_malloc(size_t size);
void mem_free(void* block);

/* --- Video providers ------------------------------------------------------------------------ */
#define AV_SOURCE_LENGTH 1024
typedef struct av_source {
    char source[AV_SOURCE_LENGTH];     /* the provider's source: a file or the decoder feed */
    char attributes[AV_SOURCE_LENGTH]; /* copied into the provider's attributes */
    /* A media file's sound to play: its number among the file's audio tracks as the media
     * parser counts them (0 the first; the feed has none), handed to the provider in its
     * attributes' first word. */
    uint32_t audio_track;
    /* The media parser's two words of the file's first video track, kept as given. */
    uint32_t video_descriptor[2];
} av_source;

int DirectFBManager_startQoruVideoProvider(const av_source* source, int record, int restart, const char* videoCodec,
                                           const char* audioCodec, void* playContext,
                                           const DFBChipStreamAttributes* attributes, int forceFeSync);
int DirectFBManager_startVideoProvider(const char* source, int layer, int restart, const char* videoCodec,
                                       const char* audioCodec, void* playContext,
                                       const DFBChipStreamAttributes* attributes, int forceFeSync);
int DirectFBManager_startVideo(const char* source, int layer, const char* videoCodec, int forceFeSync);
int DirectFBManager_startAudio(const char* source, int layer, const char* audioCodec, int forceFeSync);
int DirectFBManager_startAV(const av_source* source, int record, int restart, const char* videoCodec,
                            const char* audioCodec, const DFBChipStreamAttributes* attributes);
void DirectFBManager_stopVideo(int layer);
void DirectFBManager_stopAudio(int layer);
void DirectFBManager_stopVideoProvider(int layer, int release);
void DirectFBManager_stopQoruVideoProvider(int record, int release);
void DirectFBManager_stopAV(int record, int release);
void DirectFBManager_removeVideoProvider(int layer);
IDirectFBVideoProvider* DirectFBManager_GetVideoProvider(int record);

/* What the player (recording playback) is told by the event threads; null members are
 * skipped. Called on "$VPROV0"/"$VPROV1". */
typedef struct DirectFBManager_PlaybackNotifier {
    void (*videoStarted)(void);
    void (*audioStarted)(void);
    void (*videoExhausted)(void);
    void (*audioExhausted)(void);
    void (*frameDisplayed)(void);
} DirectFBManager_PlaybackNotifier;
void DirectFBManager_setPlaybackNotifier(const DirectFBManager_PlaybackNotifier* notifier);

/* --- Playback control ------------------------------------------------------------------------ */
void DirectFBManager_videoSetupTrickMode(int layer, __trickModeDirection direction, __trickModeSpeed speed,
                                         int reset);
void DirectFBManager_videoSetMaxSmoothSpeed(int layer, __trickModeSpeed speed);
void DirectFBManager_videoSetupSdUpscaling(int layer, int on);
void DirectFBManager_setAudioSpeed(int layer, double speed);
int DirectFBManager_getMediaPosition(int layer, double* seconds);
int DirectFBManager_getMediaDuration(int layer, double* seconds);
int DirectFBManager_getPosition(int layer);
int DirectFBManager_getDuration(int layer);
void DirectFBManager_setMediaPosition(int layer, double seconds);
void DirectFBManager_setAudioDelay(int layer, int delay);
void DirectFBManager_setAudioLoop(int layer, int on);
DFBResult DirectFBManager_getStreamDescription(DFBStreamDescription* out, int layer);
int DirectFBManager_GetVideoProviderBufferOccupancy(int layer, unsigned* videoSize, unsigned* videoLevel,
                                                    unsigned* audioSize, unsigned* audioLevel);

#ifdef __cplusplus
}
#endif
#endif
