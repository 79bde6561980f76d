// The subtitle presentation timer on the box clock against the live decoder's clock (the
// control front on the fake core link).
#include <gtest/gtest.h>

#include <vector>

#include "KvQSTBSubtitleTimer.h"
#include "control_test_env.h"
#include "testing/case_name.h"

namespace {

class SubtitleTimerTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
    }
    void decoderAt(std::uint64_t pts) {
        link->decoderHigh = unsigned(pts >> 32);
        link->decoderLow = unsigned(pts & 0xFFFFFFFFu);
    }
    // Queues a subtitle of n regions at pts.
    void queue(KvQSTBSubtitleTimer& t, std::uint64_t pts, int regions) {
        auto* images = new QList<QPixmap*>();
        auto* places = new QList<QRect*>();
        for (int i = 0; i < regions; ++i) {
            images->append(new QPixmap(4, 4));
            places->append(new QRect(0, i * 10, 4, 4));
        }
        QSize target(720, 576);
        t.newSubtitle(pts, images, places, target, 5);
    }
    // Records each hand-over (its time stamp) and deletes the pixmaps as the layer would.
    void watch(KvQSTBSubtitleTimer& t) {
        QObject::connect(&t, &KvQSTBSubtitleTimer::subtitleImageChanged,
                         [this, &t](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
                             handed.push_back(t.lastHandedPts());
                             qDeleteAll(*images);
                         });
    }
    std::vector<std::uint64_t> handed;
};

struct Wait {
    const char* description;
    unsigned lead;
    int regions;
    std::int64_t aheadMs;  // the time stamp against the decoder's time
    int decoderResult;
    std::uint64_t decoderTime;
    std::uint32_t expectMs;
};

const Wait kWaits[] = {
    {"2 s ahead with 3 DVB regions waits 1970 ms", 10, 3, 2000, 0, 900000, 1970},
    {"200 s ahead is shown at once", 10, 1, 200000, 0, 900000, 0},
    {"180 s ahead is still waited for", 10, 0, 180000, 0, 900000, 180000},
    {"a teletext subtitle 100 ms ahead is shown at once", 150, 1, 100, 0, 900000, 0},
    {"a passed time stamp is shown at once", 10, 1, -500, 0, 900000, 0},
    {"no decoder time is shown at once", 10, 1, 2000, -1, 900000, 0},
    {"a decoder at time 0 is shown at once", 10, 1, 2000, 0, 0, 0},
};

class SubtitleTimerWaits : public SubtitleTimerTest, public ::testing::WithParamInterface<Wait> {};

TEST_P(SubtitleTimerWaits, ASubtitleIsHandedOnItsLeadBeforeItsTimeStamp) {
    const Wait& w = GetParam();
    KvQSTBSubtitleTimer timer(w.lead);
    watch(timer);
    decoderAt(w.decoderTime);
    link->decoderResult = w.decoderResult;
    const std::uint64_t pts = std::uint64_t(std::int64_t(w.decoderTime) + w.aheadMs * 90);
    EXPECT_EQ(w.expectMs, timer.calculateTimer(pts, w.regions));
    queue(timer, pts, w.regions);
    if (w.expectMs > 0) {
        advance(int(w.expectMs) - 1);
        EXPECT_TRUE(handed.empty()) << "one millisecond early";
    }
    advance(1);
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(pts, handed[0]);
}

INSTANTIATE_TEST_SUITE_P(Timing, SubtitleTimerWaits, ::testing::ValuesIn(kWaits), STB_CASE_NAME(description));

TEST_F(SubtitleTimerTest, QueuedSubtitlesAreTimedOnlyWhenTheyReachTheHead) {
    KvQSTBSubtitleTimer timer(10);
    watch(timer);
    decoderAt(900000);
    queue(timer, 900000 + 1000 * 90, 0);  // 1 s ahead
    queue(timer, 900000 + 500 * 90, 0);   // 0.5 s ahead, but behind the first
    queue(timer, 900000 + 1500 * 90, 0);  // 1.5 s ahead
    advance(999);
    EXPECT_TRUE(handed.empty()) << "the second waits behind the first";
    decoderAt(900000 + 1000 * 90);  // the video has moved on with the box clock
    advance(1);
    pump();  // no box time passes
    ASSERT_EQ(2u, handed.size()) << "the late one follows the first at once";
    EXPECT_EQ(900000u + 1000 * 90, handed[0]);
    EXPECT_EQ(900000u + 500 * 90, handed[1]);
    advance(499);
    EXPECT_EQ(2u, handed.size());
    advance(1);
    ASSERT_EQ(3u, handed.size());
    EXPECT_EQ(900000u + 1500 * 90, handed[2]);
}

TEST_F(SubtitleTimerTest, VideoShownBehindTheBoxClockIsWaitedFor) {
    // The pictures come late: after a second of box time the video has played 600 ms.
    KvQSTBSubtitleTimer timer(10);
    watch(timer);
    decoderAt(900000);
    queue(timer, 900000 + 1000 * 90, 2);  // 1 s ahead, handed 20 ms early
    advance(979);
    decoderAt(900000 + 600 * 90);
    advance(1);
    pump();
    EXPECT_TRUE(handed.empty()) << "handed on 400 ms before its picture";
    advance(379);
    decoderAt(900000 + 980 * 90);
    advance(1);
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(900000u + 1000 * 90, handed[0]);
    // A video that stands still, or jumps back, does not hold it up.
    for (const std::uint64_t next : {900000u + 980 * 90, 900000u}) {
        SCOPED_TRACE(next);
        handed.clear();
        decoderAt(900000 + 980 * 90);
        queue(timer, 900000 + 1980 * 90, 0);
        decoderAt(next);
        advance(1000);
        EXPECT_EQ(1u, handed.size());
    }
}

TEST_F(SubtitleTimerTest, AResetDropsEverySubtitleWaiting) {
    KvQSTBSubtitleTimer timer(10);
    watch(timer);
    decoderAt(900000);
    queue(timer, 900000 + 1000 * 90, 2);
    queue(timer, 900000 + 2000 * 90, 2);
    EXPECT_EQ(2, timer.queued());
    timer.reset();
    EXPECT_EQ(0, timer.queued());
    advance(3000);
    EXPECT_TRUE(handed.empty());
}

}  // namespace
