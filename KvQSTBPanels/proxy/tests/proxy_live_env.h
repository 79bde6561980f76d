#pragma once
// The box for the proxy on the core's real parts: the generated air, the box's sound and
// the real parts, on the real clock (the decoders pace on real time). Call from a test's
// SetUp, before the proxy is made; returns what failed, empty when done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QKeyEvent>

#include "KvQSTBProxy.h"
#include "clock/clock.h"
#include "core_live_shot.h"
#include "coreHarness.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_core_env.h"
#include "proxy_test_env.h"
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

// The RMS of the sound the box writes to its WAV sink (the host file `wav`) after this
// call: a window of `bytes` past a short margin (the mixer reads its state at each write,
// so what follows is at the new level). `waitFor` is the test's wait for the file to
// hold them.
inline double rmsOfNextSound(const std::string& wav, const std::function<bool(const std::function<bool()>&)>& waitFor,
                             size_t bytes = 96000) {
    auto size = [&] {
        struct stat st {};
        return ::stat(wav.c_str(), &st) == 0 ? size_t(st.st_size) : size_t(0);
    };
    const size_t from = ((size() + 19200) & ~size_t(3));
    EXPECT_TRUE(waitFor([&] { return size() >= from + bytes; })) << "no sound in " << wav << " " << size();
    std::ifstream in(wav, std::ios::binary);
    in.seekg(std::streamoff(from));
    std::vector<char> data(bytes);
    in.read(data.data(), std::streamsize(bytes));
    double sum = 0;
    const size_t n = size_t(in.gcount()) / 2;
    for (size_t i = 0; i < n; ++i) {
        std::int16_t v;
        std::memcpy(&v, &data[2 * i], sizeof v);
        sum += double(v) * double(v);
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The proxy wired as start-up wires it (the settings object itself) on the live box, with
// the Qt application and DirectFB kept for the whole run.
class WiredProxyOnLiveCore : public ProxyTest {
protected:
    static void SetUpTestSuite() { keepApplicationAndDirectFB(); }
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_EQ("", layLiveBox(rootDir()));
        provider.selection = tuner.get();
        makeWiredProxy(true);
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    void TearDown() override {
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    // A key pressed, straight to the proxy's dispatcher.
    void key(int code) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier);
        proxy->handleKeyPress(&e);
    }
};

// Live TV on a fixture of the real core (the proxy's test or one built on it): a user
// channel asked of the core as the channel keys ask it, and the waits for what follows.
template <class Fixture>
class OnLiveTv : public Fixture {
protected:
    // No channel change running and none waiting.
    bool changeDone() {
        return this->waitFor([&] { return !this->front->chChangeInProgress() && !this->front->hasDeferredRequest(); });
    }
    void tuneTo(int userChannel) {
        this->tuner->setUserChannelNo(userChannel);
        this->proxy->requestChannelChange(this->tuner->absChannel);
        ASSERT_TRUE(changeDone()) << "user channel " << userChannel;
    }
    // New pictures reach the screen.
    bool picturesMove() {
        const std::int64_t first = stb::corelive::shownPts();
        return this->waitFor([&] { return stb::corelive::shownPts() != 0 && stb::corelive::shownPts() != first; });
    }
    // Where a live test starts from: user channel 1 with its pictures running.
    void watchChannelOne() {
        ASSERT_NO_FATAL_FAILURE(tuneTo(1));
        ASSERT_TRUE(picturesMove()) << "no pictures on user channel 1";
    }
};

// Stops the real core of a test that ran it on a manual box clock. The core stops on real
// time, but a core thread already asleep on the manual clock wakes only when it moves: it
// moves with real time until stop returned, or the thread would be cancelled in its sleep.
inline void stopWithTheClockMoving(const std::function<void(int ms)>& advanceMs, const std::function<void()>& stop) {
    std::atomic<bool> stopped{false};
    std::thread mover([&] {
        while (!stopped.load()) {
            advanceMs(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    stb::clock::setClock(nullptr);
    stop();
    stopped.store(true);
    mover.join();
}

}  // namespace stb::test
