// The tuner layer inside the real core on the simulated air of the generated network:
// ScanChannels of every multiplex through the tuner manager and its engine, the channel
// reader's answers on the database those scans filled, a live tune with its signal
// figures, SI scanning switched off and on, lock loss and its return as the jobs' events,
// and the core's start without a channel file.
#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "air/generator.h"
#include "air/network_truth.h"
#include "clock/clock.h"
#include "coreHarness.h"
#include "dvb/sim_dvb.h"
#include "ormelStb.h"
#include "ormelStbCommand.h"
#include "ormelStbDatabase.h"
#include "ormelStbDvb.h"
#include "ormelStbDvbParts.h"
#include "ormelStbServiceParams.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

namespace air = stb::air;
namespace dvb = stb::sim::dvb;
using stb::coretest::CoreHarness;
using stb::coretest::waitUntil;
using Cmd = KvQSTBCommandInterface::Command;

constexpr const char* kPath = "/tmp/dvb_info.db";
// A scan takes some seconds of box time; this only catches a hang on a loaded machine.
constexpr int kScanHangMs = 600000;

// The channel of a service on a multiplex, -1 when the database has none.
int channelOf(COrmelStbDatabase& db, const air::AirMux& m, const air::AirService& s) {
    int channel = -1;
    const std::string sql = "SELECT channel FROM kanalid WHERE freq = " + std::to_string(m.frequencyHz) +
                            " AND pat_prnr = " + std::to_string(s.serviceId);
    return db.sqlGetInt(channel, 0, sql.c_str()) == 0 ? channel : -1;
}

// The reader finds every generated service with its frequency, PCR PID, logical channel
// number and each of its streams by type.
void expectEveryServiceInTheDatabase(COrmelStbDatabase& db) {
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services) {
            SCOPED_TRACE("service " + std::to_string(s.serviceId) + " on " + std::to_string(m.frequencyHz));
            const int channel = channelOf(db, m, s);
            ASSERT_GT(channel, 0);
            const unsigned ch = unsigned(channel);
            int value = 0;
            ASSERT_EQ(db.sqlGetFreqForChannel(value, ch), 0);
            EXPECT_EQ(unsigned(value), m.frequencyHz);
            ASSERT_EQ(db.sqlGetPcrPidForChannel(value, ch), 0);
            EXPECT_EQ(value, s.pcrPid);
            const std::string lcn = "SELECT lcn FROM kanalid WHERE channel = " + std::to_string(channel);
            ASSERT_EQ(db.sqlGetInt(value, 0, lcn.c_str()), 0);
            EXPECT_EQ(value, s.lcn);
            for (const air::AirStream& st : s.streams) {
                std::set<int> pidsOfType;
                for (const air::AirStream& other : s.streams)
                    if (other.streamType == st.streamType) pidsOfType.insert(other.pid);
                ASSERT_EQ(db.sqlGetChannelPidForType(value, ch, st.streamType), 0) << "stream " << st.pid;
                EXPECT_EQ(pidsOfType.count(value), 1u) << "stream " << st.pid << " found as " << value;
            }
        }
}

// The generated network in the air of the current box root, at the box clock's time.
void layGeneratedAir(const std::string& root) {
    air::GenerateOptions o;
    o.root = root;
    o.now = std::chrono::system_clock::to_time_t(stb::clock::boxClock().wall());
    o.captures = stb::test::testData("ts");
    std::string error;
    ASSERT_FALSE(air::generate(o, &error).empty()) << error;
}

class TunersOnTheAir : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // Box time runs ten times faster: a scan's seconds of SI repetition pass quickly.
        clock_ = std::make_shared<stb::clock::ScaledClock>(stb::test::underEmulator() ? 2.5 : 10);
        previousClock_ = stb::clock::setClock(clock_);
        dvb::setSpeed(1);
        dvb::setLooping(true);
        layGeneratedAir(rootDir());
        stb::coretest::layBox(true, false);
        // The library lays out its tables in the file the core requires.
        writeBoxFile(kPath, "");
        harness_ = std::make_unique<CoreHarness>();
        COrmelStbParts parts = stb::coretest::fakeParts(harness_->fakes());
        addOrmelDvbParts(parts);
        installOrmelStbParts(parts);
        ASSERT_EQ(harness_->start(), 0);
        tuners_ = dynamic_cast<COrmelStbDvb*>(harness_->controller()->getDVB());
        ASSERT_NE(tuners_, nullptr);
    }
    void TearDown() override {
        harness_.reset();
        stb::clock::setClock(previousClock_);
        BoxRootTest::TearDown();
    }
    CoreHarness& h() { return *harness_; }
    // A ScanChannels of the frequency on tuner 0, answered: its reply and error code.
    CoreHarness::Answer scan(uint32_t hz) {
        COrmelStbShowChannelData record;
        record.setFrequency(hz);
        record.setTuner(0);
        return h().awaitReply(h().post(Cmd::ScanChannels, &record), kScanHangMs);
    }
    const air::AirMux& firstMux() const { return air::syntheticNetwork().muxes.front(); }
    // A live tune to the first service of the first multiplex, as the video control makes it.
    bool tuneLive(COrmelStbShowChannelData& record) {
        record.setFrequency(firstMux().frequencyHz);
        record.setChannel(1);
        record.setTuner(0);
        return tuners_->startTuningToFrequencyChannel(&record) == 0;
    }

    std::unique_ptr<CoreHarness> harness_;
    COrmelStbDvb* tuners_ = nullptr;
    std::shared_ptr<stb::clock::Clock> clock_;
    std::shared_ptr<stb::clock::Clock> previousClock_;
};

