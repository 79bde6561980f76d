// The proxy on the core with its real parts, on the generated air and the real clock, wired
// as start-up wires it (the settings object itself): the channel keys through the
// dispatcher zap to the next and the previous service, whose video stream the decoder
// then plays.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <sqlite3.h>


#include "air/network_truth.h"
#include "coreHarness.h"
#include "dfb/dfb_setup.h"
#include "ice/ice_video_state.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_test_env.h"
#include "sound/alsa_setup.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;

using stb::test::serviceOf;
using stb::test::videoPid;

std::int64_t shownPts() {
    const ICE_Video& v = stb::ice::videoState();
    return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
}

class ProxyOnLiveCore : public stb::test::WiredProxyOnLiveCore {
protected:
    // After a channel key: the change done, and the service's video playing.
    void expectPlaying() {
        ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        const air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
        ASSERT_NE(s, nullptr) << tuner->absChannel;
        SCOPED_TRACE(s->name);
        if (s->width == 0) return;  // radio
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*s); }))
            << ICE_VideoPid(&stb::ice::videoState());
        const std::int64_t first = shownPts();
        EXPECT_TRUE(waitFor([&] { return shownPts() != 0 && shownPts() != first; })) << "no picture";
    }
};

TEST_F(ProxyOnLiveCore, ChannelKeysZapToTheNextAndThePreviousService) {
    tuner->setUserChannelNo(1);
    proxy->requestChannelChange(tuner->absChannel);
    ASSERT_NO_FATAL_FAILURE(expectPlaying());
    const int first = tuner->absChannel;
    key(0xF046);  // channel up
    EXPECT_EQ(tuner->userChannel, 2);
    ASSERT_NO_FATAL_FAILURE(expectPlaying());
    EXPECT_NE(tuner->absChannel, first);
    key(0xF047);  // channel down
    ASSERT_NO_FATAL_FAILURE(expectPlaying());
    EXPECT_EQ(tuner->absChannel, first);
    EXPECT_TRUE(exits.empty());
}

}  // namespace
