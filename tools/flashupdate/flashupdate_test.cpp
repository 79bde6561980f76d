// The flashupdate program as a process on a box with file-backed flash partitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include "flash_box.h"
#include "gpio/sim_gpio.h"
#include "mtd/sim_mtd.h"
#include "testing/test_data.h"

namespace {

using namespace flashtest;
namespace mtd = stb::sim::mtd;
namespace gpio = stb::sim::gpio;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps the order of the writes, so a test can compare the whole reset pulse and not just its last
// level.
std::vector<int> levels(int pin) {
    std::vector<int> out;
    for (const auto& w : gpio::writes(pin)) out.push_back(w.level);
    return out;
}

// Erased flash reads as 0xFF, so a single other byte shows that the partition was programmed.
bool erased(int partition) {
    const std::string all = mtd::contents(partition);
    return all.find_first_not_of('\xFF') == std::string::npos;
}

class Flashupdate : public FlashBox {};

// With fspart 7 the spare is 8, so user.fs must land in the second user partition and fspart must
// end as 8.
TEST_F(Flashupdate, ApplicationUpdateFillsEachPartitionPassingBadBlocksAndSwitchesFspart) {
    writeEnv({{"CONFIG_NAME", "LMX7304SQ"}, {"bootchoice", "2"}, {"fspart", "7"}, {"bootdelay", "1"}});
    // Bad blocks are placed at the start, in the second block and further in, so skipping is tried
    // at several positions.
    mtd::markBad(kUserKernel, kBlock);
    mtd::markBad(kUserFs2, 0);
    mtd::markBad(kFailsafeFs, 3 * kBlock);
    mtd::markBad(kSettings, 0);
    const auto images = makeAllImages();

    const auto r = runFlashupdate({});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Uboot env bootchoice is 2, fspart is 7\n"));
    EXPECT_TRUE(contains(r.out, "Application mode, not updating u-boot.bin\n"));
    EXPECT_TRUE(contains(r.out, "Writing image 3 /tmp/images/user.fs to /dev/mtd8\n"));
    // Both offsets are hexadecimal: 20000 is kBlock, marked bad in the user kernel partition, and
    // 0x00060000 is 3 * kBlock, marked bad in the failsafe file system.
    EXPECT_TRUE(contains(r.out, "bad block at 20000, skip 1 block(s) from 20000\n"));
    EXPECT_TRUE(contains(r.out, "Skipping bad block at 0x00060000\n"));

    EXPECT_TRUE(holdsImage(kUserKernel, images.at("user.kernel")));
    EXPECT_TRUE(holdsImage(kFailsafeKernel, images.at("failsafe.kernel")));
    EXPECT_TRUE(holdsImage(kUserFs2, images.at("user.fs")));
    EXPECT_TRUE(holdsImage(kSettings, images.at("user.settings")));
    EXPECT_TRUE(holdsImage(kFailsafeFs, images.at("failsafe.fs")));
    EXPECT_TRUE(holdsKernel(kUserKernel));
    EXPECT_TRUE(holdsKernel(kFailsafeKernel));
    // u-boot.bin was present but is not taken in application mode, so its partition stays blank.
    EXPECT_TRUE(erased(kBootLoader));
    EXPECT_TRUE(erased(kUserFs1));  // the file system in use is never written

    // The whole listing is compared, which also shows that bootdelay survives the rewrite and that
    // bootchoice is left alone.
    EXPECT_EQ(fwPrintenv(), "CONFIG_NAME=LMX7304SQ\nbootchoice=2\nbootdelay=1\nfspart=8\n");
    EXPECT_EQ(levels(12), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_TRUE(levels(36).empty());
}

// No -f is given: bootchoice 4 alone must force failsafe mode. The other starting values take the
// opposite branches to the test above, with fspart 8 making 7 the spare and the rqx518kwa name
// moving the reset to pin 36.
TEST_F(Flashupdate, FailsafeUpdateWritesBootLoaderAndUserSystemThenLeavesFailsafe) {
    writeEnv({{"CONFIG_NAME", "rqx518kwa"}, {"bootchoice", "4"}, {"fspart", "8"}});
    const auto images = makeAllImages();

    const auto r = runFlashupdate({});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "uboot in failsafe, -f switch not set. Forcing it\n"));
    EXPECT_TRUE(contains(r.out, "Failsafe mode, not updating failsafe.kernel\n"));
    EXPECT_TRUE(holdsImage(kBootLoader, images.at("u-boot.bin")));
    EXPECT_TRUE(holdsImage(kUserKernel, images.at("user.kernel")));
    EXPECT_TRUE(holdsImage(kUserFs1, images.at("user.fs")));
    EXPECT_TRUE(holdsImage(kSettings, images.at("user.settings")));
    // A failsafe update leaves the failsafe kernel and file system alone, although images for both
    // were there.
    EXPECT_TRUE(erased(kFailsafeKernel));
    EXPECT_TRUE(erased(kFailsafeFs));
    // Every image taken was written, so the run leaves failsafe by setting bootchoice to 2.
    EXPECT_EQ(fwPrintenv("bootchoice"), "2\n");
    EXPECT_EQ(fwPrintenv("fspart"), "7\n");
    EXPECT_EQ(levels(36), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(Flashupdate, FailedStepsKeepTheBootVariablesAndEndWithFailure) {
    writeEnv({{"bootchoice", "4"}, {"fspart", "7"}});
    makeAllImages();
    // fspart 7 makes this partition the target of user.fs, and the write breaks in its third
    // block, after the erase has gone through.
    mtd::failAt(kUserFs2, mtd::Op::Write, 2 * kBlock);

    const auto r = runFlashupdate({"-f"});
    // The program returns -1, which the process status shows as its low eight bits, 255.
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "No CONFIG_NAME set in u-boot, defaulting to LMX7304SQ\n"));
    EXPECT_TRUE(contains(r.out, "write to flash failed\n"));
    EXPECT_FALSE(contains(r.out, "write partition /dev/mtd8 ok"));
    EXPECT_TRUE(contains(r.out, "write partition /dev/mtd9 ok\n"));  // the update goes on
    EXPECT_TRUE(contains(r.out, "failsafe update incomplete, bootchoice stays 4\n"));
    // user.fs failed, so fspart still names the working system, and the one counted failure keeps
    // bootchoice at 4.
    EXPECT_EQ(fwPrintenv(), "bootchoice=4\nfspart=7\n");
    EXPECT_EQ(levels(12), (std::vector<int>{1, 0, 1, 0}));  // the board is still reset
}

