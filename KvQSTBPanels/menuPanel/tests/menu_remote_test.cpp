// The main menu on the box's screen: keys written to the remote's FIFO reach the menu
// through DirectFB's input and our Qt plugin and walk it: the root, a submenu, a value
// list, back without storing, and closed.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvQGUIListView.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "proxy_test_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"

namespace {

class MenuOnTheScreen : public stb::test::ProxyTest {
protected:
    // DirectFB, the remote's FIFO and the screen live as long as the process, in a box
    // root of the suite's own.
    static void SetUpTestSuite() {
        std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/menu_remote.XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        suiteRoot() = dir;
        ::setenv("STB_ROOT", dir.c_str(), 1);
        const bool started = stb::qpa::testing::startApplication("1280x720", "menu_remote_test");
        ::unsetenv("STB_ROOT");
        ASSERT_TRUE(started) << QGuiApplication::platformName().toStdString();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!suiteRoot().empty()) std::filesystem::remove_all(suiteRoot(), ignored);
    }
    static std::string& suiteRoot() {
        static std::string root;
        return root;
    }
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy());
        menu->setEnabled(false);
        canvas->activateWindow();
        canvas->setFocus();
    }
    void remote(const std::string& lines) {
        const std::string fifo = suiteRoot() + stb::remote::fifoBoxPath();
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << fifo;
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
        ::close(fd);
    }
};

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
