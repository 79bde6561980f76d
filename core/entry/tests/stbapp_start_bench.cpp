// Start to first live picture: from the exec of stbapp on an installed root to the first
// composed picture that shows the stored channel. The benchmark asks the box's compositor
// for a new picture as soon as it answered the last (the picture file's request counter,
// screen/picture_file.h) and recognises the service in it here, so the figure is good to
// one answer, whose time it prints. Beside it the stream's own bound after the tune (the
// simulated frontend's settle, then the next PAT, PMT and whole I-frame and the stream
// clock reaching its PTS, core/live/zap_bound.h): what lies over it is the box's start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "air/network_truth.h"
#include "dvb/sim_dvb.h"
#include "screen/picture_file.h"
#include "stbapp_box.h"
#include "zap_bound.h"

namespace {

using namespace stb::test::box;
using stb::screen::Picture;

// The centre of the picture above the information bar (the cut of kCut) as 32x12 RGB
// bytes, each the mean of its part of the picture.
std::string centreOf(const Picture& p) {
    constexpr int kW = 32, kH = 12;
    const int x0 = p.width / 4, w = p.width / 2, h = p.height * 6 / 10;
    std::string out(std::size_t(kW) * kH * 3, '\0');
    for (int cy = 0; cy < kH; ++cy)
        for (int cx = 0; cx < kW; ++cx) {
            const int xa = x0 + cx * w / kW, xb = x0 + (cx + 1) * w / kW;
            const int ya = cy * h / kH, yb = (cy + 1) * h / kH;
            std::uint64_t sum[3] = {0, 0, 0};
            for (int y = ya; y < yb; ++y)
                for (int x = xa; x < xb; ++x) {
                    const std::uint32_t px = p.pixels[std::size_t(y) * std::size_t(p.width) + std::size_t(x)];
                    for (int c = 0; c < 3; ++c) sum[c] += (px >> (16 - 8 * c)) & 0xFF;
                }
            const std::uint64_t n = std::uint64_t(std::max(1, (xb - xa) * (yb - ya)));
            for (int c = 0; c < 3; ++c) out[(std::size_t(cy) * kW + std::size_t(cx)) * 3 + std::size_t(c)] = char(sum[c] / n);
        }
    return out;
}

class StartBench : public Stbapp {
protected:
    // Each television service's first picture, as FFmpeg decodes it from the air, stretched
    // over a 1280x720 screen as the box shows it, and its centre.
    void SetUp() override {
        Stbapp::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const auto& [lcn, s] : services()) {
            const auto r = runProcess({"ffmpeg", "-v", "error", "-nostdin", "-i", rootDir() + "/sim/air/" + s.file, "-map",
                                       "0:p:" + std::to_string(s.program) + ":v:0", "-frames:v", "1", "-vf",
                                       "scale=1280:720", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
            ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
            ASSERT_EQ(r.out.size(), std::size_t(1280) * 720 * 3);
            Picture p;
            p.width = 1280;
            p.height = 720;
            p.pixels.resize(std::size_t(1280) * 720);
            for (std::size_t i = 0; i < p.pixels.size(); ++i)
                p.pixels[i] = 0xFF000000u | std::uint32_t(std::uint8_t(r.out[i * 3])) << 16 |
                              std::uint32_t(std::uint8_t(r.out[i * 3 + 1])) << 8 | std::uint8_t(r.out[i * 3 + 2]);
            centres_[lcn] = centreOf(p);
        }
    }
    // The service whose first picture is nearest to this one, 0 when none is near (as
    // serviceOnScreen() judges a shot).
    int serviceIn(const Picture& p) const {
        const std::string seen = centreOf(p);
        int best = 0;
        double bestDistance = 24.0;
        for (const auto& [lcn, centre] : centres_) {
            const double d = distance(seen, centre);
            if (d < bestDistance) {
                bestDistance = d;
                best = lcn;
            }
        }
        return best;
    }
    std::map<int, std::string> centres_;
};

// The stream's own bound of the stored channel from the tune: the settle, then what the
// air must bring from its position 0, which goes out at the lock.
double streamBoundMs(const std::string& airFile, int program) {
    const stb::air::AirService* s = stb::air::findService(std::uint16_t(program));
    if (!s) return -1;
    const std::int64_t stream = stb::corelive::streamBound(airFile, *s);
    if (stream < 0) return -1;
    return stb::corelive::ms(stb::sim::dvb::kSettleTime) + double(stream) / 1e6;
}

TEST_F(StartBench, StartToFirstLivePicture) {
    constexpr int kRuns = 3;
    ASSERT_TRUE(services().count(1));
    const double bound = streamBoundMs(rootDir() + "/sim/air/" + services()[1].file, services()[1].program);
    ASSERT_GT(bound, 0) << "the air of channel 1 lacks a PAT, its PMT or an I-frame";
    double sum = 0, worst = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
        ASSERT_NO_FATAL_FAILURE(start());
        // Asked again as soon as answered: the box composes one picture per request.
        std::unique_ptr<stb::screen::PictureReader> reader;
        Picture p;
        double before = 0, first = -1;
        while (first < 0) {
            ASSERT_LT(since(), double(kHangMs)) << "no picture of channel 1\n" << err();
            ASSERT_EQ(ended(0), -2) << "stbapp ended\n" << err();
            // The previous run's box left its file: a reader maps the one the new box made.
            if (!reader) reader = std::make_unique<stb::screen::PictureReader>(rootDir());
            const stb::screen::ReadResult r = reader->fetch(p, 1000);
            const double at = since();
            if (r == stb::screen::ReadResult::NoBox) {
                reader.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (r != stb::screen::ReadResult::Ok) continue;
            if (serviceIn(p) == 1) {
                first = at;
            } else {
                before = at;
            }
        }
        // The same judged as the suite judges it, from stb-screen's shot.
        ASSERT_TRUE(waitUntil([&] { return serviceOnScreen() == 1; })) << err();
        std::printf("start to first live picture, run %d: %.0f ms (the answer before it came at %.0f ms); over the "
                    "stream's bound %.0f ms\n",
                    i + 1, first, before, first - bound);
        std::fflush(stdout);
        sum += first;
        worst = std::max(worst, first);
        ASSERT_EQ(terminate(), 255) << err();
    }
    std::printf("start to first live picture: mean %.0f ms, worst %.0f ms over %d runs; the stream's own bound after "
                "the tune %.0f ms (settle %.0f ms, then the next PAT, PMT and whole I-frame and its PTS); over it: mean "
                "%.0f ms, worst %.0f ms (aim: 2000 ms over the stream's bound)\n",
                sum / kRuns, worst, kRuns, bound, stb::corelive::ms(stb::sim::dvb::kSettleTime), sum / kRuns - bound,
                worst - bound);
}

}  // namespace
