// The panel proxy with stand-in panels on the fake core link: notices, the information
// bar's time, standby and power-up, the front-panel text, volume and channel changes.
#include <gtest/gtest.h>

#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// The base SetUp runs first because makeProxy hangs the proxy on the canvas built there. Teardown
// is inherited: deleting the canvas deletes the proxy and its panels.
class Proxy : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        makeProxy();
    }
};

// The second notice replaces the first and brings its own time: sent at 1000 ms with 8000, it ends
// at 9000. The first one's end at 3000 must not hide it.
TEST_F(Proxy, ANoticeStaysForTheLastDurationAsked) {
    proxy->handleNotifyMessage("first", 3000);
    advance(1000);
    proxy->handleNotifyMessage("second", 8000);
    EXPECT_EQ(notice(), "second");
    // The clock now stands at 8990 ms, 10 ms before the end.
    advance(7990);
    EXPECT_EQ(notice(), "second");
    advance(10);
    EXPECT_EQ(notice(), "");
}

// A pinned notice has no end time: 10000 ms is well past the 3000 the refused text asked for. The
// text is sent again after notifyHide, so the case does not depend on the proxy having kept it.
TEST_F(Proxy, APinnedNoticeKeepsOthersOutUntilItIsEnded) {
    proxy->globalNotifyMessage("pinned");
    proxy->handleNotifyMessage("other", 3000);
    EXPECT_EQ(notice(), "pinned");
    advance(10000);
    EXPECT_EQ(notice(), "pinned");
    proxy->notifyHide();
    proxy->handleNotifyMessage("other", 3000);
    EXPECT_EQ(notice(), "other");
}

TEST_F(Proxy, ANoticeTakesTheVolumeBarsPlace) {
    sound->setVisible(true);
    proxy->handleNotifyMessage("n", 3000);
    EXPECT_FALSE(sound->visible);
    EXPECT_TRUE(notify->visible);
}

// A forced time counts from 1000 ms up: 1000 is taken as it is, while 999 and 0 fall back to the
// display-time setting. There index 7 gives 7000 ms and index 0 gives 5000.
TEST_F(Proxy, InformationBarTimes) {
    const struct {
        int force, index, ms;
    } cases[] = {{999, 0, 5000}, {1000, 0, 1000}, {0, 0, 5000}, {0, 7, 7000}};
    for (const auto& c : cases) {
        settings.guiDisplayTime = c.index;
        proxy->infoHideOnTimeout(c.force);
        EXPECT_EQ(proxy->infoHideTimer.remainingTime(), c.ms) << c.force << " " << c.index;
    }
}

// Up to 999 the number is right-aligned in three places behind a P, so 7 becomes "P" with two
// spaces and 7. From 1000 the digits fill all four places and the P is dropped.
TEST_F(Proxy, FrontPanelText) {
    const std::pair<int, const char*> cases[] = {{7, "P  7"}, {12, "P 12"}, {123, "P123"}, {1234, "1234"}, {5, "P  5"}, {1000, "1000"}};
    for (auto [n, t] : cases) EXPECT_EQ(KvQSTBProxy::frontPanelText(n), QString::fromLatin1(t));
    settings.displayLCN = 0;
    tuner->setUserChannelNo(3);
    proxy->chnoToFrontPanel();
    EXPECT_EQ(provider.display.back().first, "P  3");
    EXPECT_EQ(provider.display.back().second, 5000);
}

