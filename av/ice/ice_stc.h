#ifndef ICE_STC_H
#define ICE_STC_H
/*
 * The system clock (STC) of the decoders: its PCR PID, routed from adapter 0's frontend
 * (PID filter user 4) and, on adapter 1, to the decoders' clock.
 * Threads: the core's threads. Results 1/0; failures are printed.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { ICE_SOURCE_LIVE = 0, ICE_SOURCE_PLAYBACK = 2 } ICE_DeviceSource;

typedef struct ICE_Stc ICE_StcHandle;

ICE_StcHandle* ICE_StcOpen(int device);
void ICE_StcClose(ICE_StcHandle* handle);
void ICE_StcSelectSource(ICE_StcHandle* handle, int source);
/* The PID is kept only when every step started; a failed start undoes what it began. */
int ICE_StcSetPcrPid(ICE_StcHandle* handle, int pid);
int ICE_StcClearPcrPid(ICE_StcHandle* handle);
/* The PCR PID running, -1 none. */
int ICE_StcPcrPid(const ICE_StcHandle* handle);
/* The two clock words the video provider keeps; 0 without a PCR PID or a source. */
int ICE_StcGetClock(ICE_StcHandle* handle, uint32_t clock[2]);
/* Where the clock words come from (the video functions install it); null: none. */
typedef int (*ICE_StcClockSource)(uint32_t clock[2]);
void ICE_StcSetClockSource(ICE_StcClockSource source);

#ifdef __cplusplus
}
#endif
#endif
