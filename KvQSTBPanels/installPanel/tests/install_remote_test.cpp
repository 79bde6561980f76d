// A first installation as a viewer runs it: the product wired as start-up wires it on the
// real core and the generated air, the panel on the OSD layer through our Qt plugin, the
// keys written to the remote's FIFO and what the television shows read back from the
// screen's pictures. The panel covers live TV; after German is chosen its texts are
// German; the caption and the progress follow the sweep frequency by frequency and the
// services found show with their MHz; LEFT and EXIT leave nothing while the sweep runs;
// OK on the offered network stores the new list and plays channel 1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "air/network_truth.h"
#include "KvQGUIProgressBar.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQShapeCanvas.h"
#include "core_live_shot.h"
#include "ice/ice_video_state.h"
#include "named_panels_live_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_read.h"
#include "proxy_screen_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"
#include "videoprov/provider_harness.h"

namespace {

using DP = KvQSTBInstallPanelDP;

class InstallOnTheScreen : public stb::test::SuiteOnTheScreen<stb::test::NamedPanelsOnLiveCore> {
protected:
    // DirectFB with the remote's FIFO and the screen's picture lives as long as the
    // process: it starts in a box root of the suite's own, on our Qt plugin.
    static void SetUpTestSuite() { startOnPlugin("install_remote", "1280x720", "install_remote_test"); }
    void SetUp() override {
        NamedPanelsOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        canvas->activateWindow();
        canvas->setFocus();
    }
    QString value(const std::string& name) { return *dp->getDataByName(name); }
    // What a viewer reads on the television now, the picture kept as "<name>.png".
    std::string readScreen(const std::string& name) {
        return stb::test::readScreen(suiteRoot(), suiteRoot() + "/" + name + ".png");
    }
    static std::string squeezed(std::string s) {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n') out += c;
        return out;
    }
    // Waits until the screen shows the sweep's caption at a frequency other than `past`
    // (empty for any); what it read and the caption and progress then.
    struct Seen {
        QString caption;
        int progress = -1;
        int found = 0;  // services listed then
        std::string read;
    };
    bool captionOnScreen(const QString& past, Seen* seen, const std::string& name) {
        return waitFor([&] {
            const QString caption = value(DP::INSTALL_CURRENT_FREQ_INFO);
            if (caption.isEmpty() || caption == past || dp->step > 11) return false;
            seen->caption = caption;
            seen->progress = value(DP::INSTALL_SCAN_PROGRESS).toInt();
            seen->found = dp->channelCount;
            seen->read = readScreen(name);
            return squeezed(seen->read).find(squeezed(caption.toStdString())) != std::string::npos;
        });
    }

