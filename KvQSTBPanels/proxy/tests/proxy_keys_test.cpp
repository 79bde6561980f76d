// The remote-key dispatcher with stand-in panels on the fake core link: keys in standby,
// channel, volume and mute keys, the information keys, the guides, menu and exit, and
// the display format.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <algorithm>

#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Key codes as the tests hand them to QKeyEvent. Digits need no constant: they go in as plain
// characters such as '5'.
constexpr int POWER = 0xF00F, CURSOR_UP = 0xF002, CURSOR_RIGHT = 0xF001, VOLUME_UP = 0xF04C, MUTE = 0xF04E,
              INFO = 0xF014, OK = 0xF00B, LIST = 0xF03D, EPG = 0xF01B, MENU = 0xF012, EXIT = 0xF062, SCREEN = 0xF026,
              BACK = 0xF048, TEXT = 0xF032, RADIO = 0xF02F;

// Fixture for the key tests: each test gets its own proxy and drives it only through key(), so the
// LED and the dispatcher see the same sequence of presses.
class Keys : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        makeProxy();
    }
    // A key as the canvas delivers it: the LED first, then the tree (the dispatcher last).
    void key(int code, bool repeated = false) {
        // The repeated flag becomes the event's auto-repeat state, which is how a test tells a
        // held key from a fresh press. Both calls below get this one event, so they cannot
        // disagree about it.
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeated);
        proxy->keyBlinker(&e);
        proxy->handleKeyPress(&e);
    }
};

TEST_F(Keys, InStandbyOnlyDigitsAndPowerActAndADigitWakesToTheSavedChannel) {
    tuner->setUserChannelNo(4);
    // Kept as a plain number before the power-down, to compare with the channel asked for after
    // the wake-up.
    const int channel = tuner->absChannel;
    key(POWER);
    EXPECT_TRUE(proxy->standby);
    // Taken after the first POWER, so that key's own blink is part of the baseline. The count must
    // stay here through the unconfirmed power-down and the ignored standby keys, and rise by one
    // on the wake-up.
    const size_t blinks = link->blinks.size();
    key(POWER);  // the power-down is not confirmed yet: nothing, not even the LED
    key('5');
    EXPECT_EQ(link->blinks.size(), blinks);
    // Confirms the pending power-down. Before this answer even a digit is dropped; after it a
    // digit wakes the box.
    answerLast(Cmd::PowerDown, 0);
    key(MENU);
    key(VOLUME_UP);
    EXPECT_FALSE(menu->visible);
    EXPECT_TRUE(sent(Cmd::VolumeUp).empty());
    EXPECT_EQ(link->blinks.size(), blinks);
    // This digit is used up by the wake-up: the channel shown is the saved one, not number 5.
    key('5');
    EXPECT_FALSE(proxy->standby);
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, channel);
    EXPECT_EQ(link->blinks.size(), blinks + 1);  // once, after the wake-up
}

TEST_F(Keys, AutoRepeatedPowerOrDigitOnlyBlinks) {
    key(POWER, true);
    key('3', true);
    EXPECT_FALSE(proxy->standby);
    // The two repeats give a blink of value 1 each and do nothing more, while the fresh digit
    // below gives a 2 and opens the number entry.
    EXPECT_EQ(link->blinks, (std::vector<int>{1, 1}));
    key('3');
    EXPECT_EQ(link->blinks.back(), 2);
    EXPECT_TRUE(chNo->isEnabled());
    EXPECT_FALSE(info->isEnabled());
}

