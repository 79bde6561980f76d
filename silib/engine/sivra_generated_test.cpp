// The engine over the generated network: multiplex scans must leave in the database what
// the network's definition (platform/air/network_truth.h) says, its guide included.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "clock/box_time.h"
#include "dvb/sim_dvb.h"
#include "sdbl_test_fixture.h"
#include "sivra_test_fixture.h"
#include "testing/box_root_test.h"

namespace {

using namespace sivra_test;
using Rows = std::vector<std::string>;
namespace air = stb::air;

class GeneratedAirTest : public SivraTest {
protected:
    explicit GeneratedAirTest(double speed = 20) : SivraTest(speed) {}
    void SetUp() override {
        SivraTest::SetUp();
        airTime = std::chrono::system_clock::to_time_t(clock->wall());
        layGeneratedAir();
        startEngine();
    }
    std::time_t airTime = 0;
};

int constellation(int c) { return c == 0 ? QPSK : c == 1 ? QAM_16 : QAM_64; }
int code_rate(int c) {
    static const int rates[] = {FEC_1_2, FEC_2_3, FEC_3_4, FEC_5_6, FEC_7_8};
    return rates[c];
}

TEST_F(GeneratedAirTest, EveryMultiplexScansToTheNetworksTruth) {
    const air::AirNetwork& net = air::syntheticNetwork();
    for (const air::AirMux& m : net.muxes) EXPECT_EQ(scanMultiplex(int(m.frequencyHz)), 0) << m.frequencyHz;

    std::size_t services = 0;
    for (const air::AirMux& m : net.muxes) {
        SCOPED_TRACE("multiplex " + std::to_string(m.frequencyHz));
        for (const air::AirService& s : m.services) {
            SCOPED_TRACE("service " + std::to_string(s.serviceId));
            ++services;
            const Rows row = rows(
                "SELECT pmt_pid, pcr_pid, serv_name, prov_name, serv_type, lcn, free_ca, tstream_id, network_id, "
                "orig_network_id, network_name FROM kanalid WHERE freq = " + std::to_string(m.frequencyHz) +
                " AND pat_prnr = " + std::to_string(s.serviceId) + ";");
            ASSERT_EQ(row.size(), 1u);
            EXPECT_EQ(row[0], std::to_string(s.pmtPid) + "|" + std::to_string(s.pcrPid) + "|" + s.name + "|" +
                                  s.provider + "|" + std::to_string(s.serviceType) + "|" + std::to_string(s.lcn) +
                                  "|" + (s.scrambled ? "1" : "0") + "|" + std::to_string(m.tsid) + "|" +
                                  std::to_string(net.networkId) + "|" + std::to_string(net.originalNetworkId) + "|" +
                                  net.name);
            const int channel = channelOf(int(m.frequencyHz), s.serviceId);
            std::set<std::string> want, got;
            for (const air::AirStream& st : s.streams) want.insert(std::to_string(st.pid) + "|" +
                                                                    std::to_string(st.streamType));
            for (const std::string& r : rows("SELECT DISTINCT es_pid, es_type FROM estreams WHERE channel = " +
                                              std::to_string(channel) + ";"))
                got.insert(r);
            EXPECT_EQ(got, want);
            for (const air::AirStream& st : s.streams) {
                if (st.language.empty()) continue;
                const Rows langs = rows("SELECT languages FROM estreams WHERE channel = " + std::to_string(channel) +
                                        " AND es_pid = " + std::to_string(st.pid) + ";");
                ASSERT_FALSE(langs.empty()) << st.pid;
                for (const std::string& l : langs) EXPECT_NE(l.find(st.language), std::string::npos) << st.pid << l;
            }
        }
        // The delivery parameters the NIT gives for the multiplex tune it next time.
        dvb_frontend_parameters p{};
        ASSERT_TRUE(db->fill_frontend_control(0, 0, int(m.frequencyHz), &p));
        EXPECT_EQ(p.frequency, m.frequencyHz);
        EXPECT_EQ(p.u.ofdm.bandwidth, m.bandwidthHz == 7000000 ? BANDWIDTH_7_MHZ : BANDWIDTH_8_MHZ);
        EXPECT_EQ(int(p.u.ofdm.constellation), constellation(m.constellation));
        EXPECT_EQ(int(p.u.ofdm.code_rate_HP), code_rate(m.codeRateHp));
        EXPECT_EQ(int(p.u.ofdm.guard_interval), m.guardInterval);  // 1/32, 1/16, 1/8, 1/4 in both
        EXPECT_EQ(int(p.u.ofdm.transmission_mode), m.transmissionMode);  // 2k, 8k in both
    }
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{std::to_string(services)});
}

