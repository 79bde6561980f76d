// Live TV on the generated air, for real: the product wired as start-up wires it with the
// real information bar, its provider, the small views and the channel-number entry, the
// real core and its parts, the canvas on the OSD layer through our Qt plugin over the live
// picture, and the keys written to the remote's FIFO. The bar shows each channel's
// number, name, running show and times from the guide database; the arrows move to the
// next shows and back; INFO opens the extended information; the volume and mute keys
// change the sound; a typed number zaps to its service and the front panel shows it.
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
#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "air/network_truth.h"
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
#include "testing/subprocess.h"

namespace {

namespace air = stb::air;
using Dp = KvQSTBInfoPanelDP;
using ChNo = KvQSTBChNoPanelDP;

using stb::test::Tuned;
using stb::test::videoPid;

class LiveTv : public stb::test::SuiteOnTheScreen<stb::test::InfoOnLiveCore> {
protected:
    // DirectFB with the remote's FIFO and the screen's picture lives as long as the
    // process: it starts in a box root of the suite's own, on our Qt plugin.
    static void SetUpTestSuite() { startOnPlugin("info_live", "1280x720", "info_live_test"); }
    void SetUp() override {
        InfoOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        entry = tv->chNoProvider();
        chNoView = tv->chNo;
        canvas->activateWindow();
        canvas->setFocus();
    }
    void press(const std::string& key) { remote(key + "\n"); }
    // The guide event of the current channel running at the box's time, or the one
    // `later` after it.
    Event showAt(int later) {
        const qint64 now = KvQDataTimeProvider::now().toSecsSinceEpoch();
        const std::string language = db->getEPGISOLangCode(tuner->absChannel).toStdString();
        const std::string running = sql("SELECT count(*) FROM epgdb.epglist e, epgdb.epglist_lang l WHERE e.channel=" +
                                        std::to_string(tuner->absChannel) + " AND e.entry=l.source_oid AND l.lang='" +
                                        language + "' AND e.start_epoch<=" + std::to_string(now) + ";");
        return event(tuner->absChannel, std::stoi(running) - 1 + later);
    }
    std::string frontPanel() { return stb::sim::fpled::text(); }
    double rmsOfNextSound(size_t bytes = 96000) {
        const auto wait = [this](const std::function<bool()>& done) { return waitFor(done); };
        return stb::test::rmsOfNextSound(hostPath(stb::sound::wavBoxPath()), wait, bytes);
    }
    bool coreAnswered() {
        return waitFor([&] { return front->poolUsed() == 0; });
    }

    ChNo* entry = nullptr;  // the presentation's
    KvQSTBChNoPanel* chNoView = nullptr;
};

TEST_F(LiveTv, ChannelKeysShowTheBarAndTheArrowsTheNextShows) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    // The arrows and INFO act on the bar while it is up: it stays up for as long as a slow
    // machine (qemu-user) takes to read it, not the seed's few seconds.
    system.curGuiDiplayTime = 600;
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    press("CHANNEL_UP");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == 2 && bar->visible; }));
    ASSERT_TRUE(changeDone());
    Event running = showAt(0);
    ASSERT_FALSE(running.name.isEmpty());
    // The bar: the logical number (displayLCN is on in the seed), the name, the show.
    EXPECT_EQ(bar->chNumber->getContent(), QString::number(tuner->getUserChannelLCN()));
    EXPECT_EQ(bar->chName->getContent(), tuner->serviceName);
    ASSERT_TRUE(waitFor([&] { return bar->prgDesc->getContent() == showAt(0).name; })) << bar->prgDesc->getContent();
    running = showAt(0);
    EXPECT_EQ(bar->startTime->getContent(), clockOf(running.start));
    EXPECT_EQ(bar->endTime->getContent(), clockOf(running.start + running.duration));
    // The box time (a minute that turns meanwhile reaches the bar's clock a moment later).
    EXPECT_TRUE(waitFor([&] { return bar->time->getContent() == KvQDataTimeProvider::now().toString("hh:mm"); }))
        << bar->time->getContent().toStdString();
    // The progress the bar draws is the provider's.
    const int progress = value(Dp::PROGRESS_PREC).toInt();
    ASSERT_GE(progress, 1);
    ASSERT_TRUE(waitFor([&] { return bar->progBar->getProgress() == value(Dp::PROGRESS_PREC).toInt(); }));

    // RIGHT: the next show (progress 0, the left arrow); again: the one after; LEFT: back.
    const Event next = showAt(1), after = showAt(2);
    press("RIGHT");
    ASSERT_TRUE(waitFor([&] { return value(Dp::EV_NAME) == next.name && value(Dp::START_TIME) == clockOf(next.start); }));
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "0");
    EXPECT_TRUE(bar->leftIcon->visible);
    press("RIGHT");
    ASSERT_TRUE(waitFor([&] { return value(Dp::START_TIME) == clockOf(after.start); }));
    EXPECT_EQ(bar->prgDesc->getContent(), after.name);
    press("LEFT");
    ASSERT_TRUE(waitFor([&] { return value(Dp::START_TIME) == clockOf(showAt(0).start); }));
    EXPECT_FALSE(bar->leftIcon->visible);
    EXPECT_GE(value(Dp::PROGRESS_PREC).toInt(), 1);

    // INFO with the bar up: the extended information, 11 rows, the show's descriptions.
    press("INFO");
    ASSERT_TRUE(waitFor([&] { return extView->visible; }));
    EXPECT_EQ(extView->getRows(), 11);
    // Composed from the running show's texts: the short description first when it does
    // not begin with the name, then the extended one ("0" stands for none).
    const Event shown = showAt(0);
    const std::string where = " FROM epgdb.epglist e, epgdb.epglist_lang l WHERE e.channel=" +
                              std::to_string(tuner->absChannel) + " AND e.start_epoch=" + std::to_string(shown.start) +
                              " AND e.entry=l.source_oid AND l.lang='" +
                              db->getEPGISOLangCode(tuner->absChannel).toStdString() + "';";
    const QString desc = QString::fromStdString(sql("SELECT l.ev_desc" + where));
    QString ext = QString::fromStdString(sql("SELECT l.ext_desc" + where));
    if (ext == "0") ext.clear();
    if (!desc.startsWith(shown.name)) ext = desc + "\n" + ext;
    EXPECT_EQ(value(Dp::EXT_DESC), ext);
    ASSERT_TRUE(waitFor([&] { return !extView->textArea->getLines().isEmpty() || ext.isEmpty(); }));
    EXPECT_EQ(bar->infoIcon->visible, !ext.isEmpty());
}

