#include "zap_bound.h"

#include <algorithm>
#include <cstdio>

#include "dvb/air_file.h"
#include "dvb/air_loop.h"

namespace stb::corelive {

namespace dvb = stb::sim::dvb;

std::int64_t streamBound(const std::string& file, const stb::air::AirService& s, std::int64_t fromNs,
                         StreamMarks* marks) {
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
    // `fromNs` lies in. The next pass goes on from this one, its PCR and PTS moved on by
    // the pass's length (dvb/air_loop.h).
    const std::int64_t nextPass90k = dvb::AirLoop::ptsShift(1, passNs);
    for (std::size_t k = 0; k < 2 * air.packets() && (pat < 0 || pmt < 0 || iframe < 0); ++k) {
        const std::size_t i = (first + k) % air.packets();
        const bool wrapped = first + k >= air.packets();
        const std::int64_t wrap = wrapped ? passNs : 0, stamps = wrapped ? nextPass90k : 0;
        const auto timeOf = [&](std::size_t j) { return air.timeOf(j) + wrap; };
        const std::uint8_t* p = nullptr;
        if (air.read(i, 1, &p) != 1) return -1;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        if (pid == s.pcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            pcr = (std::int64_t(p[6]) << 25 | std::int64_t(p[7]) << 17 | std::int64_t(p[8]) << 9 |
                   std::int64_t(p[9]) << 1 | p[10] >> 7) + stamps;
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
            pesPts = (std::int64_t(t[0] >> 1 & 7) << 30 | std::int64_t(t[1]) << 22 | std::int64_t(t[2] >> 1) << 15 |
                      std::int64_t(t[3]) << 7 | t[4] >> 1) + stamps;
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

ZapBound zapBound(const std::string& file, const stb::air::AirService& s, std::chrono::nanoseconds begun,
                  const dvb::FrontendState& before, const dvb::FrontendState& after) {
    ZapBound b;
    if (after.lockedAt.count() < 0) return b;
    const double sp = dvb::speed() > 0 ? dvb::speed() : 1.0;
    if (after.tunedAt == before.tunedAt) {
        // No retune: the air runs on from the lock, and the bound starts where it is when
        // the zap begins (or at the lock, when that came later).
        dvb::AirFile air;
        std::string error;
        if (!air.open(file, 0, &error)) return b;
        const std::chrono::nanoseconds from = std::max(begun, after.lockedAt);
        const std::int64_t intoPass = std::int64_t(double((from - after.lockedAt).count()) * sp) %
                                      std::max<std::int64_t>(air.passDuration(), 1);
        StreamMarks marks;
        const std::int64_t stream = streamBound(file, s, intoPass, &marks);
        if (stream < 0) return b;
        b.streamMs = ms(from - begun) + double(stream) / sp / 1e6;
        b.boundMs = b.streamMs;
        b.iframeFromMs = ms(from - begun) + double(marks.iframeStart) / sp / 1e6;
        b.valid = true;
        return b;
    }
    // A retune: the air file's position 0 went out at the lock.
    const std::int64_t stream = streamBound(file, s);
    if (stream < 0) return b;
    b.retuned = true;
    b.tuneMs = ms(after.tunedAt - begun);
    b.settleMs = ms(after.lockedAt - after.tunedAt);
    b.streamMs = double(stream) / sp / 1e6;
    b.boundMs = b.settleMs + b.streamMs;  // the way to FE_SET_FRONTEND is the software's
    b.valid = true;
    return b;
}

std::string Figures::text(const char* unit) const {
    if (values.empty()) return "none";
    double sum = 0, worst = values.front(), best = values.front();
    for (double v : values) {
        sum += v;
        worst = std::max(worst, v);
        best = std::min(best, v);
    }
    char line[128];
    std::snprintf(line, sizeof line, "mean %.1f %s, %.1f to %.1f %s over %zu zaps", sum / double(values.size()), unit,
                  best, worst, unit, values.size());
    return line;
}

}  // namespace stb::corelive
