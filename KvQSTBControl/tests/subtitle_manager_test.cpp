// The DVB subtitle manager: opening and closing the PID through the library on the
// simulated demultiplexer, and decoded pages turned into pixmaps, with broadcast geometry
// that cannot be shown refused.
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <vector>

#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleTimer.h"
#include "control_test_env.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "testing/case_name.h"

namespace dvb = stb::sim::dvb;

namespace {

// One hand-over copied out by value, so that a test can still look at it after the slot has
// returned and the pixmaps are deleted.
struct Handed {
    std::vector<QRect> rects;
    std::vector<QImage> images;
    QSize grid;
    int timeOut;
};

class SubManagerTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
        // With no decoder time there is nothing to wait against, so a time stamp such as 1234
        // needs no matching clock. A test that wants a subtitle to stay queued sets the result
        // back to 0.
        link->decoderResult = -1;  // handed on at once
        sub = std::make_unique<KvQSTBSubManager>();
        QObject::connect(sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                         [this](QList<QPixmap*>* images, QList<QRect*>* rects, QSize& grid, int timeOut) {
                             Handed h{{}, {}, grid, timeOut};
                             for (QRect* r : *rects) h.rects.push_back(*r);
                             for (QPixmap* p : *images) h.images.push_back(p->toImage());
                             // The receiver has to delete the pixmaps, so their images are taken
                             // first.
                             qDeleteAll(*images);
                             handed.push_back(std::move(h));
                         });
    }
    void TearDown() override {
        // The manager goes before the environment it was created in, the reverse of SetUp.
        sub.reset();
        ControlTest::TearDown();
    }
    std::unique_ptr<KvQSTBSubManager> sub;
    std::vector<Handed> handed;
};

TEST_F(SubManagerTest, OpeningTheOpenPidDoesNothingAndAnotherClosesItFirst) {
    sub->openPID(100, 0);
    ASSERT_EQ(100, sub->openedPID());
    sub->openPID(100, 0);
    EXPECT_EQ(1, dvb::counters(0).pesFilters);
    sub->openPID(101, 0);
    EXPECT_EQ(101, sub->openedPID());
    // pesFilters keeps counting over the test, so it reads 2 after two PIDs, while demuxOpenNow
    // falls again when a filter is closed.
    EXPECT_EQ(2, dvb::counters(0).pesFilters);
    EXPECT_EQ(1, dvb::counters(0).demuxOpenNow) << "100's filter was closed first";
    sub->closePID();
    EXPECT_EQ(-1, sub->openedPID());
    EXPECT_EQ(0, dvb::counters(0).demuxOpenNow);
}

TEST_F(SubManagerTest, AFailedOpenIsReportedAndTriedAgainNextTime) {
    writeBoxFile("/sim/dvb/adapter0/absent", "");
    sub->openPID(100, 0);
    // The failed PID must not be kept as the open one, or the second openPID(100) below would be
    // taken for a repeat and do nothing.
    EXPECT_EQ(-1, sub->openedPID());
    EXPECT_TRUE(log->contains("Error in file handle from dvbsub handle= -2"));
    EXPECT_EQ(0, stb::devport::openSimulatedCount());
    std::remove(hostPath("/sim/dvb/adapter0/absent").c_str());
    sub->openPID(100, 0);
    EXPECT_EQ(100, sub->openedPID());
}

TEST_F(SubManagerTest, ClosingWithNothingOpenStillEmptiesTheTimer) {
    link->decoderResult = 0;
    link->decoderLow = 90000;
    DVBSubtitles empty{0, nullptr, 720, 576};
    // Time stamps run at 90 ticks a millisecond: 5000 ms is 450000 ticks, so this page is due at
    // 540000 against a decoder at 90000. A page without regions is queued too.
    sub->newSubs(90000 + 90 * 5000, &empty, 5);  // 5 s ahead
    EXPECT_EQ(1, sub->timer()->queued());
    sub->closePID();
    EXPECT_EQ(0, sub->timer()->queued());
}

// A region of 4 x 2 pixels with indices 0 to 3 of a 4-colour palette, placed as each case
// says.
struct Geometry {
    const char* description;
    int x, y, w, h, stride, bits;
    // 0 by 0 stands for a page that declares no size, which is then placed on the 720 x 576 grid.
    int displayWidth, displayHeight;
    bool shown;
};

