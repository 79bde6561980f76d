// The main menu on the box's screen: keys written to the remote's FIFO reach the menu
// through DirectFB's input and our Qt plugin and walk it: the root, a submenu, a value
// list, back without storing, and closed.
#include "menu_remote_env.h"

namespace {

using MenuOnTheScreen = stb::test::MenuOnTheScreen;

TEST_F(MenuOnTheScreen, TheRemotesKeysWalkTheMenu) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    remote("MENU\n");
    ASSERT_TRUE(waitFor([&] { return menu->visible; }));
    EXPECT_EQ(menuProvider->menuId(), 1);
    remote("DOWN\n");
    ASSERT_TRUE(waitFor([&] { return menu->menuList->getDataIndex() == 1; }));
    remote("UP\n");
    ASSERT_TRUE(waitFor([&] { return menu->menuList->getDataIndex() == 0; }));
    remote("OK\n");  // the first submenu
    ASSERT_TRUE(waitFor([&] { return menuProvider->menuId() == 1001; }));
    remote("OK\n");  // its first setting: the value list
    ASSERT_TRUE(waitFor([&] { return menu->valuesList->visible && menu->valuesList->isSelected(); }));
    const int language = system.curMenuLanguage;
    remote("DOWN\nLEFT\n");  // another value, then back without storing it
    ASSERT_TRUE(waitFor([&] { return menu->menuList->isSelected(); }));
    EXPECT_EQ(system.curMenuLanguage, language);
    remote("LEFT\n");
    ASSERT_TRUE(waitFor([&] { return menuProvider->menuId() == 1; }));
    EXPECT_EQ(menu->menuList->getDataIndex(), 0) << "back on the row entered from";
    remote("MENU\n");
    ASSERT_TRUE(waitFor([&] { return !menu->visible; }));
    EXPECT_TRUE(sent(KvQSTBCommandInterface::StoreConfigurationDatabase).empty()) << "nothing changed";
}

}  // namespace
