#ifndef ICE_RECORDING_THREAD_H
#define ICE_RECORDING_THREAD_H
/*
 * The recorder: a thread "$REC" that takes the live ring's recording data from the
 * front-end reader and writes one recording file set (dvr_recording_files.h): the parts,
 * the index of the video PID (when there is one) and the length file. Two instances.
 *
 * Order of writing: a chunk's data is written first, then the index lines whose bytes
 * are all written (recording_writer.h), so the index never points past the data, and
 * after a short write only what was written is indexed and counted. Write failures (data, a new part,
 * the length file) become record event 4, or 5 when the disk is full, and stop all further
 * writing of that recording; what was written stays. An index that cannot be written is
 * cut back to its last whole line and no longer extended.
 *
 * Length: seconds of the box's monotonic clock since the start, less the idle time;
 * rewritten in the length file once it is 20 s ahead of the written value, and at stop.
 *
 * The front-end reader has one recording read position: a second instance for the same
 * reader is refused while the first is connected.
 *
 * Threads: ICEDVR (the core's threads) calls connect, start, stop, disconnect and idle;
 * start and stop are serialised and stop waits until the thread has finished its write.
 * The counters may be read from any thread. Results 1/0; failures are printed.
 */
#include <stdint.h>

#include "ice/frontend_reader.h"
#include "ice/icedvr.h"
#include "ice/varer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORDING_THREAD_INSTANCES 2
#define RECORDING_LENGTH_UPDATE_SECONDS 20

typedef struct _RecordingThreadHandle_ _RecordingThreadHandle_;

void RecordingThread_initialise(void);
/* Null when no instance is free, the reader already has a recorder, or on failure. */
_RecordingThreadHandle_* RecordingThread_connect(FrontEndReadThreadHandle* reader, ICEDVR_RecordingHandle slot);
/* name: base name (box path). videoPid -1: no index. 1/0; a failure leaves nothing open. */
int RecordingThread_start(_RecordingThreadHandle_* recorder, const char* name, int mode, int videoPid,
                          varer_bool h264);
void RecordingThread_stop(_RecordingThreadHandle_* recorder);
void RecordingThread_disconnect(_RecordingThreadHandle_* recorder);
void RecordingThread_idel(_RecordingThreadHandle_* recorder, varer_bool idle);

/* Whether the instance is recording under that base name. */
varer_bool RecordingThread_isRecording(_RecordingThreadHandle_* recorder, const char* name);
/* Bytes written in all parts so far. */
uint64_t RecordingThread_bytesWritten(_RecordingThreadHandle_* recorder);
/* The recorded seconds so far. */
int32_t RecordingThread_currentLength(_RecordingThreadHandle_* recorder);

/* Where a part is closed, for the recordings started from now on; 0 restores 1 GiB.
 * Rounded up to whole packets. */
void RecordingThread_setSplitBytes(uint64_t bytes);

/* How the length file is written (tests put a failing one here); null restores
 * DvrLengthFile_write. 1 when written, else 0 with errno. */
typedef int (*RecordingThread_LengthWriter)(int fd, int32_t seconds);
void RecordingThread_setLengthWriter(RecordingThread_LengthWriter writer);

#ifdef __cplusplus
}
#endif
#endif
