// The main menu's target items on the product's wiring: a target opens its page in place
// of the menu, fields after ":" reach the factory as the request's fields, and a target
// that builds nothing leaves the menu up without a pinned notice.
#include <gtest/gtest.h>

#include "KvQSTBMenuTargets.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBVersionInfo.h"
#include "named_panels_env.h"

namespace {

// Each test starts with the menu visible and enabled, so a menu found hidden after a call to open
// was hidden by that call.
class MenuTargets : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the next lines would go on to use a menu that may never have been built.
        if (HasFatalFailure()) return;
        menu->setVisible(true);
        menu->setEnabled(true);
    }
};

TEST_F(MenuTargets, AColonInATargetSeparatesTheRequestsFields) {
    const QChar ff(KvQSTBPanelFactory::kSeparator);
    // One colon gives two parts and two colons give three, joined by the factory's separator
    // character; a target without a colon passes through unchanged.
    EXPECT_EQ(KvQSTBMenuTargets::requestOf("USBFilePanel:2"), QStringLiteral("USBFilePanel") + ff + "2");
    EXPECT_EQ(KvQSTBMenuTargets::requestOf("picturePanel:a:1"),
              QStringLiteral("picturePanel") + ff + "a" + ff + "1");
    EXPECT_EQ(KvQSTBMenuTargets::requestOf("statusPanel"), "statusPanel");
}

TEST_F(MenuTargets, ANamedTargetOpensItsPanelInPlaceOfTheMenu) {
    ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, "statusPanel"));
    // The cast gives null both when no panel was opened and when it is of another type, so the
    // assertion below must come before any use of page.
    auto* page = dynamic_cast<KvQSTBVersionInfo*>(proxy->namedPanel);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->visible);
    EXPECT_TRUE(page->isEnabled());
    EXPECT_NE(page->versionList, nullptr) << "added to the proxy, so its widgets are built";
    EXPECT_FALSE(menu->visible);
    EXPECT_FALSE(proxy->notifyPinned);
    EXPECT_EQ(notice(), "");
}

TEST_F(MenuTargets, ATargetTheFactoryDoesNotBuildLeavesTheMenuAndNoPinnedNotice) {
    for (const char* target : {"noSuchPanel", "editChannels", ""}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(KvQSTBMenuTargets::open(*proxy, QString::fromLatin1(target)));
        EXPECT_TRUE(menu->visible);
        EXPECT_FALSE(proxy->notifyPinned);
        EXPECT_EQ(proxy->namedPanel, nullptr);
        // Later notices are not swallowed by a pinned one.
        proxy->handleNotifyMessage(QStringLiteral("next notice"), 3000);
        EXPECT_EQ(notice(), "next notice");
        // Hides this round's notice; if its text stayed, the next round's check could pass on it
        // even though the new notice was swallowed.
        proxy->notifyHide();
    }
}

TEST_F(MenuTargets, TheSignalTargetShowsTheSignalPage) {
    ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, "signalPanel"));
    EXPECT_FALSE(menu->visible);
    EXPECT_TRUE(signal->visible);
}

TEST_F(MenuTargets, EveryFactoryRowOfTheSeedsMenuOpensOrLeavesTheMenuClean) {
    // Each target of the seed's menu rows the factory knows: a page opens, or nothing
    // stays pinned.
    for (const KvQSTBPanelFactory::Row& row : KvQSTBPanelFactory::rows()) {
        const QString target = QString::fromLatin1(row.request);
        if (target == QLatin1String("OrmelDebugExportPanel")) continue;  // its own prompt
        SCOPED_TRACE(row.request);
        menu->setVisible(true);
        menu->setEnabled(true);
        const bool opened = KvQSTBMenuTargets::open(*proxy, target);
        // A row with a null name is an action: open returns false for it and the menu must stay
        // visible. A row with a name must return true and hide the menu.
        EXPECT_EQ(opened, row.name != nullptr) << "a page opens, an action does not";
        EXPECT_FALSE(proxy->notifyPinned);
        EXPECT_EQ(menu->visible, !opened);
        proxy->namedPanelHide();
        pump();
    }
}

}  // namespace

