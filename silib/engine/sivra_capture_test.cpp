// The engine over real captures and over frequencies that give it nothing: the results of
// its multiplex scans and what they leave in the database.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <set>

#include "dvb/sim_dvb.h"
#include "sivra_test_fixture.h"
#include "sivra_trace.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace sivra_test;
using Rows = std::vector<std::string>;
namespace dvb = stb::sim::dvb;

constexpr int kItaly = 498000000;

// The air played as fast as the filters take it (nothing overflows however slow a busy
// machine parses, and sections are there from the start) on a slower box clock, so the
// engine's windows of box time stay far beyond what a busy machine delays it by.
class FullAirTest : public SivraTest {
protected:
    explicit FullAirTest(double speed) : SivraTest(speed) {}
    void SetUp() override {
        SivraTest::SetUp();
        dvb::setSpeed(0);
    }
};

// The Italian capture is a whole 20 Mbit/s multiplex.
class ItalianCaptureTest : public FullAirTest {
protected:
    ItalianCaptureTest() : FullAirTest(2) {}
};

QJsonObject ffprobe(const std::string& capture) {
    const auto r = stb::test::runProcess(
        {"ffprobe", "-v", "quiet", "-show_programs", "-show_streams", "-of", "json", stb::test::testData(capture)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

TEST_F(ItalianCaptureTest, MultiplexAsFfprobeAndTheReadmeSayIt) {
    layCapture("ts/it-rai-mux-498mhz.ts", kItaly);
    startEngine();
    ASSERT_EQ(scanMultiplex(kItaly), 0);

    const QJsonArray programs = ffprobe("ts/it-rai-mux-498mhz.ts")["programs"].toArray();
    ASSERT_EQ(programs.size(), 8);
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{"8"});
    for (const QJsonValue& pv : programs) {
        const QJsonObject p = pv.toObject();
        const int number = p["program_num"].toInt();
        SCOPED_TRACE("program " + std::to_string(number));
        const QJsonObject tags = p["tags"].toObject();
        EXPECT_EQ(rows("SELECT pmt_pid, pcr_pid, serv_name, prov_name FROM kanalid WHERE freq = 498000000 AND "
                       "pat_prnr = " + std::to_string(number) + ";"),
                  Rows{std::to_string(p["pmt_pid"].toInt()) + "|" + std::to_string(p["pcr_pid"].toInt()) + "|" +
                       tags["service_name"].toString().toStdString() + "|" +
                       tags["service_provider"].toString().toStdString()});
        std::set<int> want, got;
        for (const QJsonValue& sv : p["streams"].toArray())
            want.insert(int(std::stoul(sv.toObject()["id"].toString().toStdString(), nullptr, 16)));
        for (const std::string& r : rows("SELECT DISTINCT es_pid FROM estreams WHERE channel = " +
                                         std::to_string(channelOf(kItaly, number)) + ";"))
            got.insert(std::stoi(r));
        EXPECT_EQ(got, want);
    }
    // The README: logical channel numbers, network and transport stream, delivery.
    EXPECT_EQ(rows("SELECT pat_prnr, lcn FROM kanalid ORDER BY pat_prnr;"),
              (Rows{"3401|1", "3402|2", "3403|3", "3404|701", "3405|702", "3406|703", "3410|100", "3411|48"}));
    EXPECT_EQ(rows("SELECT DISTINCT tstream_id, orig_network_id, network_id, network_name FROM kanalid;"),
              Rows{"18432|318|12289|Rai"});
    dvb_frontend_parameters p{};
    ASSERT_TRUE(db->fill_frontend_control(0, 0, kItaly, &p));
    EXPECT_EQ(p.u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
    EXPECT_EQ(p.u.ofdm.constellation, QAM_64);
    EXPECT_EQ(p.u.ofdm.guard_interval, GUARD_INTERVAL_1_4);
    EXPECT_EQ(p.u.ofdm.transmission_mode, TRANSMISSION_MODE_8K);
}

TEST_F(SivraTest, EmptyFrequencyIsRefusedAtOnce) {
    layCapture("ts/it-rai-mux-498mhz.ts", kItaly);
    startEngine();
    // A lock wait far longer than any busy machine delays the refusal: only waiting it
    // out reaches it.
    constexpr double kLockWaitSeconds = 600;
    engine->set_lock_wait(int(kLockWaitSeconds * 1000));
    const double start = boxSeconds();
    EXPECT_EQ(scanMultiplex(482000000), 2);
    // The frontend says there is nothing there: no waiting out the lock wait.
    EXPECT_LT(boxSeconds() - start, kLockWaitSeconds);
    // Nor does a result come later.
    EXPECT_FALSE(waitFor([] { return !Calls::tunes().empty(); }, 7));
}

TEST_F(SivraTest, CarrierWithoutSectionsIsGivenUpAfterSixSeconds) {
    // A multiplex of null packets: it locks, but no table ever comes.
    std::string nulls;
    for (int i = 0; i < 2000; ++i) {
        std::string p(188, char(0xFF));
        p[0] = 0x47;
        p[1] = 0x1F;
        p[3] = 0x10;
        nulls += p;
    }
    ASSERT_TRUE(stb::test::writeFile(dvb::airFile(482000000), nulls));
    startEngine();
    sivra_set_verbosity(3);
    testing::internal::CaptureStderr();
    const double start = boxSeconds();
    const int result = scanMultiplex(482000000);
    const double took = boxSeconds() - start;
    const std::string trace = testing::internal::GetCapturedStderr();
    sivra_set_verbosity(0);
    ASSERT_EQ(result, -1);
    // Six seconds of box time at least; given up for its silence, not by the 40 s window
    // (which a busy machine could reach too).
    EXPECT_GE(took, 6.0);
    EXPECT_NE(trace.find("NO MPEG stream decoded"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("scan timed out"), std::string::npos) << trace;
    EXPECT_TRUE(engine->get_msg_state());
    EXPECT_EQ(Calls::tunes().size(), 1u);  // once
    EXPECT_FALSE(waitFor([] { return Calls::tunes().size() > 1; }, 3));
}

// Sections from the start: only the 40 s window can end the scan.
class WholeWindowTest : public FullAirTest {
protected:
    WholeWindowTest() : FullAirTest(4) {}
};

TEST_F(WholeWindowTest, PatPhaseThatTimesOutWithoutSdtReportsFailure) {
    // The teletext capture has a PAT and a PMT but no SDT: the scan window runs out.
    layCapture("ts/fr-arte-teletext-p889.ts", 522000000);
    startEngine();
    const double start = boxSeconds();
    EXPECT_EQ(scanMultiplex(522000000), -1);
    EXPECT_GE(boxSeconds() - start, 38.0);
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{"0"});
    EXPECT_EQ(Calls::tunes().size(), 1u);
}

TEST_F(SivraTest, FrontendFiguresWithoutAFrontendAreFixed) {
    testing::internal::CaptureStdout();
    engine = std::make_unique<Sivra>(0, 0, 0, db.get(), false, &Calls::on_change);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tuner disconnected, passive stream scan\n");
    EXPECT_FLOAT_EQ(engine->fe_strength(), -24.0f);
    EXPECT_FLOAT_EQ(engine->fe_snr(), 1.0f);
    EXPECT_FLOAT_EQ(engine->fe_ber(), 0.1f);
    EXPECT_EQ(engine->fe_freq(), 0);
    EXPECT_EQ(engine->fe_status(), 32);
    engine->set_stb_event_callback(&Calls::on_quality);
    engine->reset_signal_monitor();
    engine->disable_tunerevents();
    EXPECT_FALSE(engine->has_frontend());
}

}  // namespace
