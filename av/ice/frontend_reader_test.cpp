// The front-end reader on a tuned simulated adapter 0: the live transport stream in the
// ring and at the decoder feed, a recorder that falls behind, the decoder-buffer hold,
// and failures that leave nothing behind.
#include "ice/frontend_reader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/recording_decoder_sink.h"
#include "dvb/sim_dvb.h"
#include "ice/dvb_devices.h"
#include "ice/ice_test_support.h"
#include "ice/pid_filter.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace {

namespace sim = stb::sim::dvb;
using namespace std::chrono_literals;

constexpr std::uint32_t kHz = 506000000;
constexpr int kVideoPid = 0x1F5;
constexpr int kAudioPid = 0x1F6;

using stb::icetest::waitFor;

// Every 188 bytes a packet of one of the PIDs.
::testing::AssertionResult isTsOf(const char* data, int len, const std::set<int>& pids) {
    if (len <= 0 || len % 188 != 0) return ::testing::AssertionFailure() << "length " << len;
    for (int off = 0; off < len; off += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(data + off);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (p[0] != 0x47 || pids.count(pid) == 0)
            return ::testing::AssertionFailure() << "packet at " << off << ": sync " << int(p[0]) << " pid " << pid;
    }
    return ::testing::AssertionSuccess();
}


class FrontEndReader : public stb::icetest::LiveAdapterTest {
protected:
    void TearDown() override {
        pvr_setBufferOccupancyQuery(nullptr);
        LiveAdapterTest::TearDown();
    }
    // Adapter 0 tuned to a real broadcast, its video and audio routed to its dvr0.
    void tuneAndRoute() {
        ASSERT_TRUE(tune(kHz));
        ASSERT_EQ(DeDupedDvbPidFilter_start(0, kVideoPid, PID_FILTER_USER_RECORD), 1);
        ASSERT_EQ(DeDupedDvbPidFilter_start(0, kAudioPid, PID_FILTER_USER_RECORD), 1);
    }
    void unroute() {
        EXPECT_EQ(DeDupedDvbPidFilter_stop(0, kVideoPid, PID_FILTER_USER_RECORD), 1);
        EXPECT_EQ(DeDupedDvbPidFilter_stop(0, kAudioPid, PID_FILTER_USER_RECORD), 1);
    }
};

TEST_F(FrontEndReader, LiveStreamReachesTheRingAndTheDecoderFeed) {
    ASSERT_EQ(dvbCoreStart(), 1);
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
    ASSERT_NE(reader, nullptr);
    const std::string tid = stb::icetest::waitForThreadNamed("$FEREAD");
    ASSERT_FALSE(tid.empty());
    if (sched_getscheduler(pid_t(std::stol(tid))) == SCHED_FIFO) {
        sched_param param{};
        ASSERT_EQ(sched_getparam(pid_t(std::stol(tid)), &param), 0);
        EXPECT_EQ(param.sched_priority, 13);
    }
    tuneAndRoute();

    FrontEndReadThread_setRecordingActive(reader, 1);
    long long recorded = 0;
    while (recorded < 200 * 188) {
        const char* data = nullptr;
        int len = 0;
        FrontEndReadThread_getDataToRecord(reader, &data, &len);
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(isTsOf(data, len, {kVideoPid, kAudioPid}));
        recorded += len;
        FrontEndReadThread_doneRecordData(reader, len);
    }
    FrontEndReadThread_setRecordingActive(reader, 0);

    EXPECT_EQ(FrontEndReadThread_isLiveStopped(reader), 1);
    ASSERT_EQ(FrontEndReadThread_startLive(reader, 1, 1), 1);
    ASSERT_EQ(FrontEndReadThread_startLive(reader, 1, 2), 1);  // a second user opens nothing
    EXPECT_EQ(sim::counters(1).dvrOpens, 1);
    EXPECT_TRUE(waitFor([&] { return sink_->acceptedBytes() >= 100 * 188; }));
    FrontEndReadThread_stopLive(reader);
    EXPECT_EQ(FrontEndReadThread_isLiveStopped(reader), 0);  // the other user still decodes
    FrontEndReadThread_stopLive(reader);
    EXPECT_EQ(FrontEndReadThread_isLiveStopped(reader), 1);

    unroute();
    EXPECT_EQ(dvbCoreStop(), 1);
    EXPECT_EQ(dvbCoreFrontEndReader(), nullptr);
}

