/*
 * Runs the engine against simulated air on a sped-up clock and lets a test wait for what the
 * engine reports. SetUp installs the clock and opens the database; the test then lays air and
 * calls startEngine, which scanMultiplex depends on. Callback arguments collect in vectors shared
 * by the whole process, and waits poll these against box time until a deadline.
 */
#include "sivra_test_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "air/generator.h"
#include "boxroot/boxroot.h"
#include "dvb/sim_dvb.h"
#include "sdbl_test_fixture.h"
#include "sivra_trace.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;

namespace sivra_test {

namespace {
// Guards all three vectors: a test polls them while callbacks append from another thread, so the
// readers below return copies made under the lock.
std::mutex calls_mutex;
std::vector<int> change_calls;
std::vector<std::pair<void*, int>> tune_calls;
std::vector<unsigned> quality_calls;
}  // namespace

void Calls::on_change(int bits) {
    std::lock_guard<std::mutex> g(calls_mutex);
    change_calls.push_back(bits);
}
void Calls::on_tune(void* ctx, int result) {
    std::lock_guard<std::mutex> g(calls_mutex);
    tune_calls.emplace_back(ctx, result);
}
void Calls::on_quality(unsigned state, void*) {
    std::lock_guard<std::mutex> g(calls_mutex);
    quality_calls.push_back(state);
}
void Calls::clear() {
    std::lock_guard<std::mutex> g(calls_mutex);
    change_calls.clear();
    tune_calls.clear();
    quality_calls.clear();
}
std::vector<int> Calls::changes() {
    std::lock_guard<std::mutex> g(calls_mutex);
    return change_calls;
}
std::vector<std::pair<void*, int>> Calls::tunes() {
    std::lock_guard<std::mutex> g(calls_mutex);
    return tune_calls;
}
std::vector<unsigned> Calls::qualities() {
    std::lock_guard<std::mutex> g(calls_mutex);
    return quality_calls;
}

void SivraTest::SetUp() {
    BoxRootTest::SetUp();
    previousVerbosity_ = verbosity_sivra.load();
    sivra_set_verbosity(0);
    // Emulated, the engine keeps up with the air only at a quarter of the speed.
    clock = std::make_shared<stb::clock::ScaledClock>(speed_ > 1 && stb::test::underEmulator() ? speed_ / 4 : speed_);
    // At the default speed of 20 the clock runs at 5 under the emulator. The replaced clock is
    // kept because the setting is process-wide and TearDown must put it back.
    previousClock_ = stb::clock::setClock(clock);
    dvb::setSpeed(1);
    dvb::setLooping(true);
    // The records outlive each fixture, so those of an earlier test would otherwise still be
    // counted.
    Calls::clear();
    db = std::make_unique<Sdbl>(kDbPath);
}

void SivraTest::TearDown() {
    // The engine was given a raw pointer to the database, so it must go first. Both are gone
    // before the files are checked, and the box clock stays installed until then.
    engine.reset();
    db.reset();
    for (const char* file : {"/tmp/dvb_info.db", "/tmp/dvb_info_epg.db"})
        EXPECT_EQ(sdbl_test::integrityCheck(stb::boxroot::path(file)), "ok") << file;
    stb::clock::setClock(previousClock_);
    sivra_set_verbosity(previousVerbosity_);
    BoxRootTest::TearDown();
}

void SivraTest::layGeneratedAir() {
    stb::air::GenerateOptions o;
    o.root = rootDir();
    o.now = std::chrono::system_clock::to_time_t(clock->wall());
    o.captures = stb::test::testData("ts");
    std::string error;
    ASSERT_FALSE(stb::air::generate(o, &error).empty()) << error;
}

void SivraTest::layCapture(const std::string& name, int hz) {
    ASSERT_TRUE(stb::test::writeFile(dvb::airFile(std::uint32_t(hz)), stb::test::readFile(stb::test::testData(name))))
        << name;
}

void SivraTest::startEngine(int adapter) {
    engine = std::make_unique<Sivra>(adapter, 0, 0, db.get(), true, &Calls::on_change);
    // The frontend's lock comes after a moment of real time, which a busy machine
    // stretches into seconds of the sped-up box clock: a frequency is given up only
    // when the frontend says nothing is there, never by a busy machine.
    engine->set_lock_wait(kHangSeconds * 1000);
}

int SivraTest::scanMultiplex(int hz, int box_seconds) {
    // Static, so the context address stays valid if the callback comes after a timeout has
    // returned.
    static int token;
    // Counted before the request, so a quick result is not missed. With 2 earlier results, the
    // wait ends at a size of 3 and entry 2 is read.
    const std::size_t before = Calls::tunes().size();
    engine->set_scan(true);
    if (engine->tune_to_freq(hz, &token, &Calls::on_tune) == 0) return 2;
    if (!waitFor([&] { return Calls::tunes().size() > before; }, box_seconds)) return 1;
    return Calls::tunes()[before].second;
}

bool SivraTest::waitFor(const std::function<bool()>& pred, double box_seconds) {
    const double until = boxSeconds() + box_seconds;
    while (!pred()) {
        // Asks once more at the deadline, since pred may have come true after the loop's last
        // check.
        if (boxSeconds() >= until) return pred();
        // Real time: at speed 20 each pause is 40 ms of box time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double SivraTest::boxSeconds() const { return std::chrono::duration<double>(clock->monotonic()).count(); }

std::vector<std::string> SivraTest::rows(const std::string& sql) const {
    return sdbl_test::queryFile(stb::boxroot::path(kDbPath), sql);
}

int SivraTest::channelOf(int hz, int service_id) const {
    const auto r = rows("SELECT channel FROM kanalid WHERE freq = " + std::to_string(hz) +
                        " AND pat_prnr = " + std::to_string(service_id) + ";");
    // Several matching rows also give -1, so an ambiguous service never passes for a found one.
    return r.size() == 1 ? std::stoi(r[0]) : -1;
}

}  // namespace sivra_test
