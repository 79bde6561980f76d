// The end of an installation on the core's real parts, with the generated network and a
// real Italian multiplex on the air, wired as start-up wires it: the leave keys do nothing
// until the installation is done; the store of the new list is answered by the core and
// leaves the list on flash, or, when it fails, says so and is tried again later; a
// scrambled service is listed only with "All services"; the services' own numbers typed
// on the remote tune them; and a panel opened again from the menu is left with LEFT back
// to the waiting menu or with EXIT, both times with live TV back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "KvQKeys.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBLiveTv.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuTargets.h"
#include "KvQSTBTunerState.h"
#include "air/air_folder.h"
#include "air/network_truth.h"
#include "ice/ice_video_state.h"
#include "named_panels_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using DP = KvQSTBInstallPanelDP;

constexpr std::uint32_t kItalianHz = 498000000u;
constexpr int kStoreFailedNotice = 161;

std::string italianCapture() { return stb::test::testData("ts/it-rai-mux-498mhz.ts"); }

// The video PID of each service of a capture, by its name, as ffprobe reads them.
std::map<QString, int> videoPidsByName(const std::string& capture) {
    std::map<QString, int> pids;
    const stb::test::ProcessResult probe =
        stb::test::runProcess({"ffprobe", "-v", "quiet", "-show_entries",
                               "program=program_id:program_tags=service_name:stream=id,codec_type", "-of", "json",
                               capture});
    if (probe.exitStatus != 0) return pids;
    const QJsonArray programs =
        QJsonDocument::fromJson(QByteArray::fromStdString(probe.out)).object().value("programs").toArray();
    for (const QJsonValue& p : programs) {
        const QString name = p.toObject().value("tags").toObject().value("service_name").toString();
        for (const QJsonValue& s : p.toObject().value("streams").toArray())
            if (s.toObject().value("codec_type").toString() == QLatin1String("video"))
                pids[name] = s.toObject().value("id").toString().toInt(nullptr, 16);
    }
    return pids;
}

