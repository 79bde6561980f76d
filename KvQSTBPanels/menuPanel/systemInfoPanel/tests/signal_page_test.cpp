// The signal information page as start-up attaches it to the proxy, on the product's
// wiring and the fake core link: its widgets bound to the provider's figures (the SNR on
// none), zapping and sound keys passed on with the page open, LEFT only for a waiting
// menu, any other key closing it and going on to the proxy.
#include <gtest/gtest.h>

#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQKeys.h"
#include "KvQSTBMenuSystemInfoPanel.h"
#include "KvQSTBMenuSystemInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "named_panels_env.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using DP = KvQSTBMenuSystemInfoPanelDP;

class SignalPageView : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        page = new KvQSTBMenuSystemInfoPanel();
        proxy->addItem(page);
        proxy->signalInfoPage = page;
        page->setEnabled(false);
        pump();
    }
    void reply(float strength, float ber) {
        const auto asked = sent(Cmd::GetSignalQuality);
        ASSERT_FALSE(asked.empty());
        COrmelStbShowChannelData* r = asked.back().record;
        r->setSignalStrength(strength);
        r->setSNR(12.0f);
        r->setBER(ber);
        link->answer(size_t(link->indexOf(asked.back().id)), 0);
        pump();
    }
    KvQSTBMenuSystemInfoPanel* page = nullptr;  // the component tree's
};

TEST_F(SignalPageView, ShownItBindsEveryFigureButTheSnr) {
    EXPECT_FALSE(page->isEnabled());
    page->showPanel();
    pump();
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->provider->active);
    ASSERT_NO_FATAL_FAILURE(reply(80.0f, 90.0f));
    EXPECT_EQ(page->basePanel->items.size(), 11u) << "title, names, frequency, aspect, strength and BER rows";
    for (auto* w : page->basePanel->items)
        for (const std::string* snr : {&DP::SYSINFO_SNR_BAR, &DP::SYSINFO_SNR_LABLE})
            EXPECT_FALSE(page->provider->hasDataListener(*snr, dynamic_cast<KvQDataListenerInterface*>(w)));
    EXPECT_TRUE(page->provider->hasDataListener(DP::SYSINFO_STRENGTH_BAR, page->strengthBar));
    EXPECT_TRUE(page->provider->hasDataListener(DP::SYSINFO_BER_NUMBER, page->berNumber));
    EXPECT_EQ(*page->provider->getDataByName(DP::SYSINFO_STRENGTH_NUMBER), "16");
}

TEST_F(SignalPageView, ZappingAndSoundKeysKeepItOpenLeftNeedsAWaitingMenuExitClosesIt) {
    page->showPanel();
    pump();
    for (int k : {KvQKey::CHANNEL_UP, KvQKey::VOLUME_UP, KvQKey::OK, KvQKey::CURSOR_LEFT}) {
        key(k);
        EXPECT_TRUE(page->isVisible()) << std::hex << k;
        EXPECT_TRUE(page->isEnabled()) << std::hex << k;
    }
    key(KvQKey::EXIT);
    EXPECT_FALSE(page->isEnabled());
    EXPECT_FALSE(page->provider->active) << "the refresh stops";
    // Hiding a hidden page still stops the provider and clears its area.
    page->hidePanel();
    EXPECT_TRUE(page->hidePending);
}

}  // namespace
