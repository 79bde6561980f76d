// The play bar's share of the time on the box clock, on the core's real parts and the
// generated air, wired as start-up wires it with a folder disk from stb-usb:
// - PLAYPAUSE on live TV: the key's handling (the bar made, the time-shift's start and
//   pause posted), the core's answers back, and the picture held;
// - FORWARD while the time-shift plays: the key's handling, the answer back and the first
//   picture after it;
// - 1,000 music headers read for the playlist: files per second, and the longest a key
//   waited meanwhile (the GUI thread's longest stall plus the key's own handling).
// Prints the median and the longest of each; the aims are 50 ms at most for what the bar
// adds to the core's answer, and 100 ms for a key while headers are read (the status is 1
// when a median or the longest key is above).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQKeys.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBVideoPanel.h"
#include "clock/clock.h"
#include "core_live_shot.h"
#include "ormelStbParts.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

namespace {

using Bar = KvQSTBVideoPanel;
constexpr int kRuns = 5;
constexpr int kHeaders = 1000;

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-44s median %8.2f ms  longest %8.2f ms  (%zu runs)\n", what, v[v.size() / 2], v.back(), v.size());
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class PlayBarBench : public stb::test::SuiteOnTheScreen<stb::test::OnLiveTv<stb::test::ProxyTest>> {
protected:
    static void SetUpTestSuite() { keepDirectFB("play_bench"); }
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true, KvQSTBPanelFactory::getInstance()));
        ASSERT_TRUE(front->isSTBLinkOK());
        const std::string source = rootDir() + "/usb-source";
        ::mkdir(source.c_str(), 0755);
        const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source, "--size", "4G"},
                                             {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        system.smartUSBMount();
        ASSERT_TRUE(waitFor([&] { return system.curUSBDevPresent == 1; }));
        ASSERT_NO_FATAL_FAILURE(watchChannelOne());
    }
    void TearDown() override {
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    static double now() { return double(stb::clock::monotonicMs()); }
    // The key's handling on the GUI thread, in box ms.
    double key(int code) {
        const double t0 = now();
        press(code);
        release(code);
        return now() - t0;
    }
    Bar* bar() { return dynamic_cast<Bar*>(proxy->videoPanel); }
    // Box ms from t0 until every command's answer is back.
    double answeredAfter(double t0) {
        EXPECT_TRUE(waitFor([&] { return front->poolUsed() == 0; }));
        return now() - t0;
    }
    // Box ms from t0 until every command's answer is back (*answered) and to the last new
    // picture before the screen held one for 300 ms (the result), watched together.
    double heldAfter(double t0, double* answered) {
        *answered = -1;
        std::int64_t pts = stb::corelive::shownPts();
        double changed = t0;
        EXPECT_TRUE(waitFor([&] {
            if (*answered < 0 && front->poolUsed() == 0) *answered = now() - t0;
            const std::int64_t p = stb::corelive::shownPts();
            if (p != pts) {
                pts = p;
                changed = now();
            }
            return *answered >= 0 && now() - changed >= 300;
        }));
        return changed - t0;
    }
    // Box ms from t0 to the first new picture from now.
    double nextPictureAfter(double t0) {
        const std::int64_t pts = stb::corelive::shownPts();
        EXPECT_TRUE(waitFor([&] { return stb::corelive::shownPts() != pts; }));
        return now() - t0;
    }
};

TEST_F(PlayBarBench, PlayPauseToTheHeldPictureAndForwardToTheFirstPicture) {
    std::vector<double> pauseKey, pauseAnswer, pauseHeld, forwardKey, forwardAnswer, forwardPicture;
    for (int i = 0; i < kRuns; ++i) {
        double t0 = now();
        pauseKey.push_back(key(KvQKey::PLAYPAUSE));
        ASSERT_NE(bar(), nullptr);
        ASSERT_EQ(bar()->state(), Bar::MediaPaused);
        double answered = 0;
        pauseHeld.push_back(heldAfter(t0, &answered));
        pauseAnswer.push_back(answered);
        key(KvQKey::PLAYPAUSE);
        ASSERT_NE(bar(), nullptr);
        answeredAfter(now());
        ASSERT_TRUE(picturesMove());
        t0 = now();
        forwardKey.push_back(key(KvQKey::FORWARD));
        forwardAnswer.push_back(answeredAfter(t0));
        forwardPicture.push_back(nextPictureAfter(now()) + forwardAnswer.back());
        key(KvQKey::STOP);
        ASSERT_EQ(proxy->videoPanel, nullptr);
        answeredAfter(now());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(picturesMove());
    }
    report("PLAYPAUSE: the key's handling", pauseKey);
    report("PLAYPAUSE: key to the core's answers", pauseAnswer);
    report("PLAYPAUSE: key to the held picture", pauseHeld);
    report("FORWARD: the key's handling", forwardKey);
    report("FORWARD: key to the core's answer", forwardAnswer);
    report("FORWARD: key to the first picture after it", forwardPicture);
    EXPECT_LE(median(pauseKey), 50.0) << "the aim for the bar's share";
    EXPECT_LE(median(forwardKey), 50.0) << "the aim for the bar's share";
}

TEST_F(PlayBarBench, AThousandMusicHeadersWhileKeysAreAnswered) {
    // Ten seconds of a tone from ffmpeg, under 1,000 names (read once, so the cache is warm).
    const std::string music = KvQSTBSystem::mountedUSB.toStdString() + "/music";
    stb::test::makeParents(hostPath(music + "/x"));
    const QString tone = QString::fromStdString(hostPath(music + "/0000.mp3"));
    const auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=10", "-c:a", "libmp3lame", "-b:a", "128k",
                                          tone.toStdString()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    QStringList paths{QString::fromStdString(music + "/0000.mp3")};
    for (int i = 1; i < kHeaders; ++i) {
        const QString name = QStringLiteral("/%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(tone, QString::fromStdString(hostPath(music)) + name));
        paths << QString::fromStdString(music) + name;
    }
    proxy->showNamedPanel(QStringLiteral("videoPanelMusic") + QChar(KvQSTBPanelFactory::kSeparator) +
                          KvQSTBMediaPaths::encode("0000.mp3") + QChar(KvQSTBPanelFactory::kSeparator) +
                          KvQSTBMediaPaths::encode("/music"));
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(waitFor([&] { return front->poolUsed() == 0; }));

    std::vector<double> waits;
    const double t0 = now();
    bar()->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    // A key every 2 ms: it waits for what the GUI thread does meanwhile, then for its own
    // handling.
    while (bar() && bar()->headersPending()) {
        const double due = now() + 2;
        while (now() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, int(due - now()) + 1);
        const double late = std::max(0.0, now() - due);
        waits.push_back(late + key(waits.size() % 2 ? KvQKey::CURSOR_UP : KvQKey::CURSOR_DOWN));
        ASSERT_LT(now() - t0, 600000.0) << "the headers never came";
    }
    const double seconds = (now() - t0) / 1000.0;
    if (waits.empty()) waits.push_back(0);  // read before the first key was due
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->playlist().size(), kHeaders);
    std::printf("%-44s %8.1f files/s  (%d files, %.2f s)\n", "music headers read", kHeaders / seconds, kHeaders,
                seconds);
    report("a key while the headers are read", waits);
    key(KvQKey::STOP);
    ASSERT_TRUE(waitFor([&] { return front->poolUsed() == 0; }));
    std::sort(waits.begin(), waits.end());
    EXPECT_LE(waits.back(), 100.0) << "the aim for the longest key";
}

}  // namespace