// The recorder stalls on one region while the front end keeps overflowing the ring: the
// region it holds stays as it was, the overflows are counted, and recording goes on.
TEST_F(FrontEndReader, ARegionTheRecorderHoldsIsNeverOverwritten) {
    ASSERT_EQ(DeDupedDvbPidFilterManager_initialise(0), 1);
    FrontEndReadThreadHandle* reader = FrontEndReadThread_initialise(0, 188 * 400);
    ASSERT_NE(reader, nullptr);
    tuneAndRoute();
    sim::setSpeed(8);  // the air faster than real time: the small ring overflows soon
    FrontEndReadThread_setRecordingActive(reader, 1);

    for (int round = 0; round < 3; ++round) {
        const char* data = nullptr;
        int len = 0;
        FrontEndReadThread_getDataToRecord(reader, &data, &len);
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(isTsOf(data, len, {kVideoPid, kAudioPid}));
        const std::string held(data, std::size_t(len));
        const std::uint32_t overflows = FrontEndReadThread_overflowCount(reader);
        ASSERT_TRUE(waitFor([&] { return FrontEndReadThread_overflowCount(reader) >= overflows + 3; }));
        EXPECT_EQ(std::memcmp(held.data(), data, held.size()), 0) << "round " << round;
        FrontEndReadThread_doneRecordData(reader, len);
    }
    // What comes after an overflow is whole packets again.
    const char* data = nullptr;
    int len = 0;
    FrontEndReadThread_getDataToRecord(reader, &data, &len);
    EXPECT_TRUE(isTsOf(data, len, {kVideoPid, kAudioPid}));
    FrontEndReadThread_doneRecordData(reader, len);

    FrontEndReadThread_setRecordingActive(reader, 0);
    unroute();
    FrontEndReadThread_terminate(reader);
    DeDupedDvbPidFilterManager_terminate(0);
}

// The recorder's larger writes: a whole unit when one comes, what is there once the wait
// has passed, and a run that reaches the ring's end at once, however long it may wait.
TEST_F(FrontEndReader, BatchesGiveAUnitWhatIsThereAfterTheWaitOrTheRunToTheRingEnd) {
    ASSERT_EQ(DeDupedDvbPidFilterManager_initialise(0), 1);
    constexpr int kRingPackets = 3000;
    FrontEndReadThreadHandle* reader = FrontEndReadThread_initialise(0, 188 * kRingPackets);
    ASSERT_NE(reader, nullptr);
    tuneAndRoute();
    FrontEndReadThread_setRecordingActive(reader, 1);
    constexpr int kLongWaitMs = 600000;  // only a hang would reach it
    int released = 0;
    auto take = [&](int minBytes, int maxBytes, int waitMs, int* len) {
        const char* data = nullptr;
        FrontEndReadThread_getDataToRecordBatch(reader, minBytes, maxBytes, waitMs, &data, len);
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(isTsOf(data, *len, {kVideoPid, kAudioPid}));
        FrontEndReadThread_doneRecordData(reader, *len);
        released += *len;
    };
    const std::uint32_t overflows = FrontEndReadThread_overflowCount(reader);
    int len = 0;
    // A unit: exactly that, from the ring's start. min and max are rounded to packets.
    take(188 * 500 + 100, 188 * 500 + 100, kLongWaitMs, &len);
    EXPECT_EQ(len, 188 * 500);
    // More than will come soon, with a short wait: what is there.
    take(188 * 2000, 188 * 2000, 1, &len);
    EXPECT_GT(len, 0);
    EXPECT_LT(len, 188 * 2000);
    // More than is left to the ring's end: the run to the end, once the reader got there.
    take(188 * kRingPackets, 188 * kRingPackets, kLongWaitMs, &len);
    if (FrontEndReadThread_overflowCount(reader) == overflows) {  // the machine kept up
        EXPECT_EQ(released, 188 * kRingPackets);
    }
    // And on from the ring's start.
    take(188, 188 * 10, kLongWaitMs, &len);
    EXPECT_GT(len, 0);
    EXPECT_LE(len, 188 * 10);

    FrontEndReadThread_setRecordingActive(reader, 0);
    unroute();
    FrontEndReadThread_terminate(reader);
    DeDupedDvbPidFilterManager_terminate(0);
}

