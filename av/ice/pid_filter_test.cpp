// PID filter manager on the simulated adapter 0: sharing, reuse, the table's limit and
// failures that give their slot back.
#include "ice/pid_filter.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "ice/ice_test_support.h"
#include "testing/box_root_test.h"

namespace {

namespace sim = stb::sim::dvb;

// Each test runs between initialise and terminate on adapter 0 and has to stop every PID it
// started: terminate frees the table but leaves open filters open, and the descriptor count in
// TearDown would then be off.
class PidFilter : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // Counted before the manager exists, so that a descriptor kept by the manager itself shows
        // too, not just one of a filter.
        fdsBefore_ = stb::icetest::countEntries("fd");
        ASSERT_EQ(DeDupedDvbPidFilterManager_initialise(0), 1);
    }
    void TearDown() override {
        DeDupedDvbPidFilterManager_terminate(0);
        EXPECT_EQ(stb::icetest::countEntries("fd"), fdsBefore_) << "a descriptor leaked";
        BoxRootTest::TearDown();
    }
    // Tells a shared filter from a second one: a start that joins a held PID leaves this number as
    // it was.
    static long long demuxOpen() { return sim::counters(0).demuxOpenNow; }

private:
    int fdsBefore_ = 0;
};

// One PID goes through its whole life in slot 0: the users' mask grows from 1 to 3, shrinks to 2
// and then to 0, and only the last step closes the filter.
TEST_F(PidFilter, UsersOfOnePidShareOneFilterUntilTheLastStops) {
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x100, PID_FILTER_USER_AV), 1);
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x100, PID_FILTER_USER_RECORD), 1);
    EXPECT_EQ(demuxOpen(), 1);
    // The masks are joined bit by bit: 1 | 2 = 3.
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x100), 3u);
    // The descrambler index is the number of the table slot, 0 for the first PID started.
    EXPECT_EQ(sim::descrambler(0).pidOfIndex.at(0), 0x100u);
    EXPECT_EQ(sim::descrambler(0).type, 0);
    // A mask the slot does not hold leaves it as it is.
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x100, PID_FILTER_USER_PCR), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x100), 3u);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x100, PID_FILTER_USER_AV), 1);
    // Taking 1 from 3 leaves 2, so the recording still needs the filter.
    EXPECT_EQ(demuxOpen(), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x100, PID_FILTER_USER_RECORD), 1);
    EXPECT_EQ(demuxOpen(), 0);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x100), 0u);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x100, PID_FILTER_USER_RECORD), 0);  // no slot holds it
}

// Guards the search order of a start. It has to look through the whole table for the PID before it
// takes a free slot; stopping at the freed slot 0 would open a second filter for 0x20, and the
// count would be 2 instead of 1.
TEST_F(PidFilter, AFreedSlotIsReusedAndALaterSlotStillShared) {
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x10, 1), 1);
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x20, 1), 1);
    ASSERT_EQ(DeDupedDvbPidFilter_stop(0, 0x10, 1), 1);
    // 0x20 sits after the freed slot: shared, nothing opened.
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x20, 2), 1);
    EXPECT_EQ(demuxOpen(), 1);
    // A new PID takes the freed first slot, with its descrambler index.
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x30, 1), 1);
    EXPECT_EQ(sim::descrambler(0).pidOfIndex.at(0), 0x30u);
    EXPECT_EQ(demuxOpen(), 2);
    // Mask 3 takes off users 1 and 2 in one call, so a single stop closes the filter.
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x20, 3), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x30, 1), 1);
    EXPECT_EQ(demuxOpen(), 0);
}

// PIDs 0x200 to 0x220 fill the 33 slots, so 0x300 finds neither a slot of its own nor a free one.
TEST_F(PidFilter, ThirtyThreePidsRunAndTheThirtyFourthIsRefused) {
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x200 + i, 1), 1) << i;
    EXPECT_EQ(demuxOpen(), DEDUPED_PID_FILTER_SLOTS);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DeDupedDvbPidFilter_start(0, 0x300, 1), 0);
    std::fflush(stdout);
    // The message gives the PID in decimal: 0x300 is 768.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DeDupedDvbPidFilter: no free filter for pid 768\n");
    EXPECT_EQ(demuxOpen(), DEDUPED_PID_FILTER_SLOTS);
    // A PID already held is still shared with the table full.
    EXPECT_EQ(DeDupedDvbPidFilter_start(0, 0x200, 2), 1);
    const auto d = sim::descrambler(0);
    // Index i still belongs to PID 0x200 + i: the refused start displaced nothing, and the second
    // user of 0x200 did not move it.
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) EXPECT_EQ(d.pidOfIndex.at(unsigned(i)), unsigned(0x200 + i));
    // 0x200 has users 1 and 2 by now, so mask 1 would leave its filter open; for the other PIDs
    // the extra bit changes nothing.
    for (int i = 0; i < DEDUPED_PID_FILTER_SLOTS; ++i) ASSERT_EQ(DeDupedDvbPidFilter_stop(0, 0x200 + i, 3), 1);
    EXPECT_EQ(demuxOpen(), 0);
}

// A start that fails gives its slot back: a retry is a real start, not "already held".
TEST_F(PidFilter, AFailedStartReleasesItsSlot) {
    sim::setAbsent(0, true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DeDupedDvbPidFilter_start(0, 0x44, 1), 0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DeDupedDvbPidFilter: Error opening demux0 device - 2 - No such file or directory\n");
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x44), 0u);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x44, 1), 0);
    sim::setAbsent(0, false);
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x44, 1), 1);
    // Had the failed start kept its slot, this start would return 1 as a mere second use, with no
    // filter open.
    EXPECT_EQ(demuxOpen(), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x44, 1), 1);
}

// 0x50 sits in slot 0 and 0x51 in slot 1. The simulated keys are looked up by descrambler index
// and parity, 1 for odd and 0 for even, so the keys of 0x51 belong under {1, 1} and {1, 0}.
TEST_F(PidFilter, KeysReachTheDescramblerOfEachSlotOfThePid) {
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x50, 1), 1);
    ASSERT_EQ(DeDupedDvbPidFilter_start(0, 0x51, 1), 1);
    // The first bytes differ, 1 against 9, so swapped parities would be noticed.
    const unsigned char odd[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char even[24] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(DeDupedDvbPidFilter_set_pid_keys(0, 0x51, odd, even, 0), 1);
    const auto d = sim::descrambler(0);
    ASSERT_EQ(d.keys.count({1u, 1u}), 1u);
    ASSERT_EQ(d.keys.count({1u, 0u}), 1u);
    EXPECT_EQ(d.keys.at({1u, 1u})[0], 1);
    EXPECT_EQ(d.keys.at({1u, 0u})[0], 9);
    EXPECT_EQ(d.keys.count({0u, 0u}), 0u);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x50, 1), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(0, 0x51, 1), 1);
}

// Runs without the fixture: adapter 2 is within the four adapters but gets no manager here, while
// 9 is out of range.
TEST(PidFilterManager, CallsWithoutAManagerFail) {
    EXPECT_EQ(DeDupedDvbPidFilter_start(2, 0x10, 1), 0);
    EXPECT_EQ(DeDupedDvbPidFilter_stop(2, 0x10, 1), 0);
    EXPECT_EQ(DeDupedDvbPidFilterManager_initialise(9), 0);
}

}  // namespace
