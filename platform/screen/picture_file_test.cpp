/*
 * Runs a PictureWriter and PictureReaders over one file inside a single process, with a thread
 * playing the box. That thread loops on waitRequest(), takes pendingRequest() and answers with
 * publish() or with begin() and end(), while fetch() on the viewer's side blocks until the answer
 * comes. Each box loop is ended in the same order: stop flag, wake(), join, and only then may the
 * writer go. The last test bypasses the reader and checks the file's bytes.
 */
#include "screen/picture_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "boxroot/boxroot.h"
#include "testing/box_root_test.h"

namespace {

using namespace stb::screen;

class PictureFile : public stb::test::BoxRootTest {};

TEST_F(PictureFile, ARequestIsAnsweredWithThePictureAndAnEndedBoxIsNoBox) {
    auto writer = PictureWriter::create();
    ASSERT_NE(writer, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread box([&] {
        Picture p;
        p.width = 4;
        p.height = 2;
        p.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
        while (!stop) {
            // The 50 ms limit brings the loop back to the stop flag even when nobody asks.
            if (!writer->waitRequest(50)) continue;
            ++answered;  // before the answer, which lets the reader go on
            writer->publish(p, writer->pendingRequest(), 50000);
        }
    });

    PictureReader reader;
    Picture got;
    std::uint32_t rate = 0;
    ASSERT_EQ(reader.fetch(got, 20000, &rate), ReadResult::Ok);
    EXPECT_EQ(got.width, 4);
    EXPECT_EQ(got.height, 2);
    EXPECT_EQ(got.pixels, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rate, 50000u);
    ASSERT_EQ(reader.fetch(got, 20000), ReadResult::Ok);
    // Both fetches must have been composed for: a second one served from the old picture would
    // leave the count at 1.
    EXPECT_GE(answered.load(), 2);

    stop = true;
    writer->wake();
    box.join();

    writer.reset();
    EXPECT_EQ(PictureReader().fetch(got, 500), ReadResult::NoBox);  // the box ended
}

TEST_F(PictureFile, TwoViewersAskingAtOnceNeverGetAHalfWrittenPicture) {
    // The box composes in place, row by row, a picture of one colour, the next of another:
    // a viewer copying while the other's request is composed must not get rows of both.
    auto writer = PictureWriter::create();
    ASSERT_NE(writer, nullptr);
    std::atomic<bool> stop{false};
    std::thread box([&] {
        std::uint32_t colour = 1;
        while (!stop) {
            if (!writer->waitRequest(50)) continue;
            // Taken before the first row is drawn, so a request that arrives during composing is
            // not counted as answered and gets the next picture.
            const std::uint32_t answers = writer->pendingRequest();
            const Canvas c = writer->begin(64, 256);
            for (int y = 0; y < c.height; ++y) {
                std::fill_n(c.pixels + std::size_t(y) * 64, 64, colour);
                if (y % 16 == 0) std::this_thread::yield();
            }
            writer->end(c, answers, 50000);
            // Neighbouring pictures differ in every pixel, so one stale row is enough to show.
            colour = colour == 1 ? 2 : 1;
        }
    });
    std::atomic<int> mixed{0}, failed{0};
    const auto viewer = [&] {
        PictureReader reader;
        Picture got;
        for (int i = 0; i < 300; ++i) {
            // The size check also guards got.pixels[0] below against an empty picture.
            if (reader.fetch(got, 20000) != ReadResult::Ok || got.width != 64 || got.height != 256) {
                ++failed;
                continue;
            }
            // A whole picture has 64 * 256 = 16384 pixels equal to its first.
            if (std::count(got.pixels.begin(), got.pixels.end(), got.pixels[0]) != long(got.pixels.size())) ++mixed;
        }
    };
    std::thread a(viewer), b(viewer);
    a.join();
    b.join();
    stop = true;
    writer->wake();
    box.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(PictureFile, TheFileKeepsThePictureTheBoxLetGoOf) {
    auto writer = PictureWriter::create();
    ASSERT_NE(writer, nullptr);
    Picture p;
    p.width = 1280;
    p.height = 720;
    p.pixels.assign(std::size_t(1280) * 720, 0xFF336699u);
    p.pixels[12345] = 0xFF000001u;
    writer->publish(p, writer->pendingRequest(), 50000);
    writer->releasePages();
    // A second writer of the same file (a box restarted) reads what the first left.
    std::ifstream in(stb::boxroot::path(pictureBoxPath()), std::ios::binary);
    // Skips the header and 12344 pixels of 4 bytes, so the two words read are the last plain pixel
    // before the odd one and the odd one itself; an offset wrong by one pixel fails.
    in.seekg(std::streamoff(sizeof(PictureHeader) + 12344 * 4));
    std::uint32_t px[2] = {0, 0};
    in.read(reinterpret_cast<char*>(px), sizeof px);
    EXPECT_EQ(px[0], 0xFF336699u);
    EXPECT_EQ(px[1], 0xFF000001u);
}

}  // namespace
