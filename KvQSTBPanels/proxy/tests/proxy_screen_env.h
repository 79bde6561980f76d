#pragma once
// A test suite on the box's screen. DirectFB, and with it the remote's input driver and
// its FIFO and the screen's pictures, lives as long as the process (it does not survive
// being torn down and started again in one process): it starts in a box root of the
// suite's own, made when the suite starts and removed when it ends. Keys reach the
// product as the remote sends them: lines written to that FIFO.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvQDataTimeProvider.h"
#include "KvQSTBSystem.h"
#include "KvQShapeComponent.h"
#include "proxy_core_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"

namespace stb::test {

template <class Fixture>
class SuiteOnTheScreen : public Fixture {
protected:
    // Qt on our plugin ("stbdfb") at the DirectFB mode `mode` (WxH) for the program
    // `program`, in a new suite root "<name>.XXXXXX" under $TMPDIR (or /tmp).
    static void startOnPlugin(const char* name, const char* mode, const char* program) {
        ASSERT_NO_FATAL_FAILURE(makeSuiteRoot(name));
        ::setenv("STB_ROOT", suiteRoot().c_str(), 1);
        const bool started = stb::qpa::testing::startApplication(mode, program);
        ::unsetenv("STB_ROOT");
        ASSERT_TRUE(started) << QGuiApplication::platformName().toStdString();
    }
    // The test bed's application with DirectFB kept beside it, in a new suite root.
    static void keepDirectFB(const char* name) {
        ASSERT_NO_FATAL_FAILURE(makeSuiteRoot(name));
        ::setenv("STB_ROOT", suiteRoot().c_str(), 1);
        keepApplicationAndDirectFB();
        ::unsetenv("STB_ROOT");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!suiteRoot().empty()) std::filesystem::remove_all(suiteRoot(), ignored);
    }
    static std::string& suiteRoot() {
        static std::string root;
        return root;
    }
    // The same root, named for the screen's shots taken there.
    static std::string& screenRoot() { return suiteRoot(); }
    // Start-up stores the screen mode it detects (HD, 1, on a 1280x720 screen; SD, 2, on a
    // 720x576 one) and sizes the GUI to the screen.
    void storeDetectedScreenMode() {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const int mode = screen.width() >= 1280 ? 1 : 2;
        this->db->setPropertyValue(this->db->getPropertyID(QString::fromStdString(KvQSTBSystem::ScreenRatio)), mode,
                                   QString::number(mode));
        this->canvas->setSeparateSize(screen.width(), screen.height());
    }
    // Clears the whole OSD to transparent once, as the box's screen starts: the test bed's
    // canvas starts black, which would hide the video where no panel is. Then the canvas
    // takes the focus, as the box's GUI has it, for the remote's keys.
    void seeThroughOsd() {
        class SeeThrough : public KvQShapeComponent {
        public:
            SeeThrough() { visible = true; }
            void draw(QPainter& p) override {
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.fillRect(QRect(0, 0, 4096, 4096), Qt::transparent);
            }
        } clear;
        this->canvas->addItem(&clear);
        clear.setDirty();
        this->canvas->repaint();
        this->canvas->removeItem(&clear);
        this->canvas->activateWindow();
        this->canvas->setFocus();
    }
    // Live TV's product on the real core, brought up as start-up does on this screen: the
    // detected screen mode stored, the real clock from now on, the channel numbers laid,
    // the provider wired, and the OSD cleared.
    void startLiveProduct() {
        storeDetectedScreenMode();
        KvQDataTimeProvider::getInstance()->tick();
        ASSERT_TRUE(this->db->updateLCNumbering());
        this->makeProvider(true, true);
        ASSERT_TRUE(this->front->isSTBLinkOK());
        seeThroughOsd();
    }
    // Keys as the remote sends them, one a line.
    void remote(const std::string& lines) {
        const std::string fifo = suiteRoot() + stb::remote::fifoBoxPath();
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << fifo;
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
        ::close(fd);
    }

private:
    static void makeSuiteRoot(const char* name) {
        std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/" + name + ".XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr) << dir;
        suiteRoot() = dir;
    }
};

}  // namespace stb::test