TEST_F(FrontEndReader, SwitchingRecordingOffReleasesAWaitingRecorder) {
    FrontEndReadThreadHandle* reader = FrontEndReadThread_initialise(0, FE_READER_RING_BYTES);
    ASSERT_NE(reader, nullptr);
    FrontEndReadThread_setRecordingActive(reader, 1);
    std::atomic<bool> returned{false};
    const char* data = "not set";
    int len = -1;
    std::thread recorder([&] {
        FrontEndReadThread_getDataToRecord(reader, &data, &len);
        returned.store(true);
    });
    FrontEndReadThread_setRecordingActive(reader, 0);
    recorder.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);
    FrontEndReadThread_terminate(reader);
}

std::atomic<unsigned> videoFill{0};
std::atomic<int> occupancyQueries{0};
int occupancy(int layer, unsigned* vSize, unsigned* vFill, unsigned* aSize, unsigned* aFill) {
    occupancyQueries.fetch_add(1);
    *vSize = 100;
    *vFill = layer == 2 ? videoFill.load() : 0;
    *aSize = 0;
    *aFill = 0;
    return 1;
}

// A full video buffer holds the feed (re-checked, paced) until it drains.
TEST_F(FrontEndReader, AFullDecoderBufferHoldsTheFeedUntilItDrains) {
    videoFill.store(95);
    pvr_setBufferOccupancyQuery(occupancy);
    unsigned v = 0, a = 7;
    EXPECT_EQ(pvr_getAVEsBufferOccupancy(&v, &a), 0);
    EXPECT_EQ(v, 95u);
    EXPECT_EQ(a, 0u);

    ASSERT_EQ(dvbCoreStart(), 1);
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
    tuneAndRoute();
    ASSERT_EQ(FrontEndReadThread_startLive(reader, 1, 1), 1);
    ASSERT_TRUE(waitFor([] { return occupancyQueries.load() >= 5; }));
    EXPECT_EQ(sink_->acceptedBytes(), 0);
    videoFill.store(10);
    EXPECT_TRUE(waitFor([&] { return sink_->acceptedBytes() > 0; }));
    FrontEndReadThread_stopLive(reader);
    unroute();
    EXPECT_EQ(dvbCoreStop(), 1);
}

struct InitFailure {
    const char* what;
    int bufferBytes;
    bool adapterAbsent;
    const char* line;
};

class FrontEndReaderFailure : public FrontEndReader, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(FrontEndReaderFailure, GivesNullAndHoldsNothing) {
    if (GetParam().adapterAbsent) sim::setAbsent(0, true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FrontEndReadThread_initialise(0, GetParam().bufferBytes), nullptr);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Table, FrontEndReaderFailure,
                         ::testing::Values(InitFailure{"NoAdapter", FE_READER_RING_BYTES, true,
                                                       "FrontEndReadThread_initialise: cannot open dvr device to read. "
                                                       "Adapter[0]\n"},
                                           InitFailure{"RingSmallerThanARead", 188 * 50, false,
                                                       "FrontEndReadThread_initialise: cannot allocate buffer\n"}),
                         [](const ::testing::TestParamInfo<InitFailure>& i) { return std::string(i.param.what); });

