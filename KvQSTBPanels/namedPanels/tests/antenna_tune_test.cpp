// The antenna tuning page on the product's wiring and the fake core link: live television
// stops, a chosen raster channel is scanned on its own frequency in Hz and its services
// listed, the signal bars show the five-sample means, answers to earlier requests are
// dropped, and hiding brings the current channel back once the answers are in or after a
// bound, without a nested event loop.
#include <gtest/gtest.h>

#include <QPointer>

#include "KvQGUIListView.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBTunerState.h"
#include "help_keys.h"
#include "named_panels_env.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using AT = KvQSTBAntennaTune;
constexpr int DOWN = 0xF003, OK = 0xF00B, EXIT = 0xF062;

class AntennaTune : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        tuner->setUserChannelNo(2);
        current = tuner->absChannel;
        system.curPrefProviderName.clear();
        proxy->showNamedPanel(QStringLiteral("antennaTunePanel"));
        page = dynamic_cast<AT*>(proxy->namedPanel);
        ASSERT_NE(page, nullptr);
        paint();
        ASSERT_TRUE(showsChannel(0));
        answerLast(Cmd::ShowChannel, 0);  // live television stopped
        pump();
    }
    QString value(const std::string& name) { return *page->getDataByName(name); }
    // Chooses the row of the raster channel on that frequency with the remote's keys.
    void choose(std::uint32_t hz) {
        const int row = page->rowFrequencies().indexOf(hz);
        ASSERT_GE(row, 0) << hz;
        while (page->freqList->getDataIndex() < row) key(DOWN);
        key(OK);
    }
    // Answers the last command of the code; the record's figures for a signal answer.
    void answer(Cmd::Command code, int error = 0, float strength = 0, float ber = 0) {
        const auto asked = sent(code);
        ASSERT_FALSE(asked.empty());
        asked.back().record->setSignalStrength(strength);
        asked.back().record->setBER(ber);
        link->answer(size_t(link->indexOf(asked.back().id)), error);
        pump();
    }
    bool showsChannel(int channel) {
        const auto shows = sent(Cmd::ShowChannel);
        return !shows.empty() && shows.back().channel == channel;
    }
    AT* page = nullptr;
    int current = 0;
};

TEST_F(AntennaTune, LiveTelevisionStopsAndTheListHoldsTheRasterInHz) {
    EXPECT_TRUE(showsChannel(0));
    ASSERT_GT(page->rowFrequencies().size(), 40);
    EXPECT_EQ(page->rowFrequencies()[0], 177500000u);
    EXPECT_EQ(page->freqList->getRowTexts().value(3), "E8 198" + text(106));
    EXPECT_EQ(value(AT::HELP_LABEL), text(136));
    EXPECT_EQ(value(AT::CHANNELS_LABEL), text(102) + " 0");
}

TEST_F(AntennaTune, AChosenVhfChannelIsScannedOnItsFrequencyAndItsServicesListed) {
    ASSERT_NO_FATAL_FAILURE(choose(198500000));
    ASSERT_EQ(sent(Cmd::ScanChannels).size(), 1u);
    EXPECT_EQ(sent(Cmd::ScanChannels).back().frequency, 198500000u) << "E8 is 198.5 MHz, not 198";
    EXPECT_EQ(value(AT::CHANNELS_LABEL), text(87));
    EXPECT_FALSE(page->freqList->isSelected()) << "no second scan before the answer";
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    EXPECT_TRUE(page->freqList->isSelected());
    EXPECT_TRUE(value(AT::CHANNELS_LIST).split(';').contains("Sieben VHF")) << value(AT::CHANNELS_LIST);
    EXPECT_EQ(value(AT::HELP_LABEL), text(206));
    // The first provider found became the preferred one, stored and in the settings object.
    const QString stored = db->getPropertyText("prefProviderName");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_EQ(system.curPrefProviderName, stored);
    qint64 f = 0;
    QString service, provider;
    db->getChannelInfo(db->getAbsChannelByName("Sieben VHF", stored), &f, &service, &provider, true);
    EXPECT_EQ(f, 198500000) << "the provider of a service on the chosen frequency";
    // The bars: the means of the last five answers.
    for (const char* shown : {"16", "32", "48", "64", "80", "80"}) {
        ASSERT_NO_FATAL_FAILURE(answer(Cmd::GetSignalQuality, 0, 80.0f, 123.9f));
        EXPECT_EQ(value(AT::STRENGTH_BAR), shown);
        EXPECT_EQ(value(AT::STRENGTH_NUMBER), shown);
    }
    EXPECT_EQ(value(AT::BER_NUMBER), "123");
    // The list follows the database once a second; the provider stays as stored.
    const size_t shows = sent(Cmd::ShowChannel).size();
    system.curPrefProviderName.clear();  // even emptied again, it is stored once
    advance(AT::kRefreshMs);
    EXPECT_TRUE(system.curPrefProviderName.isEmpty());
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shows);
}

