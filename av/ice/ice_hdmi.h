#ifndef ICE_HDMI_H
#define ICE_HDMI_H
/*
 * The HDMI transmitter "/dev/vdenc/renderer0/vdenc0" and its event thread "$HDMIEVTS".
 * Every function opens the device and starts the thread on its first call.
 *
 * Threads: the core's threads; "$HDMIEVTS" only waits for the transmitter's events and
 * checks them. ICE_HDMITerminate ends the thread and closes the device.
 * Results 1/0 unless stated; failures are printed.
 */
#ifdef __cplusplus
extern "C" {
#endif

int ICE_HDMIInit(void);
/* HDMI output resolution: 0 is 1280x720 (analogue mode 1), 1 is 1920x1080i (mode 2); a
 * failing analogue step is printed and still answers 1; other values answer 0. */
int ICE_HDMISetResolution(int resolution, int flag);
/* Ends "$HDMIEVTS" (waking its blocked request) and closes the device; a later call
 * initialises again. */
void ICE_HDMITerminate(void);
/* 0 none, 1 DVI, 2 HDMI; -1 when the request fails. */
int ICE_HDMIGetSinkType(void);
int ICE_HDMIMute(void);
int ICE_HDMIUnmute(void);
int ICE_HDMISetTVAspectRatio(int ratio);
int ICE_HDMIGetCurrentHDMIVideoOutputResolution(void);
int ICE_HDMISetAspectRatio(int ratio);
int ICE_HDMIGetCurrentAspectRatio(int* ratio);
void ICE_HDMIHardwareResetScalerAndTransmitter(void);
void ICE_HDMIHardwareResetScaler(void);
void ICE_HDMIHardwareResetTransmitter(void);
/* Events the thread has taken so far (for diagnostics). */
unsigned ICE_HDMIEventCount(void);

#ifdef __cplusplus
}
#endif
#endif
