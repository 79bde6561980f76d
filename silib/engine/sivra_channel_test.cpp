// The engine serving a tuned channel over the generated network: channel tunes, the PMT
// and PAT rescans with their change bits, exports, the quality callback, the test signal
// and the end of the engine.

#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "air/files.h"
#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "si_crc32.h"
#include "sivra_test_fixture.h"
#include "testing/subprocess.h"

namespace {

using namespace sivra_test;
using Rows = std::vector<std::string>;
namespace dvb = stb::sim::dvb;
namespace air = stb::air;

constexpr int kMuxA = 474000000;  // services 101..104
constexpr int kMuxB = 506000000;  // services 201..203

// A multiplex without sections for six box seconds is given up: at five times real
// speed a busy machine's pause of a second still leaves the air's tables in time.
class ChannelTest : public SivraTest {
protected:
    ChannelTest() : SivraTest(5) {}
    void SetUp() override {
        SivraTest::SetUp();
        layGeneratedAir();
        startEngine();
    }
    bool changeWith(int bit, double box_seconds) {
        return waitFor(
            [&] {
                for (int bits : Calls::changes())
                    if (bits & bit) return true;
                return false;
            },
            box_seconds);
    }
};

// The multiplex with the PMT of pmt_pid changed: its last stream left out and its version
// raised. The generated PMTs are single-packet sections.
std::string without_last_stream(const std::string& ts, int pmt_pid) {
    std::string out = ts;
    int changed = 0;
    for (std::size_t at = 0; at + 188 <= out.size(); at += 188) {
        auto* p = reinterpret_cast<std::uint8_t*>(&out[at]);
        if (((p[1] & 0x1F) << 8 | p[2]) != pmt_pid || !(p[1] & 0x40) || (p[3] & 0x30) != 0x10) continue;
        std::uint8_t* s = p + 5 + p[4];
        const int len = (s[1] & 0x0F) << 8 | s[2];
        const int info = (s[10] & 0x0F) << 8 | s[11];
        int es = 12 + info, last = es;
        while (es < 3 + len - 4) {
            last = es;
            es += 5 + ((s[es + 3] & 0x0F) << 8 | s[es + 4]);
        }
        const int new_len = len - (es - last);
        s[1] = std::uint8_t((s[1] & 0xF0) | (new_len >> 8));
        s[2] = std::uint8_t(new_len);
        s[5] = std::uint8_t((s[5] & 0xC1) | ((((s[5] >> 1) + 1) & 0x1F) << 1));
        const std::uint32_t crc = crc32_be(0xFFFFFFFF, s, std::size_t(last));
        for (int k = 0; k < 4; ++k) s[last + k] = std::uint8_t(crc >> (24 - 8 * k));
        for (std::uint8_t* q = s + last + 4; q < p + 188; ++q) *q = 0xFF;
        ++changed;
    }
    EXPECT_GT(changed, 0);
    return out;
}

// Drops the lock until the adapter's player has seen it go (a shorter pulse can pass
// unseen by the player), or brings it back.
void drop_lock(int adapter) {
    const long long losses = dvb::counters(adapter).lockLosses;
    dvb::setLockLost(adapter, true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dvb::counters(adapter).lockLosses == losses && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(dvb::counters(adapter).lockLosses, losses);
}
void restore_lock(int adapter) {
    dvb::setLockLost(adapter, false);
    EXPECT_TRUE(dvb::waitForStatus(adapter, FE_HAS_LOCK, true, std::chrono::seconds(5)));
}

// The player takes a changed air file when the lock comes back.
void reload_air(int adapter) {
    drop_lock(adapter);
    restore_lock(adapter);
}

TEST_F(ChannelTest, ChannelTuneWithinTheHeldMultiplexChangesNothing) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const long long tunes = dvb::counters(0).tunes;
    EXPECT_EQ(engine->tune_to_freq(kMuxA, channelOf(kMuxA, 102), nullptr, nullptr), -1);
    waitFor([] { return false; }, 3);
    EXPECT_EQ(dvb::counters(0).tunes, tunes);
    EXPECT_TRUE(engine->get_msg_state());
}

TEST_F(ChannelTest, ChannelTuneToAnotherMultiplexHasSetTheFrontendWhenItReturns) {
    ASSERT_EQ(scanMultiplex(kMuxB), 0);
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const long long tunes = dvb::counters(0).tunes;
    // The tune does not wait for the scan thread's pass: FE_SET_FRONTEND has been issued
    // by the time the request returns.
    ASSERT_EQ(engine->tune_to_freq(kMuxB, channelOf(kMuxB, 201), nullptr, nullptr), -1);
    EXPECT_EQ(dvb::counters(0).tunes, tunes + 1);
    EXPECT_EQ(dvb::frontend(0).frequency, std::uint32_t(kMuxB));
    // The scan thread takes the channel's multiplex from there without tuning again,
    // which would start the lock over.
    ASSERT_TRUE(waitFor([&] { return !engine->get_msg_state(); }, kHangSeconds));
    ASSERT_TRUE(waitFor([&] { return engine->eit_scan_running(); }, kHangSeconds));
    EXPECT_EQ(dvb::counters(0).tunes, tunes + 1);
}

TEST_F(ChannelTest, FreshEngineScansTheMultiplexOfAChannelItsFrontendHoldsWithoutRetuning) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const int channel = channelOf(kMuxA, 101);
    // A new engine sets its frontend to the default frequency, which is kMuxA's.
    engine.reset();
    startEngine();
    ASSERT_TRUE(waitFor([] { return dvb::frontend(0).frequency == kMuxA && (dvb::frontend(0).status & FE_HAS_LOCK); },
                        kHangSeconds));
    const long long tunes = dvb::counters(0).tunes;
    EXPECT_EQ(engine->tune_to_freq(kMuxA, channel, nullptr, nullptr), -1);
    // Nothing was scanning that multiplex yet: the scan thread takes it on (its PMTs,
    // later its guide) on the frontend as it is.
    ASSERT_TRUE(waitFor([&] { return !engine->get_msg_state(); }, kHangSeconds));
    ASSERT_TRUE(waitFor([&] { return engine->eit_scan_running(); }, kHangSeconds));
    EXPECT_EQ(dvb::counters(0).tunes, tunes);
    // A change to another channel of it then changes nothing.
    EXPECT_EQ(engine->tune_to_freq(kMuxA, channelOf(kMuxA, 102), nullptr, nullptr), -1);
    EXPECT_EQ(dvb::counters(0).tunes, tunes);
}

