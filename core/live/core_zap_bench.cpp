// The core on its real parts, measured (a benchmark, never part of the test run):
//
// Zap time: from ShowChannel posted to the first decoded picture of the new service on
// layer 2, in box time, for zaps between every television service of the generated air.
// Each is set against the stream's own bound: the tune (posted until the frontend locks,
// the simulated settle included) plus the time the air needs after the lock to bring the
// next PAT, the service's PMT and the whole of its next I-frame, and for its clock to reach
// that picture's PTS. What is left is what the software path adds (aim: at most 30 ms).
//
// Memory: the core's resident set with the full generated guide in the databases while a
// service plays.
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "core_live_fixture.h"
#include "dvb/air_file.h"
#include "dvb/sim_dvb.h"

namespace {

using namespace stb::corelive;
namespace dvb = stb::sim::dvb;
using std::chrono::duration;
using std::chrono::duration_cast;

double ms(stb::clock::Duration d) { return duration<double, std::milli>(d).count(); }

// Nanoseconds into a pass by which a freshly started player has sent the next PAT, the
// service's PMT and the whole of the first I-frame of its video, and the stream's clock
// (its PCR) has reached that picture's PTS, when a decoder following the stream's own
// timing shows it (whichever comes last); -1 when the file lacks one of them.
std::int64_t streamBound(const std::string& file, const air::AirService& s) {
    dvb::AirFile air;
    std::string error;
    if (!air.open(file, 0, &error)) return -1;
    const int videoPid = s.streams[0].pid;
    const bool h264 = s.streams[0].codec == "h264";
    std::int64_t pat = -1, pmt = -1, iframe = -1, shown = -1;
    std::int64_t pcr = -1, pcrAt = 0;  // the last PCR (90 kHz) and its packet's time
    std::int64_t pesPts = -1, pesAt = 0;  // the PTS of the video PES being read, its start
    bool inIFrame = false;
    for (std::size_t i = 0; i < air.packets() && (pat < 0 || pmt < 0 || iframe < 0); ++i) {
        const std::uint8_t* p = nullptr;
        if (air.read(i, 1, &p) != 1) return -1;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        if (pid == s.pcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            pcr = std::int64_t(p[6]) << 25 | std::int64_t(p[7]) << 17 | std::int64_t(p[8]) << 9 |
                  std::int64_t(p[9]) << 1 | p[10] >> 7;
            pcrAt = air.timeOf(i);
        }
        if (pid == 0 && start && pat < 0) pat = air.timeOf(i + 1);
        if (pid == s.pmtPid && start && pat >= 0 && pmt < 0) pmt = air.timeOf(i + 1);
        if (pid != videoPid) continue;
        int offset = 4;
        if (p[3] & 0x20) offset += 1 + p[4];
        if (!(p[3] & 0x10) || offset >= 188) continue;
        if (start && inIFrame) {  // the next picture begins: the I-frame is complete
            iframe = air.timeOf(i);
            continue;
        }
        if (start && offset + 14 <= 188 && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1 &&
            (p[offset + 7] & 0x80)) {
            const std::uint8_t* t = p + offset + 9;
            pesPts = std::int64_t(t[0] >> 1 & 7) << 30 | std::int64_t(t[1]) << 22 | std::int64_t(t[2] >> 1) << 15 |
                     std::int64_t(t[3]) << 7 | t[4] >> 1;
            pesAt = air.timeOf(i);
        }
        // A picture start in this packet: MPEG-2 picture header with coding type 1, or an
        // H.264 IDR slice.
        for (int k = offset; k + 5 < 188 && !inIFrame; ++k) {
            if (p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1) continue;
            if (!h264 && p[k + 3] == 0x00) inIFrame = ((p[k + 5] >> 3) & 7) == 1;
            if (h264 && (p[k + 3] & 0x1F) == 5) inIFrame = true;
            if (inIFrame && pesPts >= 0 && pcr >= 0) {
                const std::int64_t stc = pcr + (pesAt - pcrAt) * 9 / 100000;  // the clock at the PES start
                shown = pesAt + (pesPts - stc) * 100000 / 9;
            }
        }
    }
    if (pat < 0 || pmt < 0 || iframe < 0) return -1;
    return std::max({pat, pmt, iframe, shown});
}

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class CoreBench : public CoreLive {};

TEST_F(CoreBench, ZapTime) {
    struct Target {
        const air::AirMux* mux;
        const air::AirService* service;
        std::int64_t boundNs;
    };
    std::vector<Target> targets;
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services) {
            if (s.width == 0 || s.scrambled) continue;
            const std::int64_t bound = streamBound(vt::airFile(rootDir(), m.frequencyHz), s);
            ASSERT_GE(bound, 0) << s.name;
            targets.push_back({&m, &s, bound});
        }
    ASSERT_GE(targets.size(), 2u);
    const stb::clock::Clock& clk = stb::clock::boxClock();
    std::printf("%-14s %10s %10s %10s %10s %10s\n", "zap to", "total ms", "tune ms", "stream ms", "bound ms",
                "added ms");
    double worstAdded = -1e9, sumAdded = 0;
    int zaps = 0;
    // Every service twice, from the one before it (another multiplex or the same).
    for (int round = 0; round < 2; ++round)
        for (const Target& t : targets) {
            const int videoPid = t.service->streams[0].pid;
            COrmelStbShowChannelData record;
            record.setChannel(channel(*t.mux, *t.service));
            record.setTuner(0);
            record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
            const bool sameMultiplex = dvb::frontend(0).frequency == t.mux->frequencyHz;
            const auto posted = clk.monotonic();
            const int32_t id = harness_->post(Cmd::ShowChannel, &record);
            // Sampled as fast as the host lets: the lock, the new decoder PID and the
            // first picture after it.
            stb::clock::Duration locked{-1}, shown{-1};
            std::int64_t ptsAtStart = -1;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(stb::coretest::kHangMs);
            while (shown.count() < 0 && std::chrono::steady_clock::now() < giveUp) {
                const auto now = clk.monotonic();
                const dvb::FrontendState fe = dvb::frontend(0);
                if (locked.count() < 0 && fe.frequency == t.mux->frequencyHz && (fe.status & FE_HAS_LOCK))
                    locked = now;
                if (ptsAtStart < 0 && ICE_VideoPid(&stb::ice::videoState()) == videoPid) ptsAtStart = shownPts();
                if (ptsAtStart >= 0 && shownPts() != ptsAtStart && shownPts() != 0) shown = now;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const auto answer = harness_->awaitReply(id);
            ASSERT_EQ(answer.errorCode, 0) << t.service->name;
            ASSERT_GE(shown.count(), 0) << t.service->name << ": no picture";
            const double total = ms(shown - posted);
            // Staying on the multiplex keeps the lock and the player: where the air is
            // then does not tell the stream's bound, so only the total is given.
            if (sameMultiplex || locked.count() < 0 || locked > shown) {
                std::printf("%-14s %10.1f %10s %10s %10s %10s (same multiplex)\n", t.service->name.c_str(), total, "-",
                            "-", "-", "-");
                continue;
            }
            const double tune = ms(locked - posted), stream = double(t.boundNs) / 1e6;
            const double added = total - tune - stream;
            std::printf("%-14s %10.1f %10.1f %10.1f %10.1f %10.1f\n", t.service->name.c_str(), total, tune, stream,
                        tune + stream, added);
            worstAdded = std::max(worstAdded, added);
            sumAdded += added;
            ++zaps;
        }
    if (zaps > 0)
        std::printf("software path adds: mean %.1f ms, worst %.1f ms over %d zaps between multiplexes (aim <= 30 ms)\n",
                    sumAdded / zaps, worstAdded, zaps);
}

TEST_F(CoreBench, MemoryWhilePlayingWithTheFullGuide) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService& s = m.services.front();
    const long before = rssKb();
    ASSERT_EQ(show(channel(m, s), s).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    // A few seconds of box time playing, so that buffers and caches have filled.
    const auto from = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(stb::coretest::waitUntil(
        [&] { return stb::clock::boxClock().monotonic() - from > std::chrono::seconds(5); }));
    const long playing = rssKb();
    const long guideKb = long(readBoxFile("/tmp/dvb_info_epg.db").size() / 1024);
    std::printf("RSS of the core playing %s: %ld kB (%ld kB after start, before playing; guide database %ld kB)\n",
                s.name.c_str(), playing, before, guideKb);
}

}  // namespace
