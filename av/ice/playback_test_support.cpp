/*
 * Builds recordings for the player's tests and takes the decoder's place at the other end. A test
 * gets a stream from generatedStream, finds its index with walkIndex and lays both out with
 * writeRecording; the player then reads those files and its output arrives in CaptureSink::accept.
 * The sink cuts that output into I-frames at the player's flush packets and reports each one as
 * displayed. Writer and test run in different threads, so the sink's state is touched only under
 * its mutex.
 */
#include "ice/playback_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "boxroot/boxroot.h"
#include "dvb/sim_dvb.h"
#include "ice/playback_thread.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace stb::icetest {

namespace {

constexpr std::size_t kPacket = DVR_TS_PACKET_BYTES;

// Knows the first of the player's nine flush packets by its fixed bytes, whatever its PID. An
// adaptation field of 46 bytes puts the payload at 4 + 1 + 46 = 51, where a video PES start
// announces 0x0643 = 1603 bytes: 137 here and 8 * 184 in the next packets, less the 6 bytes before
// the count begins.
bool isFlushStart(const std::uint8_t* p) {
    static const std::uint8_t pes[6] = {0x00, 0x00, 0x01, 0xE0, 0x06, 0x43};
    return p[0] == 0x47 && (p[1] & 0x40) != 0 && p[3] == 0x30 && p[4] == 46 && std::memcmp(p + 51, pes, 6) == 0;
}

std::string& generatedDir() {
    static std::string dir;
    return dir;
}

void removeGenerated() {
    if (!generatedDir().empty()) stb::test::removeTree(generatedDir());
}

}  // namespace

// The initialiser runs once per process and its result is kept, a failure included: after ""
// ffmpeg is not tried again.
const std::string& generatedStream() {
    static const std::string path = [] {
        if (!stb::test::haveProgram("ffmpeg")) return std::string();
        generatedDir() = stb::test::makeTempDir("playgen");
        // Registered after generatedDir() was first used: exit handlers and static destructors run
        // in reverse order, so the name still exists when the directory is removed.
        std::atexit(removeGenerated);
        const std::string out = generatedDir() + "/gen.ts";
        // 25 pictures a second for 20 s make 500 pictures. The constant multiplex rate spreads the
        // bytes evenly over time, about 2.5 MB in all, so a byte offset stands for a position in
        // seconds.
        const auto r = stb::test::runProcess({"ffmpeg",
                                              "-v",
                                              "error",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=size=320x240:rate=25",
                                              "-t",
                                              std::to_string(kGeneratedSeconds),
                                              "-c:v",
                                              "mpeg2video",
                                              "-g",
                                              "12",
                                              "-bf",
                                              "2",
                                              "-b:v",
                                              "600k",
                                              "-maxrate",
                                              "600k",
                                              "-bufsize",
                                              "300k",
                                              "-muxrate",
                                              "1000k",
                                              "-mpegts_start_pid",
                                              "0x100",
                                              "-f",
                                              "mpegts",
                                              out},
                                             {}, {}, 120000);
        return r.exitStatus == 0 ? out : std::string();
    }();
    return path;
}

std::vector<DvrIndexEntry> walkIndex(const std::string& ts, int videoPid) {
    std::vector<DvrIndexEntry> lines;
    std::uint32_t counter = 0;
    bool pendingI = false;
    std::uint64_t pendingOffset = 0;
    std::uint32_t pendingAfter = 0;
    // The last three payload bytes and the packets they came from.
    std::uint32_t window = 0xFFFFFF;
    // Entry 0 belongs to the oldest byte, so a start code split over two packets gets the offset
    // of the packet where it begins.
    std::uint64_t packetOf[3] = {};
    int typeBytesLeft = -1;  // after a picture start code: bytes until the coding type
    std::uint64_t pictureOffset = 0;
    for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        // The window is left alone by skipped packets, so a code goes on in the next video packet
        // that has a payload.
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != videoPid || (p[3] & 0x10) == 0) continue;
        std::size_t i = 4;
        if (p[3] & 0x20) i = 5 + p[4];
        // The PES header is 9 bytes plus the length in its last one; its timestamps are not
        // picture data and must not enter the window.
        if ((p[1] & 0x40) && i + 9 <= kPacket && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) i += 9 + p[i + 8];
        for (; i < kPacket; ++i) {
            const std::uint8_t b = p[i];
            if (typeBytesLeft > 0) {
                --typeBytesLeft;
            } else if (typeBytesLeft == 0) {
                typeBytesLeft = -1;
                const int type = (b >> 3) & 7;
                if (pendingI && pendingAfter < counter) {
                    const std::uint32_t size =
                        static_cast<std::uint32_t>(((pictureOffset - pendingOffset) / kPacket + 1) * kPacket);
                    lines.push_back({'I', pendingOffset, counter, size});
                    pendingI = false;
                }
                if (type == 1) {
                    pendingI = true;
                    pendingOffset = pictureOffset;
                    pendingAfter = counter + 1;
                }
                ++counter;
            }
            // Checked before b is shifted in, so b is the byte that names the code: 0xB3 a
            // sequence header, 0x00 a picture.
            if ((window & 0xFFFFFF) == 0x000001) {
                if (b == 0xB3) lines.push_back({'S', packetOf[0], counter, DVR_INDEX_SEQUENCE_SIZE});
                if (b == 0x00) {
                    pictureOffset = packetOf[0];
                    typeBytesLeft = 1;
                }
            }
            window = (window << 8) | b;
            packetOf[0] = packetOf[1];
            packetOf[1] = packetOf[2];
            packetOf[2] = at;
        }
    }
    return lines;
}

