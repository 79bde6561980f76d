// Start to first live picture: from the exec of stbapp on an installed root to the stored
// channel's picture in the composed picture, as stb-screen sees it (shots polled, so the
// figure includes up to one shot's time). The stream's own bound (tune, the next PAT, PMT
// and I-frame) is in the figure, not taken off it.
#include <chrono>
#include <cstdio>

#include "stbapp_box.h"

namespace {

using namespace stb::test::box;

class StartBench : public Stbapp {};

TEST_F(StartBench, StartToFirstLivePicture) {
    constexpr int kRuns = 3;
    double sum = 0, worst = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitUntil([&] { return serviceOnScreen() == 1; }, kHangMs)) << err();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("start to first live picture, run %d: %.0f ms\n", i + 1, ms);
        sum += ms;
        worst = ms > worst ? ms : worst;
        ASSERT_EQ(terminate(), 255) << err();
    }
    std::printf("start to first live picture: mean %.0f ms, worst %.0f ms over %d runs (aim: 2000 ms over the "
                "stream's bound)\n",
                sum / kRuns, worst, kRuns);
}

}  // namespace
