// The play bar on the core's real parts, the generated air and the real clock, with a USB
// disk plugged by stb-usb: PLAYPAUSE on live TV holds the picture (the screen shows
// FFmpeg's decode of it, unchanged) while the time-shift's set grows and resumes it, STOP
// brings live TV back; RECORD records the channel shown and STOP ends it with the core's
// 2002; every set left reads with ffprobe, its index and length agreeing with the data.
// Music plays on through the playlist's changes, and live TV is back once it is emptied.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBVideoPanel.h"
#include "core_live_shot.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "sound/audio_out.h"
#include "testing/recording_set.h"
#include "testing/subprocess.h"
#include "video_panel_maker.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using Bar = KvQSTBVideoPanel;

// The start-up's job handling: the proxy's own.
class ProxyJobs : public KvQSTBProxyHooks {
public:
    void videoJobCollision(int key) override {
        if (proxy) proxy->videoJobCollision(key);
    }
    void stopVideoJob(bool restore) override {
        if (proxy) proxy->stopVideoJob(restore);
    }
    KvQSTBProxy* proxy = nullptr;
};

class PlayBarOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::OnLiveTv<stb::test::ProxyTest>> {
protected:
    // DirectFB lives as long as the process: it starts in a box root of the suite's own.
    static void SetUpTestSuite() { keepDirectFB("play_bar"); }
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        KvQSTBProxy::panelMaker = &maker;
        KvQSTBProxy::hooks = &jobs;
        makeProxy(true);
        jobs.proxy = proxy;
        ASSERT_TRUE(front->isSTBLinkOK());
        // A disk of plain folders (nothing mounted, so the box root goes with everything).
        const std::string source = rootDir() + "/usb-source";
        ::mkdir(source.c_str(), 0755);
        const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source, "--size", "4G"},
                                             {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        disk = r.out.substr(0, r.out.size() - 1);
        KvQSTBSystem::mountedUSB = QString::fromStdString(disk);
        settings.usbPresent = 1;
        ASSERT_NO_FATAL_FAILURE(watchChannelOne());
    }
    void TearDown() override {
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
        KvQSTBSystem::mountedUSB.clear();
    }
    void key(int code) {
        press(code);
        release(code);
    }
    Bar* bar() { return dynamic_cast<Bar*>(proxy->videoPanel); }
    size_t sizeOf(const std::string& boxPath) {
        struct stat st {};
        return ::stat(hostPath(boxPath).c_str(), &st) == 0 ? size_t(st.st_size) : 0u;
    }
    bool grows(const std::string& boxPath) {
        const size_t now = sizeOf(boxPath);
        return waitFor([&] { return sizeOf(boxPath) > now + 100000u; });
    }
    // The screen rectangle of the live picture of the service, once the video provider
    // has glided to it (empty when it never does).
    ormel::video::Rect pictureRectangle(const stb::air::AirService& s) {
        COrmelStb* stb = COrmelStb::runTime.load();
        COrmelStbVideoInterface* video = stb ? stb->getTVjobVideoManager() : nullptr;
        if (!video || !waitFor([&] { return video->isVideoStarted(); })) return {};
        COrmelVideoProvider* provider = video->getVideoProvider();
        if (!waitFor([&] {
                const ormel::video::Rect src = provider->lastSource();
                return src.width == s.width && src.height == s.height;
            }))
            return {};
        return provider->lastDestination(2);
    }
    static size_t differingPixels(const stb::screen::Picture& a, const stb::screen::Picture& b) {
        if (a.width != b.width || a.height != b.height) return a.pixels.size() + b.pixels.size();
        size_t n = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
        return n;
    }
    static constexpr std::int64_t kPtsMask = (std::int64_t(1) << 33) - 1;
    // The times of the video pictures of a transport-stream file, as ffprobe finds them.
    static std::set<std::int64_t> picturesOf(const std::string& hostFile) {
        const auto r = stb::test::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "packet=pts", "-of", "csv=p=0", hostFile},
                                             {}, {}, 600000);
        EXPECT_EQ(r.exitStatus, 0) << stb::test::describe(r);
        std::set<std::int64_t> out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "N/A") out.insert(std::stoll(line) & kPtsMask);
        return out;
    }
    bool coreAnswered() {
        return waitFor([&] { return front->poolUsed() == 0; });
    }

    // The RMS of the sound written after this call, over `bytes` past a short margin.
    double rmsOfNextSound(size_t bytes = 96000) {
        const auto wait = [this](const std::function<bool()>& done) { return waitFor(done); };
        return stb::test::rmsOfNextSound(hostPath(stb::sound::wavBoxPath()), wait, bytes);
    }
    // Seconds of a tone from ffmpeg per name, in a folder of the disk; their box paths.
    // Tones of the given lengths (seconds), each a fifth above the one before.
    QStringList makeTracks(const std::string& folder, const std::vector<std::pair<std::string, int>>& tracks) {
        QStringList paths;
        stb::test::makeParents(hostPath(disk + folder + "/x"));
        int hz = 440;
        for (const auto& [n, seconds] : tracks) {
            const std::string path = disk + folder + "/" + n;
            const auto r = stb::test::runProcess(
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds), "-c:a", "libmp3lame",
                 "-b:a", "128k", "-f", "mp3", hostPath(path)});
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            paths << QString::fromStdString(path);
            hz += 220;
        }
        return paths;
    }

    stb::test::VideoPanelMaker maker;
    ProxyJobs jobs;
    std::string disk;
};

