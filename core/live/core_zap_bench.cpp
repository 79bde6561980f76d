// The core on its real parts, measured (a benchmark, never part of the test run):
//
// Zap time: from ShowChannel posted to the first decoded picture of the new service on
// layer 2, in box time, for zaps between every television service of the generated air,
// to another multiplex and within one. Each is set against the stream's own bound: for a
// zap to another multiplex the frontend's own settle (FE_SET_FRONTEND until the lock, as
// the simulated frontend records them), then the time the air needs after the lock to
// bring the next PAT, the service's PMT and the whole of its next I-frame, and for its
// clock to reach that picture's PTS; within a multiplex (no retune) the same from where
// the air is when ShowChannel is posted. What is left is what the software path adds
// (aim: at most 30 ms), of which ShowChannel to FE_SET_FRONTEND is printed apart (aim:
// at most 5 ms).
//
// Memory: the core's resident set with the full generated guide in the databases while a
// service plays.
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "core_live_fixture.h"
#include "dvb/sim_dvb.h"
#include "ice/pid_filter.h"
#include "zap_bound.h"

namespace {

using namespace stb::corelive;
namespace dvb = stb::sim::dvb;

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The peak resident set (VmHWM), in kB.
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The resident set by mapping, from /proc/self/smaps: anonymous and file-backed totals, and
// the largest mappings (named by file, or as the kernel names them; anonymous mappings of
// the same size are summed, as thread stacks and allocator arenas are).
void printRssBreakdown() {
    std::ifstream smaps("/proc/self/smaps");
    struct Mapping {
        std::string name;
        long sizeKb = 0, rssKb = 0, anonKb = 0;
        int count = 0;
    };
    std::vector<Mapping> maps;
    std::string line;
    while (std::getline(smaps, line)) {
        const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                            line.find('-') != std::string::npos && line.find(':') > line.find(' ');
        if (header) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            Mapping m;
            m.name = path.empty() ? "[anonymous " + perms + "]" : path;
            maps.push_back(m);
            continue;
        }
        if (maps.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const long kb = std::atol(line.c_str() + colon + 1);
        if (key == "Size") maps.back().sizeKb = kb;
        else if (key == "Rss") maps.back().rssKb = kb;
        else if (key == "Anonymous") maps.back().anonKb = kb;
    }
    long anon = 0, file = 0;
    std::map<std::string, Mapping> byName;
    for (const Mapping& m : maps) {
        anon += m.anonKb;
        file += m.rssKb - m.anonKb;
        std::string key = m.name;
        if (key.rfind("[anonymous", 0) == 0) key += " of " + std::to_string(m.sizeKb) + " kB";
        Mapping& t = byName[key];
        t.name = key;
        t.sizeKb += m.sizeKb;
        t.rssKb += m.rssKb;
        t.anonKb += m.anonKb;
        ++t.count;
    }
    std::vector<Mapping> sorted;
    for (auto& e : byName) sorted.push_back(e.second);
    std::sort(sorted.begin(), sorted.end(), [](const Mapping& a, const Mapping& b) { return a.rssKb > b.rssKb; });
    std::printf("resident: %ld kB anonymous, %ld kB file-backed; the largest:\n", anon, file);
    for (std::size_t i = 0; i < sorted.size() && i < 25; ++i)
        std::printf("  %8ld kB resident (%ld kB anonymous) in %d mapping(s): %s\n", sorted[i].rssKb, sorted[i].anonKb,
                    sorted[i].count, sorted[i].name.c_str());
}

class CoreBench : public CoreLive {};

TEST_F(CoreBench, ZapTime) {
    struct Target {
        const air::AirMux* mux;
        const air::AirService* service;
    };
    std::vector<Target> targets;
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services) {
            if (s.width == 0 || s.scrambled) continue;
            ASSERT_GE(streamBound(vt::airFile(rootDir(), m.frequencyHz), s), 0) << s.name;
            targets.push_back({&m, &s});
        }
    ASSERT_GE(targets.size(), 2u);
    const stb::clock::Clock& clk = stb::clock::boxClock();
    std::printf("%-14s %-6s %9s %9s %9s %9s %9s %9s\n", "zap to", "", "total ms", "to tune", "settle", "stream",
                "bound", "added");
    Figures toTune, addedOther, addedSame;
    // Every service twice, from the one before it (another multiplex or the same).
    for (int round = 0; round < 2; ++round)
        for (const Target& t : targets) {
            const int videoPid = t.service->streams[0].pid;
            const std::string file = vt::airFile(rootDir(), t.mux->frequencyHz);
            COrmelStbShowChannelData record;
            record.setChannel(channel(*t.mux, *t.service));
            record.setTuner(0);
            record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
            const dvb::FrontendState before = dvb::frontend(0);
            const auto posted = clk.monotonic();
            const int32_t id = harness_->post(Cmd::ShowChannel, &record);
            // Sampled as fast as the host lets: the new decoder PID and the first picture
            // after it.
            stb::clock::Duration shown{-1}, pidAt{-1}, filteredAt{-1};
            std::int64_t ptsAtStart = -1;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(stb::coretest::kHangMs);
            while (shown.count() < 0 && std::chrono::steady_clock::now() < giveUp) {
                const auto now = clk.monotonic();
                if (filteredAt.count() < 0 && DeDupedDvbPidFilter_users(0, videoPid) != 0) filteredAt = now;
                if (ptsAtStart < 0 && ICE_VideoPid(&stb::ice::videoState()) == videoPid) {
                    ptsAtStart = shownPts();
                    pidAt = now;
                }
                if (ptsAtStart >= 0 && shownPts() != ptsAtStart && shownPts() != 0) shown = now;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const auto answer = harness_->awaitReply(id);
            ASSERT_EQ(answer.errorCode, 0) << t.service->name;
            ASSERT_GE(shown.count(), 0) << t.service->name << ": no picture";
            const dvb::FrontendState after = dvb::frontend(0);
            ASSERT_GE(after.lockedAt.count(), 0) << t.service->name << ": no lock";
            const double total = ms(shown - posted);
            const ZapBound bound = zapBound(file, *t.service, posted, before, after);
            ASSERT_TRUE(bound.valid) << t.service->name;
            const double added = total - bound.boundMs;
            if (!bound.retuned) {
                std::printf("%-14s %-6s %9.1f %9s %9s %9.1f %9.1f %9.1f  (video PID filtered at %.1f ms, at the decoder %.1f ms, I-frame from %.1f ms)\n",
                            t.service->name.c_str(), "same", total, "-", "-", bound.streamMs, bound.boundMs, added,
                            ms(filteredAt - posted), ms(pidAt - posted), bound.iframeFromMs);
                std::fflush(stdout);
                addedSame.add(added);
                continue;
            }
            std::printf("%-14s %-6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f  (video PID filtered %.1f ms after the lock, at "
                        "the decoder %.1f ms after it)\n",
                        t.service->name.c_str(), "other", total, bound.tuneMs, bound.settleMs, bound.streamMs,
                        bound.boundMs, added, ms(filteredAt - after.lockedAt), ms(pidAt - after.lockedAt));
            toTune.add(bound.tuneMs);
            addedOther.add(added);
        }
    std::printf("ShowChannel to FE_SET_FRONTEND: %s (aim <= 5 ms)\n", toTune.text("ms").c_str());
    std::printf("software path adds, zaps to another multiplex: %s (aim <= 30 ms)\n", addedOther.text("ms").c_str());
    std::printf("software path adds, zaps within a multiplex: %s (aim <= 30 ms)\n", addedSame.text("ms").c_str());
    std::size_t early = 0;
    for (double added : addedSame.values) early += added < 0 ? 1 : 0;
    std::printf("zaps within a multiplex: %zu of %zu first pictures shown before the stream's clock reached them "
                "(aim 0)\n",
                early, addedSame.values.size());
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
    std::printf("RSS of the core playing %s: %ld kB, peak %ld kB (%ld kB after start, before playing; guide database "
                "%ld kB)\n",
                s.name.c_str(), playing, peakRssKb(), before, guideKb);
    printRssBreakdown();
}

}  // namespace