namespace {

// The main menu as its view answers the pages: hidden for a sub-page, shown again by
// restoreVisible at the level it left.
class WaitingMenu : public KvQSTBMainMenuPanel {
public:
    // The flag works once: restoreVisible clears it, so a test that opens several pages must set
    // it again before each.
    bool hiddenForSubPage() const override { return waiting; }
    void restoreVisible() override {
        ++restores;
        waiting = false;
        setVisible(true);
        setEnabled(true);
    }
    bool waiting = true;
    int restores = 0;
};

class BackToTheMenu : public MenuTargets {
protected:
    void SetUp() override {
        MenuTargets::SetUp();
        if (HasFatalFailure()) return;
        // The base SetUp must run first, because it provides the proxy that takes this menu. From
        // here proxy->menuPanel is the counting menu, so the tests check waiting, not menu.
        waiting = new WaitingMenu();
        proxy->addItem(waiting);
        proxy->menuPanel = waiting;
    }
    WaitingMenu* waiting = nullptr;
};

TEST_F(BackToTheMenu, LeftInEachPageReturnsToTheMenuLevelItLeft) {
    for (const char* target : {"statusPanel", "textPanel", "antennaTunePanel"}) {
        SCOPED_TRACE(target);
        waiting->waiting = true;
        waiting->setVisible(true);
        // One menu object serves all three pages and its count keeps growing (0 to 1, 1 to 2, 2 to
        // 3), so each round compares with the count at its start.
        const int restores = waiting->restores;
        ASSERT_TRUE(KvQSTBMenuTargets::open(*proxy, QString::fromLatin1(target)));
        KvQSTBNamedComponent* page = proxy->namedPanel;
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(waiting->visible);
        key(0xF000);  // LEFT
        EXPECT_EQ(waiting->restores, restores + 1);
        EXPECT_TRUE(waiting->visible);
        EXPECT_FALSE(page->visible);
        proxy->namedPanelHide();
        paint();
    }
}

}  // namespace

#include "KvQApplication.h"
#include "inputPanel/KvQInputPanel.h"
#include "testing/subprocess.h"

namespace {

TEST_F(MenuTargets, EveryTargetRowOfTheSeedOpensItsPageOrLeavesTheMenuClean) {
    // Reads the distinct targets of the type 4 rows, one per line; the timeout lets sqlite3 wait
    // up to 30 seconds for a locked database.
    const auto rows = stb::test::runProcess(
        {"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), "SELECT DISTINCT target_name FROM menu_structure WHERE type_id=4;"});
    ASSERT_EQ(rows.exitStatus, 0) << rows.err;
    const QStringList targets = QString::fromStdString(rows.out).split('\n', Qt::SkipEmptyParts);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_GE(targets.size(), 8);
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        menu->setVisible(true);
        menu->setEnabled(true);
        // An earlier round may have left the signal page showing, which would satisfy the
        // visibility check without this round's open.
        signal->setVisible(false);
        const bool opened = KvQSTBMenuTargets::open(*proxy, target);
        if (target == KvQSTBMenuTargets::kSignal) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(signal->visible);
        } else if (target == "OrmelDebugExportPanel") {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(KvQApplication::getInputPanel()->isVisible()) << "the export's prompt";
            // Answers the prompt with an empty text and 0, so that it is not left waiting while
            // the next target is tried.
            emit KvQApplication::getInputPanel()->inputProvided(QString(), 0);
        } else if (KvQSTBPanelFactory::builds(KvQSTBMenuTargets::requestOf(target))) {
            ASSERT_TRUE(opened);
            ASSERT_NE(proxy->namedPanel, nullptr);
            EXPECT_TRUE(proxy->namedPanel->visible);
            EXPECT_FALSE(menu->visible);
        } else {
            // The installation panel and the panels of the other menus are not in this build.
            EXPECT_FALSE(opened);
            EXPECT_TRUE(menu->visible);
        }
        // Fails only when a notice is pinned and the target is not the export, which alone may
        // leave one; notifyHide then runs before the next round.
        EXPECT_FALSE(proxy->notifyPinned && target != "OrmelDebugExportPanel");
        proxy->namedPanelHide();
        proxy->notifyHide();
        pump();
        paint();
    }
}

}  // namespace
