// libFuzzer target over the play bar's music file headers: each input's file (or the large
// file its recipe describes, mp3_fuzz_file.h) is written and read as a playlist entry is.
// Any input must come back without a fault, a header that the reader accepted must give
// figures from inside the tables, and no file may cost more reading than the bound.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MP3FileInfo.h"
#include "mp3_fuzz_file.h"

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

// The file of the input (or of its recipe) at the scratch path: what the reader may reach of
// it laid out, beyond that a hole, so that a file of a gigabyte costs a few writes.
void writeFile(const std::string& path, const stb::mpa::fuzz::FuzzFile& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    constexpr int64_t kReach = stb::mpa::kHeaderSearchEnd + stb::mpa::kHeaderReadSlack + 65536;
    std::vector<uint8_t> bytes(size_t(std::min(file.size(), kReach)));
    file.read(0, bytes.data(), bytes.size());
    if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
    if (::ftruncate(fd, off_t(file.size())) != 0) std::abort();
    ::close(fd);
}

// The bytes this thread has read so far; -1 where the kernel does not tell.
int64_t bytesRead() {
    static const std::string io = "/proc/self/task/" + std::to_string(long(::syscall(SYS_gettid))) + "/io";
    std::FILE* f = std::fopen(io.c_str(), "r");
    if (!f) return -1;
    long long rchar = -1;
    if (std::fscanf(f, "rchar: %lld", &rchar) != 1) rchar = -1;
    std::fclose(f);
    return rchar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    const stb::mpa::fuzz::FuzzFile file(data, size);
    writeFile(path, file);

    MP3FileInfo info;
    const int64_t before = bytesRead();
    const bool found = info.parseFile(QString::fromStdString(path));
    const int64_t after = bytesRead();
    // However large the file, one parse reads its first 819200 bytes and a little more.
    if (before >= 0 && after - before > MP3FileInfo::kSearchBytes + stb::mpa::kHeaderReadSlack + 65536)
        __builtin_trap();
    if (found != info.isValidHeader()) __builtin_trap();
    if (found) {
        if (info.getFrequency() <= 0 || info.getHeaderBitrate() < 0 || info.getBitrate() < 0 ||
            info.getLengthInSeconds() < 0 || info.audioBytes() > file.size() || info.audioBytes() <= 0)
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
