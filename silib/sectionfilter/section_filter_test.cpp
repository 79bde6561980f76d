// Section_filter over the simulated demux: descriptor reuse, the limit of open files,
// feed activation, length and CRC checks, and the filter list queries.

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "clock/clock.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "section_filter.h"
#include "si_crc32.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
using namespace std::chrono_literals;

namespace {

// In hertz; tests that tune and tests that only add filters share it, so the filters belong to the
// frequency tuneItaly sets.
constexpr int kFreq = 498000000;

// Runs a Section_filter against the simulated demux under a ManualClock. Timeouts pass only when a
// test calls clock->advance, so a test can stop exactly one millisecond before a limit.
class SectionFilterTest : public stb::test::BoxRootTest {
protected:
    // The manual clock is installed before the Section_filter is built, so the object never sees
    // the real one. The clock it replaces is kept in previous for TearDown.
    void SetUp() override {
        BoxRootTest::SetUp();
        clock = std::make_shared<stb::clock::ManualClock>();
        previous = stb::clock::setClock(clock);
        sivra_set_verbosity(0);
        dvb::setSpeed(0);
        dvb::setLooping(true);
        filters = std::make_unique<Section_filter>("/dev/dvb/adapter0/demux0");
    }
    // Undoes SetUp in reverse: the filters go while the frontend and the manual clock still exist,
    // then the frontend is closed if a test tuned one, and the former clock comes back before the
    // base class cleans up.
    void TearDown() override {
        filters.reset();
        if (fe >= 0) stb::devport::close(fe);
        sivra_set_verbosity(3);
        stb::clock::setClock(previous);
        BoxRootTest::TearDown();
    }
    // A failed ASSERT_GE leaves only this helper; the calling test carries on with fe negative,
    // and TearDown then closes nothing.
    void tuneItaly() {
        fe = dvb::layCaptureAndTune(0, kFreq, stb::test::testData("ts/it-rai-mux-498mhz.ts"));
        ASSERT_GE(fe, 0);
    }
    // Waits and reads until sink has had enough (or 20 s of real time).
    bool pump(const std::function<bool(dvb_filter_desc*, const char*, int)>& sink) {
        // The same buffer takes every section, so a sink must copy what it wants to keep after it
        // returns.
        char buf[Section_filter::kSectionBufferSize];
        // The limit runs on the steady clock because the manual one moves only when told to;
        // otherwise a test whose section never comes would not end.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Simulated time moves 10 ms per round, however long wait_for_data really blocks.
            clock->advance(10ms);
            filters->recalculate_filters();
            // Both a timeout and an error skip the reading; the next round simply tries again.
            if (filters->wait_for_data(20) <= 0) continue;
            for (dvb_filter_desc* d : filters->flist()) {
                const int n = filters->get_section_data(d, buf);
                // A true from the sink ends the pump at once, so the remaining descriptors of this
                // round are not read. Dropped sections give no positive n and never reach the
                // sink.
                if (n > 0 && sink(d, buf, n)) return true;
            }
        }
        return false;
    }
    // Descriptors stay in the list after their filter is removed, so free ones are passed over: a
    // stale PID and table id must not match.
    dvb_filter_desc* find(int pid, int tid) {
        for (dvb_filter_desc* d : filters->flist())
            if (d->state != FILTER_FREE && d->pid == pid && d->tid() == tid) return d;
        return nullptr;
    }

    std::shared_ptr<stb::clock::ManualClock> clock;
    std::shared_ptr<stb::clock::Clock> previous;
    std::unique_ptr<Section_filter> filters;
    int fe = -1;
};

TEST_F(SectionFilterTest, ANinthFilterWaitsForAFreeDemuxFile) {
    // The PIDs run from 256 to 264, so the one left without a file is 264.
    for (int i = 0; i < 9; ++i) filters->addfilter(256 + i, 0x02, kFreq);
    filters->recalculate_filters();
    EXPECT_EQ(filters->nr_opened_now(), 8);
    EXPECT_EQ(dvb::counters(0).demuxOpenNow, 8);
    EXPECT_EQ(find(264, 0x02)->state, FILTER_PENDING);

    // The pointer is taken before the removal because find no longer returns a freed descriptor,
    // while the test still has to look at its fd.
    const dvb_filter_desc* freed = find(256, 0x02);
    filters->removefilter(256, 0x02);
    EXPECT_GE(freed->fd, 0) << "a free descriptor keeps its file";
    const long long opens = dvb::counters(0).demuxOpens;
    filters->recalculate_filters();  // 8 files open, one of them free: that one is closed first
    EXPECT_EQ(freed->fd, -1);
    EXPECT_EQ(find(264, 0x02)->state, FILTER_STARTED);
    EXPECT_EQ(filters->nr_opened_now(), 8);
    EXPECT_EQ(dvb::counters(0).demuxOpenNow, 8);
    // Exactly one more open: the file for PID 264. The other seven filters kept theirs, which a
    // close and reopen of everything would show as a larger count.
    EXPECT_EQ(dvb::counters(0).demuxOpens, opens + 1);
}