TEST_F(Keys, HoldingChannelUpChangesOnceHoldingVolumeUpOnEveryRepeat) {
    key(CURSOR_UP);
    key(CURSOR_UP, true);
    key(CURSOR_UP, true);
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), 1u);
    EXPECT_EQ(info->backIconHides, 1);
    // Counting starts here, so events left by the channel change above do not enter the volume
    // count.
    const size_t events = provider.events.size();
    key(VOLUME_UP);
    key(VOLUME_UP, true);
    key(VOLUME_UP, true);
    int ups = 0;
    // Each comparison adds 0 or 1. One press and two repeats must give exactly 3, whatever other
    // events lie between them.
    for (size_t i = events; i < provider.events.size(); ++i) ups += provider.events[i] == 0x7C000 + 7;
    EXPECT_EQ(ups, 3);
    EXPECT_TRUE(sound->visible);
}

TEST_F(Keys, ChannelKeysWaitWhileAGuideIsOpen) {
    key(LIST);
    EXPECT_TRUE(list->visible);
    key(CURSOR_UP);
    EXPECT_TRUE(sent(Cmd::ShowChannel).empty());
    key(LIST);
    EXPECT_FALSE(list->visible);
    key(BACK);
    // Exactly one request, from BACK: the CURSOR_UP pressed while the guide was open was dropped,
    // not kept for later.
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), 1u);
}

TEST_F(Keys, RightShowsTheNextProgrammeWithTheBarUpElseChangesTheVolume) {
    info->panelShow();
    key(CURSOR_RIGHT);
    EXPECT_EQ(provider.events.back(), 0x7C000 + 3);
    key(CURSOR_RIGHT, true);
    // With the bar up a repeat must not fall through to the volume, which would leave event 7 as
    // the last one instead of 3.
    EXPECT_EQ(provider.events.back(), 0x7C000 + 3);
    info->panelHide();
    info->hidePending = false;  // the screen was drawn since
    key(CURSOR_RIGHT, true);
    EXPECT_EQ(provider.events.back(), 0x7C000 + 7);
}

TEST_F(Keys, MuteTwice) {
    // Shown beforehand, so that the mute key has a visible volume panel to hide.
    sound->setVisible(true);
    key(MUTE);
    EXPECT_TRUE(proxy->muted);
    EXPECT_TRUE(mute->visible);
    EXPECT_FALSE(sound->visible);
    EXPECT_EQ(sent(Cmd::Mute).back().immediate, 1);
    EXPECT_EQ(settings.mutedFlag, 1);
    key(MUTE);
    EXPECT_FALSE(proxy->muted);
    EXPECT_FALSE(mute->visible);
    // The latest Mute command counts: the same command carries 1 to mute and 0 to unmute, and the
    // stored flag follows it.
    EXPECT_EQ(sent(Cmd::Mute).back().immediate, 0);
    EXPECT_EQ(settings.mutedFlag, 0);
}

TEST_F(Keys, InfoThreeTimesFromACleanScreen) {
    key(INFO);
    EXPECT_TRUE(info->visible);
    EXPECT_FALSE(extInfo->visible);
    key(INFO);
    EXPECT_TRUE(extInfo->visible);
    EXPECT_EQ(extInfo->rows, 11);
    key(INFO);
    EXPECT_FALSE(info->visible);
    EXPECT_FALSE(extInfo->visible);
    // With both panels gone the hide timer must be stopped too, so no late timeout is left to
    // fire.
    EXPECT_FALSE(proxy->infoHideTimer.isActive());
}

TEST_F(Keys, OkWithTheBarUpDoesNothingElseItOpensTheListGuide) {
    info->panelShow();
    key(OK);
    EXPECT_FALSE(list->visible);
    info->panelHide();
    info->hidePending = false;  // the screen was drawn since
    key(OK);
    EXPECT_TRUE(list->visible);
}

TEST_F(Keys, GridMenuAndExit) {
    key(EPG);
    EXPECT_TRUE(grid->visible);
    EXPECT_EQ(provider.events.back(), 0x7C000 + 18);
    EXPECT_EQ(notice(), text(135));  // pinned until the grid's own show ends it
    proxy->notifyHide();
    key(MENU);
    EXPECT_TRUE(menu->visible);
    EXPECT_FALSE(grid->visible);
    // The menu disables the number entry, and EXIT must enable it again.
    EXPECT_FALSE(chNo->isEnabled());
    key(EXIT);
    EXPECT_FALSE(menu->visible);
    EXPECT_TRUE(chNo->isEnabled());
}