// The second figure is the reception quality the tuner derives from its bit errors (100:
// none): a full bar is a good signal, and its caption says quality, not error rate. The
// help row once services are listed names only keys the page acts on.
TEST_F(AntennaTune, TheSecondBarIsCaptionedAsTheQualityAFullBarShows) {
    ASSERT_NO_FATAL_FAILURE(choose(474000000));
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(answer(Cmd::GetSignalQuality, 0, 90.0f, 100.0f));
    EXPECT_EQ(value(AT::BER_BAR), "100") << "no bit errors: the bar is full";
    EXPECT_TRUE(value(AT::BER_LABLE).contains(QStringLiteral("quality"), Qt::CaseInsensitive))
        << value(AT::BER_LABLE).toStdString();
    const QString help = value(AT::HELP_LABEL);
    ASSERT_EQ(help, text(206));
    for (const QString& named : stb::test::keysNamedIn(help))
        EXPECT_TRUE(stb::test::arrowOkAndExitKeys().contains(named)) << help.toStdString();
    EXPECT_FALSE(help.contains(QStringLiteral("save"), Qt::CaseInsensitive)) << "the page stores no channel list";
}

TEST_F(AntennaTune, AFrequencyWithoutServicesListsNothing) {
    ASSERT_NO_FATAL_FAILURE(choose(177500000));
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    EXPECT_EQ(value(AT::CHANNELS_LIST), "");
    EXPECT_EQ(value(AT::CHANNELS_LABEL), text(102) + " 0");
    EXPECT_EQ(value(AT::HELP_LABEL), text(136));
    EXPECT_TRUE(system.curPrefProviderName.isEmpty());
}

TEST_F(AntennaTune, ASignalAnswerAfterANewChoiceIsDropped) {
    ASSERT_NO_FATAL_FAILURE(choose(198500000));
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    ASSERT_EQ(sent(Cmd::GetSignalQuality).size(), 1u);
    const auto old = sent(Cmd::GetSignalQuality).back();
    ASSERT_NO_FATAL_FAILURE(choose(474000000));
    old.record->setSignalStrength(90.0f);
    link->answer(size_t(link->indexOf(old.id)), 0);
    pump();
    EXPECT_EQ(page->strengthHistory[0], 0.0f) << "the old frequency's figure does not count";
    EXPECT_EQ(value(AT::STRENGTH_BAR), "0");
    EXPECT_EQ(sent(Cmd::GetSignalQuality).size(), 1u) << "and asks for nothing";
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::GetSignalQuality, 0, 50.0f, 99.0f));
    EXPECT_EQ(value(AT::STRENGTH_BAR), "10");
}

TEST_F(AntennaTune, HidingWithAScanOutstandingReturnsOnceItIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(choose(474000000));
    page->hidePanel();
    EXPECT_EQ(notice(), text(KvQSTBLangItem::kPleaseWait)) << "not 169, the notice of a plugged USB disk";
    EXPECT_TRUE(showsChannel(0)) << "not back before the scan's answer";
    EXPECT_TRUE(page->returnPending());
    ASSERT_NO_FATAL_FAILURE(answer(Cmd::ScanChannels));
    EXPECT_TRUE(showsChannel(current));
    EXPECT_TRUE(sent(Cmd::GetSignalQuality).empty()) << "hidden: no measuring";
}

TEST_F(AntennaTune, AnUnansweredRequestHoldsTheReturnOnlyUntilTheBound) {
    ASSERT_NO_FATAL_FAILURE(choose(474000000));
    page->hidePanel();  // the scan's answer never comes
    advance(AT::kReturnBoundMs - 1);
    EXPECT_FALSE(showsChannel(current));
    advance(1);
    EXPECT_TRUE(showsChannel(current));
}

TEST_F(AntennaTune, ThePageGoneWithAScanOutstandingStillReturnsToTheChannel) {
    ASSERT_NO_FATAL_FAILURE(choose(474000000));
    QPointer<QObject> alive(page);
    key(EXIT);
    paint();  // the proxy released it; the tree deletes it
    ASSERT_TRUE(alive.isNull());
    EXPECT_TRUE(showsChannel(current));
}

TEST_F(AntennaTune, QtsOwnEventsReachQt) {
    proxy->namedPanelHide();
    paint();
    auto* spare = new AT();
    QPointer<QObject> alive(spare);
    spare->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace

namespace {

TEST_F(AntennaTune, ExitAndTheProxysReleaseReturnToTheChannelOnce) {
    key(EXIT);  // the page hides itself, then the proxy releases it
    paint();
    ASSERT_TRUE(showsChannel(current));
    answerLast(Cmd::ShowChannel, 0);
    pump();
    advance(1000);
    int returns = 0;
    for (const auto& p : sent(Cmd::ShowChannel)) returns += p.channel == current;
    EXPECT_EQ(returns, 1);
}

}  // namespace
