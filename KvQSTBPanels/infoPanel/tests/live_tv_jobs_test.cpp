// Live TV on the generated air with the real core, wired as start-up wires it, the canvas
// on the OSD layer through our Qt plugin over the live picture and the keys written to
// the remote's FIFO: a typed number zaps to its service's picture and the front display
// shows the number, then the clock; the bar's four indicators follow each service's
// streams and pay state; the hourly job puts the idle box into standby at night or
// stores the databases when a task is near.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "KvQDataTimeProvider.h"
#include "KvQGUISVGImage.h"
#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBScheduler.h"
#include "air/network_truth.h"
#include "core_live_shot.h"
#include "fpled/sim_fpled.h"
#include "ice/ice_video_state.h"
#include "info_test_env.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;
using stb::test::Tuned;
using stb::test::videoPid;

class LiveTvJobs : public stb::test::SuiteOnTheScreen<stb::test::OnLiveTv<stb::test::InfoTest>> {
protected:
    static void SetUpTestSuite() { startOnPlugin("live_tv_jobs", "1280x720", "live_tv_jobs_test"); }
    void SetUp() override {
        InfoTest::SetUp();
        ::setenv("CONFIG_NAME", "rqx518kwa", 1);  // the board with a front display
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
    }
    // The product on the real core; the box clock as laid (real time) unless a test
    // installs its own first.
    void startBox() { startLiveProduct(); }  // HD on this 1280x720 screen
    void TearDown() override {
        InfoTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
        ::unsetenv("CONFIG_NAME");
    }
    void press(const std::string& key) { remote(key + "\n"); }
    Tuned tunedAt(int userChannel) { return stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(userChannel)); }
    static std::chrono::milliseconds boxMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(stb::clock::boxClock().monotonic());
    }
};

TEST_F(LiveTvJobs, ATypedThreeZapsToItsPictureAndTheFrontDisplayShowsItThenTheClock) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    // The box time is not set yet (1970): the display's clock reads "--:--".
    stb::clock::boxClock().setWall(stb::clock::WallTime(std::chrono::hours(12)));
    ASSERT_NO_FATAL_FAILURE(startBox());
    system.curGuiDiplayTime = 1;  // the number stays a second
    const int holdMs = 1000;
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    // The viewer types at once: on a loaded machine the zap comes while channel 1's
    // decoders are still starting, before its first picture is shown.
    const Tuned first = tunedAt(1);
    ASSERT_NE(first.service, nullptr);
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*first.service); }));
    ASSERT_TRUE(waitFor([&] { return stb::sim::fpled::text() == "--:--"; })) << stb::sim::fpled::text();
    const size_t before = stb::sim::fpled::history().size();
    const auto typed = boxMs();

    // "9" names no channel and is cleared; "3" names one (LCN 3) and commits 256 ms on.
    press("9");
    ASSERT_TRUE(waitFor([&] { return tv->chNo->visible; }));
    const int target = db->getUserChannelNoByLCN(3);
    ASSERT_GT(target, 0);
    press("3");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == target; }));
    ASSERT_TRUE(changeDone());
    EXPECT_TRUE(waitFor([&] { return !tv->chNo->visible; }));

    // The display: nothing while typing but the running clock, then the number, held for
    // the bar's display time (box clock), then the clock again.
    std::vector<std::string> writes;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> h = stb::sim::fpled::history();
        writes.assign(h.begin() + std::ptrdiff_t(std::min(before, h.size())), h.end());
        const auto number = std::find(writes.begin(), writes.end(), "P  3");
        return number != writes.end() && number + 1 != writes.end();
    })) << ::testing::PrintToString(writes);
    const auto clockBack = boxMs();
    const auto number = std::find(writes.begin(), writes.end(), "P  3");
    for (auto w = writes.begin(); w != number; ++w) EXPECT_EQ(*w, "--:--") << "written while typing";
    EXPECT_EQ(*(number + 1), "--:--");
    EXPECT_GE((clockBack - typed).count(), holdMs) << "the clock came back before the number's time";

    // The picture of the service on the screen is FFmpeg's decode of it.
    const Tuned t = tunedAt(target);
    ASSERT_NE(t.service, nullptr);
    SCOPED_TRACE(t.service->name);
    ASSERT_NE(t.service->width, 0) << "LCN 3 is a television service";
    EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }))
        << ICE_VideoPid(&stb::ice::videoState());
    const std::int64_t shownAtZap = stb::corelive::shownPts();
    EXPECT_TRUE(waitFor([&] { return stb::corelive::shownPts() != 0 && stb::corelive::shownPts() != shownAtZap; }))
        << "no new picture after the zap";
    const stb::corelive::ShotMatch shot =
        stb::corelive::waitForPictureOf(stb::videoprov::test::airFile(rootDir(), t.hz), *t.service, false, suiteRoot());
    EXPECT_TRUE(shot.matched) << "best PSNR " << shot.best << " " << shot.why;
}

