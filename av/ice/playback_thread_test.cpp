// The recording player against recordings of a generated MPEG-2 stream: what reaches
// adapter 1's decoder input at normal speed, after a jump and at every trick speed, checked
// against the stream, its index and FFmpeg's decode.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "boxroot/boxroot.h"
#include "dvb/sim_dvb.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/ice_test_support.h"
#include "ice/playback_test_support.h"
#include "ice/playback_thread.h"
#include "ice/trick_play.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

using stb::icetest::CaptureSink;
using stb::icetest::kVideoPid;
namespace trick = stb::ice::trick;

constexpr const char* kBase = "/media/hdd/recordings/show";
constexpr int kBlock = trick::kBlock;

// What the player reported and asked of the provider, from any thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> events;
    std::vector<std::string> provider;  // "direction,index,reset"
};
Reports reports;

void recordEvent(void*, int event) {
    std::lock_guard<std::mutex> g(reports.mutex);
    reports.events.push_back(event);
    reports.cv.notify_all();
}

int recordTrickMode(int, int direction, int index, int reset) {
    std::lock_guard<std::mutex> g(reports.mutex);
    reports.provider.push_back(std::to_string(direction) + "," + std::to_string(index) + "," + std::to_string(reset));
    reports.cv.notify_all();
    return 1;
}

const PlaybackThread_Hooks kHooks{recordEvent, nullptr, nullptr, recordTrickMode, nullptr};

// A decoder slower than the feed: its video buffer still holds what reached it after the
// picture it shows (the PES payload of heldStream's video packets).
std::atomic<unsigned> heldVideo{0};
int slowDecoder(int, unsigned* videoSize, unsigned* videoFill, unsigned* audioSize, unsigned* audioFill) {
    *videoSize = 2 * 1024 * 1024;
    *videoFill = heldVideo.load();
    *audioSize = 256 * 1024;
    *audioFill = 0;
    return 1;
}

// What a decoder's video buffer takes of the stream: the PID's packet payloads less the
// PES headers.
unsigned pesPayload(const std::string& ts, int pid) {
    unsigned bytes = 0;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const auto* t = reinterpret_cast<const std::uint8_t*>(ts.data() + i);
        if ((((t[1] & 0x1F) << 8) | t[2]) != pid || !(t[3] & 0x10)) continue;
        std::size_t payload = (t[3] & 0x20) ? 5 + t[4] : 4;
        if ((t[1] & 0x40) && payload + 9 <= 188 && t[payload] == 0 && t[payload + 1] == 0 && t[payload + 2] == 1)
            payload += 9 + t[payload + 8];
        if (payload < 188) bytes += static_cast<unsigned>(188 - payload);
    }
    return bytes;
}

bool waitReport(const std::function<bool()>& cond) {
    std::unique_lock<std::mutex> l(reports.mutex);
    return reports.cv.wait_for(l, std::chrono::seconds(60), cond);
}

