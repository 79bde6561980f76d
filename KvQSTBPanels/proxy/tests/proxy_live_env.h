#pragma once
// The box for the proxy on the core's real parts: the generated air, the box's sound and
// the real parts, on the real clock (the decoders pace on real time). Call from a test's
// SetUp, before the proxy is made; returns what failed, empty when done.
#include <string>

#include "clock/clock.h"
#include "coreHarness.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "sound/alsa_setup.h"
#include "videoprov/provider_harness.h"

namespace stb::test {

inline std::string layLiveBox(const std::string& rootDir) {
    stb::clock::setClock(nullptr);
    const std::string air = stb::videoprov::test::generateAir(rootDir);
    if (!air.empty()) return air;
    if (!stb::sound::setUpAlsa()) return "the box's sound could not be set up";
    stb::coretest::layBox(true, false);
    installOrmelStbParts(ormelStbRealParts());
    return std::string();
}

}  // namespace stb::test
