// The signal page's provider on the product's wiring and the fake core link: the current
// channel's names and raster frequency on activation, the five-sample means of each
// GetSignalQuality reply, the empty line and zeros during a channel change, stale
// replies dropped, and Qt's own events left to Qt.
#include <gtest/gtest.h>

#include <QPointer>

#include "KvQSTBDatabase.h"
#include "KvQSTBMenuSystemInfoPanelDP.h"
#include "KvQSTBTunerState.h"
#include "named_panels_env.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using DP = KvQSTBMenuSystemInfoPanelDP;

// Drives the provider directly, without its view. The tests set the tuner state by hand, activate
// the provider, fill in the record of its last request and let the fake link answer; moving the
// clock then triggers the next poll.
class SignalPage : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        page = new DP();
    }
    void TearDown() override {
        // Goes before the base fixture takes its environment down. The pointer may be null here,
        // after a failed set-up or when a test has deleted the provider itself.
        delete page;
        NamedPanelsTest::TearDown();
    }
    // Makes the channel of that frequency the tuned one; its absolute number.
    int tuneTo(qint64 hz) {
        // Takes the first channel found on the frequency. If there is none the result is 0, which
        // is why callers assert a number above 0.
        for (int abs = 1; abs < 400; ++abs) {
            qint64 f = 0;
            QString service, provider;
            db->getChannelInfo(abs, &f, &service, &provider, false);
            if (f != hz) continue;
            // Only the tuner state is written; no channel change is requested from the core.
            tuner->absChannel = abs;
            tuner->tuned = true;
            return abs;
        }
        return 0;
    }
    // Answers the provider's last request with the figures.
    void reply(float strength, float snr, float ber, float ratio = 16.0f / 9.0f, const char* video = "720x576i",
               const char* audio = "MPEG-1 L2") {
        const auto asked = sent(Cmd::GetSignalQuality);
        // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_FALSE(asked.empty());
        COrmelStbShowChannelData* r = asked.back().record;
        r->setSignalStrength(strength);
        r->setSNR(snr);
        r->setBER(ber);
        r->setStreamAspectRatio(ratio);
        r->setStreamVideoMode(video);
        r->setStreamAudioMode(audio);
        // The link answers by position, so the request's id is first turned into its index. The
        // record must be filled before this call, since pump() then delivers it to the provider.
        link->answer(size_t(link->indexOf(asked.back().id)), 0);
        pump();
    }
    QString value(const std::string& name) { return *page->getDataByName(name); }
    DP* page = nullptr;
};

TEST_F(SignalPage, ActivationShowsTheChannelsNamesAndRasterFrequency) {
    ASSERT_GT(tuneTo(198500000), 0) << "the generated air's E8";
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    EXPECT_EQ(value(DP::SYSINFO_PANEL_NAME), text(105));
    EXPECT_EQ(value(DP::SYSINFO_CHANNEL_NAME), "Sieben VHF");
    EXPECT_EQ(value(DP::SYSINFO_CHANNEL_FREQ), "E8 198.5" + text(106));
    EXPECT_EQ(value(DP::SYSINFO_BER_LABLE), text(110));
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_NUMBER), "");
    // The first request goes out with the activation itself, before any time has passed.
    EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), 1u);
}

TEST_F(SignalPage, TheBarsShowTheMeansOfTheLastFiveReplies) {
    ASSERT_GT(tuneTo(474000000), 0);
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    // The history starts with five zeros, so each reply of 80 adds 16 to the mean; the sixth
    // replaces an 80 and changes nothing.
    for (const char* shown : {"16", "32", "48", "64", "80", "80"}) {
        ASSERT_NO_FATAL_FAILURE(reply(80.0f, 10.0f, 99.6f));
        EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), shown);
        EXPECT_EQ(value(DP::SYSINFO_STRENGTH_NUMBER), shown);
        const size_t asked = sent(Cmd::GetSignalQuality).size();
        // One millisecond short of the interval nothing may be sent; the next one brings exactly
        // one request.
        advance(DP::kPollMs - 1);
        EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), asked) << "one request at a time, 200 ms apart";
        advance(1);
        EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), asked + 1);
    }
    // 10 times 4.155 is 41.55, and the BER mean is about 99.6: both are cut, not rounded.
    EXPECT_EQ(value(DP::SYSINFO_SNR_BAR), "41");
    EXPECT_EQ(value(DP::SYSINFO_BER_BAR), "99");
    EXPECT_EQ(value(DP::SYSINFO_STREAM_ASPECT), text(107) + ": 16:9 720x576i MPEG-1 L2 ");
    // Limits: strength above 100 and SNR beyond the bar.
    for (int i = 0; i < 5; ++i) {
        // Five rounds push the earlier samples out of the means. The BER of 0.4 is cut to 0, which
        // also drops the " - " of ratio 0.
        ASSERT_NO_FATAL_FAILURE(reply(100.7f, 25.0f, 0.4f, 0.0f, "NONE", "NONE"));
        advance(DP::kPollMs);
    }
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "100");
    EXPECT_EQ(value(DP::SYSINFO_SNR_BAR), "100");
    EXPECT_EQ(value(DP::SYSINFO_BER_BAR), "0");
    EXPECT_EQ(value(DP::SYSINFO_STREAM_ASPECT), "") << "no aspect at BER 0 and no modes: no line";
}

