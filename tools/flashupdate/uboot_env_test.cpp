// The boot-loader environment against Debian's mkenvimage, fw_printenv and fw_setenv.
#include "uboot_env.h"

#include <gtest/gtest.h>

#include <string>

#include "flash_box.h"
#include "mtd/sim_mtd.h"
#include "testing/subprocess.h"

namespace {

using namespace flashtest;
namespace mtd = stb::sim::mtd;

// Turns a failure into text such as "rc -3", so one comparison covers both the value and the code.
// The capacity must not exceed the 256 bytes of the local buffer.
std::string read(const char* name, int capacity = 128) {
    char value[256] = {};
    const int rc = ubootReadEnv(name, value, capacity);
    return rc == 0 ? std::string(value) : "rc " + std::to_string(rc);
}

class UbootEnv : public FlashBox {};

TEST_F(UbootEnv, ReadsWhatMkenvimageWritesByExactName) {
    // "fspartx" stands before "fspart", so a lookup that compared only the beginning of the name
    // would return 9.
    writeEnv({{"bootcmd", "run boot_user"}, {"fspartx", "9"}, {"fspart", "7"}, {"CONFIG_NAME", "LMX7304SQ"}});
    EXPECT_EQ(read("fspart"), "7");
    EXPECT_EQ(read("fspartx"), "9");
    EXPECT_EQ(read("bootcmd"), "run boot_user");
    EXPECT_EQ(read("CONFIG_NAME", 4), "LMX");  // cut to capacity - 1
    EXPECT_EQ(read("boot"), "rc -3");
    EXPECT_EQ(read(""), "rc -3");
    // The text matches a whole entry, but a name holding "=" is turned away before the block is
    // read.
    EXPECT_EQ(read("fspart=7"), "rc -3");
}

TEST_F(UbootEnv, WritesWhatFwPrintenvReadsAndReadsWhatFwSetenvWrites) {
    writeEnv({{"fspart", "7"}, {"bootchoice", "4"}});
    ASSERT_EQ(ubootWriteEnv("fspart", "8"), 0);
    // An empty value keeps the variable, as "bootdelay=", and does not remove it.
    ASSERT_EQ(ubootWriteEnv("bootdelay", ""), 0);
    ASSERT_EQ(ubootWriteEnv("serial", "AB 12"), 0);
    // The expected listing is in name order, which is not the order in which the variables were
    // set.
    EXPECT_EQ(fwPrintenv(), "bootchoice=4\nbootdelay=\nfspart=8\nserial=AB 12\n");

    const int erases = erasesOf(kEnv);
    ASSERT_EQ(ubootWriteEnv("serial", "AB 12"), 0);  // the same value is written again
    // One rewrite adds two erases, so skipping an unchanged value would show here.
    EXPECT_EQ(erasesOf(kEnv), erases + 2);

    const auto r = stb::test::runProcess({"fw_setenv", "-c", fwConfig(), "bootchoice", "2"});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(read("bootchoice"), "2");
    EXPECT_EQ(read("fspart"), "8");
}

TEST_F(UbootEnv, ABadCrcIsReportedAndTheBlockIsNotRewritten) {
    // An erased partition, then a block with one byte changed.
    EXPECT_EQ(read("fspart"), "rc -5");
    writeEnv({{"fspart", "7"}});
    // Offset 6 lies behind the four check bytes, at the "p" of "fspart", so the stored CRC no
    // longer fits the list.
    ASSERT_TRUE(mtd::program(kEnv, 6, "X"));
    const std::string before = mtd::contents(kEnv);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read("fspart"), "rc -5");
    EXPECT_EQ(ubootWriteEnv("fspart", "8"), UBOOT_ENV_BAD_CRC);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("uboot env on /dev/mtd2 has a bad CRC"), std::string::npos) << out;
    // The write stopped at the CRC check, before its erase.
    EXPECT_EQ(erasesOf(kEnv), 0);
    EXPECT_TRUE(mtd::contents(kEnv) == before);
}

