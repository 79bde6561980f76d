// The channel selection on the generated air's user list (seven television services):
// wrap-around, the previous channel, publishing and roll-back.
#include <gtest/gtest.h>

#include "control_test_env.h"

namespace {

// Selects channels through the tuner's setUserChannelNo and checks what each selection leaves
// behind: the user and absolute channel, the stored setting, the previous channel and the service
// name. The remaining tests cover the return to a saved channel and the static pointer to the
// registered instance.
class TunerStateTest : public stb::test::ControlTest {};

TEST_F(TunerStateTest, NumbersOutsideTheListWrap) {
    // Values below 1 all land on the last channel, not on a remainder: -5 gives 7, where modulo
    // seven would give 2.
    const std::pair<int, int> cases[] = {{8, 1}, {0, 7}, {-5, 7}, {4, 4}, {7, 7}, {1, 1}};
    for (auto [asked, got] : cases) {
        tuner->setUserChannelNo(asked);
        EXPECT_EQ(tuner->userChannel, got) << asked;
        EXPECT_EQ(tuner->absChannel, absOf(got)) << asked;
        EXPECT_EQ(settings.values["userChannelNo"], QString::number(got));
    }
    EXPECT_EQ(system.userMaxChannel, 7);
    tuner->setUserChannelNo(7);
    tuner->setUserChannelNo(tuner->userChannel + 1);
    EXPECT_EQ(tuner->userChannel, 1);
    tuner->setUserChannelNo(tuner->userChannel - 1);
    EXPECT_EQ(tuner->userChannel, 7);
}

TEST_F(TunerStateTest, PreviousChannelMovesOnlyOnAChange) {
    tuner->setUserChannelNo(2);
    tuner->setUserChannelNo(3);
    EXPECT_EQ(tuner->prevAbsChannel, absOf(2));
    // Selecting 3 again must not make 3 its own previous channel.
    tuner->setUserChannelNo(3);
    EXPECT_EQ(tuner->prevAbsChannel, absOf(2));
    EXPECT_EQ(tuner->serviceName, "Three Test");
}

TEST_F(TunerStateTest, RollBackReturnsToTheSavedChannel) {
    tuner->setUserChannelNo(5);
    tuner->saveRollBackState();
    tuner->setUserChannelNo(2);
    tuner->rollBack();
    EXPECT_EQ(tuner->userChannel, 5);
    EXPECT_EQ(tuner->prevAbsChannel, tuner->absChannel);
    // With 0 here rollBack leaves the selection alone, so channel 2 stays.
    tuner->rollBackChannel = 0;
    tuner->setUserChannelNo(2);
    tuner->rollBack();
    EXPECT_EQ(tuner->userChannel, 2);
}

TEST_F(TunerStateTest, OnlyTheFirstInstanceIsRegistered) {
    KvQSTBTunerState second;
    EXPECT_EQ(KvQSTBTunerState::tunerState, tuner.get());
    EXPECT_EQ(tuner->getUserChannelLCN(), db->getLogicalChannelNo("default", tuner->userChannel));
}

}  // namespace
