#ifndef ICE_SCART_H
#define ICE_SCART_H
/*
 * The SCART switch "/dev/uda3000" and the analogue encoder "/dev/vdenc/renderer0/vdenc1".
 * Threads: the core's threads. Results 1/0; failures are printed.
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef enum { ICE_SCART_ASPECT_4_3 = 0, ICE_SCART_ASPECT_16_9 = 1 } ICE_ScartAspectRatio;

/* Gives the switch's control back (on: take it) around an analogue mute. */
void ICE_ScartUDA3000RecoverControl(int on);
/* Always 1 (failures are printed as "ICE scart ioctl failed"); 0 when the switch does not
 * open. SCART numbers other than 0 do nothing. */
int ICE_ScartOnOff(int scart, int on);
int ICE_ScartSetAspectRatio(int scart, int ratio);
int ICE_ScartSetVideoOutputMode(int scart, int mode);
int ICE_ScartWriteVoSlaveInfo(int slave);
int ICE_ScartRegisterFunction(int number);
/* Mutes (on) or unmutes the analogue encoder at path. */
void ICE_SetAnalogOutputMute(const char* path, int on);

#ifdef __cplusplus
}
#endif
#endif