TEST_F(ChannelTest, MultiplexScanOfTheHeldFrequencyTunesAndScansItAgain) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const long long tunes = dvb::counters(0).tunes;
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    EXPECT_EQ(dvb::counters(0).tunes, tunes + 1);
    EXPECT_EQ(Calls::tunes().size(), 2u);
}

TEST_F(ChannelTest, PmtRescanOfATunedChannelReportsChangedStreams) {
    ASSERT_EQ(scanMultiplex(kMuxB), 0);
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const int channel = channelOf(kMuxB, 201);
    ASSERT_EQ(engine->tune_to_freq(kMuxB, channel, nullptr, nullptr), -1);
    ASSERT_TRUE(waitFor([] { return dvb::frontend(0).frequency == kMuxB && (dvb::frontend(0).status & FE_HAS_LOCK); },
                        kHangSeconds));
    // The guide scan starts again some seconds into the tune and its growth is reported.
    EXPECT_TRUE(changeWith(Sivra::SIVRA_GUIDE_GREW, kHangSeconds));

    // Service 201 loses its last stream (AC-3 audio on 0x0503) in a new PMT version.
    const air::AirService* s = air::findService(201);
    ASSERT_NE(s, nullptr);
    const int dropped = s->streams.back().pid;
    const std::string file = dvb::airFile(kMuxB);
    ASSERT_TRUE(air::writeWholeFile(file, without_last_stream(air::readWholeFile(file), s->pmtPid)));
    Calls::clear();
    reload_air(0);
    ASSERT_TRUE(changeWith(Sivra::SIVRA_STREAMS_CHANGED, kHangSeconds));
    EXPECT_EQ(rows("SELECT count(*) FROM estreams WHERE channel = " + std::to_string(channel) +
                   " AND es_pid = " + std::to_string(dropped) + ";"),
              Rows{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM estreams WHERE channel = " + std::to_string(channel) + ";"),
              Rows{std::to_string(s->streams.size() - 1)});
}

TEST_F(ChannelTest, PmtPhaseThatTimesOutRescansFromThePatAndReportsChangedChannels) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    ASSERT_EQ(scanMultiplex(kMuxB), 0);
    // The database names a PMT PID the multiplex does not carry: the PMT phase runs out
    // of its window, and the scan from the PAT that follows puts the right one back.
    const int channel = channelOf(kMuxA, 101);
    ASSERT_EQ(db->sql_exec(db->db_handle(), "UPDATE kanalid SET pmt_pid = 6844 WHERE channel = ?;", {channel}), 101);
    const double start = boxSeconds();
    ASSERT_EQ(engine->tune_to_freq(kMuxA, channel, nullptr, nullptr), -1);
    ASSERT_TRUE(changeWith(Sivra::SIVRA_CHANNELS_CHANGED, kHangSeconds));
    EXPECT_GE(boxSeconds() - start, 39.0);
    EXPECT_EQ(rows("SELECT pmt_pid FROM kanalid WHERE channel = " + std::to_string(channel) + ";"), Rows{"256"});
}