TEST_F(PlayBarOnLiveCore, PlayPauseHoldsThePictureWhileTheTimeShiftGrowsAndResumesIt) {
    // Where live TV's picture goes on the screen: the time-shift takes its place over.
    const stb::test::Tuned shown = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
    ASSERT_NE(shown.service, nullptr);
    const ormel::video::Rect dest = pictureRectangle(*shown.service);
    ASSERT_GT(dest.width, 64);

    key(KvQKey::PLAYPAUSE);
    ASSERT_NE(bar(), nullptr);
    ASSERT_EQ(bar()->type(), Bar::TimeshiftPanel);
    ASSERT_EQ(bar()->state(), Bar::MediaPaused);
    const std::string file = disk + "/" + bar()->file().toStdString();
    EXPECT_EQ(bar()->file().left(4), "TSH-");
    ASSERT_TRUE(coreAnswered());  // the start and the pause
    // Held: the set grows behind a picture that stays; the screen shows the same all
    // along, and that is FFmpeg's decode of the held picture.
    ASSERT_TRUE(grows(file));
    const std::int64_t held = stb::corelive::shownPts();
    stb::screen::PictureReader screen(screenRoot());
    stb::screen::Picture first, later;
    ASSERT_EQ(screen.fetch(first, 60000), stb::screen::ReadResult::Ok) << screen.path();
    ASSERT_TRUE(grows(file));
    ASSERT_TRUE(grows(file));
    ASSERT_EQ(screen.fetch(later, 60000), stb::screen::ReadResult::Ok) << screen.path();
    EXPECT_EQ(stb::corelive::shownPts(), held);
    EXPECT_EQ(differingPixels(first, later), 0u) << "the screen moved while paused";
    std::string why;
    // The picture the air played at a PTS is the file's at the file's own time.
    const std::string air = stb::videoprov::test::airFile(rootDir(), shown.hz);
    const int pid = stb::test::videoPid(*shown.service);
    const stb::videoprov::test::Picture want = stb::videoprov::test::ffmpegFrame(
        air, "0:i:" + std::to_string(pid), double(stb::videoprov::test::airFilePts(air, pid, held)) / 90000.0,
        dest.width, dest.height, &why);
    ASSERT_FALSE(want.pixels.empty()) << why;
    EXPECT_GE(stb::videoprov::test::psnr(stb::corelive::crop(later, dest), want), 35.0)
        << "the screen does not show the held picture, at " << double(held) / 90000.0 << " s";

    key(KvQKey::PLAYPAUSE);
    EXPECT_EQ(bar()->state(), Bar::MediaPlaying);
    EXPECT_TRUE(picturesMove());
    key(KvQKey::FORWARD);
    EXPECT_EQ(bar()->state(), Bar::MediaSeeking);
    ASSERT_TRUE(coreAnswered());

    // Winding faster, then STOP at once: the bar is gone before the core answers the
    // seek, and that answer's record still comes back.
    key(KvQKey::FORWARD);
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    paint();  // the tree deletes the closed bar
    ASSERT_TRUE(coreAnswered()) << front->poolUsed() << " records still out";
    EXPECT_TRUE(picturesMove());  // live TV again
    // What the time-shift wrote stays whole until the next one starts.
    ASSERT_TRUE(waitFor([&] { return log->contains("StbException with code= 2002"); })) << "the time-shift did not end";
    EXPECT_EQ(stb::test::recordingSetFaults(hostPath(file.substr(0, file.size() - 3)), true), "");
}

