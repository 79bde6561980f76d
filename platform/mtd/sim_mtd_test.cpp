/*
 * Drives simulated flash partitions through the devport calls, as a program on the box would, and
 * checks each effect twice where possible: by return value and errno at the descriptor, and by the
 * simulator's own view of contents, bad blocks and journal. The fixture lays a fresh four-block
 * NAND partition 2 before each test; a test adds further partitions or faults itself. The journal
 * holds the operations in order, so the tests that index it depend on the exact sequence of calls
 * before it. The power-cut test does its writes in a child process, because the cut kills the
 * process that writes.
 */
#include "mtd/sim_mtd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "devport/devport.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

namespace mtd = stb::sim::mtd;
namespace dp = stb::devport;

constexpr std::uint32_t kBlock = 128 * 1024;

class SimMtd : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(mtd::create(2, mtd::nand(4 * kBlock, "env")));
    }
    // Erases one block; start must be a multiple of kBlock. errno is left as the ioctl set it, for
    // the caller to check.
    static int eraseBlock(int fd, std::uint32_t start) {
        erase_info_user e{start, kBlock};
        return dp::ioctl(fd, MEMERASE, &e);
    }
    // Seeks and then writes, so it doesn't depend on where earlier calls left the file position. A
    // failed seek also returns -1, which only errno tells from a refused write.
    static ssize_t writePage(int fd, std::uint32_t at, const std::string& page) {
        if (dp::lseek(fd, at, SEEK_SET) != off_t(at)) return -1;
        return dp::write(fd, page.data(), page.size());
    }
};

