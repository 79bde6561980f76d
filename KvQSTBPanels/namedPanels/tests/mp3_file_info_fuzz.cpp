// libFuzzer target over the play bar's music file headers: each input is written to a
// file and read as a playlist entry is. Any input must come back without a fault, and a
// header that the reader accepted must give figures from inside the tables.
#include <unistd.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MP3FileInfo.h"

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/mp3-file-info-XXXXXX";
        int fd = ::mkstemp(&p[0]);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    MP3FileInfo info;
    const bool found = info.parseFile(QString::fromStdString(path));
    if (found != info.isValidHeader()) __builtin_trap();
    if (found) {
        if (info.getFrequency() <= 0 || info.getHeaderBitrate() < 0 || info.getBitrate() < 0 ||
            info.getLengthInSeconds() < 0 || info.audioBytes() > int64_t(size) || info.audioBytes() <= 0)
            __builtin_trap();
        volatile int sink = info.getFormattedLength().size();
        (void)sink;
    }
    // The operations on raw bytes, over the input's start.
    if (size >= 12) {
        MP3FileInfo raw;
        raw.loadHeader(reinterpret_cast<const char*>(data));
        raw.loadVBRHeader(reinterpret_cast<const char*>(data));
        if (raw.isValidHeader() && raw.getFrequency() <= 0) __builtin_trap();
    }
    return 0;
}
