// USB storage detection and the recording check on real file systems: tmpfs disks mounted
// under the box root's "/media" (skipped where this machine cannot mount).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KvQSTBSystem.h"
#include "simdev/sim_state.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

// 64-bit on purpose: 4096 * kMiB is 4294967296, which a 32-bit int cannot hold.
constexpr long long kMiB = 1024 * 1024;

// Each test gets a new KvQSTBSystem on the box root, and the fixture remembers what it mounted so
// that TearDown can undo it even when a test stops at a failed assertion.
class UsbServicesTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // mountedUSB is static and outlives the object. A path left by an earlier test would make
        // the first smartUSBMount() return 0 (same disk) where the tests expect 1.
        KvQSTBSystem::mountedUSB.clear();
        KvQSTBSystem::runTime = nullptr;
        system = std::make_unique<KvQSTBSystem>();
    }
    void TearDown() override {
        // Newest mount first, so one stacked on or inside an earlier one goes before it. The lazy
        // -l detaches a disk even while a file on it is open.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) stb::test::runProcess({"umount", "-l", *it});
        system.reset();
        BoxRootTest::TearDown();
    }
    std::string host(const std::string& boxPath) { return rootDir() + boxPath; }
    // A tmpfs disk of the size at the box path; false where mounting is not allowed.
    bool mountDisk(const std::string& boxPath, long long bytes, bool readOnly = false) {
        ::mkdir(host("/media").c_str(), 0755);
        ::mkdir(host(boxPath).c_str(), 0755);
        std::string options = "size=" + std::to_string(bytes);
        if (readOnly) options += ",ro";
        // Only a mount that succeeded is recorded, so TearDown has nothing to undo after a
        // refusal. The mkdir results are not checked because the folder may already exist; a
        // folder that is really missing makes the mount fail here.
        if (stb::test::runProcess({"mount", "-t", "tmpfs", "-o", options, "tmpfs", host(boxPath)}).exitStatus != 0)
            return false;
        mounts.push_back(host(boxPath));
        return true;
    }
    // A file of that many bytes, its blocks allocated.
    void fill(const std::string& boxPath, long long bytes) {
        // O_TRUNC makes a second fill of the same path replace the first, so the sizes do not add
        // up.
        const int fd = ::open(host(boxPath).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Real blocks are needed: a file merely extended to the length would be sparse and leave
        // the free space as it was. posix_fallocate returns the error number itself instead of
        // setting errno.
        ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
        ::close(fd);
    }
    bool exists(const std::string& boxPath) { return ::access(host(boxPath).c_str(), F_OK) == 0; }
    std::string published(const std::string& name) { return system->getDataByName(name)->toStdString(); }

    std::unique_ptr<KvQSTBSystem> system;
    std::vector<std::string> mounts;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would end
// the helper and let the test run on without its disk.
#define NEED_MOUNT(call)                                                      \
    if (!(call)) GTEST_SKIP() << "this machine does not let the test mount a tmpfs"

// With no folder to scan nothing is published, so the value reads "No data" and not "0" as in the
// next test. The recording check answers 4 when there is no disk.
TEST_F(UsbServicesTest, NoMediaFolderPublishesNothing) {
    std::filesystem::remove_all(host("/media"));
    EXPECT_EQ(system->smartUSBMount(), -1);
    EXPECT_EQ(published("USBDevPresent"), "No data");
    EXPECT_EQ(system->isUSBMediaUsable(false), 4);
}

// The folder lies on the same file system as the box root, so nothing is mounted there: the scan
// again returns -1, but this time it publishes "0".
TEST_F(UsbServicesTest, AFolderOnTheRootFileSystemIsNoDisk) {
    ::mkdir(host("/media").c_str(), 0755);
    ::mkdir(host("/media/disk").c_str(), 0755);
    EXPECT_EQ(system->smartUSBMount(), -1);
    EXPECT_EQ(published("USBDevPresent"), "0");
    EXPECT_EQ(published("OrmelDebugExport"), "0");
}

TEST_F(UsbServicesTest, TheFirstDiskByNameIsTakenAndKept) {
    // disk2 is mounted before disk1 so that choosing disk1 proves the order goes by name and not
    // by mount time.
    NEED_MOUNT(mountDisk("/media/disk2", 64 * kMiB));
    NEED_MOUNT(mountDisk("/media/disk1", 64 * kMiB));
    EXPECT_EQ(system->smartUSBMount(), 1);
    EXPECT_EQ(KvQSTBSystem::mountedUSB, "/media/disk1");
    EXPECT_EQ(system->curUSBDevPresent, 1);
    EXPECT_TRUE(system->usbWritable);
    EXPECT_EQ(system->smartUSBMount(), 0);  // the same disk

    stb::test::runProcess({"umount", host("/media/disk1")});
    // mounts holds disk2, then disk1, so begin() + 1 is the disk just unmounted; TearDown must not
    // unmount it again. Its empty folder stays behind and no longer counts as a disk.
    mounts.erase(mounts.begin() + 1);
    EXPECT_EQ(system->smartUSBMount(), 1);  // another path
    EXPECT_EQ(KvQSTBSystem::mountedUSB, "/media/disk2");
}

TEST_F(UsbServicesTest, AReadOnlyDiskIsFoundAndNotWritable) {
    NEED_MOUNT(mountDisk("/media/disk1", 64 * kMiB, true));
    EXPECT_EQ(system->smartUSBMount(), 1);
    EXPECT_FALSE(system->usbWritable);
}

TEST_F(UsbServicesTest, RecordingCheckBySizeAndFreeSpace) {
    NEED_MOUNT(mountDisk("/media/disk1", 1024 * kMiB));  // exactly 1 GiB passes the size test
    ASSERT_EQ(system->smartUSBMount(), 1);
    fill("/media/disk1/TSH-0001.ts", 50 * kMiB);
    EXPECT_EQ(system->isUSBMediaUsable(false), 1);
    EXPECT_TRUE(exists("/media/disk1/TSH-0001.ts"));  // enough space: nothing removed

    // Little space left: the time-shift leftovers go first, then it is measured again.
    fill("/media/disk1/recording.ts", 1024 * kMiB - 140 * kMiB);  // 90 MiB free
    // The 884 MiB recording and the 50 MiB TSH file leave 90 MiB, which is too little. Removing
    // the TSH file brings the free space to 140 MiB, and that passes.
    EXPECT_EQ(system->isUSBMediaUsable(false), 1);
    EXPECT_FALSE(exists("/media/disk1/TSH-0001.ts"));
    EXPECT_TRUE(exists("/media/disk1/recording.ts"));

    // The recording grows to 974 MiB and leaves 50 MiB with no TSH file left to remove, so the
    // answer is 3.
    fill("/media/disk1/recording.ts", 1024 * kMiB - 50 * kMiB);
    EXPECT_EQ(system->isUSBMediaUsable(true), 3);
    EXPECT_EQ(KvQSTBSystem::fileSize("/media/disk1/recording.ts"), 1024 * kMiB - 50 * kMiB);
    EXPECT_EQ(KvQSTBSystem::fileSystemTotalSize("/media/disk1"), 1024 * kMiB);
}

TEST_F(UsbServicesTest, ASmallDiskIsRefused) {
    NEED_MOUNT(mountDisk("/media/disk1", 512 * kMiB));
    ASSERT_EQ(system->smartUSBMount(), 1);
    EXPECT_EQ(system->isUSBMediaUsable(false), 2);
    // A path that does not exist measures as 0, not as a negative error value.
    EXPECT_EQ(KvQSTBSystem::fileSystemFreeSize("/media/nowhere"), 0);
    EXPECT_EQ(KvQSTBSystem::fileSize("/media/nowhere"), 0);
}

// Where the host allows no mounting a disk is a plain folder whose size and free space the
// platform reports; the recording check goes by those, and by its full switch.
TEST_F(UsbServicesTest, RecordingCheckOnAFolderDiskByItsReportedSpace) {
    ::mkdir(host("/media").c_str(), 0755);
    ::mkdir(host("/media/disk1").c_str(), 0755);
    // The size is judged before the free space: 512 MiB gives 2 although 500 MiB are free. On a
    // large disk, 90 MiB free gives 3, and so does the full switch with 4000 MiB reported free.
    struct Case {
        long long size, free;
        bool full;
        int usable;
    } const cases[] = {
        {4096 * kMiB, 4000 * kMiB, false, 1},
        {512 * kMiB, 500 * kMiB, false, 2},
        {4096 * kMiB, 90 * kMiB, false, 3},
        {4096 * kMiB, 4000 * kMiB, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.free) + (c.full ? " full" : ""));
        ASSERT_TRUE(stb::simdev::writeState("usb/disk1", "disk",
                                            "type=0x4d44\nsize=" + std::to_string(c.size) + "\nfree=" +
                                                std::to_string(c.free) + "\n"));
        ASSERT_TRUE(stb::simdev::setStateFlag("usb/disk1", "full", c.full));
        // The first round finds a new path (1) and later rounds the same one (0), so only -1, no
        // disk, is a failure.
        ASSERT_GE(system->smartUSBMount(), 0);
        ASSERT_EQ(KvQSTBSystem::mountedUSB, "/media/disk1");
        EXPECT_EQ(KvQSTBSystem::fileSystemTotalSize("/media/disk1"), c.size);
        EXPECT_EQ(system->isUSBMediaUsable(false), c.usable);
    }
}

}  // namespace