TEST_F(SimMtd, ReportsGeometryAndListsPartitionsInProcMtd) {
    ASSERT_TRUE(mtd::create(7, mtd::nand(16 * kBlock, "rootfs1")));
    const int fd = dp::open("/dev/mtd2", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(dp::isSimulated(fd));
    mtd_info_user info{};
    ASSERT_EQ(dp::ioctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.size, 4 * kBlock);
    EXPECT_EQ(info.erasesize, kBlock);
    EXPECT_EQ(info.writesize, 2048u);
    EXPECT_EQ(info.oobsize, 64u);
    nand_oobinfo oob{};
    EXPECT_EQ(dp::ioctl(fd, MEMGETOOBSEL, &oob), 0);
    EXPECT_EQ(oob.useecc, unsigned(MTD_NANDECC_AUTOPLACE));
    dp::close(fd);
    // Sizes are in hex bytes: 4 blocks of 0x20000 make 0x80000, 16 make 0x200000.
    EXPECT_EQ(readBoxFile("/proc/mtd"),
              "dev:    size   erasesize  name\nmtd2: 00080000 00020000 \"env\"\nmtd7: 00200000 00020000 \"rootfs1\"\n");
    EXPECT_LT(dp::open("/dev/mtd3", O_RDWR), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SimMtd, WritesOnlyClearBitsUntilTheBlockIsErased) {
    const int fd = dp::open("/dev/mtd2", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mtd::contents(2), std::string(4 * kBlock, '\xFF'));
    ASSERT_EQ(writePage(fd, 2048, std::string(2048, '\x0F')), 2048);
    // Programming the page again without an erase leaves old AND new: 0x0F & 0x3C = 0x0C.
    ASSERT_EQ(writePage(fd, 2048, std::string(2048, '\x3C')), 2048);
    EXPECT_EQ(mtd::contents(2).substr(2048, 2048), std::string(2048, '\x0C'));

    std::string back(2048, '\0');
    // The writes moved the position past the page, so it has to be set back before reading.
    ASSERT_EQ(dp::lseek(fd, 2048, SEEK_SET), 2048);
    ASSERT_EQ(dp::read(fd, back.data(), back.size()), 2048);
    EXPECT_EQ(back, std::string(2048, '\x0C'));

    ASSERT_EQ(eraseBlock(fd, 0), 0);
    EXPECT_EQ(mtd::contents(2).substr(2048, 2048), std::string(2048, '\xFF'));

    // NAND takes whole, aligned pages only; erases are whole, aligned blocks.
    EXPECT_EQ(writePage(fd, 100, std::string(2048, '\0')), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(writePage(fd, 0, std::string(100, '\0')), -1);
    EXPECT_EQ(errno, EINVAL);
    erase_info_user half{0, kBlock / 2};
    EXPECT_EQ(dp::ioctl(fd, MEMERASE, &half), -1);
    EXPECT_EQ(errno, EINVAL);
    // The first offset past the end: the seek there succeeds and the write itself fails, with
    // ENOSPC rather than EINVAL.
    EXPECT_EQ(writePage(fd, 4 * kBlock, std::string(2048, '\0')), -1);
    EXPECT_EQ(errno, ENOSPC);
    dp::close(fd);

    const auto j = mtd::journal();
    ASSERT_GE(j.size(), 4u);
    // Reads take an entry too: the two page writes are 0 and 1, the read is 2 and the erase is 3.
    EXPECT_EQ(j[0], "mtd2 write 0x00000800 2048 ok");
    EXPECT_EQ(j[3], "mtd2 erase 0x00000000 131072 ok");
    EXPECT_EQ(j.back(), "mtd2 write 0x00080000 2048 ENOSPC");
}

TEST_F(SimMtd, BadBlocksAreReportedRefuseChangesAndCanBeMarked) {
    mtd::markBad(2, kBlock);
    const int fd = dp::open("/dev/mtd2", O_RDWR);
    ASSERT_GE(fd, 0);
    // An offset inside the block, not its start, must still find the block's mark.
    std::int64_t at = kBlock + 4096;
    EXPECT_EQ(dp::ioctl(fd, MEMGETBADBLOCK, &at), 1);
    at = 0;
    EXPECT_EQ(dp::ioctl(fd, MEMGETBADBLOCK, &at), 0);
    EXPECT_EQ(eraseBlock(fd, kBlock), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(writePage(fd, kBlock, std::string(2048, '\0')), -1);
    EXPECT_EQ(errno, EIO);

    at = 3 * kBlock;
    ASSERT_EQ(dp::ioctl(fd, MEMSETBADBLOCK, &at), 0);
    EXPECT_EQ(mtd::badBlocks(2), (std::vector<std::uint32_t>{kBlock, 3 * kBlock}));
    ASSERT_EQ(writePage(fd, 0, std::string(2048, 'a')), 2048);
    ASSERT_EQ(writePage(fd, 2 * kBlock, std::string(2048, 'c')), 2048);
    // Blocks 1 and 3 are bad, so blocks 0 and 2 remain and block 2 moves up to offset kBlock,
    // where its "c" is found.
    EXPECT_EQ(mtd::goodContents(2).size(), 2 * kBlock);
    EXPECT_EQ(mtd::goodContents(2).substr(kBlock, 1), "c");

    mtd::setBadBlockQueryUnsupported(2, true);
    // The offset still names a bad block, yet the unsupported query gives an error instead of 1.
    EXPECT_EQ(dp::ioctl(fd, MEMGETBADBLOCK, &at), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    dp::close(fd);
}

TEST_F(SimMtd, InjectedFailuresHitTheirBlocksOnly) {
    mtd::failAt(2, mtd::Op::Erase, 2 * kBlock);
    mtd::failAt(2, mtd::Op::Write, kBlock);
    mtd::failAt(2, mtd::Op::Read, 3 * kBlock);
    const int fd = dp::open("/dev/mtd2", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(eraseBlock(fd, 0), 0);
    EXPECT_EQ(eraseBlock(fd, 2 * kBlock), -1);
    EXPECT_EQ(writePage(fd, 0, std::string(2048, 'x')), 2048);
    // The second page of the block: a fault set for a block covers its whole range.
    EXPECT_EQ(writePage(fd, kBlock + 2048, std::string(2048, 'x')), -1);
    char buf[2048];
    ASSERT_EQ(dp::lseek(fd, 3 * kBlock, SEEK_SET), off_t(3 * kBlock));
    EXPECT_EQ(dp::read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    mtd::clearFailures(2);
    // The descriptor was opened before the fault was cleared and reads again without being
    // reopened.
    EXPECT_EQ(dp::read(fd, buf, sizeof buf), ssize_t(sizeof buf));
    mtd::failEverywhere(2, mtd::Op::Erase);
    EXPECT_EQ(eraseBlock(fd, 0), -1);
    dp::close(fd);
}

TEST_F(SimMtd, PowerCutStopsTheProcessAfterTheGivenOperations) {
    // Pages 0, 1 and 2 are written, then the child is killed, so the journal has three writes and
    // "power cut". Page 3 would have held 0x03 and must still read 0xFF.
    mtd::setPowerCutAfter(3);
    const auto r = stb::test::runInChild([] {
        const int fd = dp::open("/dev/mtd2", O_RDWR);
        for (std::uint32_t page = 0; page < 10; ++page) {
            dp::lseek(fd, page * 2048, SEEK_SET);
            const std::string data(2048, char(page));
            dp::write(fd, data.data(), data.size());
        }
        return 0;
    });
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_TRUE(mtd::powerWasCut());
    const auto j = mtd::journal();
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[2], "mtd2 write 0x00001000 2048 ok");
    EXPECT_EQ(j[3], "power cut");
    EXPECT_EQ(mtd::contents(2).substr(3 * 2048, 1), "\xFF");
}

TEST_F(SimMtd, NorIsByteWritableWithoutBadBlocks) {
    ASSERT_TRUE(mtd::create(1, mtd::nor(4 * 65536, "boot")));
    const int fd = dp::open("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    mtd_info_user info{};
    ASSERT_EQ(dp::ioctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.writesize, 1u);
    ASSERT_EQ(dp::lseek(fd, 7, SEEK_SET), 7);
    EXPECT_EQ(dp::write(fd, "abc", 3), 3);
    // The literal is split because "a" would otherwise be read as another hex digit of \xFF. The
    // five bytes from offset 6 are the three written and one erased neighbour on each side.
    EXPECT_EQ(mtd::contents(1).substr(6, 5), "\xFF" "abc\xFF");
    // On NOR, asking for a bad block answers "good", while marking one is an error.
    std::int64_t at = 0;
    EXPECT_EQ(dp::ioctl(fd, MEMGETBADBLOCK, &at), 0);
    EXPECT_EQ(dp::ioctl(fd, MEMSETBADBLOCK, &at), -1);
    nand_oobinfo oob{};
    EXPECT_EQ(dp::ioctl(fd, MEMGETOOBSEL, &oob), -1);
    dp::close(fd);
}

}  // namespace
