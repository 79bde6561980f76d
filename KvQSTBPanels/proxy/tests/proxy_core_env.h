#pragma once
// What the proxy's tests on the real core need once per process: the Qt application and
// one DirectFB instance kept for the whole run (DirectFB does not survive being torn down
// and started again in one process).
#include "dfb/dfb_setup.h"
#include "proxy_test_env.h"

namespace stb::test {

inline void keepApplicationAndDirectFB() {
    stb::guitest::ensureApplication();
    static IDirectFB* kept = nullptr;
    if (!kept) stb::dfb::create(&kept, {1280, 720});
}

}  // namespace stb::test