TEST_F(LiveTv, APluggedDiskIsNoticedForItsTime) {
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const std::string stick = rootDir() + "/stick";
    ::mkdir(stick.c_str(), 0755);
    const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", stick, "--size", "4G"},
                                         {"STB_USB_NO_MOUNT=1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto* label = [&]() -> KvQGUILabel* {
        EXPECT_TRUE(waitFor([&] { return notifyView->initialised && notifyView->visible; }));
        return notifyView->basePanel ? dynamic_cast<KvQGUILabel*>(asComponent(notifyView->basePanel->itemAt(0)))
                                     : nullptr;
    }();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getContent(), db->getLangItemById(169));
    EXPECT_EQ(label->elideMode, Qt::ElideMiddle);
    // Its time over, the notice goes.
    EXPECT_TRUE(waitFor([&] { return !notifyView->visible; }));
}

TEST_F(LiveTv, VolumeAndMuteKeysChangeTheSoundAndTheirViews) {
    // The first channel whose chosen sound is MPEG audio, which the stand-in decoders play.
    int channel = 0;
    for (int n = 1; n <= 7 && !channel; ++n) {
        const Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(n));
        const int chosen = db->getResolvedAudioPID(absOf(n)).pid;
        if (t.service && !t.service->scrambled && t.service->width != 0)
            for (const air::AirStream& st : t.service->streams)
                if (st.pid == chosen && st.codec == "mp2") channel = n;
    }
    ASSERT_GT(channel, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(channel));
    ASSERT_TRUE(coreAnswered());
    EXPECT_EQ(value(Dp::VOLUME_PREC), QString::number(system.curVolumeLevel));
    const double start = rmsOfNextSound();
    ASSERT_GT(start, 100.0) << "no sound to measure";
    const int level = system.curVolumeLevel;
    press("VOLUME_UP");
    ASSERT_TRUE(waitFor([&] { return value(Dp::VOLUME_PREC) == QString::number(level + 5); }));
    EXPECT_EQ(system.curVolumeLevel, level + 5);
    EXPECT_EQ(db->getPropertyValue(QStringLiteral("volumeLevel")).isEmpty(), false);
    ASSERT_TRUE(waitFor([&] { return soundView->volumeBar && soundView->volumeBar->getProgress() == level + 5; }));
    EXPECT_TRUE(soundView->visible);
    ASSERT_TRUE(coreAnswered());
    const double up = rmsOfNextSound();
    EXPECT_GT(up, start * 1.02) << up << " " << start;

    press("MUTE");
    ASSERT_TRUE(waitFor([&] { return proxy->muted && muteView->visible; }));
    auto* muteLabel = dynamic_cast<KvQGUILabel*>(asComponent(muteView->basePanel->itemAt(0)));
    ASSERT_NE(muteLabel, nullptr);
    EXPECT_EQ(muteLabel->getContent(), db->getLangItemById(111));
    ASSERT_TRUE(coreAnswered());
    EXPECT_LT(rmsOfNextSound(), up * 0.01);
    press("MUTE");
    ASSERT_TRUE(waitFor([&] { return !proxy->muted; }));
    ASSERT_TRUE(coreAnswered());
    EXPECT_NEAR(rmsOfNextSound(), up, up * 0.02);
}

TEST_F(LiveTv, ATypedNumberZapsToItsServiceAndTheFrontPanelShowsIt) {
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const int target = db->getUserChannelNoByLCN(3);
    ASSERT_GT(target, 0);
    press("3");
    ASSERT_TRUE(waitFor([&] { return tuner->userChannel == target; }));
    ASSERT_TRUE(changeDone());
    const Tuned t = current();
    ASSERT_NE(t.service, nullptr);
    SCOPED_TRACE(t.service->name);
    ASSERT_TRUE(waitFor([&] { return frontPanel() == "P  3"; })) << frontPanel();
    if (t.service->width != 0) {
        EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
    }
    EXPECT_FALSE(chNoView->visible);
}

}  // namespace
