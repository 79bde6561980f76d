// A first installation on the core's real parts and the generated air, wired as start-up
// wires it: the panel covers live TV on a box not yet installed, the sweep runs through
// the control front into the core, the keys answer the steps meanwhile, and the end
// leaves the generated free-to-air television services in LCN order as the user list,
// the box marked installed, and channel 1 playing.
#include <gtest/gtest.h>

#include <set>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBChannelEdit.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBTunerState.h"
#include "air/air_folder.h"
#include "air/network_truth.h"
#include "coreHarness.h"
#include "dvb/sim_dvb.h"
#include "ice/ice_video_state.h"
#include "named_panels_live_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using DP = KvQSTBInstallPanelDP;

// Decides which services of the generated network the first test expects in the user list: these
// four service types pass, and another, such as 0x02, is left out of the expected count and fails
// the check if it turns up in the list.
bool isTv(const stb::air::AirService& s) {
    return s.serviceType == 0x01 || s.serviceType == 0x11 || s.serviceType == 0x16 || s.serviceType == 0x19;
}

class InstallOnLiveCore : public stb::test::NamedPanelsOnLiveCore {};

TEST_F(InstallOnLiveCore, AFirstInstallationEndsOnTheFreeServicesInLcnOrderWithChannelOnePlaying) {
    // Set before attachTo(), because with 1 the panel comes up by itself; the tests that set 2
    // open it with setAddMode() and panelShow().
    system.curInitialScan = 1;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    pump();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(proxy->isEnabled());
    key(KvQKey::OK);  // English
    key(KvQKey::OK);  // antenna power
    key(KvQKey::OK);  // free-to-air services only
    // Three keys lead from step 0 to step 4: they answer steps 0, 1 and 2, and step 3 goes by
    // without a key. The scanner exists by now, since the sweep runs beside the steps that follow.
    ASSERT_EQ(dp->step, 4);
    ASSERT_TRUE(dp->scanner);
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    key(KvQKey::EXIT);
    EXPECT_TRUE(panel->isEnabled()) << "no leaving while the sweep runs";
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    // Fatal because an empty result puts other rows at step 12: the OK below would then open the
    // antenna page instead of choosing a network.
    ASSERT_GT(dp->channelCount, 0);
    key(KvQKey::OK);  // the generated network
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), 2);

    // A multiset, so that services sharing an LCN are counted separately: 4, 4 and 7 make three
    // entries where a set would hold two. Only its size is used; the loop below checks type and
    // order, and there too equal neighbours are allowed.
    std::multiset<int> expected;
    for (const stb::air::AirMux& m : stb::air::syntheticNetwork().muxes)
        for (const stb::air::AirService& s : m.services)
            if (isTv(s) && !s.scrambled) expected.insert(s.lcn);
    const int listed = db->getUserMaxChannel(db->getCurrentUserName());
    ASSERT_EQ(size_t(listed), expected.size());
    int lastLcn = 0;
    for (int n = 1; n <= listed; ++n) {
        const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
        ASSERT_NE(s, nullptr) << n;
        EXPECT_TRUE(isTv(*s) && !s->scrambled) << s->name;
        EXPECT_GE(int(s->lcn), lastLcn) << s->name;
        lastLcn = s->lcn;
    }
    const stb::air::AirService* first = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(1));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*first); }))
        << first->name << " plays";
}

TEST_F(InstallOnLiveCore, ADeadAntennaFindsNothingKeepsTheListAndOffersTheAntennaPage) {
    const int listBefore = db->getUserMaxChannel(db->getCurrentUserName());
    const int absFirst = absOf(1);
    const int installedBefore = db->getPropertySelectedValueIdx("initialScan");
    for (int a : {0, 1}) stb::sim::dvb::setNoLock(a, true);
    system.curInitialScan = 1;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    pump();
    key(KvQKey::OK);
    key(KvQKey::OK);
    key(KvQKey::OK);
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    EXPECT_EQ(dp->channelCount, 0);
    EXPECT_EQ(*dp->getDataByName(DP::INSTALL_SELECT_INFO), text(102) + " 0");
    EXPECT_EQ(*dp->getDataByName(DP::INSTALL_CHLIST_TITLE), text(102) + " 0");
    EXPECT_EQ(db->getUserMaxChannel(db->getCurrentUserName()), listBefore) << "the viewer's list stays";
    EXPECT_EQ(absOf(1), absFirst);
    // Compared with the earlier value rather than with 1, because the test sets 1 only in system
    // and leaves the stored property as the box had it.
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), installedBefore);
    EXPECT_EQ(system.curInitialScan, 1) << "still not installed";
    // The row's position is the choice: row 0 opens the antenna page, row 1 searches again and row
    // 2 goes back to the menu.
    EXPECT_EQ(panel->settingsList->getRowTexts(), QStringList({text(157), text(64), text(1)}));
    for (int a : {0, 1}) stb::sim::dvb::setNoLock(a, false);
    key(KvQKey::OK);  // the first row: the antenna page
    ASSERT_NE(proxy->namedPanel, nullptr);
    EXPECT_NE(dynamic_cast<KvQSTBAntennaTune*>(proxy->namedPanel), nullptr);
    EXPECT_FALSE(proxy->notifyPinned);
    EXPECT_FALSE(panel->isEnabled());
}

