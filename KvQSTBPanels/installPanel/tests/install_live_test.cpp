// A first installation on the core's real parts and the generated air, wired as start-up
// wires it: the panel covers live TV on a box not yet installed, the sweep runs through
// the control front into the core, the keys answer the steps meanwhile, and the end
// leaves the generated free-to-air television services in LCN order as the user list,
// the box marked installed, and channel 1 playing.
#include <gtest/gtest.h>

#include <set>

#include "KvQKeys.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBTunerState.h"
#include "coreHarness.h"
#include "ice/ice_video_state.h"
#include "named_panels_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"

namespace {

using DP = KvQSTBInstallPanelDP;

bool isTv(const stb::air::AirService& s) {
    return s.serviceType == 0x01 || s.serviceType == 0x11 || s.serviceType == 0x16 || s.serviceType == 0x19;
}

class InstallOnLiveCore : public stb::test::NamedPanelsTest {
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
};

TEST_F(InstallOnLiveCore, AFirstInstallationEndsOnTheFreeServicesInLcnOrderWithChannelOnePlaying) {
    system.curInitialScan = 1;
    KvQSTBInstallPanel* panel = KvQSTBInstallPanel::attachTo(*proxy, system);
    DP* dp = panel->provider;
    pump();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(proxy->isEnabled());
    key(KvQKey::OK);  // English
    key(KvQKey::OK);  // antenna power
    key(KvQKey::OK);  // free-to-air services only
    ASSERT_EQ(dp->step, 4);
    ASSERT_TRUE(dp->scanner);
    for (int s = 4; s <= 10; ++s) key(KvQKey::OK);
    key(KvQKey::EXIT);
    EXPECT_TRUE(panel->isEnabled()) << "no leaving while the sweep runs";
    ASSERT_TRUE(waitFor([&] { return dp->step == 12; })) << "the sweep ends";
    ASSERT_GT(dp->channelCount, 0);
    key(KvQKey::OK);  // the generated network
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_EQ(db->getPropertySelectedValueIdx("initialScan"), 2);

    std::multiset<int> expected;
    for (const stb::air::AirMux& m : stb::air::syntheticNetwork().muxes)
        for (const stb::air::AirService& s : m.services)
            if (isTv(s) && !s.scrambled) expected.insert(s.lcn);
    const int listed = db->getUserMaxChannel(db->getCurrentUserName());
    ASSERT_EQ(size_t(listed), expected.size());
    int lastLcn = 0;
    for (int n = 1; n <= listed; ++n) {
        const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
        ASSERT_NE(s, nullptr) << n;
        EXPECT_TRUE(isTv(*s) && !s->scrambled) << s->name;
        EXPECT_GE(int(s->lcn), lastLcn) << s->name;
        lastLcn = s->lcn;
    }
    const stb::air::AirService* first = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(1));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*first); }))
        << first->name << " plays";
}

}  // namespace
