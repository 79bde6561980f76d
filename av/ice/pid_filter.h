#ifndef ICE_PID_FILTER_H
#define ICE_PID_FILTER_H
/*
 * PID filter manager: routes transport-stream PIDs of an adapter's frontend to its "dvr0"
 * (where the front-end reader collects them), one demultiplexer filter per PID shared by
 * a mask of users, each tied to the chip's descrambler slot of its table slot.
 *
 * User masks: 1 audio/video decoding, 2 recording, 4 system clock PCR.
 * Threads: the core's threads; one mutex per adapter guards its table for the whole of
 * each call, device calls included. Results 1/0; failures are printed.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEDUPED_PID_FILTER_SLOTS 33
#define DEDUPED_PID_FILTER_ADAPTERS 4

#define PID_FILTER_USER_AV 1
#define PID_FILTER_USER_RECORD 2
#define PID_FILTER_USER_PCR 4
#define PID_FILTER_USER_ZAP 8 /* a live video PID filtered ahead of its start */

int DeDupedDvbPidFilterManager_initialise(int adapter);
/* Frees the table; filters still open are left open. */
void DeDupedDvbPidFilterManager_terminate(int adapter);

int DeDupedDvbPidFilter_start(int adapter, int pid, uint32_t userMask);
int DeDupedDvbPidFilter_stop(int adapter, int pid, uint32_t userMask);

int DeDupedDvbPidFilter_set_descrambler(int fd, int pid, int descramblerIndex, int descramblerType);
int DeDupedDvbPidFilter_set_keys(int fd, int parity, int descramblerIndex, const unsigned char* key, int length);
int DeDupedDvbPidFilter_set_pid_keys(int adapter, int pid, const unsigned char* oddKey, const unsigned char* evenKey,
                                     int keyType);

/* The users of pid on the adapter (0 when no slot holds it). */
uint32_t DeDupedDvbPidFilter_users(int adapter, int pid);

#ifdef __cplusplus
}
#endif
#endif
