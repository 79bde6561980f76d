#ifndef ICE_FRONTEND_READER_H
#define ICE_FRONTEND_READER_H
/*
 * The front-end reader "$FEREAD": drains an adapter's "dvr0" (the packets the PID filters
 * route there), feeds every block to the decoders through adapter 1's "dvr0" and kernel
 * buffer 24 while live decoding runs, and keeps the blocks in the live ring while a
 * recording is active, for the one recorder that takes them.
 *
 * Threads: "$FEREAD" runs the loop; the recorder thread calls getDataToRecord and
 * doneRecordData (one consumer: take, write, release); the core's threads call the live
 * start and stop and the recording switch. The ring offsets are guarded by the ring's
 * mutex; the ring bytes are written outside it, never into the region the recorder holds.
 *
 * Ownership: the reader owns its descriptors, the ring and its mapping of kernel buffer
 * 24; a region handed to the recorder stays valid and unchanged until doneRecordData.
 */
#include <stdint.h>

#include "ice/varer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _FrontEndReadThreadHandle_ FrontEndReadThreadHandle;

#define FE_READER_RING_BYTES 9400000
#define FE_READER_MAX_READ 18800
#define FE_READER_POLL_MS 100

/* Null on failure; what the earlier steps made is released (its thread included). */
FrontEndReadThreadHandle* FrontEndReadThread_initialise(int adapter, int bufferBytes);
void FrontEndReadThread_terminate(FrontEndReadThreadHandle* reader);

/* Reference-counted; adapter is the decoder's (1); streamKind is not used. 1/0. */
int FrontEndReadThread_startLive(FrontEndReadThreadHandle* reader, int adapter, int streamKind);
void FrontEndReadThread_stopLive(FrontEndReadThreadHandle* reader);
/* Whether the decoder feed is halted (read by the ICE stops before they stop it). */
varer_bool FrontEndReadThread_isLiveStopped(FrontEndReadThreadHandle* reader);
/* A zap: the reader leaves what the front end's filters pass in its "dvr0" until
 * releaseHold (or FE_READER_HOLD_MAX_MS of real time, should the zap never get there), so
 * the packets of a PID filtered before the old decoder stops reach the new one. Not while
 * a recording is active: the recorder needs every read. */
#define FE_READER_HOLD_MAX_MS 1000
void FrontEndReadThread_holdFeed(FrontEndReadThreadHandle* reader);
void FrontEndReadThread_releaseHold(FrontEndReadThreadHandle* reader);

void FrontEndReadThread_setRecordingActive(FrontEndReadThreadHandle* reader, varer_bool on);
/* Blocks until data is in the ring; length 0 and null when recording is or becomes off. */
void FrontEndReadThread_getDataToRecord(FrontEndReadThreadHandle* reader, const char** data, int* length);
/* The same for larger writes: once data is there, waits up to waitMs (real time) for at
 * least minBytes in one run, then hands out the run as it is; a run that reaches the
 * ring's end is handed out at once. At most maxBytes (both rounded down to whole packets,
 * at least one). The recorder may release less than it was given (doneRecordData). */
void FrontEndReadThread_getDataToRecordBatch(FrontEndReadThreadHandle* reader, int minBytes, int maxBytes, int waitMs,
                                             const char** data, int* length);
void FrontEndReadThread_doneRecordData(FrontEndReadThreadHandle* reader, int length);

/* Times the ring overflowed while recording (data the recorder had not taken dropped). */
uint32_t FrontEndReadThread_overflowCount(FrontEndReadThreadHandle* reader);
/* Bytes read from the front end so far. */
uint64_t FrontEndReadThread_bytesRead(FrontEndReadThreadHandle* reader);

/* Percentages of the decoders' elementary-stream buffers of the video provider of layer 2;
 * 0 each when no provider answers. Returns 0. */
int pvr_getAVEsBufferOccupancy(unsigned* videoPercent, unsigned* audioPercent);
/* The bytes those buffers hold (what was fed but not yet decoded), the same way. */
int pvr_getAVEsBufferFill(unsigned* videoBytes, unsigned* audioBytes);

/* Where the occupancy comes from: the DirectFB manager installs its query of a layer's
 * video provider (sizes and fills of the video and audio buffers; 1 when it answered).
 * Null: none. Any thread; the query is called on "$FEREAD". */
typedef int (*pvr_BufferOccupancyQuery)(int layer, unsigned* videoSize, unsigned* videoFill, unsigned* audioSize,
                                        unsigned* audioFill);
void pvr_setBufferOccupancyQuery(pvr_BufferOccupancyQuery query);

#ifdef __cplusplus
}
#endif
#endif