int countEvents(int event) {
    return static_cast<int>(std::count(reports.events.begin(), reports.events.end(), event));
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class PlaybackTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        if (stb::icetest::generatedStream().empty()) GTEST_SKIP() << "ffmpeg is not installed";
        ts_ = stb::test::readFile(stb::icetest::generatedStream());
        index_ = stb::icetest::walkIndex(ts_, kVideoPid);
        ASSERT_GT(index_.size(), 40u);
        sink_ = std::make_shared<CaptureSink>();
        stb::sim::dvb::setDecoderSink(sink_);
        {
            std::lock_guard<std::mutex> g(reports.mutex);
            reports.events.clear();
            reports.provider.clear();
        }
        PlaybackThread_setHooks(&kHooks);
        before_ = stb::icetest::Held::now();
    }
    void TearDown() override {
        if (player_ != nullptr) {
            sink_->setBudget(-1);
            PlaybackThread_stop(player_);
            PlaybackThread_terminate(player_);
        }
        closeDvbDevice(dvr_);
        pvr_setBufferOccupancyQuery(nullptr);
        if (!IsSkipped()) {
            EXPECT_TRUE(stb::icetest::waitFor([&] { return stb::icetest::Held::now() == before_; }))
                << "left behind: " << stb::icetest::Held::now() << " against " << before_;
        }
        PlaybackThread_setHooks(nullptr);
        stb::sim::dvb::setDecoderSink(nullptr);
        BoxRootTest::TearDown();
    }

    void record(std::uint64_t split = DVR_PART_SPLIT_BYTES, bool withIndex = true) {
        stb::icetest::writeRecording(kBase, ts_, split, withIndex ? index_ : std::vector<DvrIndexEntry>{},
                                     stb::icetest::kGeneratedSeconds);
    }
    // Starts playing; with hold >= 0 the decoder input takes only that many bytes for now.
    ::testing::AssertionResult play(int position = 0, bool growing = false, long long hold = -1) {
        sink_->setBudget(hold);
        dvr_ = openDvbDevice(1, "dvr0", O_WRONLY);
        if (dvr_ < 0) return ::testing::AssertionFailure() << "adapter 1 dvr0 does not open";
        player_ = PlaybackThread_initialise(dvr_, this);
        if (player_ == nullptr) return ::testing::AssertionFailure() << "no player";
        if (PlaybackThread_start(player_, kBase, position, 1000, growing ? 1 : 0) != 1)
            return ::testing::AssertionFailure() << "start refused";
        return ::testing::AssertionSuccess();
    }
    // Waits until the player is blocked at the decoder input's hold.
    void waitHeld() {
        ASSERT_TRUE(sink_->waitUntil([](const std::string&, int refusals) { return refusals > 0; }));
    }
    std::uint32_t sizeKb() const {
        DvrPartList parts{};
        EXPECT_EQ(DvrPartList_read(kBase, &parts), 1);
        const std::uint32_t kb = DvrPartList_sizeKb(&parts);
        DvrPartList_free(&parts);
        return kb;
    }
    // The I line whose bytes a frame ends with; -1 when none.
    int iLineOf(const std::string& frame) const {
        for (std::size_t i = 0; i < index_.size(); ++i)
            if (index_[i].kind == 'I' && endsWith(frame, ts_.substr(index_[i].offset, index_[i].size)))
                return static_cast<int>(i);
        return -1;
    }
    std::string afterLastFrame() const { return sink_->sinceLastFrame(); }

    std::string ts_;
    std::vector<DvrIndexEntry> index_;
    std::shared_ptr<CaptureSink> sink_;
    stb::icetest::Held before_;
    int dvr_ = -1;
    _PlaybackThreadHandle_* player_ = nullptr;
};

bool wholeStream(const std::string& ts, const std::string& bytes) {
    return bytes.size() >= ts.size();
}

TEST_F(PlaybackTest, PlaysTheWholeSetThroughItsPartsAndReportsStartAndEnd) {
    record(1003 * 188);  // parts end inside a block: a read goes on in the next part
    ASSERT_TRUE(play());
    PlaybackThread_notifyVideoStarted();
    PlaybackThread_notifyVideoStarted();
    ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return wholeStream(ts_, b); }));
    EXPECT_TRUE(sink_->bytes() == ts_) << "the decoder input differs from the recording";
    ASSERT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getPosition(player_) == 20; }));
    // The decoder reports its empty input again and again: the end is told once.
    for (int i = 0; i < 3; ++i) PlaybackThread_notifyVideoExhausted();
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; }));
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(countEvents(PLAYBACK_EVENT_NO_DATA_END), 1);
    EXPECT_EQ(countEvents(PLAYBACK_EVENT_STARTED), 1) << "started once per start";
}

TEST_F(PlaybackTest, StartsAtTheSecondAskedOnAPacketBoundary) {
    record();
    ASSERT_TRUE(play(10));
    const std::uint64_t at = trick::offsetForSeconds(10, sizeKb(), 20);
    ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return b.size() >= ts_.size() - at; }));
    EXPECT_TRUE(sink_->bytes() == ts_.substr(at));
    EXPECT_EQ(at % 188, 0u);
}

