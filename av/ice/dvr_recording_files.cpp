// The recording file set: names, parts, index lines and the length file.
#include "ice/dvr_recording_files.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boxroot/boxroot.h"
#include "ormelStbRegularFile.h"
#include "usb/usb_disk.h"

namespace {

int nameWith(const char* base, const char* ending, char* out, size_t size) {
    if (!base || !out || strlen(base) > DVR_BASE_NAME_MAX) return 0;
    int n = snprintf(out, size, "%s%s", base, ending);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Fixed-width lower-case hexadecimal field; true when all `digits` characters are hex.
bool hexField(const char* p, int digits, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

// Reads the whole file at fd (appending to text); false on a read error.
bool readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The whole file of the set that nameOf names; false with errno when it cannot be read.
bool readFileOfSet(const char* base, int (*nameOf)(const char*, char*, size_t), std::string* text) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    if (!nameOf(base, name, sizeof name)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    const int fd = DvrRecordingFiles_open(name, O_RDONLY, 0);
    if (fd < 0) return 0;
    const bool ok = readAll(fd, *text);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

}  // namespace

extern "C" {

int DvrRecordingFiles_partName(const char* base, int part, char* out, size_t size) {
    if (part < 0 || part > 999) return 0;
    if (part == 0) return nameWith(base, ".ts", out, size);
    char ending[16];
    snprintf(ending, sizeof ending, ".%02dts", part);
    return nameWith(base, ending, out, size);
}

int DvrRecordingFiles_indexName(const char* base, char* out, size_t size) { return nameWith(base, ".ndx", out, size); }

int DvrRecordingFiles_lengthName(const char* base, char* out, size_t size) { return nameWith(base, ".len", out, size); }

int DvrRecordingFiles_writeRefusal(const char* boxName) {
    return boxName ? stb::usb::writeRefusal(stb::boxroot::path(boxName)) : 0;
}

int DvrRecordingFiles_diskOf(const char* boxName, char* out, size_t size) {
    const std::string disk = boxName ? stb::usb::folderRecordDevice(stb::boxroot::path(boxName)) : std::string();
    if (disk.size() + 1 > size) return 0;
    memcpy(out, disk.c_str(), disk.size() + 1);
    return 1;
}

size_t DvrRecordingFiles_diskRoom(const char* disk, size_t wanted) {
    return disk ? stb::usb::deviceWriteRoom(disk, wanted) : wanted;
}

int DvrRecordingFiles_open(const char* boxName, int flags, int mode) {
    if (!boxName) {
        errno = EINVAL;
        return -1;
    }
    // Never through a symbolic link: the set lies on a USB disk, and a link there named like
    // a part, the index or the length file would have the recorder truncate and overwrite
    // whatever it points to (the folder itself was checked by whoever named the set). And
    // only a regular file, without waiting: a FIFO in the set would hold the core's thread.
    return ormel::files::openRegular(stb::boxroot::path(boxName), flags | O_NOFOLLOW, static_cast<mode_t>(mode));
}

int DvrRecordingFiles_openPart(const char* base, int part) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    if (!DvrRecordingFiles_partName(base, part, name, sizeof name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return DvrRecordingFiles_open(name, O_RDONLY, 0);
}

int DvrPartList_read(const char* base, DvrPartList* list) {
    list->count = 0;
    list->sizes = nullptr;
    list->total = 0;
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    for (int part = 0; part <= 999; ++part) {
        if (!DvrRecordingFiles_partName(base, part, name, sizeof name)) break;
        // A link is no part (it may lead off the disk), nor is anything but a regular file.
        struct stat st;
        if (lstat(stb::boxroot::path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
        auto* grown = static_cast<uint64_t*>(realloc(list->sizes, sizeof(uint64_t) * (list->count + 1)));
        if (!grown) {
            DvrPartList_free(list);
            return 0;
        }
        list->sizes = grown;
        list->sizes[list->count++] = static_cast<uint64_t>(st.st_size);
        list->total += static_cast<uint64_t>(st.st_size);
    }
    return 1;
}

void DvrPartList_free(DvrPartList* list) {
    free(list->sizes);
    list->sizes = nullptr;
    list->count = 0;
    list->total = 0;
}

int DvrPartList_locate(const DvrPartList* list, uint64_t offset, int* part, uint64_t* offsetInPart) {
    for (int i = 0; i < list->count; ++i) {
        if (offset < list->sizes[i]) {
            *part = i;
            *offsetInPart = offset;
            return 1;
        }
        offset -= list->sizes[i];
    }
    return 0;
}

uint32_t DvrPartList_sizeKb(const DvrPartList* list) {
    uint64_t kb = 0;
    for (int i = 0; i < list->count; ++i) kb += list->sizes[i] / 1024;
    return kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
}

uint64_t DvrRecordingFiles_splitBytes(uint64_t requested) {
    if (requested == 0) requested = DVR_PART_SPLIT_BYTES;
    return (requested + DVR_TS_PACKET_BYTES - 1) / DVR_TS_PACKET_BYTES * DVR_TS_PACKET_BYTES;
}

int DvrIndexLine_format(const DvrIndexEntry* entry, char* out, size_t size) {
    if (!entry || (entry->kind != 'S' && entry->kind != 'I') || size < DVR_INDEX_LINE_BYTES + 1) return 0;
    int n = snprintf(out, size, "%c %016" PRIx64 " %08" PRIx32 " %08" PRIx32 "\n", entry->kind, entry->offset,
                     entry->counter, entry->size);
    return n == DVR_INDEX_LINE_BYTES ? n : 0;
}

int DvrIndexLine_parse(const char* line, size_t length, DvrIndexEntry* entry) {
    if (!line || length < DVR_INDEX_LINE_BYTES) return 0;
    if ((line[0] != 'S' && line[0] != 'I') || line[1] != ' ' || line[18] != ' ' || line[27] != ' ' ||
        line[36] != '\n')
        return 0;
    uint64_t offset, counter, size;
    if (!hexField(line + 2, 16, &offset) || !hexField(line + 19, 8, &counter) || !hexField(line + 28, 8, &size))
        return 0;
    entry->kind = line[0];
    entry->offset = offset;
    entry->counter = static_cast<uint32_t>(counter);
    entry->size = static_cast<uint32_t>(size);
    return 1;
}

int DvrIndex_read(const char* base, DvrIndexEntry** entries, size_t* count) {
    *entries = nullptr;
    *count = 0;
    std::string text;
    if (!readFileOfSet(base, DvrRecordingFiles_indexName, &text)) return 0;
    size_t lines = text.size() / DVR_INDEX_LINE_BYTES;
    auto* out = static_cast<DvrIndexEntry*>(malloc(sizeof(DvrIndexEntry) * (lines ? lines : 1)));
    if (!out) {
        errno = ENOMEM;
        return 0;
    }
    size_t n = 0;
    for (size_t i = 0; i < lines; ++i) {
        if (!DvrIndexLine_parse(text.data() + i * DVR_INDEX_LINE_BYTES, DVR_INDEX_LINE_BYTES, &out[n])) break;
        ++n;
    }
    *entries = out;
    *count = n;
    return 1;
}

int DvrLengthFile_read(const char* base, int32_t* seconds) {
    std::string text;
    if (!readFileOfSet(base, DvrRecordingFiles_lengthName, &text)) return 0;
    // Decimal digits up to the newline; the file is rewritten in place, so only the
    // first line counts.
    const char* p = text.c_str();
    if (*p < '0' || *p > '9') {
        errno = EINVAL;
        return 0;
    }
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) {
            errno = ERANGE;
            return 0;
        }
        ++p;
    }
    *seconds = static_cast<int32_t>(value);
    return 1;
}

int DvrLengthFile_write(int fd, int32_t seconds) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", seconds);
    ssize_t written;
    do written = pwrite(fd, text, static_cast<size_t>(n), 0);
    while (written < 0 && errno == EINTR);
    if (written != n) {
        if (written >= 0) errno = ENOSPC;
        return 0;
    }
    return 1;
}

}  // extern "C"
