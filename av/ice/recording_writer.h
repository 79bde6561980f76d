#ifndef ICE_RECORDING_WRITER_H
#define ICE_RECORDING_WRITER_H
/*
 * What the recorder writes of one recording, chunk by chunk: the data to the part being
 * written, then the index lines of what reached the disk. A line goes out only once every
 * byte it names is written: a sequence header's line names two packets, and when only the
 * first of them is on the disk (the chunk ended there, and the next one does not come
 * because the disk is full or the process dies) the line waits, so no index line ever
 * points past the data. After a short write only what was written is scanned and counted.
 * An index that cannot be written is cut back to its last whole line and given up.
 *
 * Threads: one owner (the recorder thread). The disk is the folder disk holding the part
 * ("" for none, dvr_recording_files.h), asked before every write how much it takes.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ice/recording_index.h"

struct RecordingWriter {
    int index_fd = -1;       // -1: no index (no video PID, or given up)
    uint64_t index_bytes = 0;  // whole lines written
    uint64_t data_bytes = 0;   // stream bytes written, all parts
    RecordingIndexScanner scanner;
    std::string waiting;  // lines found whose bytes are not all written yet
    std::string found;    // the lines of one chunk; kept to spare an allocation per chunk
};

/* A new recording: nothing written; index_fd is the open index (or -1). */
void RecordingWriter_reset(RecordingWriter* w, int index_fd, int videoPid, bool h264);
/* Writes length bytes of the stream to fd (a part on that disk), then the index lines of
 * the bytes written whose bytes are all on the disk. The bytes written; *err is the errno
 * of the data write that failed (ENOSPC when the disk took only part of them), 0 when all
 * went. */
size_t RecordingWriter_write(RecordingWriter* w, int fd, const std::string& disk, const char* data, size_t length,
                             int* err);
/* Writes all of data to a file on that disk (EINTR and short writes repeated, the disk
 * asked how much it takes); the bytes written, *err the errno of the write that failed. */
size_t RecordingWriter_writeAll(int fd, const std::string& disk, const char* data, size_t length, int* err);

#endif