TEST_F(PlaybackTest, PausesResumesAndStopsFromPauseAtNormalSpeed) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 10));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 0), 1);
    sink_->setBudget(kBlock * 12);
    ASSERT_TRUE(waitReport([] { return !reports.provider.empty() && reports.provider.back() == "1,13,0"; }));
    EXPECT_EQ(PlaybackThread_getSpeed(player_), 0);
    // Resuming does not wait for the reader, which the full decoder holds.
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 1000), 1);
    {
        std::lock_guard<std::mutex> g(reports.mutex);
        EXPECT_EQ(reports.provider.back(), "1,5,0");
    }
    EXPECT_EQ(PlaybackThread_getSpeed(player_), 1000);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 0), 1);
    sink_->setBudget(kBlock * 14);
    ASSERT_TRUE(waitReport([] { return reports.provider.back() == "1,13,0"; }));
    PlaybackThread_stop(player_);
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(reports.provider.back(), "1,5,0") << "stop resumes a paused playback first";
}

TEST_F(PlaybackTest, SmoothSpeedsGoToTheProviderAndTheStreamIsReadAsAtNormalSpeed) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 10));
    waitHeld();
    struct Step {
        int thousandths;
        const char* provider;  // direction, speed index, reset
    };
    // From normal speed into slow motion, single steps within it, to x2 and x4 and back.
    // Back at normal speed the provider is not reset: what it holds plays on.
    const Step steps[] = {{500, "1,4,0"},  {250, "1,3,0"},  {125, "1,2,0"},  {250, "1,3,0"},
                          {2000, "1,6,0"}, {4000, "1,7,0"}, {2000, "1,6,0"}, {1000, "1,5,0"}};
    long long budget = kBlock * 10;
    for (const Step& st : steps) {
        ASSERT_EQ(PlaybackThread_setSpeed(player_, st.thousandths), 1) << st.thousandths;
        budget += kBlock;
        sink_->setBudget(budget);
        ASSERT_TRUE(waitReport([&] { return !reports.provider.empty() && reports.provider.back() == st.provider; }))
            << st.thousandths << " did not reach the provider as " << st.provider;
        EXPECT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getSpeed(player_) == st.thousandths; }))
            << st.thousandths;
        waitHeld();
    }
    sink_->setBudget(-1);
    ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return wholeStream(ts_, b); }));
    EXPECT_TRUE(sink_->bytes() == ts_);
    EXPECT_TRUE(sink_->frames().empty()) << "no I-frame play at smooth speeds";
}

// The I lines trick play shows from the picture counter c, as the index gives them.
std::vector<int> expectedFrames(const std::vector<DvrIndexEntry>& index, std::uint32_t c, int speed, int direction) {
    std::vector<int> frames;
    const bool back = direction == trickModeBackward;
    const int n = static_cast<int>(index.size());
    for (int guard = 0; guard < 100000; ++guard) {
        const std::uint32_t t = trick::stepTarget(c, speed, direction);
        int cur = -1;
        for (int i = 0; i < n && index[i].counter <= t; ++i) cur = i;
        bool end = (back && cur < 0) || (!back && cur == n - 1);
        if (cur >= 0) {
            int iLine = -1;
            for (int i = cur; i >= 0 && iLine < 0; --i)
                if (index[i].kind == 'I') iLine = i;
            if ((back && iLine < 0) || (!back && (iLine < 0 || iLine + 1 >= n))) {
                end = true;
            } else if (iLine >= 0) {
                frames.push_back(iLine);
                c = t;
            }
        }
        if (end) break;
    }
    return frames;
}

struct TrickCase {
    const char* name;
    int thousandths;
    int speedIndex;
};

class TrickSpeedTest : public PlaybackTest, public ::testing::WithParamInterface<TrickCase> {};