// suspendCalled toggles: the first press goes to standby, one before the core's answer does
// nothing, and one after the answer wakes the box on the channel it left.
TEST_F(Proxy, StandbyAndPowerUp) {
    tuner->setUserChannelNo(4);
    const int channel = tuner->absChannel;
    info->panelShow();
    proxy->suspendCalled();
    EXPECT_TRUE(proxy->standby);
    // powerReady stays 0 until PowerDown is answered. In that time both a further press and
    // powerUp are refused.
    EXPECT_EQ(proxy->powerReady, 0);
    EXPECT_EQ(provider.display.back(), std::make_pair(QString("----"), 100));
    EXPECT_EQ(settings.values["powerOnStatus"], "1");
    EXPECT_FALSE(settings.pinEntered);
    EXPECT_FALSE(info->visible);
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(signal->hides, 1);
    ASSERT_EQ(sent(Cmd::PowerDown).size(), 1u);
    EXPECT_EQ(proxy->powerDownCommandId, sent(Cmd::PowerDown)[0].id);
    EXPECT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), 1u);

    proxy->suspendCalled();  // a second press before the core confirmed: nothing
    EXPECT_EQ(sent(Cmd::PowerDown).size(), 1u);
    EXPECT_FALSE(proxy->powerUp(channel));

    // The LED goes out on the core's answer and not on the key press, with a single LED write. The
    // same answer syncs the settings, ends the failure timer and starts the nightly reboot timer.
    const size_t leds = link->leds.size();
    answerLast(Cmd::PowerDown, 0);
    EXPECT_EQ(proxy->powerReady, 1);
    EXPECT_EQ(link->leds.size(), leds + 1);
    EXPECT_EQ(link->leds.back(), 0);
    EXPECT_EQ(settings.syncs, 1);
    EXPECT_FALSE(proxy->handleSystemFailureTimer.isActive());
    EXPECT_TRUE(proxy->nightlyRebootHandlerTimer.isActive());

    proxy->handleNotifyMessage("in standby", 3000);  // dropped
    EXPECT_EQ(notice(), "");

    // Counted beforehand because selecting the channel earlier may already have posted ShowChannel
    // commands.
    const size_t shows = sent(Cmd::ShowChannel).size();
    proxy->suspendCalled();
    EXPECT_FALSE(proxy->standby);
    EXPECT_EQ(link->leds.back(), 1);
    EXPECT_EQ(settings.values["powerOnStatus"], "2");
    ASSERT_EQ(sent(Cmd::ShowChannel).size(), shows + 1);
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, channel);
    EXPECT_TRUE(info->visible);
    EXPECT_EQ(proxy->infoHideTimer.remainingTime(), 5000);
    EXPECT_FALSE(proxy->nightlyRebootHandlerTimer.isActive());
    EXPECT_FALSE(proxy->powerUp(channel));  // not in standby
}

// Channel 0 asks for no channel: powerUp still succeeds and enables the bar, but posts no
// ShowChannel. PowerDown has to be answered first, or powerUp would refuse.
TEST_F(Proxy, PowerUpWithoutAChannelOnlyWakes) {
    proxy->powerDown();
    answerLast(Cmd::PowerDown, 0);
    const size_t shows = sent(Cmd::ShowChannel).size();
    EXPECT_TRUE(proxy->powerUp(0));
    EXPECT_FALSE(proxy->standby);
    EXPECT_TRUE(info->isEnabled());
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shows);
}

// Both rounds use the same proxy, so each one must end powered up for the next powerDown to count.
// The mark is hidden in standby either way.
TEST_F(Proxy, MuteMarkComesBackAfterStandbyOnlyWhenMuted) {
    for (bool wasMuted : {false, true}) {
        proxy->muted = wasMuted;
        proxy->powerDown();
        answerLast(Cmd::PowerDown, 0);
        EXPECT_FALSE(mute->visible);
        proxy->powerUp(0);
        EXPECT_EQ(mute->visible, wasMuted);
    }
}

