#pragma once
// Tests on the chip's DirectFB system: a fresh box root, DirectFB with its primary screen,
// the encoders' configurations and the composed picture.
#include <directfb.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "dfb/dfb_setup.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"

namespace stb::avtest {

class ChipScreenTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
    }
    void TearDown() override {
        if (screen_) screen_->Release(screen_);
        if (dfb_) dfb_->Release(dfb_);
        BoxRootTest::TearDown();
    }
    // DirectFB on the chip's system, and its primary screen.
    void startScreen() {
        ASSERT_EQ(stb::dfb::create(&dfb_), DFB_OK);
        ASSERT_EQ(dfb_->GetScreen(dfb_, DSCID_PRIMARY, &screen_), DFB_OK);
    }
    DFBScreenEncoderConfig config(int encoder) {
        DFBScreenEncoderConfig c{};
        EXPECT_EQ(screen_->GetEncoderConfiguration(screen_, encoder, &c), DFB_OK);
        return c;
    }
    stb::screen::Picture shot() {
        stb::screen::Picture p;
        stb::screen::PictureReader reader;
        EXPECT_EQ(reader.fetch(p, 20000), stb::screen::ReadResult::Ok) << reader.path();
        return p;
    }

    IDirectFB* dfb_ = nullptr;
    IDirectFBScreen* screen_ = nullptr;
};

}  // namespace stb::avtest
