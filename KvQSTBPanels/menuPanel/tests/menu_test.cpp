// The main menu on the wired product: the shipped tree walked with the remote's keys in
// both menu languages, values chosen and stored, the gated rows, and the store of the
// configuration database when the menu closes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>

#include "KvQGUIVerticalScrollBar.h"
#include "KvQKeys.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBParentalChEdit.h"
#include "KvQSTBVersionInfo.h"
#include "KvQSTBPanelFactory.h"
#include "inputPanel/KvQInputPanel.h"
#include "menu_test_env.h"

namespace {

using namespace KvQKey;

class Menu : public stb::test::MenuTest {
protected:
    // Walks the level on screen: every row is chosen with OK or RIGHT (in turn); a
    // submenu is walked and left with LEFT, which must bring the cursor back to its row;
    // a setting's entry is opened and left without storing. Returns the rows seen.
    int walk(int itemId, int lang, const std::string& path, bool& right) {
        const auto expected = level(itemId, lang);
        std::vector<std::string> shown;
        for (const auto& r : expected)
            if (r.gate.empty()) shown.push_back(r.text);
        const QStringList texts = rows(KvQSTBMenuPanelDP::MENU_LIST);
        EXPECT_EQ(texts.size(), int(shown.size())) << path;
        for (int i = 0; i < int(shown.size()) && i < texts.size(); ++i) EXPECT_EQ(texts[i].toStdString(), shown[i]) << path;
        EXPECT_EQ(value(KvQSTBMenuPanelDP::MENU_PATH), path);
        int seen = int(shown.size());
        int at = 0;
        for (const auto& r : expected) {
            if (!r.gate.empty()) continue;
            goToRow(at);
            const int stored = stores();
            key(right ? CURSOR_RIGHT : OK);
            right = !right;
            EXPECT_EQ(value(KvQSTBMenuPanelDP::HELP_ROW), langText(2000 + (r.leaf - 1000), lang)) << r.text;
            if (r.type == 2) {
                EXPECT_EQ(menuDp->menuId(), r.leaf) << r.text;
                seen += walk(r.leaf, lang, path + ";" + r.text, right);
                key(CURSOR_LEFT);
                EXPECT_EQ(menuDp->menuId(), itemId) << r.text;
                EXPECT_EQ(row(), at) << "back on the row entered from: " << r.text;
            } else if (r.type == 3) {
                int kind = -1;
                KvQSTBDatabase::getInstance()->getMenuPropertyValueList(QString::fromStdString(r.target), kind);
                if (kind == 0) {
                    EXPECT_TRUE(view->valuesList->visible && view->valuesList->isSelected()) << r.text;
                    EXPECT_FALSE(view->settingsList->visible) << r.text;
                    key(CURSOR_LEFT);
                    EXPECT_TRUE(view->menuList->isSelected()) << r.text;
                } else if (kind == 1) {
                    EXPECT_TRUE(KvQApplication::getInputPanel()->isOpen()) << r.text;
                    key(EXIT);
                    EXPECT_FALSE(KvQApplication::getInputPanel()->isOpen()) << r.text;
                } else {
                    EXPECT_TRUE(numericOpen()) << r.text;
                    key(EXIT);
                    EXPECT_FALSE(numericOpen()) << r.text;
                }
                EXPECT_EQ(menuDp->menuId(), itemId) << r.text;
                EXPECT_EQ(stores(), stored) << "leaving an entry stores nothing: " << r.text;
            } else if (r.target == "changePwdPanel") {
                EXPECT_TRUE(numericOpen()) << "the PIN change asks for the new PIN";
                key(EXIT);
                EXPECT_FALSE(numericOpen());
                EXPECT_FALSE(menuDp->changePwdMode);
            }
            EXPECT_TRUE(view->isVisible()) << r.text;
            ++at;
        }
        return seen;
    }
};

TEST_F(Menu, TheWholeShippedTreeWalksWithTheRemoteInBothLanguages) {
    // The walk is about the tree: its target rows open no page here (the pages have their
    // own tests), so the menu stays on screen through it. The PIN change is no page but
    // the factory's action, run as the product runs it.
    struct NoPages : KvQSTBPanelMaker {
        KvQSTBNamedComponent* getPanel(const QString& request) override {
            if (request == QLatin1String("changePwdPanel")) return KvQSTBPanelFactory::getInstance()->getPanel(request);
            return nullptr;
        }
    } noPages;
    KvQSTBPanelMaker* const given = KvQSTBProxy::panelMaker;
    KvQSTBProxy::panelMaker = &noPages;
    struct Restore {
        KvQSTBPanelMaker* given;
        KvQSTBProxy* proxy;
        KvQSTBSignalPage* page;
        ~Restore() {
            KvQSTBProxy::panelMaker = given;
            proxy->signalInfoPage = page;
        }
    } restore{given, proxy, proxy->signalInfoPage};
    proxy->signalInfoPage = nullptr;
    for (int lang : {1, 2}) {
        system.setDataByName(KvQSTBSystem::MenuLanguage, std::to_string(lang));
        ASSERT_EQ(system.curMenuLanguage, lang);
        openMenu();
        ASSERT_TRUE(view->isVisible());
        bool right = false;
        const int rowsSeen = walk(1, lang, langText(1, lang), right);
        EXPECT_GT(rowsSeen, 50);
        key(MENU);
        EXPECT_FALSE(view->visible);
        EXPECT_EQ(stores(), 0) << "nothing changed, nothing stored";
    }
}

TEST_F(Menu, LeftAtTheRootStaysAtTheRootOnRowZeroAndExitForgetsTheLevel) {
    openMenu();
    goToRow(2);
    key(CURSOR_LEFT);
    EXPECT_EQ(menuDp->menuId(), 1);
    EXPECT_EQ(row(), 0);
    key(OK);  // row 0: the first submenu
    EXPECT_NE(menuDp->menuId(), 1);
    key(EXIT);
    EXPECT_FALSE(view->visible);
    EXPECT_TRUE(menuDp->items().isEmpty());
    // A choice arriving now finds no row.
    menuDp->handleDataEvent(KvQGUIListView::ITEM_SELECTED);
    EXPECT_EQ(menuDp->menuId(), 1);
    openMenu();
    EXPECT_EQ(value(KvQSTBMenuPanelDP::MENU_PATH), langText(1, 1));
}

// A level longer than a page shows its scroll bar at the values' edge; while a value
// list is open and once a value is chosen, no bar of the item list stands in the value
// column, without waiting for another key.
TEST_F(Menu, TheScrollBarStaysAtTheValuesEdgeWhileAValueIsChosenAndAfter) {
    openMenu();
    goToRow(1);  // picture and sound
    key(OK);
    ASSERT_EQ(menuDp->menuId(), 1002);
    ASSERT_GT(view->menuList->getPageCount(), 1) << "the level needs a scroll bar";
    auto shown = [](KvQGUIListView* list) { return list->getScrollBar()->visible; };
    EXPECT_FALSE(shown(view->menuList));
    EXPECT_TRUE(shown(view->settingsList));
    key(OK);  // the first setting's values
    ASSERT_TRUE(view->valuesList->visible);
    EXPECT_FALSE(shown(view->menuList)) << "the item list's bar in the value column";
    key(OK);  // the value on the cursor (the stored one: nothing changes)
    ASSERT_FALSE(view->valuesList->visible);
    ASSERT_TRUE(view->menuList->isSelected());
    EXPECT_FALSE(shown(view->menuList)) << "the item list's bar left in the value column";
    EXPECT_TRUE(shown(view->settingsList));
}

TEST_F(Menu, AChosenValueLandsInTheDatabaseAndTheSettingsObjectAndClosingStoresOnce) {
    openMenu();
    goToRow(1);  // picture and sound
    key(OK);
    const auto rowsOf = level(1002, 1);
    int osd = -1;
    for (int i = 0; i < int(rowsOf.size()); ++i)
        if (rowsOf[i].target == "OSDTransparency") osd = i;
    ASSERT_GE(osd, 0);
    goToRow(osd);
    const QString before = *menuDp->getDataByName(KvQSTBMenuPanelDP::SETINGS_LIST);
    const int storedIndex = KvQSTBDatabase::getInstance()->getPropertySelectedValueIdx(QStringLiteral("OSDTransparency"));
    key(OK);
    ASSERT_TRUE(view->valuesList->isSelected());
    EXPECT_EQ(view->valuesList->getDataIndex(), storedIndex - 1) << "the stored value is highlighted";
    key(CURSOR_DOWN);
    key(CURSOR_LEFT);  // back: nothing stored
    EXPECT_EQ(KvQSTBDatabase::getInstance()->getPropertySelectedValueIdx(QStringLiteral("OSDTransparency")), storedIndex);
    EXPECT_EQ(*menuDp->getDataByName(KvQSTBMenuPanelDP::SETINGS_LIST), before);
    EXPECT_EQ(row(), osd);

    key(OK);
    key(CURSOR_DOWN);
    const int chosen = view->valuesList->getDataIndex() + 1;
    const std::string text = view->valuesList->getDataByName(KvQGUIListView::CURRENT_ACTIVE)->toStdString();
    key(OK);
    EXPECT_TRUE(view->menuList->isSelected());
    EXPECT_EQ(row(), osd) << "the cursor comes back on the item";
    EXPECT_EQ(sql("SELECT c.prop_index, c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                  "WHERE s.prop_name='OSDTransparency' AND c.user=" + std::to_string(system.userId)),
              std::to_string(chosen) + "\x1f" + text + "\x1e");
    EXPECT_EQ(system.curOSDTransparency, chosen);
    EXPECT_EQ(rows(KvQSTBMenuPanelDP::SETINGS_LIST).value(osd).toStdString(), text);

    // A second change, then the menu closes: one store; closing again stores nothing.
    key(OK);
    key(CURSOR_UP);
    key(OK);
    EXPECT_EQ(stores(), 0);
    key(MENU);
    EXPECT_EQ(stores(), 1);
    key(MENU);
    key(MENU);
    EXPECT_EQ(stores(), 1);
}

TEST_F(Menu, BackInTheNumericEntryStoresNothingAndATypedTimeIsStored) {
    openMenu();
    goToRow(4);  // parental: no PIN is set, it opens at once
    key(OK);
    EXPECT_EQ(menuDp->menuId(), 1005);
    EXPECT_FALSE(numericOpen());
    const auto rowsOf = level(1005, 1);
    int from = -1;
    for (int i = 0; i < int(rowsOf.size()); ++i)
        if (rowsOf[i].target == "allowFromTime") from = i;
    ASSERT_GE(from, 0);
    goToRow(from);
    const std::string before = sql("SELECT c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                                   "WHERE s.prop_name='allowFromTime' AND c.user=" + std::to_string(system.userId));
    key(OK);
    ASSERT_TRUE(numericOpen());
    key('2');
    key(EXIT);
    EXPECT_FALSE(numericOpen());
    EXPECT_EQ(sql("SELECT c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                  "WHERE s.prop_name='allowFromTime' AND c.user=" + std::to_string(system.userId)),
              before);
    key(OK);
    ASSERT_TRUE(numericOpen());
    keys("2130");
    EXPECT_FALSE(numericOpen());
    EXPECT_EQ(sql("SELECT c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                  "WHERE s.prop_name='allowFromTime' AND c.user=" + std::to_string(system.userId)),
              "21:30\x1e");
    EXPECT_EQ(system.curAllowFromTime.toStdString(), "21:30");
    EXPECT_EQ(row(), from);
    key(MENU);
    EXPECT_EQ(stores(), 1);
}

// The rows gated by a setting: the USB browser with a disk, the debug export with the
// marker folder on it.
TEST_F(Menu, TheUsbRowsShowOnlyWithADiskAndTheDebugExportOnlyWithItsMarker) {
    auto usbRows = [this] {
        openMenu();
        goToRow(6);
        key(OK);
        EXPECT_EQ(menuDp->menuId(), 1007);
        const QString list = rows(KvQSTBMenuPanelDP::MENU_LIST).join(QLatin1Char(';'));
        key(MENU);
        return list.toStdString();
    };
    const std::string usbText = langText(1091, 1), exportText = langText(1092, 1);
    EXPECT_EQ(usbRows(), "");

    const std::string stick = rootDir() + "/stick";
    ::mkdir(stick.c_str(), 0755);
    const auto plugged = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", stick, "--size", "4G"}, {"STB_USB_NO_MOUNT=1"});
    ASSERT_EQ(plugged.exitStatus, 0) << plugged.err;
    ASSERT_EQ(system.smartUSBMount(), 1);  // what the USB watch does on the plug event
    EXPECT_EQ(usbRows(), usbText);

    const std::string marker = hostPath((KvQSTBSystem::mountedUSB + "/_ormelDebuggerit").toStdString());
    ASSERT_EQ(::mkdir(marker.c_str(), 0755), 0) << marker;
    EXPECT_EQ(usbRows(), usbText + ";" + exportText);
    ::rmdir(marker.c_str());
    EXPECT_EQ(usbRows(), usbText);
}

// A page the menu opens is headed as the row that opened it, in either menu language: the
// version page, the antenna tuning page and the parental editor's list of the channels
// it blocks.
TEST_F(Menu, APageTheMenuOpensIsHeadedAsTheRowThatOpenedIt) {
    struct Page {
        int menu;
        const char* target;
        std::string heading;  // the page's value shown as its heading
    };
    const Page pages[] = {{1008, "statusPanel", KvQSTBVersionInfo::PANEL_NAME},
                          {1004, "antennaTunePanel", KvQSTBAntennaTune::PANEL_NAME},
                          {1003, "parentChannelsPanel", KvQSTBParentalChEdit::PARENT_LIST_LABEL}};
    for (int lang : {1, 2}) {
        system.setDataByName(KvQSTBSystem::MenuLanguage, std::to_string(lang));
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(page.target) + " in language " + std::to_string(lang));
            // The row's place among the rows shown, and its text.
            auto rowOf = [&](int menu, const std::function<bool(const stb::test::MenuRow&)>& match, std::string* text) {
                int at = 0;
                for (const auto& r : level(menu, lang)) {
                    if (!r.gate.empty()) continue;
                    if (match(r)) {
                        if (text) *text = r.text;
                        return at;
                    }
                    ++at;
                }
                return -1;
            };
            openMenu();
            const int submenu = rowOf(1, [&](const stb::test::MenuRow& r) { return r.leaf == page.menu; }, nullptr);
            ASSERT_GE(submenu, 0);
            ASSERT_NO_FATAL_FAILURE(goToRow(submenu));
            key(OK);
            ASSERT_EQ(menuDp->menuId(), page.menu);
            std::string entry;
            const int row = rowOf(page.menu, [&](const stb::test::MenuRow& r) { return r.target == page.target; }, &entry);
            ASSERT_GE(row, 0);
            ASSERT_NO_FATAL_FAILURE(goToRow(row));
            key(OK);
            auto* opened = dynamic_cast<KvQDataProviderInterface*>(proxy->namedPanel);
            ASSERT_NE(opened, nullptr) << "no page opened";
            EXPECT_EQ(opened->getDataByName(page.heading)->toStdString(), entry);
            proxy->namedPanelHide();
            settle();
        }
    }
}

TEST_F(Menu, AnAutoRepeatedLeftDoesNotLeaveTheLevel) {
    openMenu();
    key(OK);
    const int inside = menuDp->menuId();
    press(CURSOR_LEFT, true);
    settle();
    EXPECT_EQ(menuDp->menuId(), inside);
}

}  // namespace

namespace {

TEST_F(Menu, ChoosingTheOtherMenuLanguageShowsTheRootInIt) {
    openMenu();
    key(KvQKey::OK);  // the language submenu
    ASSERT_EQ(menuDp->menuId(), 1001);
    const auto rowsOf = level(1001, 1);
    ASSERT_EQ(rowsOf.front().target, "menuLanguage");
    key(KvQKey::OK);
    ASSERT_TRUE(view->valuesList->isSelected());
    const int other = system.curMenuLanguage == 1 ? 2 : 1;
    for (int n = 0; n < 10 && view->valuesList->getDataIndex() + 1 < other; ++n) key(KvQKey::CURSOR_DOWN);
    for (int n = 0; n < 10 && view->valuesList->getDataIndex() + 1 > other; ++n) key(KvQKey::CURSOR_UP);
    key(KvQKey::OK);
    EXPECT_EQ(system.curMenuLanguage, other);
    EXPECT_EQ(menuDp->menuId(), 1);
    EXPECT_EQ(value(KvQSTBMenuPanelDP::MENU_PATH), langText(1, other));
    EXPECT_EQ(rows(KvQSTBMenuPanelDP::MENU_LIST).value(0).toStdString(), level(1, other).front().text);
}

}  // namespace
