#pragma once
// The main menu on the box's screen: the wired product's canvas on our Qt plugin on
// DirectFB (kept for the process, in a box root of the suite's own) and keys written to
// the remote's FIFO. The proxy runs on the fake core link.
#include <gtest/gtest.h>

#include <QApplication>

#include <string>

#include "KvQGUIListView.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"

namespace stb::test {

class MenuOnTheScreen : public SuiteOnTheScreen<ProxyTest> {
protected:
    // DirectFB, the remote's FIFO and the screen live as long as the process, in a box
    // root of the suite's own.
    static void SetUpTestSuite() { startOnPlugin("menu_remote", "1280x720", "menu_remote"); }
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy());
        menu->setEnabled(false);
        canvas->activateWindow();
        canvas->setFocus();
    }
};

}  // namespace stb::test