TEST_F(PlayBarOnLiveCore, RecordRecordsTheChannelShownAndStopLeavesASetFfprobeReads) {
    key(KvQKey::RECORD);
    ASSERT_NE(bar(), nullptr);
    ASSERT_EQ(bar()->type(), Bar::RecordPanel);
    const std::string base = disk + "/" + bar()->file().chopped(3).toStdString();
    EXPECT_EQ(bar()->file().left(4), "REC-");
    ASSERT_TRUE(coreAnswered());
    ASSERT_TRUE(grows(base + ".ts"));
    ASSERT_TRUE(grows(base + ".ts"));  // a few groups of pictures
    EXPECT_GT(sizeOf(base + ".pid"), 0u);

    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(waitFor([&] { return log->contains("StbException with code= 2002"); })) << "the recording did not end";
    ASSERT_TRUE(coreAnswered());
    for (const char* ext : {".ndx", ".len", ".pid"}) EXPECT_GT(sizeOf(base + ext), 0u) << ext;
    const auto probe = stb::test::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", hostPath(base + ".ts")});
    EXPECT_EQ(probe.exitStatus, 0) << probe.err;
    EXPECT_NE(probe.out.find("video"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("audio"), std::string::npos) << probe.out;
    EXPECT_EQ(stb::test::recordingSetFaults(hostPath(base), true), "");

    // A second recording in the same minute keeps the first one's set.
    key(KvQKey::RECORD);
    ASSERT_NE(bar(), nullptr);
    EXPECT_NE(disk + "/" + bar()->file().chopped(3).toStdString(), base);
    ASSERT_TRUE(coreAnswered());
    key(KvQKey::STOP);
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(sizeOf(base + ".ts"), 100000u);
}

TEST_F(PlayBarOnLiveCore, MusicIsHeardAndTheNextTrackFollowsAtTheEndOfOne) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "no sound comes under qemu-user yet (the cause is not found)";
    // The second track lasts long enough to be heard however late a loaded machine lets
    // the test listen; STOP ends it.
    const QStringList paths = makeTracks("/music", {{"one.mp3", 2}, {"two; \"second\".mp3", 10}});
    const QChar sep(0x0C);
    proxy->showNamedPanel(QStringLiteral("videoPanelMusic") + sep + KvQSTBMediaPaths::encode("one.mp3") + sep +
                          KvQSTBMediaPaths::encode("/music"));
    ASSERT_NE(bar(), nullptr);
    ASSERT_EQ(bar()->type(), Bar::MusicPanel);
    bar()->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(waitFor([&] { return bar() && !bar()->headersPending(); }));
    EXPECT_EQ(bar()->playlist(), paths);
    EXPECT_EQ(bar()->playingIndex(), 0);
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(rmsOfNextSound(), 1000.0) << log->lines().filter("VideoPanel").join("\n").toStdString();
    // The core tells the end of the first track; the second one follows in the same job.
    ASSERT_TRUE(waitFor([&] { return bar() && bar()->playingIndex() == 1; })) << "no next track";
    EXPECT_EQ(bar()->file(), "two; \"second\".mp3");
    ASSERT_TRUE(coreAnswered());
    EXPECT_EQ(proxy->videoPanel, bar());
    EXPECT_GT(rmsOfNextSound(), 1000.0);
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
}

TEST_F(PlayBarOnLiveCore, RemovingTheOnlyTrackEndsTheMusicAndLiveTvComesBack) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "no sound comes under qemu-user yet (the cause is not found)";
    const QStringList paths = makeTracks("/music", {{"only.mp3", 30}});
    proxy->showNamedPanel(QStringLiteral("videoPanelMusic") + QChar(0x0C) + KvQSTBMediaPaths::encode("only.mp3") +
                          QChar(0x0C) + KvQSTBMediaPaths::encode("/music"));
    ASSERT_NE(bar(), nullptr);
    bar()->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(waitFor([&] { return bar() && !bar()->headersPending(); }));
    ASSERT_EQ(bar()->playlist(), paths);
    ASSERT_TRUE(coreAnswered());
    ASSERT_GT(rmsOfNextSound(), 1000.0) << "no music";
    key(KvQKey::RED);  // the cursor stands on the only entry
    EXPECT_EQ(proxy->videoPanel, nullptr);
    paint();
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(picturesMove()) << "no live TV after the music";
    EXPECT_FALSE(log->contains("could not ShowChannel")) << log->lines().filter("ShowChannel").join("\n").toStdString();
    // The channel keys work again.
    ASSERT_NO_FATAL_FAILURE(tuneTo(2));
    EXPECT_TRUE(picturesMove());
}