// What the bar's indicators show for a generated service: several sound tracks, a
// subtitle language (DVB subtitles, or the subtitle pages the generated teletext
// announces), a pay service, teletext.
struct Indicators {
    bool audio = false, subtitles = false, pay = false, teletext = false;
    bool operator==(const Indicators& o) const {
        return audio == o.audio && subtitles == o.subtitles && pay == o.pay && teletext == o.teletext;
    }
};

void PrintTo(const Indicators& i, std::ostream* os) {
    *os << "audio " << i.audio << " subtitles " << i.subtitles << " pay " << i.pay << " teletext " << i.teletext;
}

Indicators expectedFor(const air::AirService& s) {
    Indicators i;
    int tracks = 0;
    for (const air::AirStream& st : s.streams) {
        if (st.kind == air::StreamKind::Audio) ++tracks;
        if (st.kind == air::StreamKind::Subtitles || st.kind == air::StreamKind::Teletext) i.subtitles = true;
        if (st.kind == air::StreamKind::Teletext) i.teletext = true;
    }
    i.audio = tracks >= 2;
    i.pay = s.scrambled;
    return i;
}

TEST_F(LiveTvJobs, EachServicesIndicatorsFollowItsStreamsAndPayState) {
    ASSERT_NO_FATAL_FAILURE(startBox());
    auto shown = [&] {
        Indicators i;
        i.audio = bar->audioIcon->visible;
        i.subtitles = bar->subtitleIcon->visible;
        i.pay = bar->conaxIcon->visible;
        i.teletext = bar->teletextIcon->visible;
        return i;
    };
    int services = 0;
    bool seen[4] = {};  // each indicator on for some service, off for another
    for (int n = 1; n <= db->getUserMaxChannel("default"); ++n) {
        const Tuned t = tunedAt(n);
        if (!t.service) continue;
        SCOPED_TRACE(t.service->name);
        ++services;
        // The channel keys bring each channel in turn.
        if (n == 1)
            ASSERT_NO_FATAL_FAILURE(tuneTo(1));
        else
            press("CHANNEL_UP");
        ASSERT_TRUE(waitFor([&] { return tuner->userChannel == n && bar->visible; })) << tuner->userChannel;
        ASSERT_TRUE(changeDone());
        const Indicators want = expectedFor(*t.service);
        EXPECT_TRUE(waitFor([&] { return shown() == want; })) << ::testing::PrintToString(shown()) << " not "
                                                                << ::testing::PrintToString(want);
        seen[0] |= want.audio;
        seen[1] |= want.subtitles;
        seen[2] |= want.pay;
        seen[3] |= want.teletext;
    }
    EXPECT_GE(services, 7);
    for (bool s : seen) EXPECT_TRUE(s) << "an indicator no service shows";
}

// Two hours and more without a key at 02:30 with automatic power-off: standby, unless a
// task starts within 600 s; then the databases are stored instead. The box clock is a
// manual one here, moved by the test: the job runs an hour after the provider's start.
struct NightCase {
    const char* what;
    int taskInSecs;  // 0: no task
    bool powersDown;
};