TEST_F(UbootEnv, AListThatWouldNotFitIsRefused) {
    writeEnv({{"fspart", "7"}, {"bootchoice", "2"}});
    const std::string before = mtd::contents(kEnv);
    // 4 check bytes, "fspart=7\0" (9), "bootchoice=2\0" (13), then "big=" and the value,
    // its zero byte and the closing empty entry.
    const std::size_t room = UBOOT_ENV_SIZE - 4 - 9 - 13 - 4 - 2;
    // room is 131040. The first two entries end at 26, and one character too many makes 26 +
    // 131046 + 1 = 131073, one over the block size.
    EXPECT_EQ(ubootWriteEnv("big", std::string(room + 1, 'v').c_str()), UBOOT_ENV_NO_ROOM);
    EXPECT_EQ(erasesOf(kEnv), 0);
    EXPECT_TRUE(mtd::contents(kEnv) == before);
    // Now the sum is exactly 131072, and the last byte is left as the closing empty entry.
    ASSERT_EQ(ubootWriteEnv("big", std::string(room, 'v').c_str()), 0);
    EXPECT_EQ(fwPrintenv("big"), std::string(room, 'v') + "\n");
}

TEST_F(UbootEnv, BadBlocksWithinTheBlockKeepItsTail) {
    // Small-page NAND: 16 KiB erase blocks, so the environment spans eight of them; the
    // third is bad and the block's tail lies behind it.
    ASSERT_TRUE(mtd::create(kEnv, mtd::nand(16 * 16384, "u-boot-env", 16384, 512, 16)));
    mtd::markBad(kEnv, 2 * 16384);
    writeEnv({{"fspart", "7"}, {"filler", std::string(40000, 'f')}, {"tail", "kept"}});
    // Taken as one contiguous image, so that it can be laid around the bad block by hand below.
    const std::string block = mtd::contents(kEnv).substr(0, UBOOT_ENV_SIZE);
    ASSERT_TRUE(mtd::create(kEnv, mtd::nand(16 * 16384, "u-boot-env", 16384, 512, 16)));
    mtd::markBad(kEnv, 2 * 16384);
    ASSERT_TRUE(mtd::program(kEnv, 0, block.substr(0, 2 * 16384)));
    // The first 32768 bytes lie before the bad block and the rest continues at 49152. The 40000
    // filler bytes push "tail" into that second part.
    ASSERT_TRUE(mtd::program(kEnv, 3 * 16384, block.substr(2 * 16384)));

    EXPECT_EQ(read("tail"), "kept");
    ASSERT_EQ(ubootWriteEnv("fspart", "8"), 0);
    EXPECT_EQ(read("tail"), "kept");
    EXPECT_EQ(read("fspart"), "8");
    // Still all 0xFF: the rewrite put no data into the bad block.
    EXPECT_EQ(mtd::contents(kEnv).substr(2 * 16384, 16384), std::string(16384, '\xFF'));
}

TEST_F(UbootEnv, FailedStepsGiveTheirCodes) {
    writeEnv({{"fspart", "7"}});
    // Failing at kBlock and not at 0 lets the erase get under way, so the old block is already
    // damaged when the error comes back.
    mtd::failAt(kEnv, mtd::Op::Erase, kBlock);
    EXPECT_EQ(ubootWriteEnv("fspart", "8"), UBOOT_ENV_ERASE_FAILED);
    EXPECT_EQ(read("fspart"), "rc -5");  // partly erased: the boot loader would not take it either
    mtd::clearFailures(kEnv);
    writeEnv({{"fspart", "7"}});
    mtd::failAt(kEnv, mtd::Op::Write, 0);
    EXPECT_EQ(ubootWriteEnv("fspart", "8"), UBOOT_ENV_WRITE_FAILED);
    mtd::clearFailures(kEnv);
    mtd::failEverywhere(kEnv, mtd::Op::Read);
    // The read comes before the erase, so its code is the one returned.
    EXPECT_EQ(ubootWriteEnv("fspart", "8"), UBOOT_ENV_READ_FAILED);
    // Reads still fail here, yet the name's code comes back, because the name is checked first.
    EXPECT_EQ(ubootWriteEnv("a=b", "8"), UBOOT_ENV_BAD_NAME);
}

}  // namespace
