#pragma once
// A fresh box root with a frame buffer and an information database, and a harness that
// starts the core on it.
#include <gtest/gtest.h>

#include <string>

#include "coreHarness.h"
#include "ormelStb.h"
#include "fb/sim_fb.h"
#include "testing/box_root_test.h"

class CoreTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        stb::coretest::layBox();
    }
    void TearDown() override {
        harness.stop();
        BoxRootTest::TearDown();
    }
    stb::coretest::FakeState& fakes() { return harness.fakes(); }
    // Posts and waits; the test fails when no answer comes.
    stb::coretest::CoreHarness::Answer ask(KvQSTBCommandInterface::Command code,
                                           const COrmelStbShowChannelData* record = nullptr) {
        const int32_t id = harness.post(code, record);
        EXPECT_NE(id, 0);
        auto answer = harness.awaitReply(id);
        EXPECT_TRUE(answer.arrived) << "no answer to " << int(code);
        return answer;
    }
    std::string counterFile() {
        const std::string text = readBoxFile("/tmp/ormel.test");
        return text.substr(0, text.find('\n'));
    }

    stb::coretest::CoreHarness harness;
};
