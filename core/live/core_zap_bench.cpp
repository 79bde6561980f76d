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
#include "dvb/air_file.h"
#include "dvb/sim_dvb.h"
#include "ice/pid_filter.h"

namespace {

using namespace stb::corelive;
namespace dvb = stb::sim::dvb;
using std::chrono::duration;
using std::chrono::duration_cast;

double ms(stb::clock::Duration d) { return duration<double, std::milli>(d).count(); }

// Nanoseconds after stream position `fromNs` (into a pass; the air loops) by which a
// player has sent the next PAT, the service's PMT after it and the whole of the next
// I-frame of its video, and the stream's clock (its PCR) has reached that picture's PTS,
// when a decoder following the stream's own timing shows it (whichever comes last); -1
// when the file lacks one of them.
struct StreamMarks {
    std::int64_t iframeStart = -1;  // ns after `fromNs` of the first packet of the I-frame counted
};

std::int64_t streamBound(const std::string& file, const air::AirService& s, std::int64_t fromNs = 0,
                         StreamMarks* marks = nullptr) {
    dvb::AirFile air;
    std::string error;
    if (!air.open(file, 0, &error) || air.packets() == 0) return -1;
    const std::int64_t passNs = air.passDuration();
    const int videoPid = s.streams[0].pid;
    const bool h264 = s.streams[0].codec == "h264";
    std::size_t first = 0;
    while (first < air.packets() && air.timeOf(first) < fromNs) ++first;
    std::int64_t pat = -1, pmt = -1, iframe = -1, shown = -1;
    std::int64_t pcr = -1, pcrAt = 0;  // the last PCR (90 kHz) and its packet's time
    std::int64_t pesPts = -1, pesAt = 0;  // the PTS of the video PES being read, its start
    bool inIFrame = false;
    // Two passes at most, from `first` on; times count on from the start of the pass
    // `fromNs` lies in.
    for (std::size_t k = 0; k < 2 * air.packets() && (pat < 0 || pmt < 0 || iframe < 0); ++k) {
        const std::size_t i = (first + k) % air.packets();
        const std::int64_t wrap = first + k >= air.packets() ? passNs : 0;
        if (i == 0 && k > 0) pcr = pesPts = -1;  // the stream's clock starts again
        const auto timeOf = [&](std::size_t j) { return air.timeOf(j) + wrap; };
        const std::uint8_t* p = nullptr;
        if (air.read(i, 1, &p) != 1) return -1;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        if (pid == s.pcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            pcr = std::int64_t(p[6]) << 25 | std::int64_t(p[7]) << 17 | std::int64_t(p[8]) << 9 |
                  std::int64_t(p[9]) << 1 | p[10] >> 7;
            pcrAt = timeOf(i);
        }
        if (pid == 0 && start && pat < 0) pat = timeOf(i + 1);
        if (pid == s.pmtPid && start && pat >= 0 && pmt < 0) pmt = timeOf(i + 1);
        if (pid != videoPid) continue;
        int offset = 4;
        if (p[3] & 0x20) offset += 1 + p[4];
        if (!(p[3] & 0x10) || offset >= 188) continue;
        if (start && inIFrame) {  // the next picture begins: the I-frame is complete
            iframe = timeOf(i);
            continue;
        }
        if (start && offset + 14 <= 188 && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1 &&
            (p[offset + 7] & 0x80)) {
            const std::uint8_t* t = p + offset + 9;
            pesPts = std::int64_t(t[0] >> 1 & 7) << 30 | std::int64_t(t[1]) << 22 | std::int64_t(t[2] >> 1) << 15 |
                     std::int64_t(t[3]) << 7 | t[4] >> 1;
            pesAt = timeOf(i);
        } else if (start) {
            pesPts = -1;
        }
        // A picture start in this packet: MPEG-2 picture header with coding type 1, or an
        // H.264 IDR slice; only one whose PES began after `fromNs` counts.
        for (int b = offset; b + 5 < 188 && !inIFrame && pesPts >= 0; ++b) {
            if (p[b] != 0 || p[b + 1] != 0 || p[b + 2] != 1) continue;
            if (!h264 && p[b + 3] == 0x00) inIFrame = ((p[b + 5] >> 3) & 7) == 1;
            if (h264 && (p[b + 3] & 0x1F) == 5) inIFrame = true;
            if (inIFrame && marks) marks->iframeStart = pesAt - fromNs;
            if (inIFrame && pcr >= 0) {
                const std::int64_t stc = pcr + (pesAt - pcrAt) * 9 / 100000;  // the clock at the PES start
                shown = pesAt + (pesPts - stc) * 100000 / 9;
            }
        }
    }
    if (pat < 0 || pmt < 0 || iframe < 0) return -1;
    return std::max({pat, pmt, iframe, shown}) - fromNs;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string text(const char* unit) const {
        if (values.empty()) return "none";
        double sum = 0, worst = values.front(), best = values.front();
        for (double v : values) {
            sum += v;
            worst = std::max(worst, v);
            best = std::min(best, v);
        }
        char line[128];
        std::snprintf(line, sizeof line, "mean %.1f %s, %.1f to %.1f %s over %zu zaps", sum / double(values.size()),
                      unit, best, worst, unit, values.size());
        return line;
    }
};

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
            if (after.tunedAt == before.tunedAt) {
                // No retune: the air runs on, and the bound starts where it is when
                // ShowChannel is posted (or at the lock, when that came later).
                const double sp = dvb::speed() > 0 ? dvb::speed() : 1.0;
                dvb::AirFile air;
                std::string error;
                ASSERT_TRUE(air.open(file, 0, &error)) << error;
                const stb::clock::Duration from = std::max(posted, after.lockedAt);
                const std::int64_t intoPass = std::int64_t(double((from - after.lockedAt).count()) * sp) %
                                              std::max<std::int64_t>(air.passDuration(), 1);
                StreamMarks marks;
                const double stream =
                    ms(from - posted) + double(streamBound(file, *t.service, intoPass, &marks)) / sp / 1e6;
                const double added = total - stream;
                std::printf("%-14s %-6s %9.1f %9s %9s %9.1f %9.1f %9.1f  (video PID filtered at %.1f ms, at the decoder %.1f ms, I-frame from %.1f ms)\n",
                            t.service->name.c_str(), "same", total, "-", "-", stream, stream, added, ms(filteredAt - posted), ms(pidAt - posted),
                            ms(from - posted) + double(marks.iframeStart) / sp / 1e6);
                std::fflush(stdout);
                addedSame.add(added);
                continue;
            }
            const double tune = ms(after.tunedAt - posted), settle = ms(after.lockedAt - after.tunedAt);
            const double stream = double(streamBound(file, *t.service)) / 1e6;
            const double added = total - settle - stream;
            std::printf("%-14s %-6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f  (video PID filtered %.1f ms after the lock, at "
                        "the decoder %.1f ms after it)\n",
                        t.service->name.c_str(), "other", total, tune, settle, stream, settle + stream, added,
                        ms(filteredAt - after.lockedAt), ms(pidAt - after.lockedAt));
            toTune.add(tune);
            addedOther.add(added);
        }
    std::printf("ShowChannel to FE_SET_FRONTEND: %s (aim <= 5 ms)\n", toTune.text("ms").c_str());
    std::printf("software path adds, zaps to another multiplex: %s (aim <= 30 ms)\n", addedOther.text("ms").c_str());
    std::printf("software path adds, zaps within a multiplex: %s (aim <= 30 ms)\n", addedSame.text("ms").c_str());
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
