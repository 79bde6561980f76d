// The ".pid" file of a recording: seven lines, video, audio, PCR, teletext and subtitle PID,
// video format name, audio format name, each ended by a line feed.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "boxroot/boxroot.h"
#include "ormelStbLog.h"
#include "ormelStbRegularFile.h"
#include "ormelStbServiceParams.h"

namespace {

constexpr const char* kToFile = "int32_t COrmelStbServiceParams::toFile(char*)";
constexpr const char* kFromFile = "int32_t COrmelStbServiceParams::fromFile(char*)";
constexpr int32_t kFileError = 124;
constexpr int kLines = 7;
constexpr int32_t kMaxPid = 0x1FFF;         // PIDs are 13 bits
constexpr std::size_t kMaxNameLength = 99;  // what readers of the file have room for
// Five PID lines of at most four digits and a line feed (5 * 5 = 25) plus two names of 99
// characters and a line feed (200) give 225 bytes.
constexpr std::size_t kMaxFileSize = 5 * 5 + 2 * (kMaxNameLength + 1);

// 0 passes too, as it is the value of a PID that was never set; 8191 is the highest accepted, 8192
// is refused.
bool validPid(int32_t pid) {
    return pid >= 0 && pid <= kMaxPid;
}

bool validName(const std::string& name) {
    if (name.size() > kMaxNameLength) return false;
    // A control character, above all a line feed, would split the name and shift the lines after
    // it. The unsigned type keeps bytes from 0x80 up out of the first comparison, so UTF-8 text
    // passes. An empty name passes as well and becomes an empty line.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// A PID line: decimal digits only, within the PID range.
bool parsePid(const std::string& line, int32_t& pid) {
    // Five characters keep v at 99999 or less, so the sum below cannot overflow. Leading zeros are
    // accepted: "00256" gives 256.
    if (line.empty() || line.size() > 5) return false;
    int32_t v = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (!validPid(v)) return false;
    // The output is set only after every check, so a refused line leaves the caller's value as it
    // was.
    pid = v;
    return true;
}

// Repeats write() until all bytes are taken, since one call may accept only part of them. On
// false, errno holds the reason, which toFile puts in its log line.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a stale value would be reported without
            // this.
            if (n == 0) errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// The whole file, or false when it cannot be read or is larger than the format allows.
bool readSmallFile(const std::string& host, std::string& out) {
    // A recording's own file on the disk: a regular file, never through a link.
    const int fd = ormel::files::openRegular(host, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    char buf[512];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // An error and the end of the file (n == 0) leave the loop by the same break below, so the
        // descriptor is closed on one path; only ok tells them apart.
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
        // Checked after each block, so an oversized file is given up after at most one block
        // beyond the limit instead of being loaded whole.
        if (out.size() > kMaxFileSize) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Types 1 and 2 share one name, so a type 2 written to the file comes back from
// videoTypeFromFormat as 1. A name added here needs its counterpart there, or it reads back as
// MPEG video.
const char* COrmelStbServiceParams::videoFormatName(streamType_t type) {
    switch (type) {
    case 1:
    case 2:
        return "MPEG2";
    case 16:
        return "MPEG4";
    case 27:
        return "H264";
    case 66:
        return "AVS";  // AVS video, ISO/IEC 13818-1 stream type 0x42
    default:
        return nullptr;
    }
}

// Several types fold into one name: 4 is written as "MPEG" and read back as 3, and 129 is written
// as "AC3" and read back as 0x80000001. The subtype matters only for type 6.
const char* COrmelStbServiceParams::audioFormatName(streamType_t type, streamSubType_t subType) {
    switch (type) {
    case 3:
    case 4:
        return "MPEG";
    case 15:
        return "AAC";
    case 17:
        return "HE_AAC";  // AAC in LATM; "AAC" would read back as 15
    case 129:
    case O_STB_STREAM_TYPE_AC3_PRIVATE:
        return "AC3";
    case 6:
        // The decoder's "AC3" plays the whole AC-3 family.
        return subType == O_STB_STREAM_TYPE_AC3_PRIVATE || subType == O_STB_STREAM_TYPE_EAC3_PRIVATE ? "AC3" : nullptr;
    default:
        return nullptr;
    }
}

// The comparison is exact and case-sensitive, so "h264" falls through to 1. The result is never 0,
// which means a file that was read always leaves the type specified.
streamType_t COrmelStbServiceParams::videoTypeFromFormat(const std::string& name) {
    if (name == "H264") return 27;
    if (name == "MPEG4") return 16;
    if (name == "AVS") return 66;
    return 1;  // "MPEG2", "NONE" and anything else: MPEG video
}

streamType_t COrmelStbServiceParams::audioTypeFromFormat(const std::string& name) {
    if (name == "AAC") return 15;
    // "AACLATM" is only understood on reading; audioFormatName writes "HE_AAC" for type 17.
    if (name == "HE_AAC" || name == "AACLATM") return 17;
    if (name == "AC3") return O_STB_STREAM_TYPE_AC3_PRIVATE;
    return 3;  // "MPEG", "NONE" and anything else: MPEG audio
}

// Builds and checks the complete text in memory before it touches the disk, so a bad PID or name
// leaves an existing file as it was.
int32_t COrmelStbServiceParams::toFile(const char* path) const {
    ormelLog(O_STB_LOG_INF, " %s path=%s\n", kToFile, path ? path : "(null)");
    if (!path || !*path) return kFileError;

    // A known type wins over the stored text: with type 27 the line is "H264" whatever
    // videoFormat_ holds. Type 0 has no name, so the stored text is used.
    const char* video = videoFormatName(videoType_);
    const char* audio = audioFormatName(audioType_, audioSubType_);
    const std::string videoName = video ? video : videoFormat_;
    const std::string audioName = audio ? audio : audioFormat_;
    // This order is the line order of the file; fromFile assigns its pids[0] to pids[4] in the
    // same order.
    const int32_t pids[] = {videoPID_, audioPID_, pcrPID_, teletextPID_, subtitlePID_};
    std::string text;
    for (int32_t pid : pids) {
        if (!validPid(pid)) {
            ormelLog(O_STB_LOG_ERR, " %s %s: PID %d is not a PID\n", kToFile, path, pid);
            return kFileError;
        }
        text += std::to_string(pid) + "\n";
    }
    if (!validName(videoName) || !validName(audioName)) {
        ormelLog(O_STB_LOG_ERR, " %s %s: a format name is not one line of text\n", kToFile, path);
        return kFileError;
    }
    text += videoName + "\n" + audioName + "\n";

    // A unique temporary beside the target, so the rename stays on one file system.
    static std::atomic<unsigned> serial{0};
    const std::string host = stb::boxroot::path(path);
    // The process ID separates processes and the atomic counter separates calls within one, so two
    // writers of the same target do not share a temporary file. O_EXCL below makes the open fail
    // if the name exists anyway.
    const std::string tmp = host + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        ormelLog(O_STB_LOG_ERR, " %s open error %s\n", kToFile, path);
        return kFileError;
    }
    // The data is flushed to the disk before the rename, so the target name is not switched to
    // content still waiting in the cache.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    // Saved at once because close() and unlink() below may change errno; the value is used only
    // when ok is false.
    int err = errno;
    // The close runs even after a failed write, but its error counts only if nothing failed
    // before, so the log names the first cause.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), host.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        ormelLog(O_STB_LOG_ERR, " %s write error %s: %s\n", kToFile, path, std::strerror(err));
        return kFileError;
    }
    return 0;
}

// Parses into local variables and assigns the members only after all seven lines have passed,
// which is what leaves the object unchanged on a refusal.
int32_t COrmelStbServiceParams::fromFile(const char* path) {
    ormelLog(O_STB_LOG_TRC, "%s Scanning parameters from %s \n", kFromFile, path ? path : "(null)");
    std::string text;
    if (!path || !*path || !readSmallFile(stb::boxroot::path(path), text)) {
        ormelLog(O_STB_LOG_ERR, "%s Could not get stream parameters \n", kFromFile);
        return kFileError;
    }

    // Whole lines; the last may lack its line feed, nothing may follow it.
    std::string lines[kLines];
    std::size_t at = 0;
    int count = 0;
    while (at < text.size() && count < kLines) {
        std::size_t end = text.find('\n', at);
        // Without a final line feed the line runs to the end of the text and at becomes size + 1,
        // which still ends the loop. With one, at equals the size and no empty eighth line is
        // counted.
        if (end == std::string::npos) end = text.size();
        lines[count++] = text.substr(at, end - at);
        at = end + 1;
    }
    // Text left after the seventh line is refused, even if it is a single extra line feed.
    if (count < kLines || at < text.size()) {
        ormelLog(O_STB_LOG_ERR, "%s %s: %s\n", kFromFile, path, count < kLines ? "too few lines" : "too many lines");
        ormelLog(O_STB_LOG_ERR, "%s Could not get stream parameters \n", kFromFile);
        return kFileError;
    }
    int32_t pids[5] = {};
    for (int i = 0; i < kLines; ++i) {
        const bool ok = i < 5 ? parsePid(lines[i], pids[i]) : validName(lines[i]);
        if (!ok) {
            ormelLog(O_STB_LOG_ERR, "%s %s: line %d is malformed\n", kFromFile, path, i + 1);
            ormelLog(O_STB_LOG_ERR, "%s Could not get stream parameters \n", kFromFile);
            return kFileError;
        }
    }

    videoPID_ = pids[0];
    ormelLog(O_STB_LOG_TRC, "%s video=%d \n", kFromFile, videoPID_);
    audioPID_ = pids[1];
    ormelLog(O_STB_LOG_TRC, "%s audio=%d \n", kFromFile, audioPID_);
    pcrPID_ = pids[2];
    ormelLog(O_STB_LOG_TRC, "%s pcr=%d \n", kFromFile, pcrPID_);
    teletextPID_ = pids[3];
    ormelLog(O_STB_LOG_TRC, "%s teletext=%d \n", kFromFile, teletextPID_);
    subtitlePID_ = pids[4];
    ormelLog(O_STB_LOG_TRC, "%s subtitles=%d \n", kFromFile, subtitlePID_);
    videoFormat_ = lines[5];
    audioFormat_ = lines[6];
    // The file holds no type numbers, so both types are derived from the names just stored.
    audioType_ = audioTypeFromFormat(audioFormat_);
    videoType_ = videoTypeFromFormat(videoFormat_);
    // Only selects the trace text; the default covers type 1, which stands for every other name.
    switch (videoType_) {
    case 27:
        ormelLog(O_STB_LOG_TRC, "%s H264 scanned\n", kFromFile);
        break;
    case 16:
        ormelLog(O_STB_LOG_TRC, "%s MPEG4 scanned\n", kFromFile);
        break;
    case 66:
        ormelLog(O_STB_LOG_TRC, "%s AVS scanned\n", kFromFile);
        break;
    default:
        ormelLog(O_STB_LOG_TRC, "%s MPEG2 scanned\n", kFromFile);
        break;
    }
    return 0;
}
