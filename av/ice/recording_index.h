#ifndef ICE_RECORDING_INDEX_H
#define ICE_RECORDING_INDEX_H
/*
 * The recorder's index scanner: walks the video PID's packets of the recorded stream, finds
 * sequence headers (MPEG-2 00 00 01 B3, H.264 sequence parameter sets) and I pictures, and
 * produces the index lines of the file set (dvr_recording_files.h). All matcher state lives
 * here, so start codes and headers may span packets and calls. Start codes are 00 00 01
 * (an H.264 four-byte start code 00 00 00 01 contains one).
 *
 * Every payload byte of the video PID is scanned: a picture may begin anywhere in its PES
 * packet (after a long SEI, say), and skipping packets would lose I pictures.
 *
 * Threads: one owner (the recorder thread). No allocation but the output string's.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

struct RecordingIndexScanner {
    int videoPid = -1;
    bool h264 = false;
    uint64_t streamOffset = 0;       // stream offset of the next byte given to scan()
    uint32_t counter = 0;            // pictures counted so far
    int state = 0;                   // matcher state, see the .cpp
    int zeros = 0;                   // zero bytes in a row just before the current byte
    uint64_t zeroOffsets[3] = {0, 0, 0};  // packet offsets of the last three zero bytes
    uint64_t startCodeOffset = 0;    // packet offset of the current start code's first byte
    uint32_t accumulator = 0;        // H.264 slice header bits
    int accumulated = 0;
    // I pictures waiting for their line (written when the picture two after starts); two,
    // so an I picture right after another keeps the first one's line.
    int pendingI = 0;
    uint64_t pendingIOffset[2] = {0, 0};
    uint32_t pendingICounterAfter[2] = {0, 0};
};

void RecordingIndex_reset(RecordingIndexScanner* s, int videoPid, bool h264);
/* Scans data (length bytes that follow the bytes scanned before in the stream: what was
 * written to the parts) and appends the lines found to lines. The stream offset advances by
 * length; a packet cut at the end is not scanned. */
void RecordingIndex_scan(RecordingIndexScanner* s, const unsigned char* data, size_t length, std::string* lines);

#endif
