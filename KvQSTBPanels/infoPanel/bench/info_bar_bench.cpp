// How long live TV's GUI side takes on a full guide: 8 days of 50 services (12,000 events
// in the guide database), CHANNEL_UP from the key to the bar's new contents painted (the
// provider's events and mining, the canvas's repaint; the core is the fake link), and one
// forced rebuild of the list guide's day list. Prints the median and the longest of each;
// the aim for the key is 100 ms at most (the status is 1 when the median is above).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "KvQGUILabel.h"
#include "KvQKeys.h"
#include "KvQSTBTunerState.h"
#include "full_guide.h"
#include "info_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kGuideStart = stb::test::kFullGuideStart;
constexpr int kRuns = 40;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-40s median %7.2f ms  longest %7.2f ms  (%zu runs)\n", what, v[v.size() / 2], v.back(), v.size());
}

using stb::test::FullGuide;

TEST_F(FullGuide, ChannelUpAndADayListRebuild) {
    setWall(kGuideStart + 3 * 86400 + 20 * 3600 + 600);  // an evening: today's list runs to 03:00
    settings.userChannelNo = 1;
    makeProvider();
    proxy->infoPanel->panelShow();
    paint();
    std::vector<double> keys, rebuilds;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        press(KvQKey::CHANNEL_UP);
        release(KvQKey::CHANNEL_UP);
        paint();
        keys.push_back(ms(Clock::now() - t0));
        ASSERT_EQ(bar->chName->getContent(), tuner->serviceName);
        ASSERT_FALSE(bar->prgDesc->getContent().isEmpty()) << tuner->absChannel;
        if (!sent(KvQSTBCommandInterface::ShowChannel).empty()) answerLast(KvQSTBCommandInterface::ShowChannel, 0);
        guide->channels->setDataIndex(i % 50);
        const auto r0 = Clock::now();
        dp->updateTimeProgLists(true, false);
        rebuilds.push_back(ms(Clock::now() - r0));
        ASSERT_GE(dp->dayListStarts().size(), 8);  // to 03:00
    }
    report("CHANNEL_UP to the bar painted", keys);
    report("forced day-list rebuild", rebuilds);
    std::sort(keys.begin(), keys.end());
    EXPECT_LE(keys[keys.size() / 2], 100.0) << "the aim for the key";
}

}  // namespace
