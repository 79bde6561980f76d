// stb-usb plugging, filling and unplugging disks under a box root, and what the platform
// reports of them: a tmpfs or loop image where this host may mount, the recorded plain
// folder otherwise.
#include <gtest/gtest.h>

#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "usb/usb_disk.h"

namespace fs = std::filesystem;

namespace {

// Runs the real stb-usb tool against a temporary box root and keeps the source folders it plugs
// outside that root, so they outlive it and can be inspected after an unplug.
class UsbDiskTest : public stb::test::BoxRootTest {
protected:
    // Unplugs one disk per round until the sim folder is empty; a failing unplug also ends the
    // loop, so a stuck disk cannot hang the test.
    void TearDown() override {
        // A disk left mounted would keep the root from being removed.
        while (fs::exists(hostPath("/sim/usb")) && !fs::is_empty(hostPath("/sim/usb")) && usb({"unplug"}).exitStatus == 0) {
        }
        BoxRootTest::TearDown();
    }
    stb::test::ProcessResult usb(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // The root option goes ahead of the command: usb({"unplug"}) runs the tool with --root,
        // the root folder, then unplug.
        args.insert(args.begin(), {STB_USB_TOOL, "--root", rootDir()});
        return stb::test::runProcess(args, env);
    }
    // Makes a folder holding one 3000-byte recording. The same tag gives the same folder again
    // with a.ts rewritten, so a test that needs a fresh one per case must pass different tags.
    std::string source(const std::string& tag = "src") {
        // Beside the root, named without "..": the destructor removes it after the root is
        // gone, and a path through the removed root would no longer resolve.
        const fs::path root(rootDir());
        const std::string dir = (root.parent_path() / (root.filename().string() + "-" + tag)).string();
        stb::test::writeFile(dir + "/Recordings/a.ts", std::string(3000, 'x'));
        sources.push_back(dir);
        return dir;
    }
    // gtest destroys the fixture after TearDown, so a disk unplugged there still finds the folder
    // its contents go back to.
    ~UsbDiskTest() override {
        for (const auto& d : sources) stb::test::removeTree(d);
    }
    std::vector<std::string> sources;
};

TEST_F(UsbDiskTest, PlugFillUnplugAFolderDisk) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    // The first case mounts only if the host permits it and may end up as a plain folder too; the
    // second forces the plain folder, so that path is covered even when running as root.
    const Case cases[] = {{"mounted where allowed", {}}, {"plain folder", {"STB_USB_NO_MOUNT=1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = usb({"plug", source(), "--size", "8M"}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "/media/disk1\n");
        EXPECT_EQ(readBoxFile("/media/automount_info/media/disk1"), "/media/disk1\n");
        EXPECT_EQ(readBoxFile("/media/disk1/Recordings/a.ts").size(), 3000u);

        // The box root is no entry of /media, so this is the kernel's answer for the host file
        // system, taken for comparison.
        const stb::usb::DiskStat root = stb::usb::statDisk(rootDir());
        // Asked from a subfolder on purpose: for a folder disk the lookup has to climb from
        // Recordings to disk1.
        stb::usb::DiskStat d = stb::usb::statDisk(hostPath("/media/disk1/Recordings"));
        ASSERT_TRUE(d.ok);
        EXPECT_NE(d.type, root.type) << "a disk of its own";
        EXPECT_NE(d.blocks, 0u);
        EXPECT_EQ(d.totalBytes, 8 * 1024 * 1024);
        // Leaves up to 1 MiB of the 8 for the recording and the file system's own structures.
        EXPECT_GT(d.freeBytes, 7 * 1024 * 1024);
        EXPECT_EQ(stb::usb::writeRefusal(hostPath("/media/disk1/x")), 0);

        r = usb({"fill"}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        d = stb::usb::statDisk(hostPath("/media/disk1"));
        EXPECT_EQ(d.freeBytes, 0);
        // As root without the override the disk counts as truly mounted, so the kernel itself must
        // refuse the write; otherwise the refusal comes from the full switch.
        if (c.env.empty() && geteuid() == 0) {
            FILE* f = std::fopen(hostPath("/media/disk1/more").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            char buf[8192] = {};
            // stdio may take the bytes into its buffer and meet the full disk only when flushing,
            // so either step may report it.
            const bool refused = std::fwrite(buf, 1, sizeof buf, f) != sizeof buf || std::fflush(f) != 0;
            // Saved before fclose, which may change errno.
            const int e = errno;
            std::fclose(f);
            EXPECT_TRUE(refused);
            EXPECT_EQ(e, ENOSPC);
        } else {
            EXPECT_EQ(stb::usb::writeRefusal(hostPath("/media/disk1/x")), ENOSPC);
        }
        EXPECT_EQ(readBoxFile("/media/disk1/Recordings/a.ts").size(), 3000u) << "a full disk keeps what it holds";

        r = usb({"unplug"}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(fs::exists(hostPath("/media/automount_info/media/disk1")));
        // The next case expects the name disk1 again, so it has to be free by now.
        EXPECT_FALSE(fs::exists(hostPath("/media/disk1")));
    }
}

// A folder disk is the folder: links and FIFOs arrive as they are (a hostile disk is laid
// by them), and what the box writes, changes and removes is in the folder after unplug,
// and on the disk again at the next plug; a link is never followed either way.
TEST_F(UsbDiskTest, TheFolderKeepsWhatIsWrittenToTheDisk) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {{"mounted where allowed", {}}, {"plain folder", {"STB_USB_NO_MOUNT=1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case: the first round replaces the box link with a folder, and creating
        // the link there again would throw.
        const std::string src = source(c.env.empty() ? "mounted" : "folder");
        ASSERT_TRUE(stb::test::writeFile(src + "/gone.txt", "remove me"));
        ASSERT_TRUE(stb::test::writeFile(hostPath("/dvbfiles/secret.db"), "the box's own"));
        // Both links lead into the box's own files, so a plug or unplug that followed one would
        // copy or change secret.db.
        fs::create_symlink(hostPath("/dvbfiles"), src + "/box");
        fs::create_symlink(hostPath("/dvbfiles/secret.db"), src + "/Recordings/a.pid");
        // Opening a FIFO for reading blocks until a writer comes, so the tool must recreate it
        // rather than copy it as a file.
        ASSERT_EQ(::mkfifo((src + "/Recordings/b.ndx").c_str(), 0644), 0);

        auto r = usb({"plug", src, "--size", "8M"}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::string disk = hostPath("/media/disk1");
        EXPECT_EQ(fs::read_symlink(disk + "/box"), fs::path(hostPath("/dvbfiles")));
        EXPECT_EQ(fs::read_symlink(disk + "/Recordings/a.pid"), fs::path(hostPath("/dvbfiles/secret.db")));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(disk + "/Recordings/b.ndx")));

        // The box's writes.
        ASSERT_TRUE(stb::test::writeFile(disk + "/Recordings/REC-x.ts", std::string(5000, 'r')));
        // Shrinks the recording from 3000 bytes to 7, which shows whether the way back leaves an
        // old tail behind.
        ASSERT_TRUE(stb::test::writeFile(disk + "/Recordings/a.ts", "shorter"));
        fs::remove(disk + "/gone.txt");
        // Removes the link itself, not its target. The folder made next under the same name must
        // replace the link in the source, not be written through it.
        fs::remove(disk + "/box");
        fs::create_directory(disk + "/box");
        ASSERT_TRUE(stb::test::writeFile(disk + "/box/new.txt", "in a folder where a link was"));
        // A full disk must still give its contents back at unplug, without the filler file.
        if (c.env.empty() && geteuid() == 0) {
            ASSERT_EQ(usb({"fill"}, c.env).exitStatus, 0);
        }

        r = usb({"unplug"}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(stb::test::readFile(src + "/Recordings/REC-x.ts"), std::string(5000, 'r'));
        EXPECT_EQ(stb::test::readFile(src + "/Recordings/a.ts"), "shorter");
        // symlink_status looks at the entry itself, so a leftover dangling link would count as
        // existing too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(src + "/gone.txt")));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(src + "/box")));
        EXPECT_EQ(stb::test::readFile(src + "/box/new.txt"), "in a folder where a link was");
        EXPECT_FALSE(fs::exists(src + "/.stb-usb-fill")) << "the filler is no content";
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(src + "/Recordings/a.pid")));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(src + "/Recordings/b.ndx")));
        EXPECT_EQ(readBoxFile("/dvbfiles/secret.db"), "the box's own");
        // Would exist had new.txt been written through the old box link.
        EXPECT_FALSE(fs::exists(hostPath("/dvbfiles/new.txt")));

        r = usb({"plug", src}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readBoxFile("/media/disk1/Recordings/REC-x.ts").size(), 5000u);
        ASSERT_EQ(usb({"unplug"}, c.env).exitStatus, 0);
    }
}

TEST_F(UsbDiskTest, TwoDisksAndAnImage) {
    ASSERT_EQ(usb({"plug", source()}).exitStatus, 0);
    const std::string image = rootDir() + "/disk.img";
    ASSERT_TRUE(stb::test::writeFile(image, ""));
    // Grows the empty file to 4 MiB of zeros, giving mkfs a device size to format.
    fs::resize_file(image, 4 * 1024 * 1024);
    // The -F is needed because the image is a regular file, not a block device.
    const auto mkfs = stb::test::runProcess({"mkfs.ext2", "-q", "-F", image});
    auto r = usb({"plug", image});
    // A missing mkfs.ext2 lands here as well: an image without a file system is expected to fail
    // with the same status and a message naming it.
    if (mkfs.exitStatus != 0 || r.exitStatus != 0) {
        // Without the right to mount, an image cannot be plugged: said, not hidden.
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find(image), std::string::npos);
    } else {
        EXPECT_EQ(r.out, "/media/disk2\n");
        struct statfs64 a {};
        ASSERT_EQ(statfs64(hostPath("/media/disk2").c_str(), &a), 0);
        // An image has no folder record, so statDisk must pass on the kernel's own type.
        EXPECT_EQ(stb::usb::statDisk(hostPath("/media/disk2")).type, static_cast<std::uint64_t>(a.f_type));
        EXPECT_EQ(usb({"unplug", "disk2"}).exitStatus, 0);
    }
    EXPECT_EQ(usb({"unplug", "/media/disk1"}).exitStatus, 0);
    EXPECT_EQ(usb({"unplug"}).exitStatus, 1) << "nothing left to unplug";
}

// Bad usage gives status 2 and a message naming the culprit, unlike the status 1 of a well-formed
// command that cannot be carried out.
TEST_F(UsbDiskTest, RefusedArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"plug"}, "plug needs"},
        {{"plug", "/no/such/thing"}, "/no/such/thing"},
        {{"plug", "/tmp", "--size", "0"}, "--size"},
        {{"plug", "/tmp", "--size", "12Q"}, "--size"},
        {{"unplug", "disk9"}, "disk9"},
        {{"unplug", "../etc"}, "../etc"},
        {{"eject"}, "eject"},
        {{"--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        const auto r = usb(c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    const auto help = stb::test::runProcess({STB_USB_TOOL, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("usage: stb-usb", 0), 0u);
    // Started directly, since usb() would add the root option this case leaves out.
    EXPECT_EQ(stb::test::runProcess({STB_USB_TOOL, "plug", "/tmp"}).exitStatus, 2) << "no root";
}

}  // namespace
