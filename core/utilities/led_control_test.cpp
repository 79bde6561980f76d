#include "ledControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "clock/clock.h"
#include "devport/devport.h"
#include "gpio/sim_gpio.h"
#include "testing/box_root_test.h"

namespace {

using namespace stb;
using namespace std::chrono_literals;

constexpr int kPin = 21;

// The LED on a manual box clock: time moves only when the test advances it, so every
// write's box time in the GPIO log is exact.
class LedControl : public test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        clock_ = std::make_shared<clock::ManualClock>();
        clock::setClock(clock_);
        start_ = clock::monotonicMs();
    }
    void TearDown() override {
        clock::setClock(nullptr);
        BoxRootTest::TearDown();
    }

    // Waits (real time, bounded) until the pin's log holds n writes.
    static std::vector<sim::gpio::PinWrite> waitForWrites(size_t n) {
        const auto until = std::chrono::steady_clock::now() + 60s;  // catches only a hang
        auto w = sim::gpio::writes(kPin);
        while (w.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
            w = sim::gpio::writes(kPin);
        }
        return w;
    }

    // Advances one blink step and waits for the writes it should cause.
    std::vector<sim::gpio::PinWrite> step(size_t expectWrites) {
        clock_->advance(std::chrono::milliseconds(Led_control::kBlinkStepMs));
        return waitForWrites(expectWrites);
    }

    // Levels and box times (relative to the start) of the pin's writes from index `from`.
    std::vector<std::pair<long long, int>> trace(size_t from = 0) const {
        std::vector<std::pair<long long, int>> t;
        const auto w = sim::gpio::writes(kPin);
        for (size_t i = from; i < w.size(); ++i) t.emplace_back(w[i].ms - start_, w[i].level);
        return t;
    }

    // After the blink ended, more time brings no further writes.
    void expectSteady(size_t writes) {
        clock_->advance(400ms);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(sim::gpio::writes(kPin).size(), writes);
    }

    std::shared_ptr<clock::ManualClock> clock_;
    long long start_ = 0;
};

using Trace = std::vector<std::pair<long long, int>>;

TEST_F(LedControl, BlinkFourWhileOnTogglesAt80MsStepsThenStaysOn) {
    Led_control led(kPin, 0);
    ASSERT_TRUE(led.hasDevice());
    led.set_value(1);
    led.blink(4);
    EXPECT_TRUE(led.isBlinking());
    for (size_t n : {3u, 4u, 5u}) step(n);
    step(7);  // the last toggle and the return to the steady state
    EXPECT_FALSE(led.isBlinking());
    EXPECT_EQ(trace(), (Trace{{0, 0}, {0, 1}, {80, 0}, {160, 1}, {240, 0}, {320, 1}, {320, 1}}));
    expectSteady(7);
    EXPECT_EQ(sim::gpio::pinLevel(kPin), 1);
}

TEST_F(LedControl, BlinkDuringABlinkRestartsTheCountFromTheShownState) {
    Led_control led(kPin, 0);
    led.set_value(1);
    led.blink(4);
    step(3);  // shows off
    led.blink(2);
    step(4);  // on
    step(6);  // off, then back to steady on
    EXPECT_EQ(trace(2), (Trace{{80, 0}, {160, 1}, {240, 0}, {240, 1}}));
    expectSteady(6);
}

TEST_F(LedControl, SetValueDuringABlinkIsTheStateItEndsIn) {
    Led_control led(kPin, 0);
    led.blink(2);  // from off
    step(2);       // on
    led.set_value(0);
    led.set_value(1);
    step(6);  // off, then the new steady state
    EXPECT_EQ(trace(1), (Trace{{80, 1}, {80, 0}, {80, 1}, {160, 0}, {160, 1}}));
}

TEST_F(LedControl, ActiveLowWritesTheInvertedLevel) {
    Led_control led(kPin, 1);
    led.set_value(1);
    led.set_led(0);
    EXPECT_EQ(trace(), (Trace{{0, 1}, {0, 0}, {0, 1}}));
}

TEST_F(LedControl, WithoutAGpioDeviceNothingHappens) {
    sim::gpio::setAbsent(true);
    {
        Led_control led(kPin, 0);
        EXPECT_FALSE(led.hasDevice());
        led.set_value(1);
        led.blink(4);
        EXPECT_FALSE(led.isBlinking());
        expectSteady(0);
    }
    sim::gpio::setAbsent(false);
    sim::gpio::setSelectFails(true);
    {
        Led_control led(kPin, 0);
        EXPECT_FALSE(led.hasDevice());
        EXPECT_EQ(devport::openSimulatedCount(), 0) << "the device is closed again";
        led.blink(1);
        expectSteady(0);
    }
}

TEST_F(LedControl, DestroyedWhileBlinkingStopsTheTimer) {
    {
        Led_control led(kPin, 0);
        led.blink(10);
        step(2);
    }
    EXPECT_EQ(devport::openSimulatedCount(), 0);
    expectSteady(2);
}

}  // namespace