TEST_F(SignalPage, AspectTexts) {
    // Four decimals are close enough for the named ratios; 1.779 lies just outside the tolerance
    // of 0.001 around 16:9.
    const std::pair<double, const char*> cases[] = {
        {1.7778, "16:9"}, {1.3333, "4:3"}, {1.5556, "14:9"}, {1.779, "1.779"}, {0.0, " - "}, {1.25, "1.25"}};
    for (const auto& c : cases) EXPECT_EQ(DP::aspectText(c.first), c.second) << c.first;
}

TEST_F(SignalPage, AReplyToAnEarlierRequestIsDropped) {
    ASSERT_GT(tuneTo(474000000), 0);
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    // Keeps the first request's record and id, so that it can be answered after a second one has
    // replaced it.
    const auto first = sent(Cmd::GetSignalQuality).back();
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);  // shown again: a new request
    ASSERT_EQ(sent(Cmd::GetSignalQuality).size(), 2u);
    first.record->setSignalStrength(50.0f);
    link->answer(size_t(link->indexOf(first.id)), 0);
    pump();
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_NUMBER), "") << "the stale figures are not shown";
    ASSERT_NO_FATAL_FAILURE(reply(50.0f, 10.0f, 90.0f));
    // 50 over five slots is 10. Had the stale 50 entered the history, this would be 20.
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_NUMBER), "10");
}

TEST_F(SignalPage, DuringAZapTheLineIsEmptyAndTheBarsZeroThenTheNewChannelsFigures) {
    const int e8 = tuneTo(198500000);
    ASSERT_GT(e8, 0);
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    ASSERT_NO_FATAL_FAILURE(reply(80.0f, 10.0f, 99.0f));
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "16");
    const int e21 = tuneTo(474000000);
    ASSERT_GT(e21, 0);
    // The change must be under way before the activation below, so that its refresh publishes the
    // blanks and does not send a request.
    proxy->requestChannelChange(e21);
    ASSERT_TRUE(front->chChangeInProgress());
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);  // the proxy shows the page again
    EXPECT_EQ(value(DP::SYSINFO_CHANNEL_FREQ), "E21 474" + text(106));
    EXPECT_EQ(value(DP::SYSINFO_STREAM_ASPECT), "");
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "0");
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_NUMBER), "");
    const size_t asked = sent(Cmd::GetSignalQuality).size();
    // Answering the channel request ends the change; with the tuner marked as tuned, the next look
    // passes both checks and asks again.
    answerLast(Cmd::ShowChannel, 0);
    pump();
    tuner->tuned = true;
    // The refresh made during the change set this longer wait, not the 200 ms of normal polling.
    advance(DP::kChangeWaitMs);
    EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), asked + 1) << "polling resumes on the new channel";
    EXPECT_EQ(sent(Cmd::GetSignalQuality).back().channel, e21);
}

TEST_F(SignalPage, HiddenItAsksNoMoreAndQtsOwnEventsReachQt) {
    ASSERT_GT(tuneTo(474000000), 0);
    page->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    page->handleRemoteEvent(DP::EVT_DEACTIVATE_INFO_PANEL);
    // The request from the activation is still open when the page is hidden; its reply is
    // published as 80 / 5 = 16.
    ASSERT_NO_FATAL_FAILURE(reply(80.0f, 10.0f, 99.0f));
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "16") << "the outstanding reply still shows";
    const size_t asked = sent(Cmd::GetSignalQuality).size();
    // Long enough for five polls, had the reply started the timer again.
    advance(1000);
    EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), asked);
    QPointer<QObject> alive(page);
    // The deferred delete arrives through the provider's own event(), so the object goes away only
    // if that passes foreign events on to the base class.
    page->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    // Already deleted, so TearDown must not delete it again.
    page = nullptr;
}

}  // namespace
