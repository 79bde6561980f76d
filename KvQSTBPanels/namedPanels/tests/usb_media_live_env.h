// The USB browser on the wired live core: a plugged folder disk, live TV on channel 1, and
// the keys, answers and pictures the browser's live tests wait for.
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "KvQSTBPanelFactory.h"
#include "KvQSTBSystem.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVideoPanel.h"
#include "core_live_shot.h"
#include "ormelStbParts.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

namespace stb::test {

class UsbBrowserOnLiveCore : public SuiteOnTheScreen<OnLiveTv<ProxyTest>> {
protected:
    using Bar = KvQSTBVideoPanel;
    using Browser = KvQSTBUSBMedia;

    // The skip reason of both programs under qemu-user.
    static constexpr const char* kEmulatorSkip =
        "recording and playback on the wired live core outlast the core's bounds under qemu-user";

    // Up to the live box root: the browser's remembered view forgotten.
    void startBrowserBox() {
        ProxyTest::SetUp();
        Browser::lastType = 0;
        Browser::lastTime = 0;
        Browser::listSelectFifo.clear();
        ASSERT_EQ("", layLiveBox(rootDir()));
    }
    // A disk of plain folders (nothing mounted, so the box root goes with everything), then
    // live TV on channel 1 with its pictures running.
    void plugDiskAndWatchChannelOne() {
        const std::string source = rootDir() + "/usb-source";
        ::mkdir(source.c_str(), 0755);
        const auto r = runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source, "--size", "4G"},
                                  {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        system.smartUSBMount();
        ASSERT_TRUE(waitFor([&] { return system.curUSBDevPresent == 1; })) << "the plugged disk was not found";
        disk = QString::fromStdString(hostPath(KvQSTBSystem::mountedUSB.toStdString()));
        ASSERT_NO_FATAL_FAILURE(watchChannelOne());
    }
    void TearDown() override {
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    void key(int code) {
        press(code);
        release(code);
        QCoreApplication::sendPostedEvents();
    }
    Bar* bar() { return dynamic_cast<Bar*>(proxy->videoPanel); }
    bool coreAnswered() {
        return waitFor([&] { return front->poolUsed() == 0; });
    }
    qint64 sizeOf(const QString& name) { return QFileInfo(disk + QLatin1Char('/') + name).size(); }

    QString disk;  // the disk's folder as this process opens it
};

}  // namespace stb::test
