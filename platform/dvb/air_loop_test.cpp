// A looped air file as an endless broadcast: what the DVR tap of a tuned adapter gets
// over three passes, against the file itself, an independent walker, and FFmpeg reading
// it. A generated multiplex and a real capture go on across each wrap (clocks, time
// stamps, continuity counters, time tables); a capture without PCR marks each wrap with
// the discontinuity indicator. Nothing else of the file changes.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "air/generator.h"
#include "air/network_truth.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "dvb/ts_walker.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "ts/crc32.h"
#include "ts/dvb_time.h"
#include "ts/ts_packet.h"

namespace dvb = stb::sim::dvb;
namespace port = stb::devport;
namespace ts = stb::ts;
using namespace std::chrono_literals;

namespace {

constexpr int kPasses = 3;
constexpr std::uint32_t kHz = 474000000;

const std::uint8_t* packetAt(const std::string& s, std::size_t i) {
    return reinterpret_cast<const std::uint8_t*>(s.data() + i * ts::kPacketSize);
}

// A packet with what moves from pass to pass blanked: the continuity counter, PCR and
// OPCR, PTS and DTS, and on the time PID the payload (the TDT and TOT, checked apart).
std::string steadyPart(const std::uint8_t* p) {
    std::string s(reinterpret_cast<const char*>(p), ts::kPacketSize);
    s[3] = char(s[3] & 0xF0);
    if (ts::hasAdaptation(p) && p[4] > 0) {
        std::size_t at = 6;
        for (int flag : {0x10, 0x08})
            if ((p[5] & flag) && at + 6 <= 5u + p[4]) {
                s.replace(at, 6, 6, '\0');
                at += 6;
            }
    }
    const std::size_t off = ts::payloadOffset(p);
    if (ts::pid(p) == 0x14) s.resize(off);
    if (ts::payloadStart(p) && off + 19 <= ts::kPacketSize && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 &&
        p[off + 3] >= 0xBD && (p[off + 6] & 0xC0) == 0x80) {
        const int stamps = (p[off + 7] >> 6) == 3 ? 2 : (p[off + 7] >> 6) == 2 ? 1 : 0;
        s.replace(off + 9, std::size_t(5 * stamps), std::size_t(5 * stamps), '\0');
    }
    return s;
}

// Continuity breaks per PID in a stream: a packet with payload whose counter is neither
// the last one plus one nor a repeat, without the discontinuity indicator.
std::map<int, int> continuityBreaks(const std::string& stream) {
    std::map<int, int> last, breaks;
    for (std::size_t i = 0; i < stream.size() / ts::kPacketSize; ++i) {
        const std::uint8_t* p = packetAt(stream, i);
        const int pid = ts::pid(p);
        if (pid == ts::kNullPid || !ts::hasPayload(p) || ts::transportError(p)) {
            if (ts::discontinuity(p)) last.erase(pid);
            else if (last.count(pid) && !ts::transportError(p)) last[pid] = ts::continuity(p);
            continue;
        }
        const int cc = ts::continuity(p);
        auto it = last.find(pid);
        if (it != last.end() && !ts::discontinuity(p) && cc != it->second && cc != ((it->second + 1) & 0x0F))
            ++breaks[pid];
        last[pid] = cc;
    }
    return breaks;
}

// Lines of FFmpeg's own reading of a stream that say its continuity broke.
int ffmpegContinuityFailures(const std::string& file) {
    const auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "debug", "-i", file, "-map", "0", "-c", "copy",
                                          "-f", "null", "-"});
    int n = 0;
    for (std::size_t at = 0; (at = r.err.find("Continuity check failed", at)) != std::string::npos; ++at) ++n;
    return n;
}

class AirLoopTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        dvb::setSpeed(0);  // full speed: the tap's reader holds the player up, nothing is lost
        dvb::setLooping(true);
    }
    void TearDown() override {
        for (int fd : fds_) port::close(fd);
        dvb::setSpeed(1);
        BoxRootTest::TearDown();
    }
    int open(const char* node, int flags) {
        const int fd = port::open((std::string("/dev/dvb/adapter0/") + node).c_str(), flags);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    // The whole stream of adapter 0 tuned to hz from the lock on, until `packets` came.
    std::string tap(std::uint32_t hz, std::size_t packets) {
        const int dvr = open("dvr0", O_RDONLY | O_NONBLOCK);
        EXPECT_GE(dvr, 0);
        EXPECT_EQ(0, port::ioctl(dvr, DMX_SET_BUFFER_SIZE, 4ul << 20));
        const int dmx = open("demux0", O_RDWR);
        dmx_pes_filter_params f{};
        f.pid = ts::kAllPids;
        f.input = DMX_IN_FRONTEND;
        f.output = DMX_OUT_TS_TAP;
        f.pes_type = DMX_PES_OTHER;
        f.flags = DMX_IMMEDIATE_START;
        EXPECT_EQ(0, port::ioctl(dmx, DMX_SET_PES_FILTER, &f));
        const int fe = open("frontend0", O_RDWR | O_NONBLOCK);
        dvb_frontend_parameters p{};
        p.frequency = hz;
        p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
        EXPECT_EQ(0, port::ioctl(fe, FE_SET_FRONTEND, &p));
        std::string got;
        std::vector<char> buf(1u << 20);
        const auto giveUp = std::chrono::steady_clock::now() + 120s;  // only a hang
        while (got.size() < packets * ts::kPacketSize && std::chrono::steady_clock::now() < giveUp) {
            pollfd pf{dvr, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0) continue;
            const ssize_t n = port::read(dvr, buf.data(), buf.size());
            if (n > 0) got.append(buf.data(), std::size_t(n));
        }
        port::close(dmx);
        fds_.erase(std::find(fds_.begin(), fds_.end(), dmx));
        got.resize(std::min(got.size(), packets * ts::kPacketSize));
        return got;
    }
    std::string layGenerated() {
        stb::air::GenerateOptions o;
        o.root = rootDir();
        o.now = kAirTime;
        o.captures = stb::test::testData("ts");
        std::string error;
        EXPECT_FALSE(stb::air::generate(o, &error).empty()) << error;
        return readBoxFile("/sim/air/" + std::to_string(kHz) + ".ts");
    }
    std::string layCapture(const char* name) {
        const std::string file = stb::test::readFile(stb::test::testData(std::string("ts/") + name));
        EXPECT_TRUE(stb::test::writeFile(dvb::airFile(kHz), file));
        return file;
    }
    // Checks that every pass of a continuous stream is the file with only its clocks,
    // time stamps and counters moved on, each pass by the same amount: the file's length
    // in time. That length in 27 MHz units.
    std::int64_t expectPassesMoveOnAsOne(const std::string& file, const std::string& played) {
        const std::size_t n = file.size() / ts::kPacketSize;
        EXPECT_EQ(played.size(), kPasses * file.size());
        EXPECT_TRUE(played.compare(0, file.size(), file) == 0) << "the first pass is the file as it is";
        std::int64_t pcrStep = -1, ptsStep = -1;
        int steady = 0, pcrs = 0, stamps = 0;
        for (int pass = 1; pass < kPasses; ++pass)
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* f = packetAt(file, i);
                const std::uint8_t* p = packetAt(played, pass * n + i);
                steady += steadyPart(f) == steadyPart(p) ? 1 : 0;
                const std::int64_t a = ts::pcr(f), b = ts::pcr(p);
                if (a >= 0) {
                    const std::int64_t step = ((b - a) % ts::kPcrWrap + ts::kPcrWrap) % ts::kPcrWrap / pass;
                    if (pcrStep < 0) pcrStep = step;
                    pcrs += step == pcrStep ? 1 : 0;
                    if (step != pcrStep) ADD_FAILURE() << "packet " << i << " of pass " << pass << ": PCR moved by " << step;
                }
                const std::size_t off = ts::payloadOffset(f);
                if (ts::payloadStart(f) && off + 14 <= ts::kPacketSize && f[off] == 0 && f[off + 1] == 0 &&
                    f[off + 2] == 1 && f[off + 3] >= 0xC0 && (f[off + 7] & 0x80)) {
                    const std::int64_t step =
                        ((ts::timeStamp(p + off + 9) - ts::timeStamp(f + off + 9)) % ts::kPtsWrap + ts::kPtsWrap) %
                        ts::kPtsWrap / pass;
                    if (ptsStep < 0) ptsStep = step;
                    stamps += std::llabs(step - ptsStep) <= 1 ? 1 : 0;
                }
            }
        EXPECT_EQ(steady, int((kPasses - 1) * n)) << "packets changed beyond their clocks, stamps and counters";
        EXPECT_GT(pcrs, 0);
        EXPECT_GT(stamps, 0);
        // PTS and DTS move with the PCR.
        EXPECT_LE(std::llabs(ptsStep - pcrStep / 300), 1) << ptsStep << " against the PCR's " << pcrStep;
        // The file's length in time, as its PCR gives it: from the first to the last PCR of
        // its first PCR PID, at that rate over the whole file.
        int pcrPid = -1;
        std::int64_t first = -1, last = -1;
        std::size_t firstAt = 0, lastAt = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* f = packetAt(file, i);
            if (ts::pcr(f) < 0 || (pcrPid >= 0 && ts::pid(f) != pcrPid)) continue;
            pcrPid = ts::pid(f);
            if (first < 0) first = ts::pcr(f), firstAt = i;
            last = ts::pcr(f), lastAt = i;
        }
        const double length = double(last - first) * double(n) / double(lastAt - firstAt);
        EXPECT_NEAR(double(pcrStep), length, length * 0.005);
        return pcrStep;
    }

    static constexpr std::time_t kAirTime = 1767268800;  // 2026-01-01 12:00 UTC
    std::vector<int> fds_;
};