// With no tuner locking anywhere, the viewer reaches the other two choices with the keys:
// DOWN and OK search again from the scan type, DOWN twice and OK go back to the menu.
TEST_F(InstallOnLiveCore, NothingFoundOffersSearchingAgainAndTheMenuByKeys) {
    // Left in force to the end, because the second sweep must find nothing as well.
    for (int a = 0; a < stb::sim::dvb::kAdapters; ++a) stb::sim::dvb::setNoLock(a, true);
    system.curInitialScan = 1;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    pump();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_FALSE(menu->isVisible());
    key(KvQKey::OK);
    key(KvQKey::OK);
    key(KvQKey::OK);
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    ASSERT_EQ(dp->channelCount, 0);
    const QStringList choices{text(157), text(64), text(1)};
    EXPECT_EQ(panel->settingsList->getRowTexts(), choices);

    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::OK);  // search again
    EXPECT_TRUE(panel->isVisible() && panel->isEnabled());
    // Searching again turns the full installation into a search that adds, which is why it resumes
    // at step 2 and not at the language, and why a single OK then leads straight to step 11.
    EXPECT_EQ(panel->addMode(), 1);
    EXPECT_EQ(dp->step, 2) << "at the scan type";
    EXPECT_EQ(*dp->getDataByName(DP::INSTALL_SELECT_INFO), text(78));
    EXPECT_EQ(proxy->namedPanel, nullptr) << "no antenna page";
    EXPECT_FALSE(proxy->isEnabled());
    key(KvQKey::OK);
    EXPECT_EQ(dp->step, 11);
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the second sweep ends";
    ASSERT_EQ(dp->channelCount, 0);
    EXPECT_EQ(panel->settingsList->getRowTexts(), choices);

    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::OK);  // back to the menu
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(menu->isVisible() && menu->isEnabled());
    EXPECT_TRUE(proxy->isEnabled() && proxy->isVisible());
    EXPECT_EQ(proxy->namedPanel, nullptr) << "no antenna page";
}

// The generated network and a real Italian multiplex on the air at once.
class SecondInstallation : public InstallOnLiveCore {
protected:
    // Replaces the fixture's own preparation, so the box itself has to be laid first and the
    // capture added to it at 498 MHz. An empty string means success; layCaptures() shows a failure
    // by an empty result, and its error text is handed on.
    std::string prepareBox() override {
        const std::string e = stb::test::layLiveBox(rootDir());
        if (!e.empty()) return e;
        std::string error;
        const std::string capture = stb::test::testData("ts/it-rai-mux-498mhz.ts");
        if (stb::air::layCaptures(rootDir(), {{capture, 498000000u}}, &error).empty()) return error;
        return std::string();
    }
    // Takes the number absOf() returns, not the position in the viewer's list. The other two
    // values are fetched along with the name and dropped.
    QString serviceName(int abs) {
        qint64 f = 0;
        QString service, network;
        db->getChannelInfo(abs, &f, &service, &network, true);
        return service;
    }
    QString networkName(int abs) {
        qint64 f = 0;
        QString service, network;
        db->getChannelInfo(abs, &f, &service, &network, true);
        return network;
    }
};

