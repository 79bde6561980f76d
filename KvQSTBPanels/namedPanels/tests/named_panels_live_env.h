#pragma once
// The product wired as start-up wires it, with the product's own panel factory and
// selection maker, on the core's real parts: the generated air, the box's sound and the
// real clock, with the Qt application and DirectFB kept for the whole run.
#include "named_panels_env.h"
#include "ormelStbParts.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"

namespace stb::test {

class NamedPanelsOnLiveCore : public OnLiveTv<NamedPanelsTest> {
protected:
    static void SetUpTestSuite() { keepApplicationAndDirectFB(); }
    void SetUp() override {
        realCore = true;
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        provider.selection = tuner.get();
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    std::string prepareBox() override { return layLiveBox(rootDir()); }
    void TearDown() override {
        NamedPanelsTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
};

}  // namespace stb::test