class HourlyJobLive : public LiveTvJobs, public ::testing::WithParamInterface<NightCase> {
protected:
    // Moves the box clock in steps, the core answering meanwhile, until done() holds;
    // bounded only against a hang.
    // The box clock never runs ahead of real time here: the core's own bounded waits
    // (its answers, its power-down) take real time.
    bool advanceUntil(const std::function<bool()>& done, int maxMs = 120000) {
        for (int moved = 0; !done(); moved += 10) {
            if (moved > maxMs) return false;
            advanceMs(10);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            KvQBoxTimer::fireDue();
            QThread::msleep(10);
        }
        return true;
    }
    void TearDown() override {
        // The core stops on real time (its waits would never end on a clock nobody moves).
        stb::test::stopWithTheClockMoving([this](int ms) { advanceMs(ms); }, [this] { LiveTvJobs::TearDown(); });
    }
    bool stored(const char* boxPath) {
        struct stat st {};
        return ::stat(hostPath(boxPath).c_str(), &st) == 0 && st.st_size > 0;
    }
};

TEST_P(HourlyJobLive, AtNightPowersDownUnlessATaskIsNear) {
    const NightCase c = GetParam();
    // The box clock: the test's manual one, for the threads the core starts from now on.
    stb::clock::setClock(clock_);
    // The provider starts at 01:30 after an hour without a key: its first hourly run,
    // at 02:30, finds the keys idle for over two hours.
    advanceMs(3600 * 1000 + 5000);
    const qint64 at0130 = 1798329600 + 86400 + 3600 + 1800;
    setWall(at0130);
    ASSERT_NO_FATAL_FAILURE(startBox());
    system.curAutoPowerOff = 1;
    ASSERT_TRUE(advanceUntil([&] { return front->poolUsed() == 0; }));
    if (c.taskInSecs > 0) {
        KvQSTBScheduler* s = KvQSTBScheduler::getTaskScheduler();
        s->waitForWrites();
        pump();
        s->addOrRemoveSchedTask(1, absOf(1), unsigned(at0130 + 3600 + c.taskInSecs), 600, QStringLiteral("Near"));
        s->waitForWrites();
        pump();
        ASSERT_EQ(s->taskList().size(), 1);
    }
    // The stored copies the job or the power-down write: the configuration's store (26)
    // writes the configuration and the channels, the databases' store (27) the guide.
    for (const char* f : {"/dvbfiles/dvb_conf_1.0.db", "/dvbfiles/dvb_info_epg.db"})
        std::filesystem::remove(hostPath(f));
    const size_t shown = stb::sim::fpled::history().size();

    // Every answer in before the hour passes at once (the watches on the core judge
    // requests by their age on the box clock).
    ASSERT_TRUE(advanceUntil([&] { return front->poolUsed() == 0; }));
    advanceMs(3600 * 1000 - 10);
    if (c.powersDown) {
        ASSERT_TRUE(advanceUntil([&] { return proxy->standby && front->poolUsed() == 0; }));
        const std::vector<std::string> h = stb::sim::fpled::history();
        EXPECT_NE(std::find(h.begin() + std::ptrdiff_t(std::min(shown, h.size())), h.end(), "----"), h.end())
            << "the front display never showed standby";
        EXPECT_TRUE(stored("/dvbfiles/dvb_conf_1.0.db")) << "the power-down stores the configuration";
        EXPECT_FALSE(stored("/dvbfiles/dvb_info_epg.db")) << "the job skips its own store";
    } else {
        // Both stores (26, 27) answered: the stored copies are there again.
        ASSERT_TRUE(advanceUntil([&] {
            return stored("/dvbfiles/dvb_conf_1.0.db") && stored("/dvbfiles/dvb_info_epg.db") && front->poolUsed() == 0;
        })) << "the databases were not stored";
        EXPECT_FALSE(proxy->standby);
        const std::vector<std::string> h = stb::sim::fpled::history();
        EXPECT_EQ(std::find(h.begin() + std::ptrdiff_t(std::min(shown, h.size())), h.end(), "----"), h.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, HourlyJobLive,
                         ::testing::Values(NightCase{"NoTask", 0, true}, NightCase{"TaskIn500s", 500, false}),
                         [](const ::testing::TestParamInfo<NightCase>& i) { return std::string(i.param.what); });

}  // namespace
