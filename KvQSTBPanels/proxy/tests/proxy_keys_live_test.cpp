// The remote's keys through the canvas and the component tree to the proxy, on the core's
// real parts on the generated air and the real clock, wired as start-up wires it (the
// settings object itself over the box's SQLite files) with the live-TV presentation set
// up as the start-up sets it (KvQSTBLiveTv): the volume keys and mute change the level of
// the sound in the WAV sink; digits typed into the channel-number entry put the typed
// service's picture on the screen, and a number without a service changes nothing; the
// recording and time-shift
// keys open the play bar, whose job writes its files on a USB disk plugged with stb-usb,
// and STOP ends the job.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBLiveTv.h"
#include "KvQSTBProxyPanels.h"
#include "KvQSTBSmallPanels.h"
#include "air/network_truth.h"
#include "coreHarness.h"
#include "core_live_shot.h"
#include "ice/ice_video_state.h"
#include "ormelQtEvent.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_core_env.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "product_panels.h"
#include "product_play_bars.h"
#include "proxy_test_env.h"
#include "sound/alsa_setup.h"
#include "sound/audio_out.h"
#include "testing/subprocess.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;

constexpr int kScreenModeProperty = 28, kHdScreen = 1;
constexpr int kOk = 0xF00B, kVolumeUp = 0xF04C, kVolumeDown = 0xF04D, kMute = 0xF04E, kStop = 0xF052;

using stb::test::Tuned;
using stb::test::videoPid;

// The channel-number entry's commits, as the proxy sees them.
class Commits : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string& name) override { published.push_back(name); }
    std::vector<std::string> published;
};

// The product's panel factory: its play bars start their jobs on the USB disk.
using Factory = stb::test::ProductPlayBars;
using PlayBar = KvQSTBVideoPanel;

class KeysOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::OnLiveTv<stb::test::ProxyTest>> {
protected:
    // DirectFB lives as long as the process, and its screen with it: it starts in a box
    // root of the suite's own, where the shots are taken.
    static void SetUpTestSuite() { keepDirectFB("proxy_keys"); }
    void SetUp() override {
        // Under qemu-user the wired product tunes, but recording, time-shift and the zaps
        // by digits outlast the core's own answer bounds there.
        if (stb::test::underEmulator()) GTEST_SKIP() << "the wired live keys outlast the core's bounds under qemu-user";
        ProxyTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        provider.selection = tuner.get();
        // Start-up stores the screen mode it detects on this 1280x720 screen (HD, 1) in
        // place of the shipped SD one, then wires the product: the settings object itself
        // over the box's SQLite files, the play bars from the panel factory, the job
        // handling the tasks' own.
        db->setPropertyValue(kScreenModeProperty, kHdScreen, QString::number(kHdScreen));
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true, &factory));
        ASSERT_EQ(system.curScreenRatio, kHdScreen);
        provider.volume = proxy;
        provider.level = system.curVolumeLevel;
        ASSERT_TRUE(front->isSTBLinkOK());
        // The live-TV presentation in the stand-ins' places, as the start-up sets it up.
        tv = KvQSTBLiveTv::attach(*proxy, system);
        tv->chNoProvider()->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_CHANGE, &commits);
        tv->chNoProvider()->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_HIDE, &commits);
    }
    void TearDown() override {
        // The tree goes first, then the providers its views listened to.
        if (tv) tv->provider()->close();
        if (proxy) proxy->setDataProvider(&provider);
        for (KvQShapeComponent* v : std::initializer_list<KvQShapeComponent*>{tv ? tv->sound : nullptr,
                                                                              tv ? tv->mute : nullptr,
                                                                              tv ? tv->notify : nullptr})
            if (v && v->getAddCount() == 0) delete v;
        ProxyTest::TearDown();
        tv.reset();
        installOrmelStbParts(COrmelStbParts{});
    }
    // A key pressed and released on the remote, as the canvas gets it from Qt.
    void key(int code) {
        press(code);
        release(code);
    }
    Tuned current() { return stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel); }
    // Tunes the user channel and waits for its pictures.
    void tuneTo(int userChannel) {
        ASSERT_NO_FATAL_FAILURE((stb::test::OnLiveTv<stb::test::ProxyTest>::tuneTo(userChannel)));
        const Tuned t = current();
        ASSERT_NE(t.service, nullptr);
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
        ASSERT_TRUE(picturesMove());
    }
    void expectPictureOf(const Tuned& t) {
        ASSERT_NE(t.service, nullptr);
        SCOPED_TRACE(t.service->name);
        // A decoder that starved under load is restarted by the core: wait for it.
        EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }))
            << ICE_VideoPid(&stb::ice::videoState());
        const stb::corelive::ShotMatch shot =
            stb::corelive::waitForPictureOf(stb::videoprov::test::airFile(rootDir(), t.hz), *t.service, false, screenRoot());
        EXPECT_TRUE(shot.matched) << "best PSNR " << shot.best << " " << shot.why;
    }
    // The first user channel from `from` on whose service is television in the clear with
    // MPEG sound (the picture is paced by the sound) and other than the one shown; 0 when
    // none.
    int otherTelevisionChannel(int from) {
        const int shownPid = ICE_VideoPid(&stb::ice::videoState());
        for (int n = from; n < 100; ++n) {
            const Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (!t.service) return 0;
            if (playsMpegSound(n, *t.service) && videoPid(*t.service) != shownPid) return n;
        }
        return 0;
    }
    // The first user channel whose sound track the database chooses is MPEG audio, which
    // the stand-in decoders play; 0 when none.
    int mpegSoundChannel(int from = 1) {
        for (int n = from; n < 100; ++n) {
            const Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (!t.service) return 0;
            if (playsMpegSound(n, *t.service)) return n;
        }
        return 0;
    }
    bool playsMpegSound(int userChannel, const air::AirService& s) {
        const int chosen = db->getResolvedAudioPID(absOf(userChannel)).pid;
        for (const air::AirStream& st : s.streams)
            if (st.pid == chosen && st.codec == "mp2" && s.width != 0 && !s.scrambled) return true;
        return false;
    }
    // The RMS of the sound written after this call: a window of `bytes` past a short
    // margin (the mixer reads its state at each write, so what follows is at the new level).
    double rmsOfNextSound(size_t bytes = 96000) {
        const auto wait = [this](const std::function<bool()>& done) { return waitFor(done); };
        return stb::test::rmsOfNextSound(hostPath(stb::sound::wavBoxPath()), wait, bytes);
    }
    // The settings object was not asked to end the application.
    bool noExit() const { return exits.empty(); }
    // The core answered every command the proxy sent (their records came back).
    bool coreAnswered() {
        return waitFor([&] { return front->poolUsed() == 0; });
    }
    // A disk of plain folders (nothing mounted, so the box root goes with everything on it).
    std::string plugDisk() {
        const std::string source = rootDir() + "/usb-source";
        ::mkdir(source.c_str(), 0755);
        ::setenv("STB_USB_NO_MOUNT", "1", 1);
        const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source, "--size", "4G"});
        ::unsetenv("STB_USB_NO_MOUNT");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out.substr(0, r.out.size() - 1);
    }

    // With a disk plugged (the settings object's USB check has found it, as the USB watch
    // runs it) and live TV on, the key opens the play bar of its request on the current
    // channel. An old time-shift file lies on the disk.
    void openPlayBar(int code, PlayBar*& bar) {
        factory.disk = plugDisk();
        ASSERT_TRUE(waitFor([&] { return system.curUSBDevPresent == 1; })) << "the plugged disk was not found";
        EXPECT_EQ(system.mountedUSB.toStdString(), factory.disk);
        writeBoxFile(oldTimeShift(), std::string(188 * 10, '\x47'));
        ASSERT_NO_FATAL_FAILURE(tuneTo(1));
        key(code);
        ASSERT_EQ(factory.requests.size(), 1u);
        EXPECT_EQ(factory.requests[0], KvQSTBProxy::videoJobRequest(code, tuner->absChannel));
        bar = factory.last;
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(proxy->videoPanel, bar);
        EXPECT_GT(bar->jobId(), 0);
    }

    std::string oldTimeShift() const { return factory.disk + "/TSH-0.ts"; }

    std::unique_ptr<KvQSTBLiveTv> tv;
    Commits commits;
    Factory factory;
};

TEST_F(KeysOnLiveCore, VolumeKeysAndMuteChangeTheLevelOfTheSound) {
    const int channel = mpegSoundChannel();
    ASSERT_GT(channel, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(channel));
    ASSERT_TRUE(coreAnswered());
    // The level the proxy set at the start (the stored one).
    const double start = rmsOfNextSound();
    ASSERT_GT(start, 100.0) << "no sound to measure";

    const int stored = system.curVolumeLevel;
    key(kVolumeUp);
    EXPECT_EQ(system.curVolumeLevel, stored + 5);
    ASSERT_TRUE(coreAnswered());
    const double up = rmsOfNextSound();
    key(kVolumeDown);
    key(kVolumeDown);
    EXPECT_EQ(system.curVolumeLevel, stored - 5);
    ASSERT_TRUE(coreAnswered());
    const double down = rmsOfNextSound();
    EXPECT_GT(up, start * 1.02) << up << " " << start;
    EXPECT_LT(down, start * 0.98) << down << " " << start;

    key(kMute);
    EXPECT_TRUE(proxy->muted);
    EXPECT_TRUE(tv->mute->isVisible());
    ASSERT_TRUE(coreAnswered());
    const double muted = rmsOfNextSound();
    EXPECT_LT(muted, down * 0.01) << muted;

    key(kMute);
    EXPECT_FALSE(proxy->muted);
    ASSERT_TRUE(coreAnswered());
    const double back = rmsOfNextSound();
    EXPECT_NEAR(back, down, down * 0.02) << "the level before the mute";
    EXPECT_TRUE(noExit()) << exits.front();
}

