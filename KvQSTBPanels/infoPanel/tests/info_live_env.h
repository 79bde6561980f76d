#pragma once
// The information tests on the core's real parts: the generated air, the box's sound and
// the real clock on the board with a front display, the proxy wired as start-up wires it
// with the live-TV presentation; channel changes asked of the real core and waited for.
// The box's wall clock runs from a fixed moment of the swept guide, so what the bar shows
// is the same whatever day and hour the suite runs.
#include <chrono>
#include <cstdlib>

#include "KvQDataTimeProvider.h"
#include "info_test_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "sweep_databases.h"

namespace stb::test {

class InfoOnLiveCore : public OnLiveTv<InfoTest> {
protected:
    // 2026-12-27 10:32 UTC on the box: on every channel the running show began minutes ago
    // and goes on for at least 13 minutes more, longer than a case takes under qemu-user.
    static constexpr long long kLiveMoment = kSweptAirTime + 32 * 60;

    void SetUp() override {
        InfoTest::SetUp();
        ::setenv("CONFIG_NAME", "rqx518kwa", 1);  // the board with a front display
        ASSERT_EQ("", layLiveBox(rootDir()));
        // The real clock from now on, moved to the moment (the air's own time is one the
        // box refuses, so nothing sets it back).
        stb::clock::boxClock().setWall(stb::clock::WallTime(std::chrono::seconds(kLiveMoment)));
        KvQDataTimeProvider::getInstance()->tick();
        ASSERT_TRUE(db->updateLCNumbering());
        makeProvider(true, true);
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    void TearDown() override {
        InfoTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
        ::unsetenv("CONFIG_NAME");
    }
    Tuned current() { return tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel); }
};

}  // namespace stb::test