TEST_P(TrickSpeedTest, ShowsTheIndexIFramesOfEachStepToTheEnd) {
    record(1003 * 188);
    ASSERT_TRUE(play(0, false, kBlock * 60));
    waitHeld();
    const std::uint64_t at = kBlock * 61;  // the block under way still goes out
    ASSERT_EQ(PlaybackThread_setSpeed(player_, GetParam().thousandths), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; }));
    EXPECT_EQ(PlaybackThread_getSpeed(player_), trick::thousandthsOf(GetParam().speedIndex));

    std::uint32_t c0 = index_.front().counter;
    for (const DvrIndexEntry& e : index_)
        if (e.offset < at) c0 = e.counter;
    const int direction = trick::directionFor(GetParam().thousandths);
    const std::vector<int> want = expectedFrames(index_, c0, GetParam().speedIndex, direction);
    const std::vector<std::string> frames = sink_->frames();
    ASSERT_EQ(frames.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const DvrIndexEntry& e = index_[want[i]];
        EXPECT_TRUE(endsWith(frames[i], ts_.substr(e.offset, e.size))) << "frame " << i << " is not I line " << want[i];
    }
    // The end event comes once, from the player.
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(countEvents(PLAYBACK_EVENT_NO_DATA_END), 1);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TrickSpeedTest,
                         ::testing::Values(TrickCase{"x8", 8000, speed_8}, TrickCase{"x16", 16000, speed_16},
                                           TrickCase{"x32", 32000, speed_32}, TrickCase{"x64", 64000, speed_64},
                                           TrickCase{"x128", 128000, speed_128}, TrickCase{"back_x1", -1000, speed_1},
                                           TrickCase{"back_x2", -2000, speed_2}, TrickCase{"back_x8", -8000, speed_8},
                                           TrickCase{"back_x32", -32000, speed_32},
                                           TrickCase{"back_slow_half", -500, speed_1_2}),
                         [](const ::testing::TestParamInfo<TrickCase>& i) { return std::string(i.param.name); });

// A damaged index on the disk (an I line of size 0, one past the data) costs its pictures
// and nothing else: trick play goes on over the others to the end.
TEST_F(PlaybackTest, TrickPlaySkipsIndexLinesItCannotShowAndGoesOnToTheEnd) {
    std::vector<int> iLines;
    for (std::size_t i = 0; i < index_.size(); ++i)
        if (index_[i].kind == 'I') iLines.push_back(static_cast<int>(i));
    ASSERT_GT(iLines.size(), 12u);
    const std::uint64_t at = kBlock * 21;  // where trick play starts
    std::size_t first = 0;
    while (first < iLines.size() && index_[iLines[first]].offset < at) ++first;
    ASSERT_LT(first + 8, iLines.size());
    std::vector<DvrIndexEntry> damaged = index_;
    const std::vector<int> bad = {iLines[first + 2], iLines[first + 5], iLines[first + 6]};
    damaged[bad[0]].size = 0;
    damaged[bad[1]].offset = ts_.size() + 188 * 1000;
    damaged[bad[2]].size = 0;
    stb::icetest::writeRecording(kBase, ts_, DVR_PART_SPLIT_BYTES, damaged, stb::icetest::kGeneratedSeconds);
    ASSERT_TRUE(play(0, false, kBlock * 20));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 8000), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; })) << "trick play froze";

    std::uint32_t c0 = index_.front().counter;
    for (const DvrIndexEntry& e : index_)
        if (e.offset < at) c0 = e.counter;
    std::vector<int> want;
    for (int line : expectedFrames(index_, c0, speed_8, trickModeForward))
        if (std::find(bad.begin(), bad.end(), line) == bad.end()) want.push_back(line);
    ASSERT_GT(want.size(), 4u);
    const std::vector<std::string> frames = sink_->frames();
    ASSERT_EQ(frames.size(), want.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const DvrIndexEntry& e = index_[want[i]];
        EXPECT_TRUE(endsWith(frames[i], ts_.substr(e.offset, e.size))) << "frame " << i << " is not I line " << want[i];
    }
}

// A decoder notification under way when the playback ends is queued before the player is
// given back: its slot cannot be taken by the next playback and the notice tagged with the
// next one's generation.
TEST_F(PlaybackTest, TheEndOfAPlaybackWaitsForANotificationUnderWay) {
    record();
    ASSERT_TRUE(play());
    static std::mutex m;
    static std::condition_variable cv;
    static bool entered = false, release = false;
    entered = release = false;
    static const PlaybackThread_Hooks blocking{[](void*, int) {
                                                   std::unique_lock<std::mutex> l(m);
                                                   entered = true;
                                                   cv.notify_all();
                                                   cv.wait(l, [] { return release; });
                                               },
                                               nullptr, nullptr, recordTrickMode, nullptr};
    PlaybackThread_setHooks(&blocking);
    std::thread provider([] { PlaybackThread_notifyVideoStarted(); });
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [] { return entered; }));
    }
    std::atomic<bool> ended{false};
    _PlaybackThreadHandle_* player = player_;
    player_ = nullptr;
    std::thread core([&] {
        PlaybackThread_stop(player);
        PlaybackThread_terminate(player);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended.load()) << "the player was given back while its notification was under way";
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
        cv.notify_all();
    }
    provider.join();
    core.join();
    EXPECT_TRUE(ended.load());
    PlaybackThread_setHooks(&kHooks);
}

