#pragma once
// The main menu on the box's screen: the wired product's canvas on our Qt plugin on
// DirectFB (kept for the process, in a box root of the suite's own) and keys written to
// the remote's FIFO. The proxy runs on the fake core link.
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

namespace stb::test {

class MenuOnTheScreen : public ProxyTest {
protected:
    // DirectFB, the remote's FIFO and the screen live as long as the process, in a box
    // root of the suite's own.
    static void SetUpTestSuite() {
        std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/menu_remote.XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        suiteRoot() = dir;
        ::setenv("STB_ROOT", dir.c_str(), 1);
        const bool started = stb::qpa::testing::startApplication("1280x720", "menu_remote");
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

}  // namespace stb::test