TEST_F(TunersOnTheAir, EveryMultiplexScansAndTheReaderAnswersForEveryService) {
    const air::AirNetwork& net = air::syntheticNetwork();
    for (const air::AirMux& m : net.muxes) {
        const CoreHarness::Answer a = scan(m.frequencyHz);
        ASSERT_TRUE(a.arrived) << m.frequencyHz;
        EXPECT_EQ(a.reply, KvQSTBCommandInterface::OK) << m.frequencyHz << " error " << a.errorCode;
    }
    // Nothing on the air there: the frontend does not lock and the scan is refused at once.
    const CoreHarness::Answer empty = scan(490000000);
    ASSERT_TRUE(empty.arrived);
    EXPECT_EQ(empty.reply, KvQSTBCommandInterface::Failure);
    EXPECT_EQ(empty.errorCode, 105);
    // The engine's database changes reach the GUI as notices.
    COrmelStbTuner::changeInDatabaseCallback(1 | 2);
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<int> codes = h().noticeCodes();
        return std::find(codes.begin(), codes.end(), 3001) != codes.end() &&
               std::find(codes.begin(), codes.end(), 3002) != codes.end();
    })) << "no streams and channels changed notices";

    COrmelStbDatabase db(kPath);
    expectEveryServiceInTheDatabase(db);
    for (const air::AirMux& m : net.muxes)
        for (const air::AirService& s : m.services) {
            SCOPED_TRACE("service " + std::to_string(s.serviceId) + " on " + std::to_string(m.frequencyHz));
            const int channel = channelOf(db, m, s);
            ASSERT_GT(channel, 0);
            const unsigned ch = unsigned(channel);
            // What the live path makes of it: video and audio types, PIDs, CA data.
            const air::AirStream* video = nullptr;
            const air::AirStream* audio = nullptr;
            for (const air::AirStream& st : s.streams) {
                if (st.kind == air::StreamKind::Video && !video) video = &st;
                if (st.kind == air::StreamKind::Audio && !audio) audio = &st;
            }
            COrmelStbServiceParams p;
            EXPECT_EQ(tuners_->getChannelVideoFormat(ch, &p), 0);
            EXPECT_EQ(tuners_->getChannelAudioFormat(ch, &p), 0);
            EXPECT_EQ(p.getVideoType(), video ? video->streamType : 0u);
            // MPEG audio is preferred to AC-3 carried as private data.
            bool mp2 = false, ac3 = false;
            for (const air::AirStream& st : s.streams) {
                mp2 = mp2 || st.codec == "mp2";
                ac3 = ac3 || st.codec == "ac3";
            }
            EXPECT_EQ(p.getAudioType(), mp2 ? 3u : ac3 ? 6u : 0u);
            EXPECT_EQ(p.getAudioSubType(), !mp2 && ac3 ? O_STB_STREAM_TYPE_AC3_PRIVATE : 0u);
            EXPECT_STREQ(p.getAudioMode(), mp2 ? "MPEG" : ac3 ? "AC3" : "NONE");
            COrmelStbShowChannelData record;
            record.setChannel(channel);
            record.setCommand(Cmd::ShowChannel);
            record.setAudioPID(audio ? audio->pid : 0);
            EXPECT_EQ(tuners_->checkPIDs(&record, &p), 0);
            EXPECT_EQ(p.getVideoPID(), video ? video->pid : 0);
            EXPECT_EQ(p.getPcrPID(), s.pcrPid);
            EXPECT_EQ(tuners_->getCAPidFromDB(&record, &p), 0);
            EXPECT_EQ(p.getCaFree(), s.scrambled ? 1 : 0);
        }
}