TEST_F(KeysOnLiveCore, DigitsZapToTheTypedServiceAndANumberWithoutOneChangesNothing) {
    // Digits name the list's numbers here (the shipped setting names the services' LCNs).
    system.setDataByName(KvQSTBSystem::DisplayLCN, QStringLiteral("0"));
    const int first = mpegSoundChannel();
    ASSERT_GT(first, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(first));
    const int target = otherTelevisionChannel(first + 1);
    ASSERT_GT(target, first);
    const QString digits = QString::number(target);

    // Typed and left to the entry's time-out.
    for (QChar d : digits) key(d.unicode());
    EXPECT_FALSE(tv->bar->isEnabled());  // the dispatcher made way for the entry
    EXPECT_TRUE(tv->chNo->isVisible());
    ASSERT_TRUE(waitFor([&] { return !commits.published.empty(); }));
    EXPECT_EQ(commits.published.back(), KvQSTBChNoProvider::CHNO_PANEL_CHANNEL_CHANGE);
    EXPECT_EQ(tuner->userChannel, target);
    ASSERT_TRUE(changeDone());
    EXPECT_FALSE(tv->chNo->visible);  // the change moved it out of the way
    ASSERT_NO_FATAL_FAILURE(expectPictureOf(current()));
    EXPECT_EQ(system.curUserChannelNo, target);

    // A number beyond the list, completed with OK: the entry drops the digits that name no
    // channel, and the picture stays.
    const int abs = tuner->absChannel;
    key('9');
    key('9');
    key(kOk);
    EXPECT_EQ(tv->chNoProvider()->typedDigits(), "");
    EXPECT_EQ(commits.published.size(), 1u);
    EXPECT_FALSE(front->chChangeInProgress());
    EXPECT_EQ(tuner->userChannel, target);
    EXPECT_EQ(tuner->absChannel, abs);
    ASSERT_NO_FATAL_FAILURE(expectPictureOf(current()));
    EXPECT_TRUE(noExit()) << exits.front();
}

TEST_F(KeysOnLiveCore, RecordWritesItsFilesOnTheUsbDiskAndStopEndsIt) {
    PlayBar* bar = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPlayBar(KvQSTBProxy::DIKS_RECORD_KEY, bar));
    EXPECT_FALSE(readBoxFile(oldTimeShift()).empty());  // a recording leaves it, room enough
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->type(), PlayBar::RecordPanel);
    // The core took the start (a refusal closes the bar).
    ASSERT_TRUE(coreAnswered());
    ASSERT_EQ(proxy->videoPanel, bar);
    // The file set grows on the disk while live TV goes on.
    const std::string base = factory.disk + "/" + bar->file().chopped(3).toStdString();
    EXPECT_FALSE(readBoxFile(base + ".pid").empty());
    ASSERT_TRUE(waitFor([&] { return readBoxFile(base + ".ts").size() > 200000u; }));

    const int job = KvQSTBProxy::videoJobIdOf(bar);
    EXPECT_EQ(job, bar->jobId());
    key(kStop);
    EXPECT_EQ(proxy->videoPanel, nullptr);  // the play bar closed
    // The core tells the job's end (2002).
    ASSERT_TRUE(waitFor([&] { return log->contains("StbException with code= 2002"); })) << "the recording did not end";
    EXPECT_FALSE(readBoxFile(base + ".len").empty());
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(job, 0);
    EXPECT_TRUE(noExit()) << exits.front();
}

TEST_F(KeysOnLiveCore, TimeShiftKeyStartsTimeShiftOnTheUsbDisk) {
    PlayBar* bar = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPlayBar(KvQSTBProxy::DIKS_PVR_KEY, bar));
    EXPECT_TRUE(readBoxFile(oldTimeShift()).empty());  // a time-shift clears the leftovers first
    EXPECT_EQ(bar->getName(), "videoPanel:Timeshift");
    ASSERT_TRUE(coreAnswered());
    ASSERT_EQ(proxy->videoPanel, bar);
    const std::string file = factory.disk + "/" + bar->file().toStdString();
    ASSERT_TRUE(waitFor([&] { return readBoxFile(file).size() > 200000u; }));

    // The same key again meets the running time-shift: its play bar stays, hidden.
    key(KvQSTBProxy::DIKS_PVR_KEY);
    EXPECT_EQ(factory.requests.size(), 1u);
    EXPECT_EQ(proxy->videoPanel, bar);

    key(kStop);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(noExit()) << exits.front();
}

}  // namespace