TEST_F(SectionFilterTest, ARemovedFilterLeavesItsFileToTheNext) {
    filters->addfilter(0, 0x00, kFreq);
    filters->recalculate_filters();
    const long long opens = dvb::counters(0).demuxOpens;
    filters->removefilter(0, 0x00);
    // Another PID and another table id, so the reuse cannot come from the two filters being equal.
    // The list stays at one entry because the freed descriptor is taken again.
    filters->addfilter(17, 0x42, kFreq);
    filters->recalculate_filters();
    EXPECT_EQ(dvb::counters(0).demuxOpens, opens) << "no new open";
    EXPECT_EQ(filters->flist().size(), 1u);
    EXPECT_EQ(find(17, 0x42)->state, FILTER_STARTED);
}

TEST_F(SectionFilterTest, RemovingWhatIsNotThereIsReported) {
    testing::internal::CaptureStderr();
    filters->removefilter(0x100, 0x02);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message prints the PID in hexadecimal: 0x100 appears as 100, not 256.
    EXPECT_NE(err.find("ERROR: Removed 0 instances of pid 100, Tid 2"), std::string::npos) << err;
}

TEST_F(SectionFilterTest, TheFilterListIsOneWarningLine) {
    filters->addfilter(18, 0x4E, kFreq);
    filters->addfilter(20, 0x73, kFreq);
    const int before = verbosity_sivra.load();
    sivra_set_verbosity(0);
    testing::internal::CaptureStderr();
    filters->print_filter_list();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "not at verbosity 0";
    sivra_set_verbosity(1);
    testing::internal::CaptureStderr();
    filters->print_filter_list();
    // PIDs and table ids are in hexadecimal: 18 shows as P12, 20 as P14 and 0x4E as T4e. The
    // comparison is exact, down to the space before the full stop and the single newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "F0-S1-P12-T4e F1-S1-P14-T73 . Total 2\n");
    sivra_set_verbosity(before);
}

TEST_F(SectionFilterTest, SilentTableFiltersAreStartedAgainEveryTimeout) {
    tuneItaly();
    filters->addfilter(0x1234, 0x02, kFreq);  // no such PID in the multiplex
    filters->addfilter(0, 0x00, kFreq);
    filters->recalculate_filters();
    // Read after the first activation, so the difference at the end counts restarts alone.
    const long long starts = dvb::counters(0).starts;
    for (int i = 0; i < 3; ++i) {
        // Each round splits 2000 ms into 1999 and 1. At 1999 ms the count must still be i, and one
        // millisecond later i + 1, which also shows that a restart begins the timeout afresh.
        clock->advance(1999ms);
        filters->check_feed_activation();
        EXPECT_EQ(find(0x1234, 0x02)->restarts, i);
        clock->advance(1ms);
        filters->check_feed_activation();
        EXPECT_EQ(find(0x1234, 0x02)->restarts, i + 1);
    }
    EXPECT_EQ(find(0, 0x00)->restarts, 0) << "the fixed SI PIDs are not restarted";
    // Three starts in total, all from PID 0x1234; a restart of PID 0 would raise the sum.
    EXPECT_EQ(dvb::counters(0).starts, starts + 3);
}

TEST_F(SectionFilterTest, GuideAndTimeOnly) {
    EXPECT_FALSE(filters->eit_or_time_only_in_filter_list()) << "empty list";
    filters->addfilter(18, 0x4E, kFreq);
    filters->addfilter(20, 0x73, kFreq);
    EXPECT_TRUE(filters->eit_or_time_only_in_filter_list());
    filters->addfilter(0, 0x00, kFreq);
    // One filter outside the guide and time PIDs is enough to turn the answer to false.
    EXPECT_FALSE(filters->eit_or_time_only_in_filter_list());
    filters->removefilter(0, 0x00);
    EXPECT_TRUE(filters->eit_or_time_only_in_filter_list());
}