TEST_F(PlaybackTest, NormalSpeedAfterTrickPlayGoesOnAtTheLastIFrameShown) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 20));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 16000), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; }));
    EXPECT_EQ(PlaybackThread_setPosition(player_, 5), 0) << "no jump during trick play";
    const std::vector<std::string> frames = sink_->frames();
    ASSERT_FALSE(frames.empty());
    const int last = iLineOf(frames.back());
    ASSERT_GE(last, 0);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 1000), 1);
    const std::string rest = ts_.substr(index_[last].offset);
    ASSERT_TRUE(stb::icetest::waitFor([&] { return afterLastFrame().size() >= rest.size(); }));
    EXPECT_TRUE(afterLastFrame() == rest) << "normal play does not go on at I line " << last;
}

TEST_F(PlaybackTest, LeavingTrickPlayBeforeAnyFrameWasShownKeepsThePlace) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 30));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 32000), 1);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 1000), 1);  // both wait for the blocked reader
    sink_->setBudget(-1);
    ASSERT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getPosition(player_) == 20; }));
    EXPECT_TRUE(sink_->frames().empty());
    EXPECT_TRUE(sink_->bytes() == ts_) << "playback moved although no I-frame was shown";
}

// In I-frame play each picture in the decoder's buffer stands for a whole group of pictures:
// with a decoder that lags behind the feed, the play bar shows the second of the picture
// on the screen, moving on with each picture the decoder takes in (never ahead of it to
// come back), and normal speed goes on at that picture.
TEST_F(PlaybackTest, InIFramePlayThePositionFollowsThePictureOnTheScreenNotTheFeed) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 20));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 8000), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; }));
    const std::vector<std::string> frames = sink_->frames();
    ASSERT_GT(frames.size(), 10u);
    const std::string fed = sink_->bytes();
    const std::uint32_t kb = sizeKb();
    pvr_setBufferOccupancyQuery(slowDecoder);
    // Picture k on the screen: the decoder holds all that reached it after its flush packets.
    std::vector<std::size_t> after;
    std::size_t end = 0;
    for (const std::string& frame : frames) after.push_back(end += frame.size() + 9 * 188);
    auto onScreen = [&](std::size_t k) { heldVideo = pesPayload(fed.substr(after[k]), kVideoPid); };
    int before = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const int line = iLineOf(frames[k]);
        ASSERT_GE(line, 0) << "picture " << k;
        onScreen(k);
        const int at = PlaybackThread_getPosition(player_);
        EXPECT_EQ(at, static_cast<int>(trick::secondsForOffset(index_[line].offset, kb, 20)))
            << "picture " << k << " (I line " << line << ") is on the screen";
        EXPECT_GE(at, before) << "picture " << k;
        before = at;
    }

    const std::size_t middle = frames.size() / 2;
    const int line = iLineOf(frames[middle]);
    onScreen(middle);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 1000), 1);
    const std::string rest = ts_.substr(index_[line].offset), lastPacket = ts_.substr(ts_.size() - 188);
    ASSERT_TRUE(stb::icetest::waitFor([&] { return endsWith(afterLastFrame(), lastPacket); }));
    EXPECT_TRUE(afterLastFrame() == rest) << "normal play does not go on at the picture on the screen, I line " << line;
    pvr_setBufferOccupancyQuery(nullptr);
}

