// The recording file set: names, index lines, the length file and part lists.
#include "ice/dvr_recording_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

// Checks the naming, index, length and part-list helpers of a recording's file set against fixed
// texts and sizes. The first two tests work purely in memory, so they need no box root. The
// fixture's tests write small files under a temporary root through box paths and read them back
// with the library, and the last one plugs in a disk folder with the USB tool to bring in a
// symbolic link. Part sizes are chosen so that rounding, gaps and the end of the stream each give
// a distinct number.
TEST(DvrRecordingFiles, NamesOfTheSet) {
    struct Case {
        int part;
        const char* name;
    } cases[] = {{0, "/media/rec/a.ts"}, {1, "/media/rec/a.01ts"}, {9, "/media/rec/a.09ts"},
                 {99, "/media/rec/a.99ts"}, {100, "/media/rec/a.100ts"}, {999, "/media/rec/a.999ts"}};
    char out[64];
    for (const auto& c : cases) {
        ASSERT_EQ(DvrRecordingFiles_partName("/media/rec/a", c.part, out, sizeof out), 1) << c.part;
        EXPECT_STREQ(out, c.name);
    }
    EXPECT_EQ(DvrRecordingFiles_partName("/media/rec/a", 1000, out, sizeof out), 0);
    // The name has 17 characters and a NUL, so 15 bytes cannot hold it and the result is 0 instead
    // of a shortened name.
    EXPECT_EQ(DvrRecordingFiles_partName("/media/rec/a", 1, out, 15), 0) << "does not fit";
    ASSERT_EQ(DvrRecordingFiles_indexName("/r/x", out, sizeof out), 1);
    EXPECT_STREQ(out, "/r/x.ndx");
    ASSERT_EQ(DvrRecordingFiles_lengthName("/r/x", out, sizeof out), 1);
    EXPECT_STREQ(out, "/r/x.len");
}

// Lines have 37 characters on every build, offsets past 4 GiB included, and read back.
TEST(DvrRecordingFiles, IndexLinesKeepTheirWidths) {
    // Each line is 1+1+16+1+8+1+8+1 = 37 characters. Sizes are hexadecimal too: 376 prints as 178
    // and 188 * 40 = 7520 as 1d60.
    struct Case {
        DvrIndexEntry e;
        const char* text;
    } cases[] = {
        {{'S', 0, 0, 376}, "S 0000000000000000 00000000 00000178\n"},
        {{'I', 0x1234567890ULL * 188, 0xfffffffe, 188 * 40}, "I 00000d5e6f8089c0 fffffffe 00001d60\n"},
        {{'I', 0xffffffffffffff00ULL, 7, 0xffffffff}, "I ffffffffffffff00 00000007 ffffffff\n"},
    };
    for (const auto& c : cases) {
        char line[DVR_INDEX_LINE_BYTES + 1];
        ASSERT_EQ(DvrIndexLine_format(&c.e, line, sizeof line), DVR_INDEX_LINE_BYTES);
        EXPECT_STREQ(line, c.text);
        DvrIndexEntry back{};
        ASSERT_EQ(DvrIndexLine_parse(line, DVR_INDEX_LINE_BYTES, &back), 1);
        EXPECT_EQ(back.kind, c.e.kind);
        EXPECT_EQ(back.offset, c.e.offset);
        EXPECT_EQ(back.counter, c.e.counter);
        EXPECT_EQ(back.size, c.e.size);
    }
    // In order: an unknown kind, a digit that is not hexadecimal, a space where the newline
    // belongs, a space in place of a counter digit, and a line that ends too early. All but the
    // last have the full 37 bytes, so the length alone does not reject them.
    const char* bad[] = {"X 0000000000000000 00000000 00000178\n", "S 000000000000000g 00000000 00000178\n",
                         "S 0000000000000000 00000000 00000178 ", "S 0000000000000000  0000000 00000178\n",
                         "S 0000000000000000 00000000"};
    for (const char* b : bad) {
        DvrIndexEntry e{};
        EXPECT_EQ(DvrIndexLine_parse(b, std::string(b).size(), &e), 0) << b;
    }
    DvrIndexEntry other{'P', 0, 0, 0};
    char line[40];
    EXPECT_EQ(DvrIndexLine_format(&other, line, sizeof line), 0);
}

class DvrRecordingFilesOnDisk : public stb::test::BoxRootTest {};