TEST_F(ChannelTest, GuideExportIsDoneOnTheScanThreadAndReportedWithBitEight) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    ASSERT_TRUE(waitFor([&] { return !engine->eit_scan_running(); }, kHangSeconds));
    char target[] = "/dvbfiles/dvb_info.db";
    EXPECT_EQ(engine->export_db(target, false), 1);
    EXPECT_TRUE(engine->export_db_in_progress());
    ASSERT_TRUE(changeWith(Sivra::SIVRA_EXPORT_DONE, kHangSeconds));
    EXPECT_TRUE(waitFor([&] { return !engine->export_db_in_progress(); }, kHangSeconds));
    const std::string stored = stb::boxroot::path("/dvbfiles/dvb_info_epg.db");
    const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", stored, "SELECT count(*) FROM epglist;"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_GT(std::stoi(r.out), 100);

    // The channel tables at once, on this thread.
    engine->export_channel_db(target);
    const auto c = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", stb::boxroot::path(target), "SELECT count(*) FROM kanalid;"});
    EXPECT_EQ(c.out, "4\n") << c.err;
}

TEST_F(ChannelTest, ExportsOfTwoEnginesEachKeepTheirOwnFile) {
    Sivra second(1, 0, 0, db.get(), true, &Calls::on_change);
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    char a[] = "/dvbfiles/a.db";
    char b[] = "/dvbfiles/b.db";
    engine->export_db(a, false);
    second.export_db(b, false);
    ASSERT_TRUE(waitFor([] { return Calls::changes().size() >= 2; }, kHangSeconds));
    EXPECT_TRUE(waitFor([&] { return !engine->export_db_in_progress() && !second.export_db_in_progress(); }, kHangSeconds));
    for (const char* f : {"/dvbfiles/a_epg.db", "/dvbfiles/b_epg.db"}) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", stb::boxroot::path(f), "SELECT count(*) >= 0 FROM epglist;"});
        EXPECT_EQ(r.out, "1\n") << f << ": " << r.err;
    }
}

TEST_F(ChannelTest, LockLossAndRegainReachTheQualityCallback) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    engine->set_stb_event_callback(&Calls::on_quality);
    engine->reset_signal_monitor();
    waitFor([] { return false; }, 1);
    EXPECT_TRUE(Calls::qualities().empty());  // the signal is good and starts as good
    drop_lock(0);
    ASSERT_TRUE(waitFor([] { return Calls::qualities() == std::vector<unsigned>{0}; }, kHangSeconds));
    restore_lock(0);
    ASSERT_TRUE(waitFor([] { return Calls::qualities() == std::vector<unsigned>{0, 1}; }, kHangSeconds));
    EXPECT_GT(engine->fe_strength(), 40.0f);

    engine->disable_tunerevents();
    drop_lock(0);
    waitFor([] { return false; }, 2);
    restore_lock(0);
    waitFor([] { return false; }, 2);
    EXPECT_EQ(Calls::qualities(), (std::vector<unsigned>{0, 1}));
}

TEST_F(ChannelTest, TestSignalFileOnlyInDevelopmentBuilds) {
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    Calls::clear();
    writeBoxFile("/tmp/testsig", "6\n");
#ifndef NDEBUG
    ASSERT_TRUE(waitFor([] { return !Calls::changes().empty(); }, kHangSeconds));
    EXPECT_EQ(Calls::changes().front(), 6);
    EXPECT_TRUE(waitFor([&] { return readBoxFile("/tmp/testsig").empty(); }, kHangSeconds));
#else
    waitFor([] { return false; }, 3);
    for (int bits : Calls::changes()) EXPECT_NE(bits, 6);
    EXPECT_EQ(readBoxFile("/tmp/testsig"), "6\n");
#endif
}

TEST_F(ChannelTest, PassiveEngineScansWhatTheDemuxGets) {
    engine.reset();  // its frontend control holds the frontend
    const int fe = stb::devport::open("/dev/dvb/adapter0/frontend0", O_RDWR);
    ASSERT_GE(fe, 0);
    dvb_frontend_parameters p{};
    p.frequency = kMuxA;
    ASSERT_EQ(stb::devport::ioctl(fe, FE_SET_FRONTEND, &p), 0);
    ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(5)));
    testing::internal::CaptureStdout();
    engine = std::make_unique<Sivra>(0, 0, 0, db.get(), false, &Calls::on_change);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanMultiplex(kMuxA), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid WHERE freq = 474000000;"), Rows{"4"});
    engine.reset();
    stb::devport::close(fe);
}

// Real time: the end of an engine is not sped up here.
class RealTimeTest : public SivraTest {
protected:
    RealTimeTest() : SivraTest(1) {}
};

TEST_F(RealTimeTest, DestructorReturnsWithinASecondWhileScanning) {
    layGeneratedAir();
    startEngine();
    ASSERT_EQ(scanMultiplex(kMuxA), 0);
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