// Entering I-frame play the provider throws away what its decoders hold: until the first
// I-frame has reached the decoder, the position stays at the picture normal play had on
// the screen instead of leaping to where reading stood (seconds ahead for a stream of a
// low rate) and coming back with the first I-frame.
TEST_F(PlaybackTest, EnteringIFramePlayThePositionStaysAtThePictureOnTheScreen) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 60));
    waitHeld();
    // The decoder is still at the tenth block: it holds the video of the fifty after it.
    heldVideo = pesPayload(sink_->bytes().substr(kBlock * 10), kVideoPid);
    pvr_setBufferOccupancyQuery(slowDecoder);
    const int shown = PlaybackThread_getPosition(player_);
    const int head = static_cast<int>(trick::secondsForOffset(kBlock * 61, sizeKb(), 20));
    ASSERT_GE(head, shown + 3) << "the decoder's buffer does not stand for seconds of the stream";

    // The provider, told of I-frame play, has emptied its buffer and is held there.
    static std::mutex m;
    static std::condition_variable cv;
    static bool flushed = false, release = false;
    flushed = release = false;
    static const PlaybackThread_Hooks flushing{recordEvent, nullptr, nullptr,
                                               [](int layer, int direction, int index, int reset) {
                                                   if (index >= speed_8 && index != speed_0) {
                                                       heldVideo = 0;
                                                       std::unique_lock<std::mutex> l(m);
                                                       flushed = true;
                                                       cv.notify_all();
                                                       cv.wait(l, [] { return release; });
                                                   }
                                                   return recordTrickMode(layer, direction, index, reset);
                                               },
                                               nullptr};
    struct Release {
        ~Release() {
            std::lock_guard<std::mutex> l(m);
            release = true;
            cv.notify_all();
        }
    } releaseAtEnd;
    PlaybackThread_setHooks(&flushing);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 8000), 1);
    sink_->setBudget(-1);  // the reader takes the speed change after the block under way
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [] { return flushed; }));
    }
    const int at = PlaybackThread_getPosition(player_);
    EXPECT_GE(at, shown);
    EXPECT_LE(at, shown + 1) << "normal play showed second " << shown << ", reading stood at " << head;
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
        cv.notify_all();
    }
    PlaybackThread_setHooks(&kHooks);
    pvr_setBufferOccupancyQuery(nullptr);
}

TEST_F(PlaybackTest, TrickSpeedsFromPauseEnterTrickPlay) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 30));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 0), 1);
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 16000), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) == 1; }));
    EXPECT_EQ(PlaybackThread_getSpeed(player_), 16000);
    EXPECT_FALSE(sink_->frames().empty());
    for (const std::string& f : sink_->frames()) EXPECT_GE(iLineOf(f), 0) << "a frame that is no I line's";
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(reports.provider.back(), "1,9,0");
}

// The first picture FFmpeg decodes from `tail` and whether the whole recording's decode
// has the same picture at the same time stamp.
struct FrameMd5 {
    std::vector<std::pair<std::string, std::string>> frames;  // pts, md5
};
FrameMd5 frameMd5(const std::string& file) {
    const auto r = stb::test::runProcess(
        {"ffmpeg", "-v", "error", "-copyts", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}, {}, {}, 120000);
    FrameMd5 out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream ls(line);
        std::string f;
        while (std::getline(ls, f, ',')) fields.push_back(f.substr(f.find_first_not_of(' ')));
        if (fields.size() >= 6) out.frames.emplace_back(fields[2], fields[5]);
    }
    return out;
}