// The limited level goes to three places: the stored setting, the command to the core and the
// provider's volume_prec. VolumeUp carries the absolute level, so it is also the command when the
// volume falls, as from 100 to 0 in the second case.
TEST_F(Proxy, VolumeIsLimitedStoredAndPosted) {
    const std::pair<int, int> cases[] = {{150, 100}, {-5, 0}, {35, 35}};
    for (auto [asked, level] : cases) {
        proxy->setVolumeLevel(asked);
        EXPECT_EQ(settings.values["volumeLevel"], QString::number(level));
        ASSERT_FALSE(sent(Cmd::VolumeUp).empty());
        EXPECT_EQ(sent(Cmd::VolumeUp).back().immediate, level);
        EXPECT_EQ(*provider.getDataByName("volume_prec"), QString::number(level));
    }
    EXPECT_TRUE(sound->visible);
}

// Presses fall at 0, 2000 and 4000 ms, so the bar must last until 7000; it is checked at 6990 and
// at 7000. The notice asks for 30000 ms so that only the key press can have ended it.
TEST_F(Proxy, TheVolumeBarStaysUntil3000MsAfterTheLastPress) {
    proxy->handleNotifyMessage("n", 30000);
    proxy->setVolumeLevel(10);
    EXPECT_EQ(notice(), "");  // the first press ends a notice
    advance(2000);
    proxy->setVolumeLevel(11);
    advance(2000);
    proxy->setVolumeLevel(12);
    advance(2990);
    EXPECT_TRUE(sound->visible);
    advance(10);
    EXPECT_FALSE(sound->visible);
}

TEST_F(Proxy, AChannelChangeClearsTheWayAndShowsTheBar) {
    list->panelShow();
    grid->panelShow();
    tuner->setUserChannelNo(2);
    EXPECT_NE(proxy->handleChannelChange(KvQSTBInfoProvider::EVT_NEXT_CHANNEL), 0);
    EXPECT_FALSE(list->visible);
    EXPECT_FALSE(grid->visible);
    EXPECT_TRUE(info->visible);
    EXPECT_EQ(provider.events.back(), KvQSTBInfoProvider::EVT_NEXT_CHANNEL);
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, tuner->absChannel);
    EXPECT_EQ(provider.display.back().first, "P  2");
    // With the bar already up it is refreshed, and its time not restarted.
    advance(1000);
    // With 1000 ms already used up, an equal remaining time proves that the second change left the
    // timer alone.
    const auto left = proxy->infoHideTimer.remainingTime();
    proxy->handleChannelChange(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
    EXPECT_EQ(info->shows, 1);
    EXPECT_EQ(proxy->infoHideTimer.remainingTime(), left);
}

// The power-on state is read while the proxy is built, so the fixture's proxy has to go first.
// Deleting the canvas takes the proxy with it, then the front is deleted so that the new proxy
// builds its own.
TEST_F(Proxy, StartingInStandbyKeepsTheChannelForTheWakeUp) {
    delete canvas;
    canvas = nullptr;
    delete front;
    front = nullptr;
    settings.powerOnStatus = 1;
    makeCanvas();
    makeProxy();
    EXPECT_TRUE(proxy->standby);
    EXPECT_EQ(proxy->restoreChannel, tuner->absChannel);
    EXPECT_TRUE(proxy->pingTimeoutTimer.isActive());
    EXPECT_FALSE(proxy->nightlyRebootHandlerTimer.isActive());
}

// The stored choice "_off" wins over the enabled subtitle display: the subtitle decoder is closed,
// teletext subtitles are stopped and nothing is opened. Closes and stops are checked as at least
// one, since the channel selection may cause some too.
TEST_F(Proxy, SubtitlesFollowTheChoiceAndThePlayBar) {
    settings.displayLCN = 0;
    system.curSubtitleDisplay = 1;
    tuner->setUserChannelNo(1);
    db->updateCurrentUserChannelSubLangCode(tuner->absChannel, "_off");
    proxy->openSubTeletexPIDs(tuner->absChannel);
    EXPECT_GE(subDecoder.closes, 1);
    EXPECT_GE(ttxDecoder.stops, 1);
    EXPECT_EQ(subDecoder.opens, 0);
}

}  // namespace