TEST_F(Keys, DisplayFormatCycles) {
    // Pairs of stored and next format. The cycle runs 1, 2, 3 and back to 1; a stored 0 also leads
    // to 1 but is not reached again.
    const std::pair<int, int> cases[] = {{3, 1}, {0, 1}, {1, 2}, {2, 3}};
    for (auto [stored, next] : cases) {
        settings.displayFormating = stored;
        // Takes down the notice of the round before, so the text checked below comes from this key
        // press.
        proxy->notifyHide();
        key(SCREEN);
        EXPECT_EQ(settings.displayFormating, next);
        // The notice number follows the new format: 1 gives text 45, 2 gives 46 and 3 gives 47.
        EXPECT_EQ(notice(), text(44 + next));
        EXPECT_EQ(sent(Cmd::SetAutoScale).size() > 0, true);
    }
    // The last pair ends on 3, and the database must hold it as well as the settings object.
    EXPECT_EQ(db->getPropertySelectedValueIdx("displayFormating"), 3);
}

TEST_F(Keys, TeletextNeedsAPidAndRadioOnlyTellsSo) {
    key(TEXT);
    // Either outcome is accepted, depending on whether the decoder has a pid: below 1 the key only
    // shows a notice.
    if (ttxDecoder.pid < 1) {
        EXPECT_EQ(notice(), text(166));
        EXPECT_FALSE(teletext->visible);
    } else {
        EXPECT_TRUE(teletext->visible);
    }
    proxy->notifyHide();
    key(RADIO);
    EXPECT_EQ(notice(), text(187));
}

class Lists : public Keys {
protected:
    void SetUp() override {
        Keys::SetUp();
        // The pointer is static while the maker belongs to one test's fixture, so it is set anew
        // for each test, before a key can open a list.
        KvQSTBProxy::selectMaker = &maker;
        tuner->setUserChannelNo(1);
    }
    stb::test::StandInSelectMaker maker;
};

constexpr int LANGUAGE = 0xF01E, SUBTITLE = 0xF020, AUDIO = 0xF037;

TEST_F(Lists, TheAudioTrackListTogglesAndMarksTheStoredTrack) {
    const QStringList tracks = db->getAudioLangCodes(tuner->absChannel);
    ASSERT_FALSE(tracks.empty());
    // The last track is stored so that the expected row differs from row 0, the automatic entry.
    db->updateCurrentUserChannelAudioLangCode(tuner->absChannel, tracks.back());
    key(LANGUAGE);
    stb::test::StandInList* list = maker.last;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(proxy->selectPanel, list);
    EXPECT_EQ(list->listName(), "audio");
    EXPECT_EQ(list->listKind(), 0);
    EXPECT_EQ(list->codeList(), QStringList{"auto"} + tracks);
    // Row 0 is "auto", so the tracks start at row 1. With three tracks the last one is at row 3.
    EXPECT_EQ(list->row, tracks.size());  // the stored track
    EXPECT_TRUE(list->listSelected);
    EXPECT_TRUE(list->text.startsWith(text(126) + ";"));
    // The entries are the automatic one plus the tracks, so the separators between them number the
    // same as the tracks.
    EXPECT_EQ(list->text.count(';'), tracks.size());
    EXPECT_EQ(list->title, text(24));
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), tracks.back());  // unchanged
    key(LANGUAGE, true);  // auto-repeated: nothing
    EXPECT_EQ(proxy->selectPanel, list);
    key(LANGUAGE);  // the second press closes it
    EXPECT_EQ(proxy->selectPanel, nullptr);
    // Closing only requests the deletion, so the list can still be read here.
    EXPECT_TRUE(list->isDeleteRequested());
}