TEST_F(FrontEndReader, DvbCoreWithoutAnAdapterFailsAndStopsCleanly) {
    sim::setAbsent(0, true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dvbCoreStart(), 0);
    EXPECT_EQ(dvbCoreFrontEndReader(), nullptr);
    EXPECT_EQ(dvbCoreStop(), 0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "FrontEndReadThread_initialise: cannot open dvr device to read. Adapter[0]\n"
              "Not able to initialize FrontEndReadThread\n"
              "Not able to terminate FrontEndReadThread\n");
}

TEST_F(FrontEndReader, DevicePathsAreBuiltAndRefusedWhenTooLong) {
    const int fd = openDvbDevice(0, "demux0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(closeDvbDevice(fd), 1);
    EXPECT_EQ(closeDvbDevice(-1), 1);
    EXPECT_EQ(openDvbDevice(0, std::string(120, 'x').c_str(), O_RDONLY), -1);
    EXPECT_EQ(openDvbDevice(0, nullptr, O_RDONLY), -1);
}

}  // namespace

namespace {

// Continuity counters of a PID's packets follow on, one per packet with payload.
::testing::AssertionResult continuous(const std::string& packets) {
    int last = -1;
    for (std::size_t off = 0; off + 188 <= packets.size(); off += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(packets.data() + off);
        if (!(p[3] & 0x10)) continue;
        const int cc = p[3] & 0x0F;
        if (last >= 0 && cc != ((last + 1) & 0x0F))
            return ::testing::AssertionFailure() << "packet " << off / 188 << ": counter " << cc << " after " << last;
        last = cc;
    }
    return ::testing::AssertionSuccess();
}

// A decoder input that takes only half of the first offer of several packets.
class HalvingSink : public sim::RecordingDecoderSink {
public:
    std::size_t accept(const std::uint8_t* ts, std::size_t len) override {
        if (offered_.load() == 0 && len >= 2 * 188) {
            offered_.store(len);
            return RecordingDecoderSink::accept(ts, len / 188 / 2 * 188);
        }
        return RecordingDecoderSink::accept(ts, len);
    }
    std::size_t halvedOffer() const { return offered_.load(); }

private:
    std::atomic<std::size_t> offered_{0};
};

// A decoder that takes part of a block: the rest is fed after a pause, from where the
// accepted part ended, so the decoders see the stream without a gap or a repeat.
TEST_F(FrontEndReader, APartlyAcceptedBlockIsContinuedWhereItStopped) {
    auto halving = std::make_shared<HalvingSink>();
    sim::setDecoderSink(halving);
    ASSERT_EQ(dvbCoreStart(), 1);
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
    tuneAndRoute();
    const int decoder = openDvbDevice(1, "demux0", O_RDWR);
    ASSERT_GE(decoder, 0);
    ASSERT_EQ(setDecoderPesFilter(decoder, kAudioPid, DMX_PES_AUDIO0), 0);
    const int videoDecoder = openDvbDevice(1, "demux0", O_RDWR);
    ASSERT_GE(videoDecoder, 0);
    ASSERT_EQ(setDecoderPesFilter(videoDecoder, kVideoPid, DMX_PES_VIDEO0), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(FrontEndReadThread_startLive(reader, 1, 2), 1);
    ASSERT_TRUE(waitFor([&] { return halving->packetCount(kAudioPid) >= 100 && halving->packetCount(kVideoPid) >= 500; }));
    FrontEndReadThread_stopLive(reader);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::size_t n = halving->halvedOffer();
    ASSERT_GT(n, 0u);
    EXPECT_NE(out.find("FEED_TS inlut len " + std::to_string(n) + ", rc " + std::to_string(n / 188 / 2 * 188) + "\n" +
                       "FrontEndReadThread: readDataFromFrontEnd -> wait before writing again into dvr_write_fd\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(continuous(halving->packetsOf(kAudioPid)));
    EXPECT_TRUE(continuous(halving->packetsOf(kVideoPid)));
    for (int fd : {decoder, videoDecoder}) {
        stb::devport::ioctl(fd, DMX_STOP);
        closeDvbDevice(fd);
    }
    unroute();
    EXPECT_EQ(dvbCoreStop(), 1);
}

}  // namespace
