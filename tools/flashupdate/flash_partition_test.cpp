// Whole-partition reads, erases and writes on file-backed NAND partitions.
#include "flash_partition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boxroot/boxroot.h"
#include "mtd/sim_mtd.h"
#include "testing/box_root_test.h"

namespace {

namespace mtd = stb::sim::mtd;

constexpr std::uint32_t kBlock = 128 * 1024;
constexpr std::uint32_t kPage = 2048;
constexpr int kPart = 5;
// Names the partition kPart, so the two have to change together.
constexpr const char* kDevice = "/dev/mtd5";

// Global because the callback is a plain function pointer and carries no context.
std::vector<int> g_reports;
void record(int percent) { g_reports.push_back(percent); }

// i * 131 alone repeats every 256 bytes, which would make all 2048-byte pages equal and hide a
// swapped page. The i / 977 term shifts the values from page to page.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 131 + seed * 7 + i / 977) & 0xFF);
    return s;
}

// Equal neighbours are allowed, and an empty list passes, so a caller that needs reports has to
// check for them separately.
bool rising(const std::vector<int>& reports) {
    for (std::size_t i = 1; i < reports.size(); ++i)
        if (reports[i] < reports[i - 1]) return false;
    return true;
}

// Gives each test a partition of four blocks (524288 bytes) and records the progress of the
// operations it runs.
class FlashPartition : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(mtd::create(kPart, mtd::nand(4 * kBlock, "data")));
        g_reports.clear();
        flash_set_callback(record);
    }
    void TearDown() override {
        // The callback slot outlives the fixture, so it is emptied here.
        flash_set_callback(nullptr);
        BoxRootTest::TearDown();
    }
    std::string image(std::size_t size) {
        // The size also serves as seed, so a longer image is not merely an extension of a shorter
        // one.
        const std::string bytes = pattern(size, unsigned(size));
        writeBoxFile("/tmp/images/test.img", bytes);
        return bytes;
    }
    // `to` must not be less than the size of bytes, or the subtraction wraps.
    static std::string padded(const std::string& bytes, std::size_t to) {
        return bytes + std::string(to - bytes.size(), '\xFF');
    }
};

struct SizeCase {
    std::size_t size;
    int result;
};

class FlashImageSizes : public FlashPartition, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FlashImageSizes, AreWrittenPaddedOrRefusedWhole) {
    const SizeCase c = GetParam();
    const std::string bytes = image(c.size);
    ASSERT_EQ(flash_erase(kDevice), FLASH_OK);
    // The erase reported up to 100; left in the list, the write's 0 behind it would break the
    // rising check.
    g_reports.clear();
    EXPECT_EQ(flash_write_image(kDevice, "/tmp/images/test.img"), c.result);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back(), 100);
    EXPECT_TRUE(rising(g_reports));
    if (c.result == FLASH_OK) {
        EXPECT_EQ(g_reports.front(), 0);
        // The last entry is left out: 100 may appear only as the final report.
        for (std::size_t i = 0; i + 1 < g_reports.size(); ++i) EXPECT_LE(g_reports[i], 99);
        // Comparing inside EXPECT_TRUE keeps half a megabyte of binary data out of a failure
        // message.
        EXPECT_TRUE(mtd::contents(kPart) == padded(bytes, 4 * kBlock));
        EXPECT_EQ(flash_verify_image(kDevice, "/tmp/images/test.img"), FLASH_OK);
    } else {
        EXPECT_TRUE(mtd::contents(kPart) == std::string(4 * kBlock, '\xFF'));  // nothing written
    }
}