// The generated network is the operator's the library prefers: nothing needs to name it.
TEST_F(GeneratedAirTest, TheTimeOffsetOfThePreferredNetworkBecomesTheZoneOnTheFirstScan) {
    ASSERT_EQ(scanMultiplex(int(air::syntheticNetwork().muxes[0].frequencyHz)), 0);
    // The TOT came before the channels were merged; the zone follows once they are.
    const std::string zone = stb::boxroot::path("/dvbfiles/localtime");
    EXPECT_TRUE(waitFor([&] { return stb::test::readFile(zone).rfind("TZif", 0) == 0; }, kHangSeconds)) << zone;
}

// Zapping between two multiplexes over ten passes of the air, each zap reading the TOT
// again: once the air has set the box clock (to its own time, which began with the first
// lock, after the air was made), the clock never goes back and runs on with the box's
// own. At five times real speed: a busy machine's pause delays a TOT by far less than the
// engine's threshold of 10 s.
class AirClockTest : public GeneratedAirTest {
protected:
    AirClockTest() : GeneratedAirTest(5) {}
};

TEST_F(AirClockTest, TheClockTheAirSetsNeverGoesBackOverTenPassesAndRunsWithTheBoxClock) {
    const air::AirNetwork& net = air::syntheticNetwork();
    const int a = int(net.muxes[0].frequencyHz), b = int(net.muxes[1].frequencyHz);
    ASSERT_EQ(scanMultiplex(b), 0);
    ASSERT_EQ(scanMultiplex(a), 0);
    const int channels[2] = {channelOf(a, net.muxes[0].services[0].serviceId),
                             channelOf(b, net.muxes[1].services[0].serviceId)};
    auto offset = [&] {  // seconds the wall clock is ahead of the monotonic one
        return std::chrono::duration<double>(clock->wall().time_since_epoch() - clock->monotonic()).count();
    };
    // A zap and a pass: the air's time has taken over.
    const long long passes = stb::sim::dvb::counters(0).passes;
    ASSERT_EQ(engine->tune_to_freq(b, channels[1], nullptr, nullptr), -1);
    ASSERT_TRUE(stb::sim::dvb::waitForPasses(0, passes + 1, std::chrono::seconds(kHangSeconds)));
    ASSERT_TRUE(waitFor([&] { return !engine->get_msg_state(); }, kHangSeconds));
    const double start = offset();
    const std::size_t setsBefore = stb::clock::recordedBoxTimes().size();
    double last = start;
    for (int pass = 0; pass < 10; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const int k = pass % 2;
        const long long passes = stb::sim::dvb::counters(0).passes;
        ASSERT_EQ(engine->tune_to_freq(k ? b : a, channels[k], nullptr, nullptr), -1);
        // A whole pass carries three TOTs; the engine reads one after each tune.
        ASSERT_TRUE(stb::sim::dvb::waitForPasses(0, passes + 1, std::chrono::seconds(kHangSeconds)));
        ASSERT_TRUE(waitFor([&] { return !engine->get_msg_state(); }, kHangSeconds));
        const double now = offset();
        EXPECT_GE(now, last - 0.01) << "the clock went back by " << last - now << " s";
        last = now;
    }
    // The TOT is the air's own at the second: the clock may have been set forward by up
    // to a pass, never back.
    EXPECT_NEAR(last, start, air::kPassSeconds + 1.0);
    const std::vector<timeval> set = stb::clock::recordedBoxTimes();
    for (std::size_t i = setsBefore + 1; i < set.size(); ++i) EXPECT_GE(set[i].tv_sec, set[i - 1].tv_sec) << i;
}

TEST_F(GeneratedAirTest, GuideOfAMultiplexAsBroadcast) {
    const air::AirMux& m = air::syntheticNetwork().muxes[0];
    ASSERT_EQ(scanMultiplex(int(m.frequencyHz)), 0);
    ASSERT_TRUE(waitFor([&] { return !engine->eit_scan_running(); }, kHangSeconds)) << "the guide scan did not end";
    const std::string guide_file = stb::boxroot::path("/tmp/dvb_info_epg.db");
    for (const air::AirService& s : m.services) {
        if (s.serviceType == 0x02) continue;  // the guide is read for television services
        SCOPED_TRACE("service " + std::to_string(s.serviceId));
        const int channel = channelOf(int(m.frequencyHz), s.serviceId);
        std::set<std::string> want, got;
        const std::vector<air::AirEvent> events = air::guide(s, 1, airTime);
        for (const air::AirEvent& e : events)
            want.insert(std::to_string(e.start) + "|" + std::to_string(e.durationSeconds) + "|" +
                        std::to_string(e.eventId) + "|" + e.title);
        for (const std::string& r : sdbl_test::queryFile(
                 guide_file, "SELECT start_epoch, dur_sec, ev_id, ev_name FROM epglist JOIN epglist_lang ON "
                             "source_oid = entry WHERE channel = " + std::to_string(channel) + ";"))
            got.insert(r);
        std::vector<std::string> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << missing.size() << " events missing, first " << (missing.empty() ? "" : missing[0]) << "; "
            << extra.size() << " not broadcast, first " << (extra.empty() ? "" : extra[0]);
    }
    EXPECT_EQ(engine->get_eit_stored() > 0, true);
}

}  // namespace