class EndOfInstallation : public stb::test::NamedPanelsTest {
protected:
    static void SetUpTestSuite() { stb::test::keepApplicationAndDirectFB(); }
    void SetUp() override {
        realCore = true;
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        provider.selection = tuner.get();
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    std::string prepareBox() override {
        const std::string e = stb::test::layLiveBox(rootDir());
        if (!e.empty()) return e;
        std::string error;
        if (stb::air::layCaptures(rootDir(), {{italianCapture(), kItalianHz}}, &error).empty()) return error;
        return std::string();
    }
    void TearDown() override {
        NamedPanelsTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    void attach(int initialScan) {
        system.curInitialScan = initialScan;
        panel = KvQSTBInstallPanel::attachTo(*proxy, system);
        dp = panel->provider;
        pump();
    }
    // The steps before the network: English, the antenna power, the scan type, then the
    // settings of steps 4 to 10 while the sweep runs; waits for the sweep's end.
    void answerTheSteps(bool allServices) {
        key(KvQKey::OK);
        key(KvQKey::OK);
        if (allServices) key(KvQKey::CURSOR_DOWN);
        key(KvQKey::OK);
        ASSERT_EQ(system.curChScanType, allServices ? 2 : 1);
        ASSERT_EQ(dp->step, 4);
        for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
        ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
        ASSERT_GT(dp->channelCount, 0);
    }
    // Moves to the offered network whose name starts so.
    void pointAtNetwork(const QString& start) {
        QString offered = *dp->getDataByName(DP::INSTALL_SETTINGS_LIST);
        const QStringList networks = offered.replace(QLatin1Char('\n'), QLatin1Char(';')).split(QLatin1Char(';'));
        int row = 0;
        while (row < networks.size() && !networks[row].startsWith(start)) ++row;
        ASSERT_LT(row, networks.size()) << offered.toStdString();
        for (int i = 0; i < row; ++i) key(KvQKey::CURSOR_DOWN);
    }
    // The user list's service names in a configuration database file, in their order.
    std::string listIn(const std::string& boxPath) {
        const stb::test::ProcessResult r = stb::test::runProcess(
            {"sqlite3", "-cmd", ".timeout 30000", "-readonly", "-cmd", ".timeout 60000", hostPath(boxPath),
             "SELECT serv_name FROM user_channels WHERE user=" + std::to_string(system.userId) + " ORDER BY user_chno;"});
        return r.exitStatus == 0 ? r.out : stb::test::describe(r);
    }
    std::string fileBytes(const std::string& boxPath) {
        std::ifstream in(hostPath(boxPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    QStringList userList() {
        QStringList names;
        const int listed = db->getUserMaxChannel(db->getCurrentUserName());
        for (int n = 1; n <= listed; ++n) {
            qint64 f = 0;
            QString service, network;
            db->getChannelInfo(absOf(n), &f, &service, &network, true);
            names << service;
        }
        return names;
    }
    int videoPid() { return ICE_VideoPid(&stb::ice::videoState()); }

    KvQSTBInstallPanel* panel = nullptr;
    DP* dp = nullptr;
};

// The live-TV presentation as the start-up sets it up, for the channel-number entry.
class EndOfInstallationOnLiveTv : public EndOfInstallation {
protected:
    void SetUp() override {
        EndOfInstallation::SetUp();
        if (HasFatalFailure()) return;
        tv = KvQSTBLiveTv::attach(*proxy, system);
    }
    void TearDown() override {
        // The tree goes first, then the providers its views listened to.
        if (tv) {
            tv->provider()->close();
            tv->dropUnshownViews(*proxy);
        }
        if (proxy) proxy->setDataProvider(&provider);
        system.infoProvider = &provider;
        EndOfInstallation::TearDown();
        tv.reset();
    }
    // The menu waits hidden for the page it opens, as its provider leaves it.
    void openFromTheMenu(const char* target) {
        menu->setVisible(true);
        menu->subPageOpen = true;
        ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, QString::fromLatin1(target)));
        pump();
        ASSERT_TRUE(panel->isVisible());
        ASSERT_FALSE(proxy->isEnabled());
        ASSERT_TRUE(waitFor([&] { return videoPid() == -1; })) << "the menu stops live TV for the sweep";
    }

    std::unique_ptr<KvQSTBLiveTv> tv;
};

TEST_F(EndOfInstallationOnLiveTv, AllServicesAreStoredTheLcnsTuneAndTheLeaveKeysWaitForTheEnd) {
    // The video PIDs on the air: the capture's, and the generated network's.
    std::map<QString, int> pids = videoPidsByName(italianCapture());
    ASSERT_EQ(pids.count("Rai 1"), 1u);
    for (const stb::air::AirMux& m : stb::air::syntheticNetwork().muxes)
        for (const stb::air::AirService& sv : m.services) pids[QString::fromStdString(sv.name)] = stb::test::videoPid(sv);
    ASSERT_EQ(pids.count("Rai News 24"), 1u);
    attach(2);
    ASSERT_NO_FATAL_FAILURE(openFromTheMenu(KvQSTBMenuTargets::kInstall));
    ASSERT_NO_FATAL_FAILURE(answerTheSteps(true));

    // The sweep is over but the installation is not: neither leave key does anything.
    key(KvQKey::CURSOR_LEFT);
    key(KvQKey::EXIT);
    EXPECT_TRUE(panel->isVisible() && panel->isEnabled()) << "LEFT and EXIT wait for the end";
    EXPECT_TRUE(menu->subPageOpen) << "the menu still waits";
    EXPECT_FALSE(proxy->isEnabled());
    EXPECT_EQ(videoPid(), -1) << "live TV not tuned again yet";

    log->clear();
    ASSERT_NO_FATAL_FAILURE(pointAtNetwork(QStringLiteral("Rai")));
    key(KvQKey::OK);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_EQ(system.curPrefProviderName, QStringLiteral("Rai"));
    const QStringList listed = userList();
    EXPECT_TRUE(listed.contains(QStringLiteral("Pay Cinq"))) << "the scrambled service with all services: "
                                                             << listed.join(';').toStdString();
    // The core answers the store (27): the new list is on flash, nothing to try again. On
    // a loaded machine the answer may already have come while OK was handled, so the store
    // is seen in the stored copy below, not in the command waiting.
    ASSERT_TRUE(waitFor([&] { return dp->storeCommandId == 0; })) << "the store's reply";
    EXPECT_FALSE(log->contains("Event was unknown cmd=")) << log->lines().join('\n').toStdString();
    EXPECT_FALSE(log->contains("configuration store failed"));
    EXPECT_FALSE(proxy->retryConfDBSaveTimer.isActive());
    const std::string working = listIn("/tmp/dvb_conf_1.0.db");
    EXPECT_NE(working.find("Pay Cinq"), std::string::npos) << working;
    EXPECT_EQ(listIn("/dvbfiles/dvb_conf_1.0.db"), working) << "the stored copy holds the new list";
    // Channel 1 is the preferred network's LCN 1.
    EXPECT_TRUE(waitFor([&] { return videoPid() == pids.at("Rai 1"); })) << videoPid();

    // The services' own numbers (the shipped setting), typed and left to the entry's
    // time-out: the preferred network's own LCNs (its LCN 1 where both networks have
    // one), the other network's above the next hundred past them (its Vier HD's 4 is 204).
    ASSERT_EQ(system.curDisplayLCN, 1);
    const struct {
        const char* typed;
        int lcn;
        const char* service;
    } zaps[] = {{"48", 48, "Rai News 24"}, {"204", 204, "Vier HD"}, {"1", 1, "Rai 1"}};
    // Under qemu-user the zaps by digits outlast the core's own answer bounds (as in the
    // proxy's live key tests); the rest of the case holds there.
    for (const auto& zap : zaps) {
        if (stb::test::underEmulator()) break;
        SCOPED_TRACE(zap.typed);
        const int number = db->getUserChannelNoByLCN(zap.lcn);
        ASSERT_GT(number, 0);
        for (const char* d = zap.typed; *d; ++d) key(*d);
        EXPECT_TRUE(waitFor([&] { return videoPid() == pids.at(zap.service); })) << videoPid();
        EXPECT_EQ(tuner->userChannel, number);
        EXPECT_EQ(listed.value(number - 1), QString::fromLatin1(zap.service));
    }

    // Opened again from the menu, with no sweep running: LEFT goes back to the waiting
    // menu, EXIT to live TV; both tune live TV again and show the proxy.
    ASSERT_NO_FATAL_FAILURE(openFromTheMenu(KvQSTBMenuTargets::kInstall));
    EXPECT_EQ(dp->step, 0);
    // Nothing found yet in this run: the lists are empty and their title says so.
    EXPECT_EQ(*dp->getDataByName(DP::INSTALL_CHLIST), " ");
    EXPECT_EQ(*dp->getDataByName(DP::INSTALL_CHLIST_TITLE), text(102) + " 0");
    key(KvQKey::CURSOR_LEFT);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(menu->subPageOpen) << "the menu shown again";
    EXPECT_TRUE(menu->isVisible() && menu->isEnabled());
    EXPECT_TRUE(proxy->isEnabled() && proxy->isVisible());
    EXPECT_TRUE(waitFor([&] { return videoPid() == pids.at("Rai 1"); })) << "live TV again: " << videoPid();

    ASSERT_NO_FATAL_FAILURE(openFromTheMenu(KvQSTBMenuTargets::kAutomaticSearch));
    EXPECT_EQ(dp->step, 2);
    key(KvQKey::EXIT);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(proxy->isEnabled() && proxy->isVisible());
    EXPECT_TRUE(waitFor([&] { return videoPid() == pids.at("Rai 1"); })) << "live TV again: " << videoPid();
}

// The first installation as start-up opens it, free-to-air services only, with the
// store's temporary copy blocked on flash: the core refuses the store, the viewer is told,
// the stored copy stays as it was and the proxy tries again later.
TEST_F(EndOfInstallation, AFailedStoreIsShownAndTriedAgainLaterAndTheFreeListHidesTheScrambledService) {
    const std::string storedBefore = fileBytes("/dvbfiles/dvb_conf_1.0.db");
    ASSERT_FALSE(storedBefore.empty()) << "a stored configuration on flash";
    attach(1);
    ASSERT_TRUE(panel->isVisible());
    ASSERT_NO_FATAL_FAILURE(answerTheSteps(false));
    EXPECT_FALSE(dp->getDataByName(DP::INSTALL_CHLIST)->contains(QStringLiteral("Pay Cinq")))
        << dp->getDataByName(DP::INSTALL_CHLIST)->toStdString();
    // A folder where the store writes its temporary copy (a file in it, so that it cannot
    // be removed as a stale copy).
    const std::string blocked = hostPath("/dvbfiles/dvb_conf_1.0.db.tmp");
    ASSERT_TRUE(std::filesystem::create_directories(blocked));
    std::ofstream(blocked + "/in-the-way") << "x\n";
    ASSERT_NO_FATAL_FAILURE(pointAtNetwork(QString::fromStdString(stb::air::syntheticNetwork().name)));
    key(KvQKey::OK);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), 2);
    const QStringList listed = userList();
    EXPECT_FALSE(listed.isEmpty());
    EXPECT_FALSE(listed.contains(QStringLiteral("Pay Cinq"))) << listed.join(';').toStdString();
    ASSERT_TRUE(waitFor([&] { return dp->storeCommandId == 0; })) << "the store's reply";
    EXPECT_TRUE(log->contains("the configuration store failed")) << log->lines().join('\n').toStdString();
    EXPECT_TRUE(notice().startsWith(text(kStoreFailedNotice) + " E")) << notice().toStdString();
    EXPECT_TRUE(proxy->retryConfDBSaveTimer.isActive()) << "the proxy tries again later";
    EXPECT_TRUE(fileBytes("/dvbfiles/dvb_conf_1.0.db") == storedBefore) << "the stored copy as it was";
    std::filesystem::remove_all(blocked);
}

}  // namespace