// The sizes sit on both sides of a page boundary and of the capacity: 524288 bytes fill the
// partition exactly, 524289 are refused before the first page.
INSTANTIATE_TEST_SUITE_P(Sizes, FlashImageSizes,
                         ::testing::Values(SizeCase{0, FLASH_OK}, SizeCase{1, FLASH_OK}, SizeCase{kPage - 1, FLASH_OK},
                                           SizeCase{kPage, FLASH_OK}, SizeCase{kPage + 1, FLASH_OK},
                                           SizeCase{4 * kBlock, FLASH_OK}, SizeCase{4 * kBlock + 1, FLASH_NO_ROOM},
                                           SizeCase{4 * kBlock + kPage, FLASH_NO_ROOM}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

TEST_F(FlashPartition, WritesPassOverBadBlocksAndAnImageThatDoesNotFitIsAnError) {
    // The second block is bad, which leaves 393216 good bytes, just what the image needs.
    mtd::markBad(kPart, kBlock);
    const std::string bytes = image(3 * kBlock);
    ASSERT_EQ(flash_erase(kDevice), FLASH_OK);
    ASSERT_EQ(flash_write_image(kDevice, "/tmp/images/test.img"), FLASH_OK);
    EXPECT_TRUE(mtd::goodContents(kPart) == bytes);
    EXPECT_EQ(mtd::contents(kPart).substr(kBlock, kBlock), std::string(kBlock, '\xFF'));  // the bad block untouched

    // Good blocks hold less than the partition's size: the end comes with data left.
    image(3 * kBlock + 1);
    ASSERT_EQ(flash_erase(kDevice), FLASH_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flash_write_image(kDevice, "/tmp/images/test.img"), FLASH_NO_ROOM);
    // The write has filled the good blocks with matching data, so the comparison gets to the
    // partition's end with 1 byte left instead of stopping at a mismatch.
    EXPECT_EQ(flash_verify_image(kDevice, "/tmp/images/test.img"), FLASH_NO_ROOM);
    const std::string out = testing::internal::GetCapturedStdout();
    // 20000 is hexadecimal for 131072, the start of the second block.
    EXPECT_NE(out.find("bad block at 20000, skip 1 block(s) from 20000\n"), std::string::npos);
    EXPECT_NE(out.find("/tmp/images/test.img does not fit in partition /dev/mtd5\n"), std::string::npos);
}

TEST_F(FlashPartition, ReadsContinueBehindBadBlocksAsWritesPlaceTheData) {
    mtd::markBad(kPart, 0);
    // 137216 bytes: with the first block bad, they fill the second and take three pages of the
    // third, so the read has to skip at the start and cross a block boundary.
    const std::string bytes = pattern(kBlock + 3 * kPage, 3);
    ASSERT_EQ(flash_erase(kDevice), FLASH_OK);
    ASSERT_EQ(flash_write_buffer(kDevice, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              FLASH_OK);
    EXPECT_EQ(g_reports.back(), 100);
    std::string back(bytes.size(), '\0');
    ASSERT_EQ(flash_read(kDevice, reinterpret_cast<unsigned char*>(back.data()), back.size()), FLASH_OK);
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(flash_verify_buffer(kDevice, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              FLASH_OK);
    // One flipped bit in the first page is enough, since whole pages are compared.
    back[5] ^= 1;
    EXPECT_EQ(flash_verify_buffer(kDevice, reinterpret_cast<const unsigned char*>(back.data()), back.size()),
              FLASH_MISMATCH);

    // More than the good blocks hold: the rest stays 0 and the read says so.
    std::string all(4 * kBlock, 'x');
    // The buffer starts full of 'x', so zeros in its last block can only come from the read.
    EXPECT_EQ(flash_read(kDevice, reinterpret_cast<unsigned char*>(all.data()), all.size()), FLASH_NO_ROOM);
    EXPECT_EQ(all.substr(3 * kBlock), std::string(kBlock, '\0'));
}

TEST_F(FlashPartition, EraseSkipsBadBlocksOrErasesAllWithoutBadBlockQueries) {
    mtd::markBad(kPart, 2 * kBlock);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flash_erase(kDevice), FLASH_OK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "flash size: 524288, erase block size 131072\nSkipping bad block at 0x00040000\n");
    // The third of four blocks is skipped before its progress is reported, so 50 is missing.
    EXPECT_EQ(g_reports, (std::vector<int>{0, 25, 75, 100}));

    ASSERT_TRUE(mtd::create(kPart, mtd::nand(4 * kBlock, "data")));
    mtd::setBadBlockQueryUnsupported(kPart, true);
    // The journal already holds the first run's erases; counting starts behind them.
    const std::size_t before = mtd::journal().size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(flash_erase(kDevice), FLASH_OK);
    out = testing::internal::GetCapturedStdout();
    // The message appears once because the first unsupported query turns off the later ones.
    EXPECT_EQ(out, "flash size: 524288, erase block size 131072\ndevice not support back block detect\n");
    const auto journal = mtd::journal();
    int erases = 0;
    for (std::size_t i = before; i < journal.size(); ++i) erases += journal[i].find(" erase ") != std::string::npos;
    EXPECT_EQ(erases, 4);
}

TEST_F(FlashPartition, PercentagesOfLargePartitionsDoNotOverflow) {
    // Six blocks of 8 MiB: the fourth starts at 25165824, and 100 times that exceeds a signed
    // 32-bit integer.
    ASSERT_TRUE(mtd::create(kPart, mtd::nand(48u << 20, "big", 8u << 20)));
    EXPECT_EQ(flash_erase(kDevice), FLASH_OK);
    EXPECT_EQ(g_reports, (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
}

// One injected fault and what it does to an erase and to the write after it. inject is a plain
// function pointer, so its lambdas cannot capture anything.
struct FaultCase {
    const char* name;
    void (*inject)();
    int eraseResult;
    int writeResult;
    const char* message;
};

class FlashFaults : public FlashPartition, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FlashFaults, EndTheOperationWithItsCode) {
    const FaultCase& c = GetParam();
    image(2 * kBlock);
    // Runs after the image is stored, because one of the faults changes the image file itself.
    c.inject();
    testing::internal::CaptureStdout();
    EXPECT_EQ(flash_erase(kDevice), c.eraseResult);
    // The write runs even when the erase has failed, so each case states both codes; the message
    // may come from either.
    EXPECT_EQ(flash_write_image(kDevice, "/tmp/images/test.img"), c.writeResult);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// The write and erase faults lie at the second block, so the first one still succeeds. NotNand
// erases well because openPartition checks the page layout only for reads and writes.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFaults,
    ::testing::Values(
        FaultCase{"WriteFails", [] { mtd::failAt(kPart, mtd::Op::Write, kBlock); }, FLASH_OK, FLASH_DEVICE_IO,
                  "write to flash failed\n"},
        FaultCase{"EraseFails", [] { mtd::failAt(kPart, mtd::Op::Erase, kBlock); }, FLASH_ERASE_FAILED, FLASH_OK,
                  "partition /dev/mtd5 erase error\n"},
        FaultCase{"NoDevice", [] { mtd::setAbsent(kPart, true); }, FLASH_NO_DEVICE, FLASH_NO_DEVICE,
                  "can't open partition /dev/mtd5\n"},
        FaultCase{"NotNand", [] { mtd::create(kPart, mtd::nor(4 * kBlock, "nor", kBlock)); }, FLASH_OK,
                  FLASH_NO_GEOMETRY, "unknown flash (not normal NAND)\n"},
        FaultCase{"ImageBehindALink",
                  [] {
                      // The link leads to the intact image under a new name, so the refusal can
                      // only come from the link.
                      const std::string img = stb::boxroot::path("/tmp/images/test.img");
                      ::rename(img.c_str(), (img + ".real").c_str());
                      ::symlink((img + ".real").c_str(), img.c_str());
                  },
                  FLASH_OK, FLASH_DATA_IO, "open image /tmp/images/test.img failed\n"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