// The status is still 0, because an application run does not count passed-over images as failures.
TEST_F(Flashupdate, ImagesBehindLinksOrMissingArePassedOver) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    makeImage("elsewhere.bin", 5000, 7);
    // The link leads to a good regular file in the same folder, so it is refused for being a link
    // and not for its target.
    ASSERT_EQ(::symlink(hostPath("/tmp/images/elsewhere.bin").c_str(), hostPath("/tmp/images/user.kernel").c_str()), 0);
    const std::string settings = makeImage("user.settings", 3000, 8);

    const auto r = runFlashupdate({});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "image file /tmp/images/user.kernel is not a regular file, skipping\n"));
    EXPECT_TRUE(contains(r.out, "image file /tmp/images/user.fs not found, skipping\n"));
    EXPECT_TRUE(erased(kUserKernel));
    EXPECT_TRUE(holdsImage(kSettings, settings));
    // user.fs was missing, so nothing was written to the spare partition and fspart must not move.
    EXPECT_EQ(fwPrintenv("fspart"), "7\n");
}

// An absent device is treated like a missing image: the row is passed over, the later rows are
// written and an application run still ends with 0.
TEST_F(Flashupdate, MissingDeviceIsReportedAndTheRestIsWritten) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    const auto images = makeAllImages();
    mtd::setAbsent(kFailsafeKernel, true);
    const auto r = runFlashupdate({});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "device file /dev/mtd3 not found, skipping image /tmp/images/failsafe.kernel update\n"));
    EXPECT_TRUE(holdsImage(kFailsafeFs, images.at("failsafe.fs")));
}

// The reset comes last, so the settings are already in flash when opening the GPIO device fails
// and turns the status into 255.
TEST_F(Flashupdate, NoGpioDeviceEndsWithFailureAfterTheUpdate) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    const std::string settings = makeImage("user.settings", 3000, 8);
    gpio::setAbsent(true);
    const auto r = runFlashupdate({});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(contains(r.out, "image file /tmp/images/user.kernel not found, skipping\n"));
    EXPECT_TRUE(contains(r.out, "Error : Failed to open Gpio device\n"));
    EXPECT_TRUE(holdsImage(kSettings, settings));
}

TEST_F(Flashupdate, AnImageTooLargeForItsPartitionStopsTheRunBeforeAnyErase) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    makeAllImages();
    const std::string old = mtd::contents(kUserKernel);
    // The file reported below has 3145792 bytes, 64 more than the 3 * 1024 * 1024 passed here.
    makeKernel("user.kernel", 3 * 1024 * 1024, 9);  // 3 MB into 1 MiB
    mtd::markBad(kSettings, 0);
    makeImage("user.settings", 3 * kBlock + 1, 10);  // one byte more than the good blocks hold

    const auto r = runFlashupdate({});
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "image too large for /dev/mtd6: /tmp/images/user.kernel has 3145792 bytes, its good "
                                "blocks hold 1048576\n"))
        << r.out;
    // The second misfit must be named too, which shows that the check goes on after the first one.
    EXPECT_TRUE(contains(r.out, "image too large for /dev/mtd9:")) << r.out;
    EXPECT_TRUE(contains(r.out, "nothing written\n"));
    // Includes partitions whose images would have fitted, and the environment: one misfit stops
    // the entire update.
    for (int n : {kUserKernel, kFailsafeKernel, kUserFs2, kSettings, kFailsafeFs, kEnv}) EXPECT_EQ(erasesOf(n), 0) << n;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of the whole
    // partition.
    EXPECT_TRUE(mtd::contents(kUserKernel) == old);
    EXPECT_TRUE(levels(12).empty()) << "no reset";
}

