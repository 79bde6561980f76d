#ifndef ICE_DVR_RECORDING_FILES_H
#define ICE_DVR_RECORDING_FILES_H
/*
 * The recording file set, written by the recorder and read by the player, the recording
 * information and the GUI's browser. For a base name B (a box path without extension):
 *   "B.ts"                 part 0 of the transport stream
 *   "B.01ts", "B.02ts" ... further parts ("%s.%02dts": from part 100 on three digits)
 *   "B.ndx"                text index, lines of 37 characters (only with a video PID)
 *   "B.len"                recorded seconds, "%d\n", rewritten in place from offset 0
 * The stream is the concatenation of the parts. A part is closed once it holds the split
 * size or more (1 GiB on the box), always after a whole 188-byte packet.
 *
 * Index lines, all offsets over the whole stream (64-bit on every build):
 *   "S %016llx %08lx %08x\n"  sequence header: packet offset, picture counter, 376
 *   "I %016llx %08lx %08lx\n" I picture: packet offset, counter, size in bytes
 *
 * Sizes in kilobytes are kilobytes of 1024 throughout (recording information, jumps).
 *
 * Names: base names are box paths; the functions that open map them through the box root.
 * Threads: any; nothing here keeps state. Results 1/0 (descriptors -1 on failure, errno
 * kept).
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVR_TS_PACKET_BYTES 188
#define DVR_TS_SYNC_BYTE 0x47
#define DVR_PART_SPLIT_BYTES 0x40000000ULL
#define DVR_INDEX_LINE_BYTES 37
#define DVR_INDEX_SEQUENCE_SIZE 376
/* Room for a base name plus the longest ending (".NNNts" up to part 999, NUL). */
#define DVR_NAME_EXTRA 8
/* The longest base name the file set accepts (box path, without extension). */
#define DVR_BASE_NAME_MAX 1000

/* Names into out (size bytes); 0 when it does not fit or part is outside 0..999. */
int DvrRecordingFiles_partName(const char* base, int part, char* out, size_t size);
int DvrRecordingFiles_indexName(const char* base, char* out, size_t size);
int DvrRecordingFiles_lengthName(const char* base, char* out, size_t size);

/* Opens a file of the set by its box name: open(2) with flags and mode after the box root
 * is put in front, never through a symbolic link (ELOOP), and only a regular file, without
 * waiting for a FIFO's writer (ENXIO; EISDIR for a folder). -1 and errno on failure. */
int DvrRecordingFiles_open(const char* boxName, int flags, int mode);
/* 0 when a write to the file of that box name may go ahead, else the errno the disk
 * answers with: ENOSPC while the stand-in platform's folder disk holding it reports full
 * (a mounted disk fills by itself and answers through write(2)). */
int DvrRecordingFiles_writeRefusal(const char* boxName);
/* The same in two steps, for a writer that asks before every write of one file: the disk
 * holding the file named once (into out, "" when it is no folder disk; 0 when the name
 * does not fit), then per write how many of `wanted` bytes that disk takes now (all for
 * ""; fewer when it fills on the way, none when full), used up by the asking. */
int DvrRecordingFiles_diskOf(const char* boxName, char* out, size_t size);
size_t DvrRecordingFiles_diskRoom(const char* disk, size_t wanted);
/* Opens part `part` of base for reading; -1 with errno ENOENT when it does not exist. */
int DvrRecordingFiles_openPart(const char* base, int part);

/* The parts that exist, from "B.ts" on until the first missing one, with their sizes; a
 * symbolic link or anything else that is not a regular file ends the list as a missing
 * part does. */
typedef struct DvrPartList {
    int count;          /* 0: no "B.ts" */
    uint64_t* sizes;    /* count entries, malloc'd; free with DvrPartList_free */
    uint64_t total;     /* bytes in all parts */
} DvrPartList;
int DvrPartList_read(const char* base, DvrPartList* list); /* 1; 0 only when out of memory */
void DvrPartList_free(DvrPartList* list);
/* Which part holds stream offset `offset` and where in it; 0 past the end. */
int DvrPartList_locate(const DvrPartList* list, uint64_t offset, int* part, uint64_t* offsetInPart);
/* The recording's size in kilobytes of 1024: each part's size / 1024, summed. */
uint32_t DvrPartList_sizeKb(const DvrPartList* list);

/* The split point: a part is closed once it holds this many bytes or more. The recorder
 * takes it per recording; tests give a small one. Rounded up to whole packets. */
uint64_t DvrRecordingFiles_splitBytes(uint64_t requested);

/* An index line. */
typedef struct DvrIndexEntry {
    char kind;          /* 'S' sequence header, 'I' I picture */
    uint64_t offset;    /* stream offset of the packet holding the start code's first byte */
    uint32_t counter;   /* picture counter */
    uint32_t size;      /* 376 for S; bytes of the I picture's packets for I */
} DvrIndexEntry;

/* Formats one line (37 characters and NUL) into out (at least 38 bytes); 37, or 0 for a
 * kind other than 'S'/'I'. */
int DvrIndexLine_format(const DvrIndexEntry* entry, char* out, size_t size);
/* Parses one line of exactly the form above (37 bytes, the newline included); 1/0. */
int DvrIndexLine_parse(const char* line, size_t length, DvrIndexEntry* entry);

/* Reads "B.ndx": the well-formed lines in order up to the first that is not (a line cut by
 * a crash or a full disk ends the index). entries is malloc'd (free()); 1, or 0 when the
 * file cannot be opened or read (errno kept). */
int DvrIndex_read(const char* base, DvrIndexEntry** entries, size_t* count);

/* Reads "B.len": 1 with the seconds, 0 when it cannot be opened or holds no number. */
int DvrLengthFile_read(const char* base, int32_t* seconds);
/* Writes seconds as "%d\n" at offset 0 of the open length file (not truncated; the length
 * never shrinks). Retries on EINTR; 1 only when the whole text was written. */
int DvrLengthFile_write(int fd, int32_t seconds);

#ifdef __cplusplus
}
#endif
#endif