TEST_F(SecondInstallation, RebuildsTheListWithBothNetworksThePreferredFirstAndLcnsUnique) {
    system.curInitialScan = 2;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    // The mode is set before panelShow() so that the panel opens at step 0. The proxy is disabled
    // by hand, since this test shows the panel without going through the menu.
    panel->setAddMode(0);
    proxy->setEnabled(false);
    panel->panelShow();
    pump();
    key(KvQKey::OK);
    key(KvQKey::OK);
    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::OK);  // all services
    ASSERT_EQ(system.curChScanType, 2);
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    QString offered = *dp->getDataByName(DP::INSTALL_SETTINGS_LIST);
    // Names may be separated by a newline or a semicolon, so both are made one before splitting;
    // offered is a copy, so the provider's own string stays whole.
    const QStringList networks = offered.replace(QLatin1Char('\n'), QLatin1Char(';')).split(QLatin1Char(';'));
    ASSERT_EQ(networks.size(), 2) << offered.toStdString();
    // The Italian network first: the list is the network's, then the other's.
    const int italian = networks[0] == QString::fromStdString(stb::air::syntheticNetwork().name) ? 2 : 1;
    // The variable counts rows from 1: when the generated network stands first it is 2 and one
    // DOWN is sent, otherwise it is 1 and none is.
    for (int i = 1; i < italian; ++i) key(KvQKey::CURSOR_DOWN);
    key(KvQKey::OK);
    ASSERT_FALSE(panel->isEnabled());
    const QString preferred = networks[italian - 1];
    EXPECT_EQ(system.curPrefProviderName, preferred);

    const int listed = db->getUserMaxChannel(db->getCurrentUserName());
    ASSERT_GT(listed, 7);
    std::set<int> lcns;
    bool otherSeen = false;
    int italianCount = 0;
    for (int n = 1; n <= listed; ++n) {
        const int abs = absOf(n);
        const bool own = networkName(abs) == preferred;
        if (own) {
            // Once a service of the other network has been seen, none of the preferred network may
            // follow: own, own, other passes, while own, other, own fails at the third.
            EXPECT_FALSE(otherSeen) << "the preferred network first: " << serviceName(abs).toStdString();
            ++italianCount;
        } else {
            otherSeen = true;
        }
        const int lcn = db->getLogicalChannelNo(db->getCurrentUserName(), n);
        // insert() reports false for a number already in the set, so two services that both carry
        // LCN 1 on the air must have been given different numbers in this list.
        EXPECT_TRUE(lcns.insert(lcn).second) << "LCN " << lcn << " twice";
    }
    // Without services from both networks the order and uniqueness checks above would pass without
    // having tested anything.
    EXPECT_GT(italianCount, 0);
    EXPECT_TRUE(otherSeen) << "both networks' services";
    const int news = db->getUserChannelNoByLCN(48);
    ASSERT_GT(news, 0);
    EXPECT_EQ(serviceName(absOf(news)), QStringLiteral("Rai News 24"));
}

}  // namespace

namespace {

// A search that adds (the menu's "automaticSearchPanel"): the viewer's list keeps its
// channels; a row whose service moved to another number is found again under it.
TEST_F(InstallOnLiveCore, ASearchThatAddsKeepsTheListResynchronisesItAndOpensTheChannelEditor) {
    const int listed = db->getUserMaxChannel(db->getCurrentUserName());
    ASSERT_GT(listed, 2);
    std::vector<int> before;
    // The vector counts from 0 and the list from 1, so before[1] is channel 2, the row altered
    // below.
    for (int n = 1; n <= listed; ++n) before.push_back(absOf(n));
    // The second channel's row names a number the services no longer have.
    const std::string move = "UPDATE user_channels SET channel=9999 WHERE channel=" + std::to_string(before[1]) +
                             " AND user=" + std::to_string(system.userId) + ";";
    // Changes the working database under /tmp from a separate process; the timeout lets sqlite3
    // wait up to 60 seconds for a lock instead of failing at once.
    const stb::test::ProcessResult moved =
        stb::test::runProcess({"sqlite3", "-cmd", ".timeout 60000", hostPath("/tmp/dvb_conf_1.0.db"), move});
    ASSERT_EQ(moved.exitStatus, 0) << stb::test::describe(moved);
    // The edit must be visible through db before the search starts; otherwise the comparison after
    // it would pass with nothing put right.
    ASSERT_EQ(absOf(2), 9999);
    ASSERT_FALSE(db->isUserChannelSync());

    system.curInitialScan = 2;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    panel->setAddMode(1);
    proxy->setEnabled(false);
    panel->panelShow();
    pump();
    ASSERT_EQ(dp->step, 2) << "a search starts at the scan type";
    key(KvQKey::OK);  // free-to-air services only
    EXPECT_EQ(dp->step, 11) << "the settings of steps 4 to 10 are not asked";
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    ASSERT_GT(dp->channelCount, 0);
    key(KvQKey::OK);  // the generated network

    EXPECT_EQ(db->getUserMaxChannel(db->getCurrentUserName()), listed) << "nothing copied into the viewer's list";
    // Channel 2 must have gone from 9999 back to before[1], while the other rows must be as they
    // were.
    for (int n = 1; n <= listed; ++n) EXPECT_EQ(absOf(n), before[size_t(n - 1)]) << "channel " << n;
    EXPECT_TRUE(db->isUserChannelSync());
    ASSERT_NE(proxy->namedPanel, nullptr) << "the channel-list editor";
    EXPECT_NE(dynamic_cast<KvQSTBChannelEdit*>(proxy->namedPanel), nullptr);
    EXPECT_TRUE(proxy->namedPanel->isVisible());
    EXPECT_FALSE(proxy->notifyPinned) << "the waiting notice is taken down";
    EXPECT_FALSE(panel->isEnabled());
}

}  // namespace
