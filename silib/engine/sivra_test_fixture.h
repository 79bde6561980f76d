#pragma once
// Test fixture of the engine: a fresh box root with the channel database, a box clock
// running kSpeed times faster than real time, the simulated air at the box clock's pace,
// and recorders of the engine's three callbacks (plain function pointers, so the records
// are process-wide).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "sdbl.h"
#include "sivra.h"
#include "testing/box_root_test.h"

namespace sivra_test {

constexpr const char* kDbPath = "/tmp/dvb_info.db";

// What the callbacks were called with, in order.
struct Calls {
    static void on_change(int bits);
    static void on_tune(void* ctx, int result);
    static void on_quality(unsigned int state, void* unused);
    static void clear();
    static std::vector<int> changes();
    static std::vector<std::pair<void*, int>> tunes();
    static std::vector<unsigned> qualities();
};

class SivraTest : public stb::test::BoxRootTest {
protected:
    explicit SivraTest(double speed = 20) : speed_(speed) {}
    void SetUp() override;
    void TearDown() override;

    // The generated network in the air (stb-air --generate), at the box clock's time.
    void layGeneratedAir();
    // A capture from the test data on a frequency.
    void layCapture(const std::string& name, int hz);
    // The engine of an adapter with the recorder of change bits, its lock wait the hang
    // bound.
    void startEngine(int adapter = 0);
    // Box seconds of a wait for what must come: a bound that only catches a hang, far
    // beyond what a busy machine delays an event by.
    static constexpr int kHangSeconds = 600;
    // A multiplex scan of hz: the tune result (0, -1), 1 when none came in box_seconds,
    // or 2 when the request was refused.
    int scanMultiplex(int hz, int box_seconds = kHangSeconds);
    // Waits until pred holds, at most box_seconds of box time.
    bool waitFor(const std::function<bool()>& pred, double box_seconds);
    // Box seconds since the clock started.
    double boxSeconds() const;
    // Rows of a query on the channel file through a connection of its own ("a|b").
    std::vector<std::string> rows(const std::string& sql) const;
    // The channel id of a service on a frequency, -1 when none.
    int channelOf(int hz, int service_id) const;

    std::unique_ptr<Sdbl> db;
    std::unique_ptr<Sivra> engine;
    std::shared_ptr<stb::clock::Clock> clock;

private:
    double speed_;
    std::shared_ptr<stb::clock::Clock> previousClock_;
    int previousVerbosity_ = 3;
};

}  // namespace sivra_test