    KvQSTBInstallPanel* panel = nullptr;
    DP* dp = nullptr;
};

TEST_F(InstallOnTheScreen, TheRemoteRunsTheFirstInstallationFromTheLanguageToChannelOne) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    // Live TV plays when start-up finds the box not installed.
    tuner->setUserChannelNo(1);
    proxy->requestChannelChange(tuner->absChannel);
    const stb::test::Tuned before = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(1));
    ASSERT_NE(before.service, nullptr);
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*before.service); }));
    system.curInitialScan = 1;
    panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    dp = panel->provider;
    pump();
    ASSERT_TRUE(panel->isVisible()) << "the panel covers live TV";
    EXPECT_FALSE(proxy->isEnabled());
    std::string read;
    EXPECT_TRUE(waitFor([&] {
        read = readScreen("language");
        return read.find("English") != std::string::npos && read.find("German") != std::string::npos;
    })) << "the languages on the television: "
        << read;

    remote("DOWN\nOK\n");  // German
    ASSERT_TRUE(waitFor([&] { return dp->step == 1; }));
    EXPECT_EQ(system.curMenuLanguage, 2);
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), QStringLiteral("Antennenspeisung"));
    ASSERT_TRUE(waitFor([&] {
        read = readScreen("german");
        return read.find("Antennenspeisung") != std::string::npos;
    })) << "the German caption on the television: "
        << read;
    EXPECT_NE(read.find("Mit AUF und AB"), std::string::npos) << "the German help: " << read;

    remote("OK\n");  // antenna power
    ASSERT_TRUE(waitFor([&] { return dp->step == 2; }));
    remote("OK\n");  // free-to-air services only: the sweep starts
    ASSERT_TRUE(waitFor([&] { return dp->step == 4; }));
    ASSERT_TRUE(dp->scanner);
    remote("LEFT\nEXIT\nOK\n");  // the OK answers step 4 after both were handled
    ASSERT_TRUE(waitFor([&] { return dp->step == 5; }));
    EXPECT_TRUE(panel->isVisible() && panel->isEnabled()) << "no leaving while the sweep runs";
    EXPECT_FALSE(proxy->isEnabled());

    // The caption names each frequency (mux and whole MHz) as the sweep reaches it, and the
    // progress grows with it.
    Seen first, second;
    ASSERT_TRUE(captionOnScreen(QString(), &first, "sweep1")) << first.caption.toStdString() << ": " << first.read;
    ASSERT_TRUE(captionOnScreen(first.caption, &second, "sweep2"))
        << second.caption.toStdString() << ": " << second.read;
    EXPECT_TRUE(first.caption.endsWith(QStringLiteral("MHz"))) << first.caption.toStdString();
    EXPECT_GT(second.progress, first.progress)
        << first.caption.toStdString() << " then " << second.caption.toStdString();
    EXPECT_TRUE(panel->progressBar->isVisible());

    for (int s = 5; s <= 10; ++s) remote("OK\n");
    ASSERT_TRUE(waitFor([&] { return dp->step >= 11; }));
    remote("LEFT\nEXIT\n");
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    pump();
    EXPECT_TRUE(panel->isVisible() && panel->isEnabled()) << "LEFT and EXIT left nothing while the sweep ran";
    ASSERT_GT(dp->channelCount, 0);
    EXPECT_EQ(value(DP::INSTALL_SETTINGS_LIST), QString::fromStdString(stb::air::syntheticNetwork().name));
    // The services found, each with its whole MHz beside it.
    const QStringList names = value(DP::INSTALL_CHLIST).split(QRegularExpression(QStringLiteral("[;\n]")));
    const QStringList mhz = value(DP::INSTALL_MHZLIST).split(QRegularExpression(QStringLiteral("[;\n]")));
    ASSERT_EQ(names.size(), dp->channelCount) << value(DP::INSTALL_CHLIST).toStdString();
    ASSERT_EQ(mhz.size(), names.size()) << value(DP::INSTALL_MHZLIST).toStdString();
    EXPECT_GT(names.size(), second.found) << "the found list grew after the second frequency";
    EXPECT_TRUE(waitFor([&] {
        read = readScreen("found");
        return squeezed(read).find(squeezed(names[0].toStdString())) != std::string::npos &&
               squeezed(read).find(squeezed(mhz[0].toStdString())) != std::string::npos;
    })) << names[0].toStdString()
        << " at " << mhz[0].toStdString() << " on the television: " << read;

    remote("OK\n");  // the generated network
    ASSERT_TRUE(waitFor([&] { return !panel->isEnabled() && proxy->isEnabled(); }));
    EXPECT_EQ(system.curPrefProviderName, QString::fromStdString(stb::air::syntheticNetwork().name));
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), 2);
    // The new configuration is stored (command 27). On a loaded machine the core's answer
    // may already have come while OK was handled, so the store is seen in the stored copy.
    ASSERT_TRUE(waitFor([&] { return dp->storeCommandId == 0; })) << "the store's reply";
    const auto listIn = [&](const char* file) {
        return stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath(file),
                                      "SELECT group_concat(serv_name, ';') FROM user_channels WHERE user=2;"})
            .out;
    };
    EXPECT_EQ(listIn("/dvbfiles/dvb_conf_1.0.db"), listIn("/tmp/dvb_conf_1.0.db"))
        << "the new configuration is stored (command 27)";
    const stb::test::Tuned one = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(1));
    ASSERT_NE(one.service, nullptr);
    SCOPED_TRACE(one.service->name);
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*one.service); }));
    // The sweep stopped live TV; its job starts again for channel 1.
    ASSERT_TRUE(waitFor([&] {
        COrmelStb* core = COrmelStb::runTime.load();
        COrmelStbVideoInterface* video = core ? core->getTVjobVideoManager() : nullptr;
        return video && video->isVideoStarted();
    }));
    const stb::corelive::ShotMatch shot = stb::corelive::waitForPictureOf(
        stb::videoprov::test::airFile(rootDir(), one.hz), *one.service, false, suiteRoot());
    EXPECT_TRUE(shot.matched) << "channel 1's picture on the television: best PSNR " << shot.best << " " << shot.why;
}

}  // namespace
