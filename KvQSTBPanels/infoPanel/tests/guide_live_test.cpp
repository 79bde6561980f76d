// The list guide and the grid on the generated air, for real: the product wired as
// start-up wires it with the real guides, the bar and its provider, the real core and
// its parts, the canvas on the OSD layer through our Qt plugin over the live picture,
// and the keys written to the remote's FIFO. LIST opens the list guide on the current
// channel and OK there tunes another; EPG opens the grid on the guide the sweep filled,
// a programme takes a reminder, and OK on a channel tunes it: the tuned service's picture
// on the screen is FFmpeg's decode of it.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "KvQDataTimeProvider.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITextView.h"
#include "KvQGUIMatrixView.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBScheduler.h"
#include "proxy_scheduler_wait.h"
#include <QThreadPool>
#include "air/network_truth.h"
#include "core_live_shot.h"
#include "ice/ice_video_state.h"
#include "info_live_env.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "qpa/qpa_test_support.h"
#include "fpled/sim_fpled.h"
#include "remote/remote_input.h"
#include "sound/audio_out.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;
using Dp = KvQSTBInfoPanelDP;

using stb::test::Tuned;
using stb::test::videoPid;

class LiveGuides : public stb::test::SuiteOnTheScreen<stb::test::InfoOnLiveCore> {
protected:
    // DirectFB with the remote's FIFO and the screen's picture lives as long as the
    // process: it starts in a box root of the suite's own, on our Qt plugin.
    static void SetUpTestSuite() { startOnPlugin("guide_live", "1280x720", "guide_live_test"); }
    void SetUp() override {
        InfoOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        const RealGuides guides = addGuides();
        listGuide = guides.list;
        grid = guides.grid;
        ASSERT_TRUE(waitFor([&] { return *KvQSTBMatrixPanelDP::getInstance()->getDataByName(KvQSTBMatrixPanelDP::MATRIX_CELLS) != "a1;a2"; }));
        stb::test::settleScheduler(KvQSTBScheduler::getTaskScheduler(), [this] { pump(); });
        seeThroughOsd();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        InfoOnLiveCore::TearDown();
        delete KvQSTBMatrixPanelDP::thisDP;
    }
    void press(const std::string& key) { remote(key + "\n"); }
    QString gridCells() { return *KvQSTBMatrixPanelDP::getInstance()->getDataByName(KvQSTBMatrixPanelDP::MATRIX_CELLS); }

    KvQSTBListPanel* listGuide = nullptr;  // owned by the tree
    KvQSTBMatrixPanel* grid = nullptr;
};

TEST_F(LiveGuides, TheListGuideOpensOnTheCurrentChannelAndOkTunesAnother) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    press("LIST");
    ASSERT_TRUE(waitFor([&] { return listGuide->visible; }));
    EXPECT_EQ(listGuide->channelList->getDataIndex(), 0);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(1));
    EXPECT_FALSE(dp->dayListStarts().isEmpty());
    press("DOWN");
    ASSERT_TRUE(waitFor([&] { return dp->builtGuideChannel() == absOf(2); }));
    press("OK");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == 2 && !listGuide->visible && bar->visible; }));
    ASSERT_TRUE(changeDone());
    const Tuned t = current();
    ASSERT_NE(t.service, nullptr);
    EXPECT_EQ(tuner->absChannel, absOf(2));
    if (t.service->width != 0) {
        EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
    }
}

TEST_F(LiveGuides, TheGridShowsTheSweptGuideTakesAReminderAndTunesAChannel) {
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    press("EPG");
    ASSERT_TRUE(waitFor([&] { return grid->visible; }));
    ASSERT_TRUE(waitFor([&] { return gridCells().split('|').size() == 6; })) << gridCells();
    const QStringList first = gridCells().split('|').value(0).split(';');
    EXPECT_GT(first.size(), 1) << "the sweep's guide of the first channel";
    // RIGHT twice onto the next programme (the running one would be due at once), OK: a
    // reminder with its mark.
    press("RIGHT");
    ASSERT_TRUE(waitFor([&] { return grid->matrixView->getSelectedColumn() == 1; }));
    press("RIGHT");
    ASSERT_TRUE(waitFor([&] { return grid->matrixView->getSelectedColumn() == 2; }));
    const int column = grid->matrixView->getSelectedColumn();
    const unsigned start = grid->cellStarts.value(0).value(column);
    const int duration = grid->cellDurations.value(0).value(column);
    press("OK");
    ASSERT_TRUE(waitFor([&] {
        return KvQSTBScheduler::getTaskScheduler()->showInTaskList(absOf(1), start, duration) == 1;
    }));
    EXPECT_TRUE(grid->matrixView->getSelectedCellContent().startsWith(QString(QChar(0x2714))));
    // LEFT back to the channel names, DOWN to the third channel, OK tunes it.
    for (int column = 1; column >= 0; --column) {
        press("LEFT");
        ASSERT_TRUE(waitFor([&] { return grid->matrixView->getSelectedColumn() == column; })) << column;
    }
    for (int row = 1; row <= 2; ++row) {
        press("DOWN");
        ASSERT_TRUE(waitFor([&] { return grid->matrixView->getSelectedRow() == row; })) << row;
    }
    EXPECT_EQ(grid->matrixView->getSelectedColumn(), 0);
    press("OK");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == 3 && !grid->visible && bar->visible; }));
    ASSERT_TRUE(changeDone());
    EXPECT_EQ(tuner->absChannel, absOf(3));
}