TEST_F(TunersOnTheAir, AScanReplacedByAnotherIsAnsweredToo) {
    const air::AirNetwork& net = air::syntheticNetwork();
    COrmelStbShowChannelData first, second;
    first.setFrequency(net.muxes[0].frequencyHz);
    second.setFrequency(net.muxes[1].frequencyHz);
    const int32_t a = h().post(Cmd::ScanChannels, &first);
    const int32_t b = h().post(Cmd::ScanChannels, &second);
    const CoreHarness::Answer second_answer = h().awaitReply(b, kScanHangMs);
    ASSERT_TRUE(second_answer.arrived);
    EXPECT_EQ(second_answer.reply, KvQSTBCommandInterface::OK);
    // The first ends one way or the other (done before the second came, or cut short).
    const CoreHarness::Answer first_answer = h().awaitReply(a, kScanHangMs);
    ASSERT_TRUE(first_answer.arrived) << "the replaced scan was never answered";
    if (first_answer.reply != KvQSTBCommandInterface::OK) {
        EXPECT_EQ(first_answer.errorCode, 105);
    }
}

TEST_F(TunersOnTheAir, AScanOutstandingWhenTheCoreStopsIsNotLeftBehind) {
    const int before = COrmelStbCommand::liveCommands();
    COrmelStbShowChannelData record;
    record.setFrequency(firstMux().frequencyHz);
    const int32_t id = h().post(Cmd::ScanChannels, &record);
    // The frontend tunes while "STBmain" hands the scan to the engine; the stop waits for
    // that command to end.
    ASSERT_TRUE(waitUntil([&] { return dvb::frontend(0).frequency == firstMux().frequencyHz; }));
    h().stop();
    // Answered (by the engine or, cut short, by the tuner) and gone with the buffers.
    EXPECT_EQ(COrmelStbCommand::liveCommands(), before) << "command " << id << " left behind";
}

TEST_F(TunersOnTheAir, LiveTuneSignalFiguresAndSiScanningOffAndOn) {
    // Figures of the frontend while locked: strength 100 reads as 64 %, SNR register 240
    // as 12.3 dB.
    writeBoxFile("/sim/air/" + std::to_string(firstMux().frequencyHz) + ".signal", "strength=100\nsnr=240\nber=0\n");
    ASSERT_EQ(scan(firstMux().frequencyHz).reply, KvQSTBCommandInterface::OK);
    COrmelStbShowChannelData live;
    ASSERT_TRUE(tuneLive(live));
    COrmelStbTuner* tuner = tuners_->getTunerInstance(0);
    EXPECT_TRUE(tuner->getActive());
    EXPECT_EQ(live.getTuner(), 0);
    // The same multiplex again: accepted without tuning.
    const long long tunes = dvb::counters(0).tunes;
    ASSERT_TRUE(tuneLive(live));
    EXPECT_EQ(dvb::counters(0).tunes, tunes);

    COrmelStbShowChannelData ask;
    ask.setChannel(0);
    ask.setTuner(0);
    CoreHarness::Answer q = h().awaitReply(h().post(Cmd::GetSignalQuality, &ask));
    ASSERT_TRUE(q.arrived);
    EXPECT_EQ(q.reply, KvQSTBCommandInterface::OK);
    EXPECT_NEAR(q.record.getSignalStrength(), 64.0f, 0.5f);
    EXPECT_NEAR(q.record.getSNR(), 12.3f, 0.1f);
    EXPECT_EQ(q.record.getUncorrectedBlocks(), 0);
    // Only tuner 0 exists.
    ask.setTuner(1);
    q = h().awaitReply(h().post(Cmd::GetSignalQuality, &ask));
    EXPECT_EQ(q.reply, KvQSTBCommandInterface::Failure);
    EXPECT_EQ(q.errorCode, 106);

    // Every multiplex of the network, tuned live: the frontend follows and locks.
    for (const air::AirMux& m : air::syntheticNetwork().muxes) {
        COrmelStbShowChannelData other;
        other.setFrequency(m.frequencyHz);
        other.setChannel(1);
        other.setTuner(0);
        ASSERT_EQ(tuners_->startTuningToFrequencyChannel(&other), 0) << m.frequencyHz;
        EXPECT_TRUE(waitUntil([&] {
            const dvb::FrontendState f = dvb::frontend(0);
            return f.frequency == m.frequencyHz && (f.status & FE_HAS_LOCK);
        })) << "the frontend did not lock on " << m.frequencyHz;
    }
    ASSERT_TRUE(tuneLive(live));

    // SI scanning off: the engine stops its section filters; on again, and restarted by
    // a live tune of the job's multiplex.
    const long long stops = dvb::counters(0).stops;
    tuners_->stopSIvraScan(0);
    EXPECT_FALSE(tuner->isSivraScanning());
    EXPECT_TRUE(waitUntil([&] { return dvb::counters(0).stops > stops; })) << "the filters were not stopped";
    long long starts = dvb::counters(0).starts;
    tuners_->startSIvraScan(0);
    EXPECT_TRUE(tuner->isSivraScanning());
    EXPECT_TRUE(waitUntil([&] { return dvb::counters(0).starts > starts; })) << "the filters were not started";
    tuners_->stopSIvraScan(0);
    starts = dvb::counters(0).starts;
    EXPECT_EQ(tuners_->restartSIvraScan(0, &live), 0);
    EXPECT_TRUE(tuner->isSivraScanning());
    EXPECT_TRUE(waitUntil([&] { return dvb::counters(0).starts > starts; })) << "the restart started no filter";
}

