// USB disks plugged, unplugged and filled with stb-usb reach the proxy's calls through the
// watcher of the automounter's notices; the disk rule and the media select panel's rows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>

#include "KvQSTBUsbEvents.h"
#include "KvQSTBUsbStorage.h"
#include "database_test_env.h"
#include "testing/subprocess.h"
#include "usb/usb_disk.h"

namespace fs = std::filesystem;

namespace {

// Changes the disks under the test's root with the stb-usb tool and records the watcher's signals
// in spies. A test makes a change, waits in eventSeen or waitFor until the watcher has reacted,
// then compares signal counts, the last notice and the fields of the system object. Other tests
// call smartUSBMount or the static panel functions directly.
class UsbEventsTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The field is static and outlives a test; a path left by an earlier one could make the
        // first disk pass for one already mounted.
        KvQSTBSystem::mountedUSB.clear();
        events = std::make_unique<KvQSTBUsbEvents>();
        notices = std::make_unique<QSignalSpy>(events.get(), &KvQSTBUsbEvents::handleNotifyMessage);
        shows = std::make_unique<QSignalSpy>(events.get(), &KvQSTBUsbEvents::showMediaSelectPanel);
        hides = std::make_unique<QSignalSpy>(events.get(), &KvQSTBUsbEvents::selectHide);
        menus = std::make_unique<QSignalSpy>(events.get(), &KvQSTBUsbEvents::menuDataMiner);
        browsers = std::make_unique<QSignalSpy>(events.get(), &KvQSTBUsbEvents::namedPanelHide);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so disks the test never reached to unplug are
        // removed here.
        while (!pluggedDisks.empty()) {
            usb({"unplug", pluggedDisks.back()});
            pluggedDisks.pop_back();
        }
        events.reset();
        DatabaseTest::TearDown();
    }
    stb::test::ProcessResult usb(std::vector<std::string> args) {
        args.insert(args.begin(), {STB_USB_TOOL, "--root", rootDir()});
        return stb::test::runProcess(args);
    }
    std::string plug(const std::string& source) {
        const auto r = usb({"plug", source, "--size", "2G"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // The tool prints the mount path and a newline, which is cut off.
        const std::string disk = r.out.substr(0, r.out.size() - 1);
        // Drops the seven characters of "/media/", so "/media/disk" is kept as "disk", the same
        // form unplug searches for.
        pluggedDisks.push_back(disk.substr(7));
        return disk;
    }
    void unplug(const std::string& disk) {
        ASSERT_EQ(usb({"unplug", disk}).exitStatus, 0);
        // Forgetting the disk keeps TearDown from unplugging it a second time.
        const auto it = std::find(pluggedDisks.begin(), pluggedDisks.end(), fs::path(disk).filename().string());
        if (it != pluggedDisks.end()) pluggedDisks.erase(it);
    }
    // Waits for the watcher's event after a change (each change makes at least one).
    bool eventSeen() {
        // Events recorded before this read don't count, so call it directly after the change.
        const int before = menus->count();
        return waitFor([&] { return menus->count() > before; });
    }
    QString lastNotice() { return notices->isEmpty() ? QString() : notices->last().at(0).toString(); }
    int lastNoticeMs() { return notices->isEmpty() ? 0 : notices->last().at(1).toInt(); }
    std::string folder() {
        const std::string d = rootDir() + "/usb-source";
        stb::test::writeFile(d + "/Music/song.mp3", "ID3");
        return d;
    }

    std::unique_ptr<KvQSTBUsbEvents> events;
    std::unique_ptr<QSignalSpy> notices, shows, hides, menus, browsers;
    std::vector<std::string> pluggedDisks;
};

TEST_F(UsbEventsTest, PlugUnplugAndAFullDiskReachTheProxy) {
    const std::string disk = plug(folder());
    ASSERT_TRUE(eventSeen());
    // The panel signal may come later than the menu signal eventSeen waits for; the exact count is
    // checked next.
    waitFor([&] { return shows->count() > 0; });
    EXPECT_EQ(shows->count(), 1);
    EXPECT_EQ(lastNotice(), db->getLangItemById(169));
    EXPECT_EQ(lastNoticeMs(), 4000);
    // The settings object keeps what the check found.
    EXPECT_EQ(KvQSTBSystem::mountedUSB.toStdString(), disk);
    EXPECT_EQ(system.curUSBDevPresent, 1);
    EXPECT_TRUE(system.usbWritable);
    EXPECT_EQ(browsers->count(), menus->count()) << "every event closes an open USB browser";

    // Filling it changes no notice; the next change finds the same disk, full.
    ASSERT_EQ(usb({"fill"}).exitStatus, 0);
    const auto space = KvQSTBUsbStorage::diskSpace(QString::fromStdString(disk));
    EXPECT_TRUE(space.ok);
    EXPECT_EQ(space.freeBytes, 0);
    // The baseline is taken with the first disk mounted, so a second disk must leave it unchanged.
    const int noticesBefore = notices->count();
    const std::string second = plug(folder());
    ASSERT_TRUE(eventSeen());
    EXPECT_EQ(notices->count(), noticesBefore) << "the same disk stays mounted: no notice";
    EXPECT_EQ(shows->count(), 1);

    unplug(disk);
    // Waits for the path itself, since one unplug can raise several events and the first may
    // precede the switch.
    EXPECT_TRUE(waitFor([&] { return KvQSTBSystem::mountedUSB.toStdString() == second; }))
        << "the other disk is taken";
    EXPECT_EQ(shows->count(), 2) << "another disk is a new disk";
    unplug(second);
    ASSERT_TRUE(waitFor([&] { return hides->count() > 0; }));
    EXPECT_EQ(lastNotice(), db->getLangItemById(170));
    EXPECT_EQ(lastNoticeMs(), 3000);
    EXPECT_EQ(system.curUSBDevPresent, 0);

    // Another change without a disk shows the removal notice again.
    const int removals = hides->count();
    // A stray file in the watched folder counts as a change though no disk came or went.
    stb::test::writeFile(hostPath("/media/automount_info/media/stray"), "");
    ASSERT_TRUE(waitFor([&] { return hides->count() > removals; }));
}

TEST_F(UsbEventsTest, OnlyADiskOfItsOwnCounts) {
    // The result is -1 without a disk, 1 when a new one is taken and 0 when the known one is still
    // there.
    EXPECT_EQ(system.smartUSBMount(), -1);
    // An empty mount point, or a plain folder on the root's file system, is no disk.
    fs::create_directories(hostPath("/media/disk"));
    stb::test::writeFile(hostPath("/media/disk0/file"), "x");
    EXPECT_EQ(system.smartUSBMount(), -1);
    const std::string disk = plug(folder());
    EXPECT_EQ(system.smartUSBMount(), 1);
    EXPECT_EQ(KvQSTBSystem::mountedUSB.toStdString(), disk);
    EXPECT_EQ(system.smartUSBMount(), 0);

    // An image of the root's own file-system type is skipped as well.
    const std::string image = rootDir() + "/same.img";
    ASSERT_TRUE(stb::test::writeFile(image, ""));
    // The empty file is grown to 4 MiB to give mkfs room for a file system.
    fs::resize_file(image, 4 * 1024 * 1024);
    const auto mkfs = stb::test::runProcess({"mkfs.ext2", "-q", "-F", image});
    const auto r = usb({"plug", image});
    // Where mkfs.ext2 or the mount fails, this part is passed over and the test still succeeds.
    if (mkfs.exitStatus == 0 && r.exitStatus == 0) {
        const std::string imageDisk = r.out.substr(0, r.out.size() - 1);
        pluggedDisks.push_back(fs::path(imageDisk).filename().string());
        // The ordinary disk must go first, or it would be found in place of the image.
        unplug(disk);
        // The expected result depends on the machine: -1 if the root's file system has the image's
        // type, otherwise 1 for a new disk.
        const bool sameType = stb::usb::statDisk(rootDir()).type == stb::usb::statDisk(hostPath(imageDisk)).type;
        EXPECT_EQ(system.smartUSBMount(), sameType ? -1 : 1);
    }
}

TEST_F(UsbEventsTest, MediaSelectRows) {
    EXPECT_EQ(KvQSTBUsbEvents::mediaSelectList(), QStringList({db->getLangItemById(231), db->getLangItemById(233),
                                                              db->getLangItemById(232), db->getLangItemById(234)})
                                                      .join(';'));
    // Views don't follow row order: row 1 asks for view 4 and row 3 for view 2, so reordering the
    // rows means changing both lists.
    const char* views[] = {"1", "4", "3", "2"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(KvQSTBUsbEvents::mediaSelectRequest(row), QString("USBFilePanel\x0C") + views[row]);
    // Rows just past either end give an empty request.
    EXPECT_EQ(KvQSTBUsbEvents::mediaSelectRequest(4), "");
    EXPECT_EQ(KvQSTBUsbEvents::mediaSelectRequest(-1), "");
}

}  // namespace