// One skipped image makes the missed count 1, so bootchoice stays 4 although everything else was
// written. fspart follows its own rule and moves to 8, because user.fs did reach the spare
// partition.
TEST_F(Flashupdate, AFailsafeRunThatPassedOverAnImageKeepsFailsafeChosen) {
    writeEnv({{"bootchoice", "4"}, {"fspart", "7"}});
    const auto images = makeAllImages();
    ::unlink(hostPath("/tmp/images/u-boot.bin").c_str());
    const auto r = runFlashupdate({"-f"});
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "image file /tmp/images/u-boot.bin not found, skipping\n"));
    EXPECT_TRUE(holdsImage(kUserFs2, images.at("user.fs")));
    EXPECT_TRUE(contains(r.out, "failsafe update incomplete, bootchoice stays 4\n"));
    EXPECT_EQ(fwPrintenv(), "bootchoice=4\nfspart=8\n");
}

TEST_F(Flashupdate, NoImageAtAllIsAFailureWithoutAReset) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    // Images in a folder reached through a link count as none: the update folder itself
    // must not lead elsewhere.
    makeImage("../elsewhere/user.settings", 3000, 8);
    // rmdir removes only an empty folder, so this test must not put images in /tmp/images before
    // the folder is replaced by the link.
    ASSERT_EQ(::rmdir(hostPath("/tmp/images").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/tmp/elsewhere").c_str(), hostPath("/tmp/images").c_str()), 0);
    const auto r = runFlashupdate({});
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "image file /tmp/images/user.settings is not a regular file, skipping\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "no update image in /tmp/images, nothing written\n"));
    // The image behind the linked folder exists, so a run that followed the link would have erased
    // this partition.
    EXPECT_EQ(erasesOf(kSettings), 0);
    EXPECT_TRUE(levels(12).empty());
}

// What the README shows: a root laid by stb-root takes an update with its pictures.
class FlashupdateOnALaidRoot : public stb::test::BoxRootTest {};

// No environment is written here, so the expected mtd8 and status 0 depend on the laid root
// holding fspart 7 and a bootchoice other than 4. A failsafe run would count the absent images and
// end with 255.
TEST_F(FlashupdateOnALaidRoot, UpdatesAndShowsEveryPicture) {
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(laid.exitStatus, 0) << stb::test::describe(laid);
    writeBoxFile("/tmp/images/user.settings", std::string(70000, 's'));
    writeBoxFile("/tmp/images/user.fs", std::string(300000, 'f'));
    // Suppression list for LeakSanitizer, passed through LSAN_OPTIONS below; without it, leak
    // reports from these libraries could end up in the error output, which must be empty.
    writeBoxFile("/tmp/lsan.supp", "leak:libdirectfb\nleak:libfusion\nleak:libdirect\nleak:libfontconfig\n");
    const auto r = stb::test::runProcess({stb::test::buildPath("tools/flashupdate/flashupdate")},
                                         {"STB_CLOCK_SPEED=1000",
                                          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + hostPath("/tmp/lsan.supp")});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Writing image 3 /tmp/images/user.fs to /dev/mtd8\n"));
    EXPECT_EQ(r.err, "") << "every picture found, nothing else said";
    // Only the first 300000 bytes belong to the image; the partition goes on after them.
    EXPECT_EQ(mtd::goodContents(kUserFs2).substr(0, 300000), std::string(300000, 'f'));
    EXPECT_EQ(levels(12), (std::vector<int>{1, 0, 1, 0}));
}

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits, as GoogleTest requires.
    const char* name;
    // When empty, no environment is written before the run.
    Variables env;
    std::vector<std::string> args;
    // Process status, so a return of -1 is listed as 255.
    int status;
    std::string outPart;     // a part of what it prints
    std::string envAfter;    // fw_printenv afterwards; empty: the block is never rewritten
};

class FlashupdateCommands : public FlashBox, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(FlashupdateCommands, EndWithTheirStatus) {
    const CommandCase& c = GetParam();
    if (!c.env.empty()) writeEnv(c.env);
    const auto r = runFlashupdate(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.outPart)) << r.out;
    // An unchanged listing would not prove that the block was left alone, since it could have been
    // rewritten with the same values; counting erases does.
    if (c.envAfter.empty()) {
        EXPECT_EQ(erasesOf(kEnv), 0);
    } else {
        EXPECT_EQ(fwPrintenv(), c.envAfter);
    }
}

