// How long the guides take on a full guide: 8 days of 50 services (12,000 events in the
// guide database). Measured apart: the grid's table rebuilt over its 17 hours in Qt's pool
// while the GUI thread goes on refreshing and painting (the rebuild's time and the GUI
// thread's longest stall meanwhile: aim 20 ms at most), and the keys, each from the key to
// the canvas painted: EPG to the first complete grid, one time page, one channel page, one
// channel step of the list guide with its day list (aim 100 ms at most each). Prints the
// median and the longest of each; the status is 1 when a median is above its aim.
#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "KvQDataTimeProvider.h"
#include "KvQGUIListView.h"
#include "KvQGUIMatrixView.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBScheduler.h"
#include "full_guide.h"
#include "info_test_env.h"
#include "proxy_scheduler_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using Mdp = KvQSTBMatrixPanelDP;
namespace Key = KvQKey;
constexpr int kRuns = 30;
constexpr int kRebuilds = 8;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-48s median %7.2f ms  longest %7.2f ms  (%zu runs)\n", what, v[v.size() / 2], v.back(), v.size());
}

class GuideBench : public stb::test::FullGuide {
protected:
    void SetUp() override {
        FullGuide::SetUp();
        if (HasFatalFailure()) return;
        // An evening: the list guide's day runs to 03:00, the grid's table to 17 hours on.
        setWall(stb::test::kFullGuideStart + 3 * 86400 + 20 * 3600 + 600);
        settings.userChannelNo = 1;
        // The guide's rebuilds counted; the grid's starts its first table.
        KvQSTBDatabase::guideRebuildEnded = [this] { ++rebuildsEnded; };
        const RealGuides guides = makeGuides();
        listGuide = guides.list;
        grid = guides.grid;
        ASSERT_TRUE(waitFor([&] { return rebuildsEnded > 0 && cells() != "a1;a2"; }));
        stb::test::settleScheduler(KvQSTBScheduler::getTaskScheduler(), [this] { pump(); });
        paint();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        KvQSTBDatabase::guideRebuildEnded = nullptr;
        InfoTest::TearDown();
        delete KvQSTBMatrixPanelDP::thisDP;
    }
    QString cells() { return *Mdp::getInstance()->getDataByName(Mdp::MATRIX_CELLS); }
    // A key pressed and let go, then the canvas painted: the time it took.
    double timedKey(int key) {
        const auto t0 = Clock::now();
        press(key);
        release(key);
        paint();
        return ms(Clock::now() - t0);
    }

    KvQSTBListPanel* listGuide = nullptr;  // owned by the tree
    KvQSTBMatrixPanel* grid = nullptr;
    std::atomic<int> rebuildsEnded{0};
};

TEST_F(GuideBench, TheTablesRebuildInThePoolAndTheGuidesKeys) {
    // The hour's rebuild with the grid open; the GUI thread meanwhile does a minute's
    // refresh and a paint over and over, and takes the completion event.
    press(Key::EPG);
    release(Key::EPG);
    ASSERT_TRUE(grid->isVisible());
    paint();
    std::vector<double> rebuilds, stalls;
    for (int i = 0; i < kRebuilds; ++i) {
        const int ended = rebuildsEnded;
        const auto t0 = Clock::now();
        grid->handleDataEvent(KvQDataTimeProvider::HOUR_CHANGE_TIME);
        double longest = 0;
        auto last = Clock::now();
        while (rebuildsEnded == ended) {
            QCoreApplication::processEvents();
            grid->updateMatrix();
            paint();
            const auto now = Clock::now();
            longest = std::max(longest, ms(now - last));
            last = now;
            ASSERT_LT(ms(now - t0), 120000.0) << "the rebuild never ended";
        }
        rebuilds.push_back(ms(Clock::now() - t0));
        QCoreApplication::sendPostedEvents();  // the completion event
        ASSERT_FALSE(cells().isEmpty());
        stalls.push_back(longest);
    }
    report("grid table rebuilt over 17 h (pool)", rebuilds);
    report("GUI thread's longest stall during it", stalls);

    // The keys.
    std::vector<double> epg, timePages, channelPages, listSteps;
    press(Key::EXIT);
    release(Key::EXIT);
    ASSERT_FALSE(grid->visible);
    for (int i = 0; i < kRuns; ++i) {
        epg.push_back(timedKey(Key::EPG));
        ASSERT_TRUE(grid->isVisible());
        ASSERT_EQ(cells().split('|').size(), 6);
        // Onto the first row's last cell: RIGHT pages the time on, LEFT on column 0 back.
        const int last = cells().split('|').value(0).split(';').size() - 1;
        grid->matrixView->setSelectedRowColumn(0, last);
        timePages.push_back(timedKey(Key::CURSOR_RIGHT));
        ASSERT_EQ(grid->timeOffset, 14400);
        grid->matrixView->setSelectedRowColumn(0, 0);
        timePages.push_back(timedKey(Key::CURSOR_LEFT));
        ASSERT_EQ(grid->timeOffset, 0);
        // PAGE_UP the next page of channels, PAGE_DOWN the previous.
        const int firstRow = grid->firstRow;
        channelPages.push_back(timedKey(Key::PAGE_UP));
        ASSERT_NE(grid->firstRow, firstRow);
        channelPages.push_back(timedKey(Key::PAGE_DOWN));
        ASSERT_EQ(grid->firstRow, firstRow);
        press(Key::EXIT);
        release(Key::EXIT);
        ASSERT_FALSE(grid->visible);
    }
    // The list guide: DOWN and UP on the channel list, each with the day list rebuilt.
    press(Key::LIST);
    release(Key::LIST);
    paint();
    ASSERT_TRUE(listGuide->isVisible());
    for (int i = 0; i < kRuns; ++i) {
        const int channel = dp->builtGuideChannel();
        listSteps.push_back(timedKey(i % 2 == 0 ? Key::CURSOR_DOWN : Key::CURSOR_UP));
        ASSERT_NE(dp->builtGuideChannel(), channel);
        ASSERT_GE(dp->dayListStarts().size(), 8);  // to 03:00
    }
    report("EPG to the grid drawn", epg);
    report("grid time page drawn", timePages);
    report("grid channel page drawn", channelPages);
    report("list guide channel step, day list drawn", listSteps);
    EXPECT_LE(median(stalls), 20.0) << "the aim for the GUI thread during a rebuild";
    for (const auto* v : {&epg, &timePages, &channelPages, &listSteps}) EXPECT_LE(median(*v), 100.0) << "the aim for a key";
}

}  // namespace
