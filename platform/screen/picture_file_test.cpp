#include "screen/picture_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    EXPECT_GE(answered.load(), 2);

    stop = true;
    writer->wake();
    box.join();

    writer.reset();
    EXPECT_EQ(PictureReader().fetch(got, 500), ReadResult::NoBox);  // the box ended
}

}  // namespace
