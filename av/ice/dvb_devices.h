#ifndef ICE_DVB_DEVICES_H
#define ICE_DVB_DEVICES_H
/*
 * The Linux DVB device nodes of the adaptation layer ("/dev/dvb/adapter%i/%s", through the
 * device port), and the start and end of the DVB core: the PID filter manager and the
 * front-end reader of adapter 0.
 *
 * Threads: the core's threads (the ICE hardware start and end). Results 1/0.
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Opens the node (flags as open(2)), repeating the open while it is interrupted; -1 on failure. */
int openDvbDevice(int adapter, const char* node, int flags);
/* Closes the handle (repeating while interrupted); -1 is ignored. Always 1. */
int closeDvbDevice(int handle);

/* Routes pid from adapter 1's DVR input to the decoders (DMX_SET_PES_FILTER, output
 * DMX_OUT_DECODER, started at once) on the open "demux0" fd; the request's result. */
int setDecoderPesFilter(int fd, int pid, int pesType);

/* The live part of a decoder stop: the front-end reader's feed let go and the PID's filter
 * of adapter 0 (user 1) removed, then a short wait for the feed to drain when it had been
 * running. 0, after "<who>: Failed deleting filter for FE to DVR. Source[..], pid[..]",
 * when the filter cannot be removed. */
int stopLiveDecoderPid(const char* who, int source, int pid);
/* Stops and closes a decoder-side filter (-1 ignored); a failing stop prints
 * "<failure> - <errno> - <text>". */
void closeDecoderPesFilter(int fd, const char* failure);

/* Nonzero when the filter manager and the front-end reader of adapter 0 both started. */
int dvbCoreStart(void);
/* 1 when the reader was running and is now terminated, else 0. */
int dvbCoreStop(void);

/* The reader made by dvbCoreStart (null when none). */
struct _FrontEndReadThreadHandle_* dvbCoreFrontEndReader(void);

#ifdef __cplusplus
}
#endif
#endif