// A line cut by a crash or a full disk ends the index; what came before stays.
TEST_F(DvrRecordingFilesOnDisk, IndexReadStopsAtACutLine) {
    writeBoxFile("/media/r.ndx",
                 "S 0000000000000000 00000000 00000178\nI 00000000000000bc 00000002 00000178\nI 0000000000");
    DvrIndexEntry* entries = nullptr;
    size_t count = 0;
    // A cut line is no failure: the call still returns 1 with the two whole lines, the second at
    // 0xbc = 188.
    ASSERT_EQ(DvrIndex_read("/media/r", &entries, &count), 1);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[1].offset, 188u);
    free(entries);
    EXPECT_EQ(DvrIndex_read("/media/missing", &entries, &count), 0);
}

TEST_F(DvrRecordingFilesOnDisk, LengthFileAndPartSizes) {
    // Only the first line counts: "21\n0\n" gives 21. A number that does not fit 32 bits is
    // refused, not clipped.
    struct Case {
        const char* text;
        int ok;
        int32_t seconds;
    } cases[] = {{"0\n", 1, 0}, {"125\n", 1, 125}, {"21\n0\n", 1, 21}, {"", 0, 0}, {"x\n", 0, 0}, {"99999999999\n", 0, 0}};
    for (const auto& c : cases) {
        writeBoxFile("/media/l.len", c.text);
        int32_t s = -1;
        EXPECT_EQ(DvrLengthFile_read("/media/l", &s), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(s, c.seconds); }
    }
    writeBoxFile("/media/p.ts", std::string(3000, 'a'));
    writeBoxFile("/media/p.01ts", std::string(1023, 'b'));
    writeBoxFile("/media/p.02ts", std::string(2048, 'c'));
    writeBoxFile("/media/p.04ts", std::string(4096, 'd'));  // after a gap: not part of the set
    DvrPartList parts;
    ASSERT_EQ(DvrPartList_read("/media/p", &parts), 1);
    ASSERT_EQ(parts.count, 3);
    EXPECT_EQ(parts.total, 3000u + 1023 + 2048);
    // 3000 / 1024 = 2, 1023 / 1024 = 0 and 2048 / 1024 = 2 make 4, whereas the total of 6071 bytes
    // divided once would give 5.
    EXPECT_EQ(DvrPartList_sizeKb(&parts), 2u + 0 + 2) << "kilobytes of 1024, per part";
    int part = -1;
    uint64_t at = 0;
    // Offset 4028 lies 5 bytes behind the first two parts, which hold 4023 together.
    ASSERT_EQ(DvrPartList_locate(&parts, 3000 + 1023 + 5, &part, &at), 1);
    EXPECT_EQ(part, 2);
    EXPECT_EQ(at, 5u);
    // Valid offsets end at total - 1, so the total itself is already past the end.
    EXPECT_EQ(DvrPartList_locate(&parts, parts.total, &part, &at), 0);
    DvrPartList_free(&parts);
    // A request of 0 selects the default split. 1 GiB leaves 128 bytes over after division by 188,
    // hence one more packet; likewise 1000 becomes 6 * 188 = 1128.
    EXPECT_EQ(DvrRecordingFiles_splitBytes(0), DVR_PART_SPLIT_BYTES / 188 * 188 + 188);
    EXPECT_EQ(DvrRecordingFiles_splitBytes(1000), 1128u);
}

// A disk from stb-usb whose set holds a link where its second part would be, to a file off
// the disk: the link is no part (nor is what follows it), and it is never opened.
TEST_F(DvrRecordingFilesOnDisk, ALinkIsNoPart) {
    const std::string source = rootDir() + "/stick";
    ASSERT_TRUE(stb::test::writeFile(source + "/q.ts", std::string(3000, 'a')));
    ASSERT_TRUE(stb::test::writeFile(source + "/q.02ts", std::string(2000, 'c')));
    const std::string offDisk = writeBoxFile("/var/secret", std::string(1 << 20, 's'));
    ASSERT_EQ(::symlink(offDisk.c_str(), (source + "/q.01ts").c_str()), 0);
    const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source}, {"STB_USB_NO_MOUNT=1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    DvrPartList parts;
    ASSERT_EQ(DvrPartList_read("/media/disk1/q", &parts), 1);
    // Only "q.ts" counts: the link ends the list, so neither the 1 MiB behind it nor the 2000
    // bytes of "q.02ts" enter the total.
    EXPECT_EQ(parts.count, 1);
    EXPECT_EQ(parts.total, 3000u);
    DvrPartList_free(&parts);
    // Cleared first, so that ELOOP below can only come from this open.
    errno = 0;
    EXPECT_EQ(DvrRecordingFiles_openPart("/media/disk1/q", 1), -1);
    EXPECT_EQ(errno, ELOOP);
}

}  // namespace
