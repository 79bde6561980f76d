#pragma once
// The information tests on the core's real parts: the generated air, the box's sound and
// the real clock on the board with a front display, the proxy wired as start-up wires it
// with the live-TV presentation; channel changes asked of the real core and waited for.
#include <cstdlib>

#include "KvQDataTimeProvider.h"
#include "info_test_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"

namespace stb::test {

class InfoOnLiveCore : public OnLiveTv<InfoTest> {
protected:
    void SetUp() override {
        InfoTest::SetUp();
        ::setenv("CONFIG_NAME", "rqx518kwa", 1);  // the board with a front display
        ASSERT_EQ("", layLiveBox(rootDir()));
        KvQDataTimeProvider::getInstance()->tick();  // the real clock from now on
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