// What the viewer sees after a zap from either guide: the tuned service's picture on the
// screen and its number on the front display.
TEST_F(LiveGuides, OkInEitherGuideTunesThePictureAndPutsItsNumberOnTheFrontDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    auto zappedTo = [&](int userChannel) {
        ASSERT_TRUE(changeDone());
        EXPECT_EQ(tuner->absChannel, absOf(userChannel));
        const std::string number = "P  " + std::to_string(userChannel);
        EXPECT_TRUE(waitFor([&] { return stb::sim::fpled::text() == number; })) << stb::sim::fpled::text();
        const Tuned t = current();
        ASSERT_NE(t.service, nullptr);
        SCOPED_TRACE(t.service->name);
        ASSERT_NE(t.service->width, 0) << "a television service";
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
        // EXIT takes the bar down; the picture then fills the screen, nothing over it.
        press("EXIT");
        ASSERT_TRUE(waitFor([&] { return !bar->visible; }));
        paint();
        const stb::corelive::ShotMatch shot =
            stb::corelive::waitForPictureOf(stb::videoprov::test::airFile(rootDir(), t.hz), *t.service, false, suiteRoot());
        EXPECT_TRUE(shot.matched) << "best PSNR " << shot.best << " " << shot.why;
    };
    // The list guide: DOWN to the second channel, OK.
    press("LIST");
    ASSERT_TRUE(waitFor([&] { return listGuide->visible; }));
    press("DOWN");
    ASSERT_TRUE(waitFor([&] { return dp->builtGuideChannel() == absOf(2); }));
    press("OK");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == 2 && !listGuide->visible && bar->visible; }));
    ASSERT_NO_FATAL_FAILURE(zappedTo(2));
    // The grid opens on the second channel's row; DOWN to the third, OK on its name.
    press("EPG");
    ASSERT_TRUE(waitFor([&] { return grid->visible && grid->matrixView->getSelectedRow() == 1; }));
    EXPECT_EQ(grid->matrixView->getSelectedColumn(), 0);
    press("DOWN");
    ASSERT_TRUE(waitFor([&] { return grid->matrixView->getSelectedRow() == 2; }));
    press("OK");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == 3 && !grid->visible && !listGuide->visible && bar->visible; }));
    ASSERT_NO_FATAL_FAILURE(zappedTo(3));
}

// The grid leaves the channel keys to the proxy: CHANNEL_UP and CHANNEL_DOWN with the grid
// open close it and step the channel, the bar and the front display following.
TEST_F(LiveGuides, ChannelKeysWithTheGridOpenStepTheChannelAndCloseTheGrid) {
    ASSERT_NO_FATAL_FAILURE(tuneTo(2));
    struct Step {
        const char* key;
        int channel;
    };
    for (const Step step : {Step{"CHANNEL_UP", 3}, Step{"CHANNEL_DOWN", 2}, Step{"CHANNEL_DOWN", 1}}) {
        SCOPED_TRACE(step.key);
        press("EPG");
        ASSERT_TRUE(waitFor([&] { return grid->visible && grid->isEnabled(); }));
        press(step.key);
        ASSERT_TRUE(waitFor([&] { return tuner->userChannel == step.channel && !grid->visible && bar->visible; }))
            << tuner->userChannel;
        ASSERT_TRUE(changeDone());
        EXPECT_EQ(tuner->absChannel, absOf(step.channel));
        const std::string number = "P  " + std::to_string(step.channel);
        EXPECT_TRUE(waitFor([&] { return stb::sim::fpled::text() == number; })) << stb::sim::fpled::text();
        press("EXIT");
        ASSERT_TRUE(waitFor([&] { return !bar->visible; }));
    }
}

}  // namespace
