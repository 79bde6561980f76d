// The product's panels on the core's real parts, the generated air and the real clock,
// wired as start-up wires them: LANGUAGE offers the German MP2 and the English AC-3 track
// of "Eins Test" and the choice changes the decoded track; the antenna tuning page scans
// E8 on 198.5 MHz, lists "Sieben VHF" and shows the five-sample means of the frequency's
// .signal figures, following a changed file, lists nothing on an empty frequency, and
// brings the current channel's picture back when it closes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/subprocess.h"
#include "KvQGUIListView.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBSelectPanel.h"
#include "KvQSTBTunerState.h"
#include "coreHarness.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_video_state.h"
#include "named_panels_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"

namespace {

constexpr int LANGUAGE = 0xF01E, DOWN = 0xF003, OK = 0xF00B, EXIT = 0xF062;

class PanelsOnLiveCore : public stb::test::NamedPanelsTest {
protected:
    static void SetUpTestSuite() { stb::test::keepApplicationAndDirectFB(); }
    void SetUp() override {
        realCore = true;
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        provider.selection = tuner.get();
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    std::string prepareBox() override { return stb::test::layLiveBox(rootDir()); }
    void TearDown() override {
        NamedPanelsTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    // The user channel of the generated service; 0 when none.
    int userChannelOf(int serviceId) {
        for (int n = 1; n < 60; ++n) {
            const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (s && s->serviceId == serviceId) return n;
        }
        return 0;
    }
    // Tunes the user channel and waits for its video.
    void tuneTo(int userChannel) {
        tuner->setUserChannelNo(userChannel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        expectVideoOf(tuner->absChannel);
    }
    // The antenna tuning page opened through the proxy and painted; null when not built.
    KvQSTBAntennaTune* openAntennaPage() {
        proxy->showNamedPanel(QStringLiteral("antennaTunePanel"));
        auto* page = dynamic_cast<KvQSTBAntennaTune*>(proxy->namedPanel);
        if (page) paint();
        return page;
    }
    void expectVideoOf(int absChannel) {
        const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absChannel);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*s); }))
            << s->name << " " << ICE_VideoPid(&stb::ice::videoState());
    }
    void writeSignal(const char* figures) {
        std::ofstream(hostPath("/sim/air/198500000.signal")) << figures;
    }
};

TEST_F(PanelsOnLiveCore, LanguageOffersBothTracksAndTheChoiceChangesTheDecodedOne) {
    const int eins = userChannelOf(101);
    ASSERT_GT(eins, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(eins));
    constexpr int kGermanMp2 = 0x0102, kEnglishAc3 = 0x0103;
    ASSERT_TRUE(waitFor([] {
        const int pid = stb::ice::audioState().pid;
        return pid == kGermanMp2 || pid == kEnglishAc3;
    })) << stb::ice::audioState().pid;
    // The track not playing now is chosen.
    const bool germanNow = stb::ice::audioState().pid == kGermanMp2;
    const int wanted = germanNow ? kEnglishAc3 : kGermanMp2;
    key(LANGUAGE);
    auto* list = dynamic_cast<KvQSTBSelectPanel*>(proxy->selectPanel);
    ASSERT_NE(list, nullptr);
    const QStringList codes = list->selectValues;
    ASSERT_EQ(codes.size(), 3) << codes.join(" | ").toStdString();  // automatic, German MP2, English AC-3
    int row = -1;
    for (int i = 1; i < codes.size(); ++i)
        if (codes[i].startsWith(germanNow ? "eng" : "deu")) row = i;
    ASSERT_GT(row, 0) << codes.join(" | ").toStdString();
    paint();
    while (list->currentRow() < row) key(DOWN);
    key(OK);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_TRUE(waitFor([&] { return stb::ice::audioState().pid == wanted; })) << stb::ice::audioState().pid;
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), codes[row]);
}

TEST_F(PanelsOnLiveCore, AntennaTuningScansE8AndShowsItsSignalThenTheChannelComesBack) {
    writeSignal("strength=0x0071\nber=4\n");  // 68 % and a BER figure of 88
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const int current = tuner->absChannel;
    KvQSTBAntennaTune* page = openAntennaPage();
    ASSERT_NE(page, nullptr);
    const int row = page->rowFrequencies().indexOf(198500000u);
    ASSERT_GE(row, 0);
    while (page->freqList->getDataIndex() < row) key(DOWN);
    key(OK);
    auto value = [&](const std::string& n) { return *page->getDataByName(n); };
    EXPECT_TRUE(waitFor([&] { return value(KvQSTBAntennaTune::CHANNELS_LIST).split(';').contains("Sieben VHF"); }))
        << value(KvQSTBAntennaTune::CHANNELS_LIST);
    EXPECT_TRUE(waitFor([&] {
        return value(KvQSTBAntennaTune::STRENGTH_NUMBER) == "68" && value(KvQSTBAntennaTune::BER_NUMBER) == "88";
    })) << value(KvQSTBAntennaTune::STRENGTH_NUMBER) << " " << value(KvQSTBAntennaTune::BER_NUMBER);
    // The tuner reads the figures when it locks: the same channel chosen again retunes.
    writeSignal("strength=0x0078\nber=4\n");  // 73 %
    ASSERT_TRUE(waitFor([&] { return page->freqList->isSelected(); }));
    key(OK);
    EXPECT_TRUE(waitFor([&] { return value(KvQSTBAntennaTune::STRENGTH_NUMBER) == "73"; }))
        << value(KvQSTBAntennaTune::STRENGTH_NUMBER);
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectVideoOf(current));
}

TEST_F(PanelsOnLiveCore, AnEmptyFrequencyListsNothingAndExitWithTheScanOutstandingStillReturns) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "the outstanding scan's bound is too short under qemu-user";
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const int current = tuner->absChannel;
    KvQSTBAntennaTune* page = openAntennaPage();
    ASSERT_NE(page, nullptr);
    key(OK);  // E5, 177.5 MHz: nothing on the air there
    auto value = [&](const std::string& n) { return *page->getDataByName(n); };
    ASSERT_TRUE(waitFor([&] { return page->freqList->isSelected(); })) << "the scan's answer";
    EXPECT_EQ(value(KvQSTBAntennaTune::CHANNELS_LIST), "");
    EXPECT_EQ(value(KvQSTBAntennaTune::CHANNELS_LABEL), text(102) + " 0");
    EXPECT_EQ(value(KvQSTBAntennaTune::HELP_LABEL), text(136));
    key(DOWN);
    key(OK);  // E6: a scan outstanding when the page closes
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectVideoOf(current));
}

}  // namespace
