// The installation panel as start-up attaches it, on the product's wiring and the fake
// core link, driven by keys through the canvas: a first installation from the box's
// "not installed" state to live TV, the leave keys blocked while the sweep runs, and
// EXIT back to live TV when none runs; an installed box's panel takes no live-TV keys.
#include <gtest/gtest.h>

#include "air/network_truth.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQKeys.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuTargets.h"
#include "KvQSTBProxy.h"
#include "named_panels_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using DP = KvQSTBInstallPanelDP;

class InstallPanel : public stb::test::NamedPanelsTest {
protected:
    void attach(int initialScan) {
        system.curInitialScan = initialScan;
        panel = KvQSTBInstallPanel::attachTo(*proxy, system);
        dp = panel->provider;
        pump();
    }
    // The list views show the value's rows one a line.
    QString value(const std::string& name) {
        QString v = *dp->getDataByName(name);
        return v.replace(QLatin1Char('\n'), QLatin1Char(';'));
    }
    void answerSweep() {
        for (int guard = 0; guard < 200 && dp->scanner && !dp->scanner->isFinished(); ++guard) {
            link->answer(size_t(link->indexOf(sent(Cmd::ScanChannels).back().id)), 0);
            pump();
        }
    }
    KvQSTBInstallPanel* panel = nullptr;
    DP* dp = nullptr;
};

TEST_F(InstallPanel, AFirstInstallationRunsFromTheLanguageToTheFirstChannel) {
    attach(1);
    ASSERT_TRUE(panel->built);
    EXPECT_TRUE(panel->isVisible()) << "the panel covers live TV";
    EXPECT_FALSE(proxy->isEnabled());
    EXPECT_EQ(system.installProvider, dp);
    EXPECT_EQ(dp->step, 0);
    EXPECT_EQ(value(DP::INSTALL_SETTINGS_LIST), db->getPropertyValueList(6));
    const QString englishCaption = text(156);

    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::OK);  // German
    ASSERT_EQ(dp->step, 1);
    EXPECT_EQ(system.curMenuLanguage, 2);
    EXPECT_NE(text(156), englishCaption);
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(156)) << "the German texts from now on";
    key(KvQKey::OK);  // antenna power
    ASSERT_EQ(dp->step, 2);
    key(KvQKey::OK);  // free-to-air services only
    ASSERT_EQ(dp->step, 4);
    EXPECT_TRUE(panel->scanRunning);
    EXPECT_TRUE(panel->progressBar->isVisible());
    EXPECT_TRUE(panel->freqLabel->isVisible());
    key(KvQKey::EXIT);
    key(KvQKey::CURSOR_LEFT);
    EXPECT_TRUE(panel->isVisible()) << "no leaving while the sweep runs";
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    EXPECT_EQ(dp->step, 11) << "waits for the sweep";
    answerSweep();
    EXPECT_EQ(dp->step, 12);
    EXPECT_FALSE(panel->progressBar->isVisible());
    EXPECT_GT(dp->channelCount, 0);
    EXPECT_EQ(value(DP::INSTALL_SETTINGS_LIST), QString::fromStdString(stb::air::syntheticNetwork().name));
    key(KvQKey::EXIT);
    EXPECT_TRUE(panel->isVisible()) << "still blocked until the end";
    const size_t tunes = sent(Cmd::ShowChannel).size();
    key(KvQKey::OK);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(proxy->isVisible());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_EQ(system.curPrefProviderName, QString::fromStdString(stb::air::syntheticNetwork().name));
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), 2);
    EXPECT_FALSE(sent(Cmd::StoreConfigurationDatabase).empty());
    EXPECT_GT(sent(Cmd::ShowChannel).size(), tunes);
    EXPECT_EQ(tuner->userChannel, 1);
}

// Out of sight until the menu opens it, the panel takes none of live TV's keys: the
// viewer's OK presses are no installation steps and start no channel sweep.
TEST_F(InstallPanel, AnInstalledBoxsOkPressesOnLiveTvStartNoSweep) {
    attach(2);
    EXPECT_FALSE(panel->isEnabled());
    for (int press = 0; press < 4; ++press) key(KvQKey::OK);
    EXPECT_EQ(dp->step, 0);
    EXPECT_TRUE(sent(Cmd::ScanChannels).empty());
    EXPECT_EQ(dp->scanner, nullptr);
}

TEST_F(InstallPanel, ExitLeavesBackToLiveTvWhenNoSweepRuns) {
    attach(2);
    EXPECT_TRUE(proxy->isEnabled()) << "an installed box starts on live TV";
    proxy->setEnabled(false);
    panel->setAddMode(1);
    panel->panelShow();
    pump();
    EXPECT_EQ(dp->step, 2);
    EXPECT_TRUE(panel->isVisible());
    key(KvQKey::CURSOR_LEFT);
    EXPECT_TRUE(panel->isVisible()) << "LEFT only when the menu waits to come back";
    const size_t tunes = sent(Cmd::ShowChannel).size();
    key(KvQKey::EXIT);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_TRUE(proxy->isVisible());
    EXPECT_GT(sent(Cmd::ShowChannel).size(), tunes) << "live TV tuned again";
}

}  // namespace

namespace {

TEST_F(InstallPanel, TheMenusTargetsOpenTheInstallationAndLeftReturnsToTheWaitingMenu) {
    attach(2);
    ASSERT_NE(menu, nullptr);
    menu->setVisible(true);
    menu->subPageOpen = true;  // as the menu's provider marks it before opening a target
    ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, QString::fromLatin1(KvQSTBMenuTargets::kAutomaticSearch)));
    pump();
    EXPECT_EQ(panel->mode, 1);
    EXPECT_EQ(dp->step, 2) << "a search that adds starts at the scan type";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(proxy->isEnabled());
    answerLast(Cmd::ShowChannel, 0);  // the menu stopped live TV for the sweep
    pump();
    const size_t tunes = sent(Cmd::ShowChannel).size();
    key(KvQKey::CURSOR_LEFT);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_FALSE(menu->subPageOpen) << "the menu is shown again";
    EXPECT_GT(sent(Cmd::ShowChannel).size(), tunes);

    menu->subPageOpen = true;
    ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, QString::fromLatin1(KvQSTBMenuTargets::kInstall)));
    pump();
    EXPECT_EQ(panel->mode, 0);
    EXPECT_EQ(dp->step, 0);
}

}  // namespace
namespace {

// Start-up on a box not installed hides the proxy as the framework hides a shown
// component: its area waits for the next clear pass (isVisible answers true until then),
// and that paint leaves the proxy out of sight under the panel.
TEST_F(InstallPanel, AtStartUpTheHiddenProxyIsErasedByTheNextPaintAndThePanelCoversLiveTv) {
    attach(1);
    EXPECT_FALSE(proxy->visible);
    EXPECT_TRUE(proxy->isHidePending()) << "shown until its area is cleared";
    EXPECT_FALSE(proxy->isEnabled());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isEnabled());
    const QImage covered = paint().copy();
    EXPECT_FALSE(proxy->isVisible());
    EXPECT_FALSE(proxy->isHidePending());
    EXPECT_TRUE(panel->isVisible());
    key(KvQKey::OK);
    EXPECT_EQ(dp->step, 1) << "the keys reach the panel";
    // What the panel painted goes with it.
    const QRect base = panel->basePanel->getBoundingRect();
    panel->setVisible(false);
    const QImage uncovered = paint().copy();
    EXPECT_NE(covered.copy(base), uncovered.copy(base)) << "the panel painted over live TV";
}

}  // namespace