TEST_F(PlayBarOnLiveCore, RemovingTheTrackAboveThePlayingOneLetsItPlayOn) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "no sound comes under qemu-user yet (the cause is not found)";
    const QStringList paths = makeTracks("/music", {{"one.mp3", 30}, {"two.mp3", 60}});
    proxy->showNamedPanel(QStringLiteral("videoPanelMusic") + QChar(0x0C) + KvQSTBMediaPaths::encode("one.mp3") +
                          QChar(0x0C) + KvQSTBMediaPaths::encode("/music"));
    ASSERT_NE(bar(), nullptr);
    bar()->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(waitFor([&] { return bar() && !bar()->headersPending(); }));
    ASSERT_TRUE(coreAnswered());
    key(KvQKey::LAST);  // the second track
    ASSERT_EQ(bar()->playingIndex(), 1);
    ASSERT_TRUE(coreAnswered());
    auto position = [&] {
        int at = -1, left = 0;
        front->tunerGetMediaPosition(bar() ? bar()->jobId() : 0, &at, &left);
        return at;
    };
    ASSERT_TRUE(waitFor([&] { return position() >= 3; })) << "the second track does not play";
    const int before = position();
    bar()->playListViewForTest()->setDataIndex(0);
    key(KvQKey::RED);
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->playlist(), QStringList{paths[1]});
    EXPECT_EQ(bar()->file(), "two.mp3");
    ASSERT_TRUE(coreAnswered());
    EXPECT_GE(position(), before) << "the playing track started again";
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
}

TEST_F(PlayBarOnLiveCore, AFullDiskEndsTheRecordingWhichThenPlaysBackToItsEnd) {
    key(KvQKey::RECORD);
    ASSERT_NE(bar(), nullptr);
    const QString file = bar()->file();
    const std::string base = disk + "/" + file.chopped(3).toStdString();
    ASSERT_TRUE(coreAnswered());
    ASSERT_TRUE(grows(base + ".ts"));
    ASSERT_TRUE(grows(base + ".ts"));
    const auto full = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "fill"}, {"STB_USB_NO_MOUNT=1"});
    ASSERT_EQ(full.exitStatus, 0) << full.err;
    // The core's write error (2005) closes the bar; what was written stays readable.
    ASSERT_TRUE(waitFor([&] { return proxy->videoPanel == nullptr; })) << "the recording went on";
    EXPECT_TRUE(log->contains("USB access error VideoPanel"));
    ASSERT_TRUE(coreAnswered());
    key(KvQKey::OK);  // the message that says so goes
    const auto probe = stb::test::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", hostPath(base + ".ts")});
    EXPECT_EQ(probe.exitStatus, 0) << probe.err;
    EXPECT_NE(probe.out.find("video"), std::string::npos) << probe.out;
    EXPECT_EQ(stb::test::recordingSetFaults(hostPath(base), true), "");

    // The recording plays as the browser asks for it; LAST winds to its end, where the
    // core's 2007 leaves the bar paused and shown.
    proxy->showNamedPanel(QStringLiteral("videoPanelPlayback") + QChar(0x0C) + KvQSTBMediaPaths::encode(file) +
                          QChar(0x0C));
    ASSERT_NE(bar(), nullptr);
    ASSERT_EQ(bar()->type(), Bar::PlaybackPanel);
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(picturesMove());
    key(KvQKey::LAST);
    ASSERT_TRUE(waitFor([&] { return bar() && bar()->state() == Bar::MediaPaused; })) << "no end of file";
    EXPECT_TRUE(bar()->isVisible());
    ASSERT_TRUE(coreAnswered());
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());

    // Moved into a folder of the disk, it plays from there as the browser asks for it in
    // that folder: the screen shows its pictures, not live TV's.
    const std::string folder = "/old shows";
    stb::test::makeParents(hostPath(disk + folder + "/x"));
    const std::string moved = disk + folder + "/" + file.chopped(3).toStdString();
    for (const char* ext : {".ts", ".ndx", ".len", ".pid"})
        ASSERT_EQ(std::rename(hostPath(base + ext).c_str(), hostPath(moved + ext).c_str()), 0) << ext;
    const std::set<std::int64_t> recorded = picturesOf(hostPath(moved + ".ts"));
    ASSERT_FALSE(recorded.empty());
    proxy->showNamedPanel(QStringLiteral("videoPanelPlayback") + QChar(0x0C) + KvQSTBMediaPaths::encode(file) +
                          QChar(0x0C) + KvQSTBMediaPaths::encode(QString::fromStdString(folder)));
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(coreAnswered());
    ASSERT_NE(bar(), nullptr) << "the core refused the recording in " << folder;
    EXPECT_TRUE(waitFor([&] { return recorded.count(stb::corelive::shownPts() & kPtsMask) == 1; }))
        << "the screen does not show the recording's pictures";
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
}

}  // namespace
