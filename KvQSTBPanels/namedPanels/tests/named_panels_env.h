#pragma once
// The product wired as start-up wires it, with the product's own panel factory and
// selection maker (KvQSTBProductMakers), on the fake core link; the live-TV panels are
// the proxy tests' stand-ins.
#include "KvQSTBProductMakers.h"
#include "KvQSTBScheduler.h"
#include "KvQShapeCanvas.h"
#include "proxy_test_env.h"

namespace stb::test {

class NamedPanelsTest : public ProxyTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ProxyTest::SetUp();
        ASSERT_EQ(prepareBox(), "");
        KvQSTBWiring::Parts parts;
        KvQSTBProductMakers::into(parts);
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(realCore, parts.panelMaker, parts.selectMaker));
    }
    // What the box needs before the product is wired; what failed, empty when done.
    virtual std::string prepareBox() { return std::string(); }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;  // waits for its pool thread's reads
        ProxyTest::TearDown();
    }
    // A key as the canvas dispatches it: through the tree, children first, then the proxy.
    void key(int code, bool repeated = false) {
        press(code, repeated);
        release(code, repeated);
        pump();
    }

    bool realCore = false;  // the core's real parts instead of the fake link
};

}  // namespace stb::test
