// The recorder's writes of data and index lines.
#include "ice/recording_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ice/dvr_recording_files.h"

namespace {

// The longest prefix of the lines (whole ones) whose bytes all lie below `written`.
size_t linesWithin(const std::string& lines, uint64_t written) {
    size_t at = 0;
    for (; at + DVR_INDEX_LINE_BYTES <= lines.size(); at += DVR_INDEX_LINE_BYTES) {
        DvrIndexEntry e{};
        if (!DvrIndexLine_parse(lines.data() + at, DVR_INDEX_LINE_BYTES, &e) || e.offset + e.size > written) break;
    }
    return at;
}

// Appends the lines; on failure the index is cut back to its last whole line and given up.
void writeIndexLines(RecordingWriter* w, const std::string& disk, const char* lines, size_t length) {
    if (w->index_fd < 0 || length == 0) return;
    int err = 0;
    const size_t n = RecordingWriter_writeAll(w->index_fd, disk, lines, length, &err);
    if (n == length) {
        w->index_bytes += n;
        return;
    }
    printf("RecordingThread: cannot write the index - error %d %s; the index ends here\n", err, strerror(err));
    if (ftruncate(w->index_fd, static_cast<off_t>(w->index_bytes)) != 0)
        printf("RecordingThread: cannot cut the index back - error %d %s\n", errno, strerror(errno));
    close(w->index_fd);
    w->index_fd = -1;
}

}  // namespace

void RecordingWriter_reset(RecordingWriter* w, int index_fd, int videoPid, bool h264) {
    w->index_fd = index_fd;
    w->index_bytes = 0;
    w->data_bytes = 0;
    RecordingIndex_reset(&w->scanner, videoPid, h264);
    w->waiting.clear();
}

size_t RecordingWriter_writeAll(int fd, const std::string& disk, const char* data, size_t length, int* err) {
    *err = 0;
    // A folder disk that fills here takes only part of the bytes: a short write, then ENOSPC.
    const size_t room = DvrRecordingFiles_diskRoom(disk.c_str(), length);
    size_t done = 0;
    while (done < room) {
        ssize_t n = write(fd, data + done, room - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return done;
        }
        done += static_cast<size_t>(n);
    }
    if (done < length) *err = ENOSPC;
    return done;
}

size_t RecordingWriter_write(RecordingWriter* w, int fd, const std::string& disk, const char* data, size_t length,
                             int* err) {
    const size_t written = RecordingWriter_writeAll(fd, disk, data, length, err);
    w->data_bytes += written;
    if (w->index_fd < 0 || written == 0) return written;
    w->found.clear();
    RecordingIndex_scan(&w->scanner, reinterpret_cast<const unsigned char*>(data), written, &w->found);
    w->waiting += w->found;
    const size_t ready = linesWithin(w->waiting, w->data_bytes);
    writeIndexLines(w, disk, w->waiting.data(), ready);
    w->waiting.erase(0, ready);
    return written;
}