TEST_F(AirLoopTest, AGeneratedMultiplexGoesOnAcrossItsWrapsAsOneBroadcast) {
    const std::string file = layGenerated();
    ASSERT_FALSE(file.empty());
    const std::size_t n = file.size() / ts::kPacketSize;
    const std::string played = tap(kHz, kPasses * n);
    ASSERT_EQ(played.size(), kPasses * file.size());
    const std::int64_t length = expectPassesMoveOnAsOne(file, played);
    EXPECT_NEAR(double(length) / 27e6, stb::air::kPassSeconds, 0.001) << "the pass is as long as its content";

    // The counters run on: no break in three passes, where the file has none either.
    EXPECT_EQ(continuityBreaks(file), (std::map<int, int>{}));
    EXPECT_EQ(continuityBreaks(played), (std::map<int, int>{}));
    const std::string out = rootDir() + "/played.ts";
    ASSERT_TRUE(stb::test::writeFile(out, played));
    EXPECT_EQ(ffmpegContinuityFailures(out), 0);

    // FFmpeg reads each stream's decoding times on across the wraps, never back.
    const auto probe = stb::test::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts", "-of", "csv=p=0", out});
    ASSERT_EQ(probe.exitStatus, 0) << probe.err;
    std::map<int, long long> lastDts;
    std::map<int, int> back, read;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
        const int stream = std::stoi(line.substr(0, comma));
        const long long dts = std::stoll(line.substr(comma + 1));
        if (lastDts.count(stream) && dts < lastDts[stream]) ++back[stream];
        lastDts[stream] = dts;
        ++read[stream];
    }
    EXPECT_GE(read.size(), 8u);
    EXPECT_EQ(back, (std::map<int, int>{})) << "streams whose time went back";

    // The TDT and TOT: a second apart as the file has them, on across the wraps by the
    // pass's length, the TOT's CRC right.
    const auto walked = stb::test::walkFile(out, {0x14}, {});
    std::vector<std::int64_t> tdt, tot;
    for (const auto& s : walked.sections.at(0x14)) {
        std::int64_t t = 0;
        ASSERT_GE(s.size(), 8u);
        ASSERT_TRUE(ts::utcTime(s.data() + 3, &t));
        if (s[0] == 0x70) tdt.push_back(t);
        if (s[0] == 0x73) {
            tot.push_back(t);
            EXPECT_EQ(ts::crc32Mpeg(s.data(), s.size()), 0u) << "a TOT of time " << t;
        }
    }
    for (const auto* times : {&tdt, &tot}) {
        ASSERT_EQ(times->size(), std::size_t(kPasses * stb::air::kPassSeconds));
        for (std::size_t k = 1; k < times->size(); ++k) EXPECT_EQ((*times)[k], (*times)[k - 1] + 1) << k;
    }
    EXPECT_EQ(tdt.front(), kAirTime);
}