TEST_F(PlaybackTest, AJumpPreviewsAndPlaysFromTheIFrameAtTheTargetWithItsPicture) {
    record(1003 * 188);
    const std::uint64_t target = trick::offsetForSeconds(15, sizeKb(), 20);
    int want = -1, before = -1;
    for (std::size_t i = 0; i < index_.size(); ++i)
        if (index_[i].kind == 'I' && index_[i].offset <= target) {
            before = want;
            want = static_cast<int>(i);
        }
    ASSERT_GE(before, 0);
    ASSERT_TRUE(play(0, false, kBlock * 20));
    waitHeld();
    ASSERT_EQ(PlaybackThread_setPosition(player_, 15), 1);
    // The block under way, the two preview frames with their flush packets, then five
    // blocks from the target's I-frame, where the position is read.
    const long long preview = static_cast<long long>(index_[before].size + index_[want].size) + 2 * 9 * 188;
    sink_->setBudget(kBlock * 21 + preview + kBlock * 5);
    waitHeld();
    EXPECT_EQ(PlaybackThread_getPosition(player_),
              static_cast<int>(trick::secondsForOffset(index_[want].offset + kBlock * 5, sizeKb(), 20)));
    EXPECT_NEAR(PlaybackThread_getPosition(player_), 15, 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getPosition(player_) == 20; }));
    const std::vector<std::string> frames = sink_->frames();
    ASSERT_EQ(frames.size(), 2u) << "the preview shows the I-frame before the target and the target's";
    EXPECT_EQ(iLineOf(frames[0]), before);
    EXPECT_EQ(iLineOf(frames[1]), want);
    const std::string tail = afterLastFrame();
    ASSERT_TRUE(tail == ts_.substr(index_[want].offset)) << "playback does not go on at I line " << want;
    EXPECT_EQ(PlaybackThread_getSpeed(player_), 1000);

    // The picture at the time stamp there is the recording's own.
    const std::string tailFile = rootDir() + "/tail.ts";
    ASSERT_TRUE(stb::test::writeFile(tailFile, tail));
    const FrameMd5 got = frameMd5(tailFile);
    const FrameMd5 all = frameMd5(stb::icetest::generatedStream());
    ASSERT_FALSE(got.frames.empty());
    const auto& first = got.frames.front();
    const auto same = std::find(all.frames.begin(), all.frames.end(), first);
    EXPECT_NE(same, all.frames.end()) << "picture at pts " << first.first << " differs from the recording's";
}

TEST_F(PlaybackTest, AJumpRequestedWhileOneIsPendingIsDroppedAndSaysSo) {
    record();
    ASSERT_TRUE(play(0, false, kBlock * 5));  // the jump waits for the reader, which the decoder holds
    waitHeld();
    ASSERT_EQ(PlaybackThread_setPosition(player_, 10), 1);
    EXPECT_EQ(PlaybackThread_setPosition(player_, 12), 0);
    sink_->setBudget(-1);
    ASSERT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getPosition(player_) == 20; }));
    EXPECT_EQ(sink_->frames().size(), 2u) << "one jump ran";
}

TEST_F(PlaybackTest, WithoutAnIndexOnlyPauseAndNormalSpeedAreTaken) {
    record(DVR_PART_SPLIT_BYTES, false);
    ASSERT_TRUE(play(0, false, kBlock * 5));
    waitHeld();
    for (int refused : {2000, 8000, -1000, 500}) EXPECT_EQ(PlaybackThread_setSpeed(player_, refused), 0) << refused;
    EXPECT_EQ(PlaybackThread_setSpeed(player_, 0), 1);
    EXPECT_EQ(PlaybackThread_setSpeed(player_, 1000), 1);
    EXPECT_EQ(PlaybackThread_setPosition(player_, 10), 1);
    sink_->setBudget(-1);
    ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return wholeStream(ts_, b); }));
    EXPECT_TRUE(sink_->bytes() == ts_) << "a jump without an index moves nothing";
    // Without an index the audio decoder's notifications give the events.
    PlaybackThread_notifyVideoStarted();
    PlaybackThread_notifyAudioStarted();
    ASSERT_TRUE(stb::icetest::waitFor([&] { return PlaybackThread_getPosition(player_) == 20; }));
    PlaybackThread_notifyVideoExhausted();
    PlaybackThread_notifyAudioExhausted();
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(reports.events, (std::vector<int>{PLAYBACK_EVENT_STARTED, PLAYBACK_EVENT_NO_DATA_END}));
}

TEST_F(PlaybackTest, ASecondPlaybackIsRefusedTheOnePlayerIsNotShared) {
    record();
    ASSERT_TRUE(play());
    const int otherDvr = openDvbDevice(1, "dvr0", O_WRONLY);
    int otherSlot = 0;
    EXPECT_EQ(PlaybackThread_initialise(otherDvr, &otherSlot), nullptr);
    EXPECT_EQ(PlaybackThread_start(player_, kBase, 0, 1000, 0), 0) << "already playing";
    PlaybackThread_stop(player_);
    ASSERT_TRUE(stb::icetest::waitFor(
        [] { return stb::icetest::threadNamed("$PLAY").empty() && stb::icetest::threadNamed("#$PLAY").empty(); }));
    EXPECT_EQ(PlaybackThread_start(player_, kBase, 0, 1000, 0), 0) << "a stopped player does not play again";
    PlaybackThread_terminate(player_);
    player_ = PlaybackThread_initialise(otherDvr, &otherSlot);
    EXPECT_NE(player_, nullptr) << "free again after terminate";
    PlaybackThread_terminate(player_);
    player_ = nullptr;
    closeDvbDevice(otherDvr);
}