// Appends, so a test can let an index grow while it is played. ASSERT needs a void function, and
// leaves only this one, not the calling test.
void appendIndexLines(const std::string& base, const std::vector<DvrIndexEntry>& lines) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    ASSERT_EQ(DvrRecordingFiles_indexName(base.c_str(), name, sizeof name), 1);
    const int fd = DvrRecordingFiles_open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
    ASSERT_GE(fd, 0) << name;
    for (const DvrIndexEntry& e : lines) {
        char line[DVR_INDEX_LINE_BYTES + 1];
        ASSERT_EQ(DvrIndexLine_format(&e, line, sizeof line), DVR_INDEX_LINE_BYTES);
        ASSERT_EQ(write(fd, line, DVR_INDEX_LINE_BYTES), DVR_INDEX_LINE_BYTES);
    }
    close(fd);
}

// splitBytes must be above 0, or the loop over a stream would not advance. With 1000 and a stream
// of 2500 bytes the parts hold 1000, 1000 and 500; an empty stream still gets part 0, which the
// player needs to start.
void writeRecording(const std::string& base, const std::string& ts, std::uint64_t splitBytes,
                    const std::vector<DvrIndexEntry>& index, int seconds) {
    ASSERT_TRUE(stb::test::makeParents(stb::boxroot::path(base)));
    std::size_t at = 0;
    for (int part = 0; part == 0 || at < ts.size(); ++part) {
        char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
        ASSERT_EQ(DvrRecordingFiles_partName(base.c_str(), part, name, sizeof name), 1);
        const std::size_t n = std::min<std::size_t>(splitBytes, ts.size() - at);
        ASSERT_TRUE(stb::test::writeFile(stb::boxroot::path(name), ts.substr(at, n))) << name;
        at += n;
    }
    // Without lines there is no index file, and the player then refuses trick play.
    if (!index.empty()) appendIndexLines(base, index);
    char len[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    ASSERT_EQ(DvrRecordingFiles_lengthName(base.c_str(), len, sizeof len), 1);
    const int fd = DvrRecordingFiles_open(len, O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(DvrLengthFile_write(fd, seconds), 1);
    close(fd);
}

std::size_t CaptureSink::accept(const std::uint8_t* ts, std::size_t len) {
    // Counted under the lock but reported after it is released: the notification takes the
    // player's own trickMutex, and the two are not held together.
    int shown = 0;
    std::size_t take = len;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (budget_ >= 0) {
            const long long room = budget_ - static_cast<long long>(bytes_.size());
            // Whole packets only: a budget of 1000 lets 5 * 188 = 940 bytes in, and the 60 left
            // over count as no room.
            take = room <= 0 ? 0 : std::min<std::size_t>(len, static_cast<std::size_t>(room) / kPacket * kPacket);
        }
        if (take == 0) {
            // A refusal wakes the waiters too, so a test can wait until the writer is held up.
            ++refusals_;
            cv_.notify_all();
            return 0;
        }
        // Starts at the first packet not yet complete at the last call: with 200 bytes held, at
        // 188.
        std::size_t scan = bytes_.size() / kPacket * kPacket;
        bytes_.append(reinterpret_cast<const char*>(ts), take);
        for (; scan + kPacket <= bytes_.size(); scan += kPacket) {
            if (!isFlushStart(reinterpret_cast<const std::uint8_t*>(bytes_.data() + scan))) continue;
            frames_.push_back(bytes_.substr(frameStart_, scan - frameStart_));
            // The next frame begins behind all nine flush packets, which may lie past the bytes
            // received so far.
            frameStart_ = scan + 9 * kPacket;
            ++shown;
        }
        cv_.notify_all();
    }
    // The provider shows each I-frame once it is pushed out.
    for (int i = 0; i < shown; ++i) PlaybackThread_notifyFrameDisplayed();
    return take;
}

// The budget counts from the first byte ever taken, not from this call. Refusals restart at 0, so
// a wait for one concerns the new budget.
void CaptureSink::setBudget(long long bytes) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        budget_ = bytes;
        refusals_ = 0;
    }
    stb::sim::dvb::decoderSpaceAvailable();
}

// The condition runs with the mutex held, so it has to use its arguments: calling bytes() or
// frames() from it would lock the mutex twice. False means 60 s passed without it.
bool CaptureSink::waitUntil(const std::function<bool(const std::string&, int)>& cond) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return cond(bytes_, refusals_); });
}

std::string CaptureSink::bytes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return bytes_;
}

std::vector<std::string> CaptureSink::frames() const {
    std::lock_guard<std::mutex> g(mutex_);
    return frames_;
}

std::string CaptureSink::sinceLastFrame() const {
    std::lock_guard<std::mutex> g(mutex_);
    // Limited to the size because substr throws on a start past the end, as when the flush packets
    // are only partly in.
    return bytes_.substr(std::min(frameStart_, bytes_.size()));
}

}  // namespace stb::icetest