TEST_F(AirLoopTest, ARealCaptureGoesOnAcrossItsWrapsWithItsOwnFaultsOnly) {
    const std::string file = layCapture("it-rai-mux-498mhz.ts");
    const std::size_t n = file.size() / ts::kPacketSize;
    const std::string played = tap(kHz, kPasses * n);
    ASSERT_EQ(played.size(), kPasses * file.size());
    expectPassesMoveOnAsOne(file, played);
    // Breaks the capture has of its own come again in each pass; the wraps add none.
    std::map<int, int> thrice = continuityBreaks(file);
    for (auto& [pid, count] : thrice) count *= kPasses;
    EXPECT_EQ(continuityBreaks(played), thrice);
    const std::string once = rootDir() + "/once.ts", out = rootDir() + "/played.ts";
    ASSERT_TRUE(stb::test::writeFile(once, file));
    ASSERT_TRUE(stb::test::writeFile(out, played));
    EXPECT_EQ(ffmpegContinuityFailures(out), kPasses * ffmpegContinuityFailures(once));
}

// Without PCR there is no length in time to move the stream on by: after each wrap the
// first packet of each PID carries the discontinuity indicator, in a packet of its own
// with only an adaptation field where the first one has none; all else is the file's.
TEST_F(AirLoopTest, ACaptureWithoutPcrMarksEachWrapOnEveryPid) {
    for (const char* name : {"uk-tdt-tot-1.ts", "fr-arte-teletext-p889.ts", "cz-ct-eit.ts"}) {
        SCOPED_TRACE(name);
        const std::string file = layCapture(name);
        const std::size_t n = file.size() / ts::kPacketSize;
        std::map<int, bool> pids;
        for (std::size_t i = 0; i < n; ++i) pids[ts::pid(packetAt(file, i))] = true;
        const std::string played = tap(kHz, kPasses * n + (kPasses - 1) * pids.size());
        ASSERT_TRUE(played.compare(0, file.size(), file) == 0) << "the first pass is the file as it is";
        // Walk the file along the rest: each packet the file's own, but for the marks.
        std::size_t j = n;
        for (int pass = 1; pass < kPasses; ++pass) {
            std::map<int, bool> marked;
            for (std::size_t i = 0; i < n; ++i, ++j) {
                ASSERT_LT(j, played.size() / ts::kPacketSize) << "pass " << pass << " ends early";
                const std::uint8_t* f = packetAt(file, i);
                const std::uint8_t* p = packetAt(played, j);
                const int pid = ts::pid(f);
                if (!marked[pid]) {
                    marked[pid] = true;
                    ASSERT_EQ(ts::pid(p), pid);
                    ASSERT_TRUE(ts::discontinuity(p)) << "pid " << pid << " in pass " << pass;
                    if (!ts::hasPayload(p) && ts::hasPayload(f)) {
                        // The mark of its own goes just before the packet, whose counter follows it.
                        EXPECT_EQ(p[4], 183);
                        EXPECT_EQ((ts::continuity(p) + 1) & 0x0F, ts::continuity(f));
                        p = packetAt(played, ++j);
                        ASSERT_LT(j, played.size() / ts::kPacketSize);
                        EXPECT_TRUE(std::equal(f, f + ts::kPacketSize, p)) << "pid " << pid;
                    } else {
                        std::string withMark(reinterpret_cast<const char*>(f), ts::kPacketSize);
                        withMark[5] = char(withMark[5] | 0x80);
                        EXPECT_TRUE(withMark == std::string(reinterpret_cast<const char*>(p), ts::kPacketSize));
                    }
                    continue;
                }
                EXPECT_TRUE(std::equal(f, f + ts::kPacketSize, p)) << "packet " << i << " of pass " << pass;
            }
            EXPECT_EQ(marked.size(), pids.size());
        }
        // FFmpeg reads no continuity break at the wraps: only the file's own, once a pass.
        const std::string once = rootDir() + "/once.ts", out = rootDir() + "/played.ts";
        ASSERT_TRUE(stb::test::writeFile(once, file));
        ASSERT_TRUE(stb::test::writeFile(out, played.substr(0, j * ts::kPacketSize)));
        EXPECT_EQ(ffmpegContinuityFailures(out), kPasses * ffmpegContinuityFailures(once));
        for (int fd : fds_) port::close(fd);
        fds_.clear();
    }
}

}  // namespace
