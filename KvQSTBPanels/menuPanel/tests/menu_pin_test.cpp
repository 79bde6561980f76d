// The parental PIN in the main menu on the wired product: protected rows open at once
// while no PIN is set; a change takes two equal four-digit entries (the current PIN
// first when one is set); a wrong PIN opens nothing; a right one unlocks until standby;
// no default is offered, and no log line nor stored value holds the digits.
#include <gtest/gtest.h>

#include "KvQKeys.h"
#include "KvQSTBPin.h"
#include "KvQSTBSystemAccess.h"
#include "menu_test_env.h"

namespace {

using namespace KvQKey;

constexpr int kRootInstallation = 3, kRootParental = 4, kRootSystem = 7;
constexpr int kPinPrompt = 262, kWrongPin = 263, kPinChanged = 264, kNewPin = 260, kConfirm = 261;

class Pin : public stb::test::MenuTest {
protected:
    // The help text the numeric panel shows.
    std::string prompt() { return numeric()->getDataByName(KvQNumericPanel::HELP_TEXT)->toStdString(); }
    std::string notice() { return ProxyTest::notice().toStdString(); }
    // The PIN change from the parental submenu's first row ("changePwdPanel").
    void changeTo(const std::string& first, const std::string& second, const std::string& current = "") {
        openMenu();
        goToRow(kRootParental);
        key(OK);
        if (numericOpen()) keys(current);  // the gate in front of the submenu
        ASSERT_EQ(menuDp->menuId(), 1005);
        goToRow(0);
        key(OK);
        ASSERT_TRUE(numericOpen());
        if (!current.empty()) {
            EXPECT_EQ(prompt(), text(kPinPrompt).toStdString()) << "the current PIN comes first";
            keys(current);
        }
        ASSERT_TRUE(numericOpen());
        EXPECT_EQ(prompt(), text(kNewPin).toStdString());
        EXPECT_EQ(numeric()->enteredText().toStdString(), "") << "no default offered";
        keys(first);
        if (!numericOpen()) return;
        EXPECT_EQ(prompt(), text(kConfirm).toStdString());
        keys(second);
        storesAtChange = stores();
        key(MENU);
    }
    int storesAtChange = 0;
    // Chooses a root row; true when it opened (the level changed) without a prompt.
    bool opensAtOnce(int rootRow) {
        openMenu();

        goToRow(rootRow);
        key(OK);
        const bool opened = !numericOpen() && menuDp->menuId() != 1;
        if (numericOpen()) key(EXIT);
        key(MENU);
        return opened;
    }
    bool storedAnywhere(const std::string& digits) {
        return sql("SELECT count(*) FROM configuration WHERE current_value LIKE '%" + digits + "%'") != "0\x1e" ||
               log->contains(QString::fromStdString(digits));
    }
};

TEST_F(Pin, WithoutAPinTheProtectedRowsOpenAtOnceAndNothingIsUnlocked) {
    ASSERT_FALSE(KvQSTBPin::hasPin());
    for (int r : {kRootInstallation, kRootParental}) EXPECT_TRUE(opensAtOnce(r)) << r;
    EXPECT_FALSE(system.pinEntered);
    // The factory reset row in the system submenu, a protected setting.
    openMenu();
    goToRow(kRootSystem);
    key(OK);
    const auto rowsOf = level(1008, 1);
    for (int i = 0; i < int(rowsOf.size()); ++i)
        if (rowsOf[i].target == "restoreFactorySettings") goToRow(i);
    key(OK);
    EXPECT_FALSE(numericOpen());
    EXPECT_TRUE(view->valuesList->isSelected()) << "its values open at once";
}

TEST_F(Pin, AChangedPinGuardsTheRowsAWrongOneOpensNothingARightOneUnlocksUntilStandby) {
    changeTo("2580", "2580");
    EXPECT_EQ(notice(), text(kPinChanged).toStdString());
    ASSERT_TRUE(KvQSTBPin::hasPin());
    EXPECT_EQ(storesAtChange, 1) << "stored at once";

    openMenu();
    goToRow(kRootInstallation);
    key(OK);
    ASSERT_TRUE(numericOpen());
    EXPECT_EQ(prompt(), text(kPinPrompt).toStdString());
    EXPECT_EQ(numeric()->enteredText().toStdString(), "");
    keys("1111");
    EXPECT_FALSE(numericOpen()) << "one attempt";
    EXPECT_EQ(notice(), text(kWrongPin).toStdString());
    EXPECT_EQ(menuDp->menuId(), 1);
    EXPECT_FALSE(system.pinEntered);

    key(OK);
    ASSERT_TRUE(numericOpen());
    keys("2580");
    EXPECT_EQ(menuDp->menuId(), 1004);
    EXPECT_TRUE(system.pinEntered);
    key(MENU);
    EXPECT_TRUE(opensAtOnce(kRootParental)) << "unlocked";

    proxy->powerDown();
    EXPECT_FALSE(system.pinEntered);
    answerLast(KvQSTBCommandInterface::PowerDown, 0);
    ASSERT_TRUE(proxy->powerUp(0));
    EXPECT_FALSE(opensAtOnce(kRootParental)) << "standby locks again";
    EXPECT_FALSE(storedAnywhere("2580"));
}

// Entries that must never unlock or become the PIN.
TEST_F(Pin, TheOldNoPinValueAnEmptyAndAShortEntryNeitherUnlockNorBecomeThePin) {
    changeTo("2580", "2580");
    ASSERT_TRUE(KvQSTBPin::hasPin());
    struct Case {
        const char* typed;
        bool closes;  // a complete entry answers at once; a short one waits (OK refused)
    } cases[] = {{"4862", true}, {"", false}, {"25", false}, {"258", false}};
    for (const Case& c : cases) {
        openMenu();
        goToRow(kRootParental);
        key(OK);
        ASSERT_TRUE(numericOpen()) << c.typed;
        keys(c.typed);
        if (numericOpen()) key(OK);
        EXPECT_EQ(!numericOpen(), c.closes) << c.typed;
        if (numericOpen()) key(EXIT);
        EXPECT_EQ(menuDp->menuId(), 1) << c.typed;
        EXPECT_FALSE(system.pinEntered) << c.typed;
        key(MENU);
    }
    EXPECT_TRUE(KvQSTBPin::check(QStringLiteral("2580")));

    // A short new PIN is refused; the change needs the current PIN and both entries.
    system.pinEntered = true;  // unlocked a while ago: the change still asks
    openMenu();
    goToRow(kRootParental);
    key(OK);
    goToRow(0);
    key(OK);
    ASSERT_TRUE(numericOpen());
    EXPECT_EQ(prompt(), text(kPinPrompt).toStdString());
    keys("0000");
    EXPECT_EQ(notice(), text(kWrongPin).toStdString()) << "a wrong current PIN ends the change";
    EXPECT_FALSE(numericOpen());
    key(OK);
    keys("2580");
    ASSERT_TRUE(numericOpen());
    EXPECT_EQ(prompt(), text(kNewPin).toStdString());
    keys("12");
    key(OK);
    EXPECT_TRUE(numericOpen()) << "four digits or nothing";
    key(EXIT);
    EXPECT_FALSE(menuDp->changePwdMode);
    EXPECT_TRUE(KvQSTBPin::check(QStringLiteral("2580")));
}

TEST_F(Pin, ANewPin4862IsAPinLikeAnyOtherAndDifferingEntriesChangeNothing) {
    changeTo("4862", "4862");
    ASSERT_TRUE(KvQSTBPin::hasPin()) << "4862 does not switch the protection off";
    EXPECT_FALSE(opensAtOnce(kRootInstallation));
    changeTo("1234", "4321", "4862");
    EXPECT_EQ(notice(), text(kWrongPin).toStdString());
    EXPECT_TRUE(KvQSTBPin::check(QStringLiteral("4862")));
    EXPECT_TRUE(menuDp->newPwdFirst.isEmpty());
    EXPECT_FALSE(storedAnywhere("1234"));
}

}  // namespace