TEST_F(TunersOnTheAir, LockLossAndItsReturnReachTheJobs) {
    ASSERT_EQ(scan(firstMux().frequencyHz).reply, KvQSTBCommandInterface::OK);
    COrmelStbShowChannelData live;
    ASSERT_TRUE(tuneLive(live));
    // As a live TV job does when it starts: the next change of the lock is reported.
    tuners_->getTunerInstance(0)->getSivraInstance()->reset_signal_monitor();
    const std::string lost = "jobs.postInternalEvent 4022";
    const std::string good = "jobs.postInternalEvent 4023";
    writeBoxFile("/sim/dvb/adapter0/lock_lost", "");
    EXPECT_TRUE(waitUntil([&] { return h().fakes().called(lost); })) << "no lock-lost event";
    EXPECT_FALSE(h().fakes().called(good));
    ASSERT_EQ(std::remove(hostPath("/sim/dvb/adapter0/lock_lost").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return h().fakes().called(good); })) << "no lock-good event";
    EXPECT_LT(h().fakes().indexOf(lost), h().fakes().indexOf(good));
}

// The reader on the database that the sweep command leaves.
class ReaderAfterTheSweep : public stb::test::BoxRootTest {};

TEST_F(ReaderAfterTheSweep, FindsEveryGeneratedService) {
    layGeneratedAir(rootDir());
    std::vector<std::string> argv{stb::test::buildPath("silib/scan/sivra-scan"), "--root", rootDir(), "--speed",
                                  stb::test::underEmulator() ? "2.5" : "10", "--pf-only"};
    for (const air::AirMux& m : air::syntheticNetwork().muxes) argv.push_back(std::to_string(m.frequencyHz));
    const stb::test::ProcessResult r = stb::test::runProcess(argv, {"STB_AIR_SPEED=full"}, {}, kScanHangMs);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    COrmelStbDatabase db(kPath);
    expectEveryServiceInTheDatabase(db);
}

TEST_F(TunersOnTheAir, TheStoredCopiesComeFromTheEngine) {
    ASSERT_EQ(scan(firstMux().frequencyHz).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(stb::coretest::writeDatabase("/tmp/dvb_conf_1.0.db", {"setting"}));
    // The channel tables, exported at once into the stored copy.
    CoreHarness::Answer a = h().awaitReply(h().post(Cmd::StoreConfigurationDatabase));
    ASSERT_TRUE(a.arrived);
    EXPECT_EQ(a.reply, KvQSTBCommandInterface::OK) << a.errorCode;
    {
        COrmelStbDatabase stored("/dvbfiles/dvb_info.db");
        int count = 0;
        ASSERT_EQ(stored.sqlGetInt(count, 0, "SELECT count(*) FROM kanalid"), 0);
        EXPECT_EQ(count, int(firstMux().services.size()));
        EXPECT_EQ(stored.sql_exec("PRAGMA integrity_check;"), 0);
    }
    // The guide, exported by the engine's scan thread, which says when it is done.
    h().clearNotices();
    a = h().awaitReply(h().post(Cmd::StoreDatabases));
    ASSERT_TRUE(a.arrived);
    EXPECT_EQ(a.reply, KvQSTBCommandInterface::OK) << a.errorCode;
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<int> codes = h().noticeCodes();
        return std::find(codes.begin(), codes.end(), 3005) != codes.end();
    })) << "no export-done notice";
}

class CoreWithoutChannelFile : public stb::test::BoxRootTest {};

TEST_F(CoreWithoutChannelFile, TheStartFailsWith112) {
    stb::coretest::layBox(true, false);
    CoreHarness h;
    COrmelStbParts parts = stb::coretest::fakeParts(h.fakes());
    addOrmelDvbParts(parts);
    installOrmelStbParts(parts);
    EXPECT_EQ(h.start(), 112);
    EXPECT_TRUE(readBoxFile(kPath).empty()) << "the channel file was made";
}

}  // namespace