// fspartx holds a different value and comes first, so a lookup that matched only the beginning of
// a name would print 9 instead of 7.
const Variables kPlainEnv = {{"fspartx", "9"}, {"fspart", "7"}, {"bootchoice", "2"}};
// Must match the text in usage() exactly, with the newline that puts adds at the end.
const std::string kUsage =
    "Args: [-fs]\n\t-f: failsafe mode\n\t-s: Set uboot bootchoice to 4 for failsafe\n\t -u uboot_envvar\n";

// These command lines all end before the images are checked, so no case needs an image or expects
// a reset. The rc of -3 in the expected texts is the code for a variable that is not there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashupdateCommands,
    ::testing::Values(
        CommandCase{"PrintsTheExactName", kPlainEnv, {"-u", "fspart"}, 0, "7\n", ""},  // the exact name, not "fspartx"
        // No variable of that name (a prefix of one is none): the line names it and says why.
        CommandCase{"NamesAVariableItDoesNotHold", kPlainEnv, {"-u", "fsp"}, 255,
                    "flashupdate: fsp: no such variable in the boot loader's environment on /dev/mtd2\n", ""},
        CommandCase{"NamesAnUnknownVariable", kPlainEnv, {"-u", "nosuchvar"}, 255,
                    "flashupdate: nosuchvar: no such variable in the boot loader's environment on /dev/mtd2\n", ""},
        CommandCase{"RefusesAnUnknownSwitch", kPlainEnv, {"-x"}, 255, "flashupdate: unknown option: -x\n" + kUsage, ""},
        CommandCase{"HelpPrintsTheUsage", kPlainEnv, {"--help"}, 0, kUsage, ""},
        CommandCase{"HelpNeedsNoEnvironment", {}, {"--help"}, 0, kUsage, ""},
        CommandCase{"RefusesAnUnknownSwitchWithoutEnvironment", {}, {"--version"}, 255, kUsage, ""},
        CommandCase{"RefusesALoneU", kPlainEnv, {"-u"}, 255, kUsage, ""},
        CommandCase{"RefusesThreeArguments", kPlainEnv, {"-f", "-s", "-u"}, 255, kUsage, ""},
        CommandCase{"RefusesAnUnknownPair", kPlainEnv, {"-x", "y"}, 255, kUsage, ""},
        CommandCase{"SetsFailsafe", kPlainEnv, {"-s"}, 0, "Setting U-boot bootchoice to failsafe mode 4\n",
                    "bootchoice=4\nfspart=7\nfspartx=9\n"},
        CommandCase{"SetNeedsFspart", {{"bootchoice", "2"}}, {"-s"}, 255, "no env variable fspart in uboot, rc = -3\n", ""},
        CommandCase{"UpdateNeedsBootchoice", {{"fspart", "7"}}, {}, 255, "no env variable bootchoice in uboot, rc = -3\n", ""},
        CommandCase{"UpdateNeedsAKnownFspart", {{"bootchoice", "2"}, {"fspart", "5"}}, {}, 255, "unknown partition for user file system 5\n", ""}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(Flashupdate, RefusesAnEnvironmentWithABadCrc) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    // Changes one byte of the stored block without updating its checksum.
    ASSERT_TRUE(mtd::program(kEnv, 10, "X"));
    const auto r = runFlashupdate({"-s"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(contains(r.out, "has a bad CRC"));
    EXPECT_TRUE(contains(r.out, "flashupdate -f writes the default environment and updates in failsafe mode\n"));
    // Without -f the damaged block is only reported; writing the defaults is left to a failsafe
    // run.
    EXPECT_EQ(erasesOf(kEnv), 0);
    // -u returns before the general environment check, so it needs its own message: the read code
    // is neither success nor "not found" and falls to "cannot read".
    const auto u = runFlashupdate({"-u", "fspart"});
    EXPECT_EQ(u.exitStatus, 255);
    EXPECT_TRUE(contains(u.out, "has a bad CRC"));
    EXPECT_TRUE(contains(u.out, "flashupdate: fspart: cannot read the boot loader's environment on /dev/mtd2\n")) << u.out;
}

// Both variables read correctly here, so the run gets as far as writing bootchoice, and the
// negative code from that write must reach the exit status.
TEST_F(Flashupdate, FailedVariableUpdateIsAFailure) {
    writeEnv({{"bootchoice", "2"}, {"fspart", "7"}});
    mtd::failEverywhere(kEnv, mtd::Op::Write);
    const auto r = runFlashupdate({"-s"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(contains(r.out, "uboot update failed, rc is -7\n"));
}

}  // namespace