TEST_F(SectionFilterTest, WholeSectionsWithTheirCrc) {
    tuneItaly();
    filters->addfilter(0, 0x00, kFreq);
    ASSERT_TRUE(pump([&](dvb_filter_desc* d, const char* s, int n) {
        EXPECT_EQ(d->pid, 0);
        const auto* b = reinterpret_cast<const unsigned char*>(s);
        // The section length is the low 4 bits of byte 1 and all of byte 2, and counts the bytes
        // after the first three. With 0xB0 0x11 it is 17, so n must be 20.
        EXPECT_EQ(n, 3 + ((b[1] & 0x0F) << 8 | b[2]));
        // The CRC field is part of the run, so a correct section leaves 0 and no separate
        // comparison is needed.
        EXPECT_EQ(Section_filter::crc32_be(0xFFFFFFFF, b, unsigned(n)), 0u);
        return true;
    }));
    EXPECT_EQ(find(0, 0x00)->captured, 1);
}

TEST_F(SectionFilterTest, AShortSectionIsDroppedUncounted) {
    tuneItaly();
    dvb::injectSectionFault(0, dvb::SectionFault::ShortSection, 0);
    filters->addfilter(0, 0x00, kFreq);
    testing::internal::CaptureStderr();
    // This sink takes whatever arrives first, so success means a good section came through after
    // the faulty one.
    ASSERT_TRUE(pump([&](dvb_filter_desc*, const char*, int) { return true; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("incorrect length"), std::string::npos) << err;
    EXPECT_EQ(find(0, 0x00)->captured, 1) << "only the whole section that followed";
}

TEST_F(SectionFilterTest, OwnCrcCheckDropsADamagedSectionAfterCounting) {
    tuneItaly();
    dvb::injectSectionFault(0, dvb::SectionFault::BadCrc, 0);
    const unsigned char tid = 0, mask = 0xFF;
    // Only the library's own check is asked for. With the kernel's check on as well, the damaged
    // section would be discarded before the library could count it.
    filters->addfilter(0, kFreq, &tid, &mask, 1, SF_CHECK_CRC, 2);  // no kernel check
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pump([&](dvb_filter_desc*, const char*, int) { return true; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CRC failed"), std::string::npos) << err;
    EXPECT_EQ(find(0, 0x00)->captured, 2) << "the damaged one was counted, then dropped";
}

TEST_F(SectionFilterTest, LongFiltersKeepSixteenBytes) {
    sivra_set_verbosity(1);
    unsigned char f[20], m[20];
    // Byte i holds i + 1, so a value tells its position: filter[15] must be 16, the last byte kept
    // of the 20.
    for (int i = 0; i < 20; ++i) f[i] = m[i] = static_cast<unsigned char>(i + 1);
    testing::internal::CaptureStderr();
    filters->addfilter(100, kFreq, f, m, 20, 0, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: Filter length too long 20 > 16"), std::string::npos) << err;
    const dvb_filter_desc* d = filters->flist().front();
    EXPECT_EQ(d->filter[15], 16);
    EXPECT_EQ(d->mask[0], 1);
}

TEST_F(SectionFilterTest, ADemuxThatCannotBeOpenedGivesItsFilterUp) {
    dvb::setAbsent(0, true);
    filters->addfilter(0, 0x00, kFreq);
    // Four failed passes leave the filter pending; the fifth gives it up. The list is read with
    // front() because find would skip the descriptor once it is free.
    for (int i = 0; i < 4; ++i) {
        filters->recalculate_filters();
        EXPECT_EQ(filters->flist().front()->state, FILTER_PENDING) << i;
    }
    filters->recalculate_filters();
    EXPECT_EQ(filters->flist().front()->state, FILTER_FREE);
    dvb::setAbsent(0, false);
}

TEST(SectionCrc, KnownValues) {
    // The length passed is 9, which leaves out the terminating NUL of the literal.
    const unsigned char check[] = "123456789";
    EXPECT_EQ(crc32_be(0xFFFFFFFF, check, 9), 0x0376E6E7u);            // CRC-32/MPEG-2
    EXPECT_EQ(crc32_le(0xFFFFFFFF, check, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);  // CRC-32 with the final inversion
}

}  // namespace