// The edges count the region's size: 717 + 4 = 721 is past 720, while 1900 + 4 = 1904 fits a
// declared width of 1920.
const Geometry kGeometry[] = {
    {"a region inside the SD grid", 10, 500, 4, 2, 4, 2, 0, 0, true},
    {"a region on a declared HD page", 1900, 1000, 4, 2, 4, 2, 1920, 1080, true},
    {"an HD region without a declaration is outside the SD grid", 1900, 1000, 4, 2, 4, 2, 0, 0, false},
    {"no width", 10, 10, 0, 2, 4, 2, 0, 0, false},
    {"negative height", 10, 10, 4, -2, 4, 2, 0, 0, false},
    {"left of the page", -1, 10, 4, 2, 4, 2, 0, 0, false},
    {"above the page", 10, -1, 4, 2, 4, 2, 0, 0, false},
    {"lines shorter than the width", 10, 10, 4, 2, 3, 2, 0, 0, false},
    {"more than 256 colours", 10, 10, 4, 2, 4, 9, 0, 0, false},
    {"past the right edge", 717, 10, 4, 2, 4, 2, 0, 0, false},
};

class SubManagerGeometry : public SubManagerTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(SubManagerGeometry, ARegionIsShownWhereItSaysOrRefusedInOneLine) {
    const Geometry& g = GetParam();
    std::uint8_t pixels[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    guint32 palette[256] = {0xFF000000u, 0xFFFFFFFFu, 0x80FF0000u, 0xFF00FF00u};
    DVBSubtitleRect r{g.x, g.y, g.w, g.h, pixels, palette, guint8(g.bits), g.stride};
    DVBSubtitleRect* rects[] = {&r};
    DVBSubtitles page{1, rects, g.displayWidth, g.displayHeight};
    // Emptied so that the count of refusals below covers this page alone.
    log->clear();
    sub->newSubs(1234, &page, 30);
    pump();
    // A refused region does not hold back its page: the hand-over still comes, with its grid and
    // time-out but no rectangles.
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(30, handed[0].timeOut);
    EXPECT_EQ(g.displayWidth ? QSize(g.displayWidth, g.displayHeight) : QSize(720, 576), handed[0].grid);
    if (!g.shown) {
        EXPECT_TRUE(handed[0].rects.empty());
        EXPECT_EQ(1, log->lines().filter("refused").size());
        return;
    }
    ASSERT_EQ(1u, handed[0].rects.size());
    EXPECT_EQ(QRect(g.x, g.y, g.w, g.h), handed[0].rects[0]) << "a rectangle of its corners";
    const QImage& img = handed[0].images[0];
    EXPECT_EQ(QSize(4, 2), img.size());
    // Row 0 holds indices 0 to 3 and row 1 the same reversed, so swapped rows would give index 2
    // here instead of 1.
    EXPECT_EQ(0xFFFFFFFFu, img.pixel(1, 0));
    EXPECT_EQ(0xFF00FF00u, img.pixel(3, 0));
}

INSTANTIATE_TEST_SUITE_P(Broadcast, SubManagerGeometry, ::testing::ValuesIn(kGeometry), STB_CASE_NAME(description));

TEST_F(SubManagerTest, AnIndexPastTheRegionsColoursIsTransparent) {
    std::uint8_t pixels[4] = {0, 1, 2, 3};
    // Pixels 2 and 3 index beyond these two entries, so their colour cannot come from the palette.
    guint32 palette[2] = {0xFF0000FFu, 0xFFFFFFFFu};  // a 1-bit region: 2 colours only
    DVBSubtitleRect r{0, 0, 4, 1, pixels, palette, 1, 4};
    DVBSubtitleRect* rects[] = {&r};
    DVBSubtitles page{1, rects, 720, 576};
    sub->newSubs(1234, &page, 5);
    pump();
    ASSERT_EQ(1u, handed.size());
    ASSERT_EQ(1u, handed[0].images.size());
    // An index inside the palette keeps its opaque colour, which shows that the picture as a whole
    // was not left transparent.
    EXPECT_EQ(0xFF0000FFu, handed[0].images[0].pixel(0, 0));
    EXPECT_EQ(0u, qAlpha(handed[0].images[0].pixel(2, 0)));
    EXPECT_EQ(0u, qAlpha(handed[0].images[0].pixel(3, 0)));
}

}  // namespace
