// The signal information page on the core's real parts and the generated air, wired as
// start-up wires it: opened as the menu opens it on the E8 channel, it shows the
// channel's names and raster frequency and, as numbers, the five-sample means of the
// core's signal figures for that frequency's .signal file; a changed file moves the numbers
// and bars after a retune; CHANNEL_UP keeps it open on the next channel; EXIT closes it.
#include <gtest/gtest.h>

#include <fstream>

#include "KvQKeys.h"
#include "KvQSTBMenuSystemInfoPanel.h"
#include "KvQSTBMenuSystemInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBTunerState.h"
#include "coreHarness.h"
#include "named_panels_live_env.h"
#include "ormelStbParts.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"

namespace {

using DP = KvQSTBMenuSystemInfoPanelDP;

class SignalPageOnLiveCore : public stb::test::NamedPanelsOnLiveCore {
protected:
    void SetUp() override {
        NamedPanelsOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        page = new KvQSTBMenuSystemInfoPanel();
        proxy->addItem(page);
        proxy->signalInfoPage = page;
        page->setEnabled(false);
    }
    void writeSignal(const char* figures) { std::ofstream(hostPath("/sim/air/198500000.signal")) << figures; }
    int userChannelOn(qint64 hz) {
        for (int n = 1; n < 60; ++n)
            if (db->getFreqOfAbsChannel(absOf(n)) == hz) return n;
        return 0;
    }
    QString value(const std::string& name) { return *page->provider->getDataByName(name); }
    KvQSTBMenuSystemInfoPanel* page = nullptr;
};

TEST_F(SignalPageOnLiveCore, ShowsTheMeansOfTheFrequencysFiguresAndFollowsTheChannel) {
    writeSignal("strength=0x0071\nber=4\n");  // 68 % and a BER figure of 88
    const int e8 = userChannelOn(198500000);
    ASSERT_GT(e8, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(e8));
    page->showPanel();
    EXPECT_EQ(value(DP::SYSINFO_PANEL_NAME), text(105));
    EXPECT_EQ(value(DP::SYSINFO_CHANNEL_NAME), "Sieben VHF");
    EXPECT_EQ(value(DP::SYSINFO_CHANNEL_FREQ), "E8 198.5" + text(106));
    EXPECT_TRUE(waitFor([&] {
        return value(DP::SYSINFO_STRENGTH_NUMBER) == "68" && value(DP::SYSINFO_BER_NUMBER) == "88";
    })) << value(DP::SYSINFO_STRENGTH_NUMBER).toStdString()
        << " " << value(DP::SYSINFO_BER_NUMBER).toStdString();
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "68");
    // The tuner reads the figures when it locks: a retune brings the edited file.
    writeSignal("strength=0x0078\nber=2\n");  // 73 % and a BER figure of 95
    const int uhf = userChannelOn(474000000);
    ASSERT_GT(uhf, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(uhf));
    ASSERT_NO_FATAL_FAILURE(tuneTo(e8));
    page->showPanel();
    EXPECT_TRUE(waitFor([&] {
        return value(DP::SYSINFO_STRENGTH_NUMBER) == "73" && value(DP::SYSINFO_BER_NUMBER) == "95";
    })) << value(DP::SYSINFO_STRENGTH_NUMBER).toStdString()
        << " " << value(DP::SYSINFO_BER_NUMBER).toStdString();
    EXPECT_EQ(value(DP::SYSINFO_STRENGTH_BAR), "73");
    EXPECT_EQ(value(DP::SYSINFO_BER_BAR), "95");

    key(KvQKey::CHANNEL_UP);
    ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
    EXPECT_TRUE(page->isEnabled()) << "open on the next channel";
    EXPECT_TRUE(page->provider->active);
    EXPECT_NE(tuner->userChannel, e8);
    qint64 hz = 0;
    QString service, providerName;
    db->getChannelInfo(absOf(tuner->userChannel), &hz, &service, &providerName, true);
    ASSERT_FALSE(service.isEmpty());
    EXPECT_TRUE(waitFor([&] { return value(DP::SYSINFO_CHANNEL_NAME) == service; }))
        << "the page names the new channel " << service.toStdString() << ", not "
        << value(DP::SYSINFO_CHANNEL_NAME).toStdString();
    key(KvQKey::EXIT);
    EXPECT_FALSE(page->isEnabled());
    EXPECT_FALSE(page->provider->active);
}

}  // namespace