TEST_F(PlaybackTest, TimeShiftFollowsTheRecordingWhileItGrows) {
    // The writer appends whole chunks to the parts (split small, so the player also waits
    // for parts that are not there yet) and the length file; the player keeps up.
    const std::uint64_t split = 2000 * 188;
    const std::string base = kBase;
    stb::icetest::writeRecording(base, ts_.substr(0, 188 * 10), split, {}, 0);
    ASSERT_TRUE(play(0, true));
    std::size_t written = 188 * 10;
    const std::size_t chunk = 188 * 700 + 100;  // cut inside a packet, as a write under way is
    while (written < ts_.size()) {
        const std::size_t n = std::min(chunk, ts_.size() - written);
        const int part = static_cast<int>(written / split);
        const std::size_t inPart = std::min<std::size_t>(n, (part + 1) * split - written);
        char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
        ASSERT_EQ(DvrRecordingFiles_partName(kBase, part, name, sizeof name), 1);
        const int fd = DvrRecordingFiles_open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, ts_.data() + written, inPart), static_cast<ssize_t>(inPart));
        close(fd);
        written += inPart;
        const std::size_t whole = written / 188 * 188;
        ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return b.size() >= whole; }))
            << "the player did not follow to " << whole;
        EXPECT_NE(PlaybackThread_getPosition(player_), -1);
    }
    EXPECT_TRUE(sink_->bytes() == ts_);
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(countEvents(PLAYBACK_EVENT_NO_DATA_END), 0) << "a growing recording has no end yet";
}

// Fast forward (x2, which the provider plays itself) into the end of a recording that is
// still being written: the end is reported once, so that the play bar can pause there, and
// the feed follows the writer as at normal speed; a feed that stopped there would let the
// decoders run dry, to start again only at the next I-frame.
TEST_F(PlaybackTest, FastForwardIntoAGrowingRecordingsEndReportsItOnceAndFollowsTheWriter) {
    const std::size_t half = ts_.size() / 2 / 188 * 188;
    std::vector<DvrIndexEntry> indexSoFar;  // trick play needs an index
    for (const DvrIndexEntry& e : index_)
        if (e.offset + e.size <= half) indexSoFar.push_back(e);
    stb::icetest::writeRecording(kBase, ts_.substr(0, half), DVR_PART_SPLIT_BYTES, indexSoFar, 0);
    ASSERT_TRUE(play(0, true));
    ASSERT_EQ(PlaybackThread_setSpeed(player_, 2000), 1);
    ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return b.size() >= half; }));
    ASSERT_TRUE(waitReport([] { return countEvents(PLAYBACK_EVENT_NO_DATA_END) > 0; })) << "the end is not reported";

    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    ASSERT_EQ(DvrRecordingFiles_partName(kBase, 0, name, sizeof name), 1);
    std::size_t written = half;
    const std::size_t chunk = 188 * 500;
    while (written < ts_.size()) {
        const std::size_t n = std::min(chunk, ts_.size() - written);
        const int fd = DvrRecordingFiles_open(name, O_WRONLY | O_APPEND, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, ts_.data() + written, n), static_cast<ssize_t>(n));
        close(fd);
        written += n;
        ASSERT_TRUE(sink_->waitUntil([&](const std::string& b, int) { return b.size() >= written; }))
            << "the feed stopped at " << sink_->bytes().size() << " of " << written << " bytes written";
    }
    EXPECT_TRUE(sink_->bytes() == ts_);
    EXPECT_EQ(PlaybackThread_getSpeed(player_), 2000);
    std::lock_guard<std::mutex> g(reports.mutex);
    EXPECT_EQ(countEvents(PLAYBACK_EVENT_NO_DATA_END), 1);
}

}  // namespace