TEST_F(Lists, AStoredTrackTheChannelLacksFallsBackToAutomatic) {
    db->updateCurrentUserChannelAudioLangCode(tuner->absChannel, "xx,9,mp9,1,0,0");
    key(LANGUAGE);
    ASSERT_NE(maker.last, nullptr);
    EXPECT_EQ(maker.last->row, 0);
    // Opening the list also rewrites the stored code when the channel has no such track; a valid
    // one is left alone.
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), "auto");
}

TEST_F(Lists, SubtitlesOffIsRowOneAndAnotherListReplacesTheOpenOne) {
    db->updateCurrentUserChannelSubLangCode(tuner->absChannel, "_off");
    key(SUBTITLE);
    stb::test::StandInList* sub = maker.last;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->listName(), "sub");
    // The order is automatic, off, then the tracks, which puts "_off" at row 1.
    EXPECT_EQ(sub->row, 1);
    EXPECT_EQ(sub->codeList().mid(0, 2), (QStringList{"auto", "_off"}));
    EXPECT_TRUE(sub->text.startsWith(text(126) + ";" + text(35)));
    EXPECT_EQ(db->getCurrentUserChannelSubLangCode(tuner->absChannel), "_off");
    key(LANGUAGE);
    EXPECT_TRUE(sub->isDeleteRequested());
    EXPECT_EQ(proxy->selectPanel, maker.last);
    EXPECT_EQ(maker.last->listName(), "audio");
}

TEST_F(Lists, TheAudioOutputListMarksTheSetting) {
    settings.audioOutput = 3;
    key(AUDIO);
    ASSERT_NE(maker.last, nullptr);
    EXPECT_EQ(maker.last->listName(), "channels");
    EXPECT_EQ(maker.last->listKind(), 2);
    // Rows count from 0 and the setting from 1, so 3 is marked at row 2, and choosing row 1 below
    // stores "2".
    EXPECT_EQ(maker.last->row, 2);
    EXPECT_EQ(maker.last->text, db->getPropertyValueList(db->getPropertyID("audioOutput")));
    maker.last->choose(1);  // the choice comes back to the proxy
    EXPECT_EQ(settings.values["audioOutput"], "2");
    EXPECT_EQ(proxy->selectPanel, nullptr);
}

TEST_F(Keys, DigitsAreNeverLogged) {
    // The same digits are a PIN while the parental entry is open: nothing of them is logged.
    log->clear();
    for (int d : {'4', '7', '1', '9'}) key(d);
    for (const QString& line : log->lines()) {
        EXPECT_FALSE(line.contains("4719")) << line.toStdString();
        // 0x34 is the key code of '4', so a digit logged as a hexadecimal code is caught too, as
        // are digits logged with spaces between.
        EXPECT_FALSE(line.contains("0x34") || line.contains("4 7 1 9")) << line.toStdString();
    }
}

// The channel keys send the information bar's provider the events it defines.
TEST_F(Keys, ChannelKeysSendTheProvidersOwnEvents) {
    info->setVisible(false);
    for (const auto& [code, event] : {std::pair<int, int>{0xF046, KvQSTBInfoProvider::EVT_NEXT_CHANNEL},
                                      std::pair<int, int>{0xF047, KvQSTBInfoProvider::EVT_PERV_CHANNEL}}) {
        // Emptied for each key, so the second round cannot pass on an event from the first.
        provider.events.clear();
        key(code);
        // Searched for anywhere in the list, because a channel key may send other events before or
        // after this one.
        EXPECT_NE(std::find(provider.events.begin(), provider.events.end(), event), provider.events.end()) << code;
    }
    // The numbers the provider takes them by.
    EXPECT_EQ(KvQSTBInfoProvider::EVT_NEXT_CHANNEL, 0x7C000 + 5);
    EXPECT_EQ(KvQSTBInfoProvider::EVT_PERV_CHANNEL, 0x7C000 + 6);
}

}  // namespace
