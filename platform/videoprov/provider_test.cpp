// The chip's video provider through plain DirectFB calls, on DirectFB's dummy system: the
// generated air's services fed through adapter 1's decoder feed, recordings and MP4 files,
// compared with FFmpeg's own decode; speeds, pause, trick play, events and occupancy on a
// manual box clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "air/air_folder.h"
#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "dfb/chip_directfb.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "videoprov/stream_clock.h"
#include "videoprov/provider_harness.h"

namespace {

using namespace stb::videoprov::test;
using namespace std::chrono_literals;

constexpr std::uint32_t kSdMux = 474000000;  // service 101: MPEG-2 720x576 on 0x101, MP2 on 0x102
constexpr std::uint32_t kHdMux = 506000000;  // service 201: H.264 1280x720 on 0x501, MP2 on 0x503
constexpr std::int64_t kFrame = 3600;        // 25 pictures a second

// DirectFB, once made, stays for the rest of the program, as on the box (one per process):
// DirectFB 1.7 does not join its "Fusion Dispatch" thread when its last reference goes,
// and that thread then unlocks a lock in the freed world, which the next case's memory
// may already hold (ThreadSanitizer showed it, and a crash followed, in the whole
// program's run of the cases in turn). The reference is given up once all cases ran.
class KeptDirectFB : public ::testing::Environment {
public:
    static void keep(IDirectFB* dfb) {
        if (kept_ || !dfb) return;
        dfb->AddRef(dfb);
        kept_ = dfb;
    }
    void TearDown() override {
        if (kept_) kept_->Release(kept_);
        kept_ = nullptr;
    }

private:
    static inline IDirectFB* kept_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const keptDirectFB = ::testing::AddGlobalTestEnvironment(new KeptDirectFB);

class ProviderTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        setenv("STB_DFB_SYSTEM", "dummy", 1);
        clock_ = std::make_shared<stb::clock::ManualClock>();
        stb::clock::setClock(clock_);
        ASSERT_EQ("", generateAir(rootDir()));
        ASSERT_EQ(DFB_OK, stb::dfb::create(&dfb_, {720, 576}));
        KeptDirectFB::keep(dfb_);
    }
    void TearDown() override {
        // A stopped decoder drops its input, so a writer it held up ends.
        if (provider_) provider_->Stop(provider_);
        writer_.reset();
        if (events_) events_->Release(events_);
        if (provider_) provider_->Release(provider_);
        if (surface_) surface_->Release(surface_);
        if (dfb_) dfb_->Release(dfb_);
        stb::clock::setClock(nullptr);
        BoxRootTest::TearDown();
    }

    IDirectFBSurface* makeSurface(int w, int h) {
        DFBSurfaceDescription sd{};
        sd.flags = DFBSurfaceDescriptionFlags(DSDESC_WIDTH | DSDESC_HEIGHT | DSDESC_PIXELFORMAT | DSDESC_CAPS);
        sd.caps = DSCAPS_SYSTEMONLY;
        sd.width = w;
        sd.height = h;
        sd.pixelformat = DSPF_ARGB;
        EXPECT_EQ(DFB_OK, dfb_->CreateSurface(dfb_, &sd, &surface_));
        surface_->Clear(surface_, 0x12, 0x34, 0x56, 0xFF);
        return surface_;
    }

    // A provider on a source (host path), with an event buffer, all events enabled.
    void create(const std::string& source) {
        ASSERT_EQ(DFB_OK, dfb_->CreateVideoProvider(dfb_, source.c_str(), &provider_)) << source;
        ASSERT_EQ(DFB_OK, provider_->CreateEventBuffer(provider_, &events_));
        log_ = std::make_unique<EventLog>(events_);
        provider_->DisableEvents(provider_, DVPET_FRAMEDECODED);
    }

    // The decoder feed as the box's DirectFB manager starts it: attributes, codecs, PlayTo.
    void startFeed(std::uint32_t mux, int videoPid, int audioPid, const char* vcodec, const char* acodec, int w, int h,
                   DVFrameCallback onFrame = nullptr, void* frameCtx = nullptr) {
        makeSurface(w, h);
        create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
        DFBVideoProviderAttributes a{};
        ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_GetAttributes(provider_, &a));
        a.flags = DFBVideoProviderAttributeFlags((a.flags & ~DVPAF_FATAL_RESET) | DVPAF_VIDEO_DECODING |
                                                 (acodec ? DVPAF_AUDIO_DECODING : 0));
        a.mode = 9;
        ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_SetAttributes(provider_, a));
        ASSERT_EQ(DFB_OK, setCodecs(vcodec, acodec));
        ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, onFrame, frameCtx));
        writer_ = std::make_unique<FeedWriter>(airFile(rootDir(), mux), videoPid, audioPid);
        ASSERT_TRUE(writer_->ok());
    }

    // The kit's stream attributes: video, and audio when acodec is given.
    DFBResult setCodecs(const char* vcodec, const char* acodec) {
        DFBChipStreamAttributes s{};
        s.flags = DFBStreamAttributeFlags(DSAF_VIDEO | (acodec ? DSAF_AUDIO : 0));
        std::strcpy(s.video_encoding, vcodec);
        if (acodec) std::strcpy(s.audio_encoding, acodec);
        return IDirectFBVideoProvider_SetChipStreamAttributes(provider_, s);
    }

    static bool displayed(const Event& e) { return e.type == DVPET_FRAMEDISPLAYED; }

    // The first picture is shown at once: the stream clock starts there.
    std::int64_t firstPicture() {
        const auto e = log_->waitFor(displayed);
        EXPECT_TRUE(e) << "no picture";
        last_ = e ? e->pts : 0;
        return last_;
    }
    // Moves the box clock one picture at a time (at the speed) until pts is shown.
    void stepTo(std::int64_t pts, double speed = 1.0) {
        while (last_ < pts) {
            clock_->advance(std::chrono::nanoseconds(std::int64_t(kFrame * 1e9 / 90000 / speed)));
            const std::int64_t want = last_ + kFrame;
            const auto e =
                log_->waitFor([&](const Event& e) { return displayed(e) && e.pts >= want && e.pts < want + kFrame; });
            ASSERT_TRUE(e) << "picture " << want << " not shown";
            last_ = e->pts;
        }
    }
    // Moves the box clock on in steps until an event matches (a decoder waits out its time
    // only once it is idle, so the clock must move after that).
    std::optional<Event> advanceUntil(const std::function<bool(const Event&)>& match) {
        for (int i = 0; i < 100; ++i) {
            clock_->advance(250ms);
            if (auto e = log_->waitFor(match, 50ms)) return e;
        }
        return std::nullopt;
    }
    std::string names() const {
        std::string s;
        for (const auto& e : log_->log)
            if (e.type != DVPET_FRAMEDISPLAYED && e.type != DVPET_FRAMEDECODED)
                s += std::string(eventName(e.type)) + (e.dataType == DVPEDST_AUDIO ? "/a " : e.dataType == DVPEDST_VIDEO ? "/v " : " ");
        return s;
    }
    double position() {
        double s = -1;
        EXPECT_EQ(DFB_OK, provider_->GetPos(provider_, &s));
        return s;
    }
    std::vector<std::string> videoEventNames() const {
        std::vector<std::string> names;
        for (const auto& e : log_->log)
            if (e.dataType == DVPEDST_VIDEO && e.type != DVPET_FRAMEDISPLAYED) names.push_back(eventName(e.type));
        return names;
    }
    // Live input: the provider plays the decoder feed in front-end sync, and adapter 1's own
    // tuner is set on the SD multiplex; its front end's descriptor in fe.
    void playLiveFromTheTuner(int& fe) {
        makeSurface(720, 576);
        create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
        DFBVideoProviderAttributes a{};
        ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_GetAttributes(provider_, &a));
        a.flags = DFBVideoProviderAttributeFlags(a.flags | DVPAF_FORCE_FE_SYNC);
        ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_SetAttributes(provider_, a));
        ASSERT_EQ(DFB_OK, setCodecs("MPEG2", "MPEG"));
        ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
        fe = stb::devport::open("/dev/dvb/adapter1/frontend0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fe, 0);
        dvb_frontend_parameters fp{};
        fp.frequency = kSdMux;
        fp.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
        ASSERT_EQ(0, stb::devport::ioctl(fe, FE_SET_FRONTEND, &fp));
    }

    std::shared_ptr<stb::clock::ManualClock> clock_;
    IDirectFB* dfb_ = nullptr;
    IDirectFBSurface* surface_ = nullptr;
    IDirectFBVideoProvider* provider_ = nullptr;
    IDirectFBEventBuffer* events_ = nullptr;
    std::unique_ptr<EventLog> log_;
    std::unique_ptr<FeedWriter> writer_;
    std::int64_t last_ = 0;
};

struct FeedCase {
    const char* name;
    std::uint32_t mux;
    int videoPid, audioPid;
    const char* vcodec;
    int width, height;  // of the destination surface
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class FeedPicture : public ProviderTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(FeedPicture, PictureAtAPtsMatchesFfmpegsDecodeOfThatFrame) {
    const FeedCase c = GetParam();
    startFeed(c.mux, c.videoPid, c.audioPid, c.vcodec, "MPEG", c.width, c.height);
    const std::int64_t first = firstPicture();
    const std::int64_t target = first + 10 * kFrame;
    stepTo(target);
    ASSERT_EQ(target, last_);
    const Picture got = readSurface(surface_);
    std::string error;
    const Picture want = ffmpegFrame(airFile(rootDir(), c.mux), "0:i:" + std::to_string(c.videoPid),
                                     double(target) / 90000.0, c.width, c.height, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    EXPECT_GE(psnr(got, want), 35.0);

    DFBStreamDescription d{};
    ASSERT_EQ(DFB_OK, provider_->GetStreamDescription(provider_, &d));
    EXPECT_TRUE(d.caps & DVSCAPS_VIDEO);
    EXPECT_STREQ(d.video.encoding, c.vcodec);
    EXPECT_EQ(std::strcmp(c.vcodec, "H264") == 0 ? 1280 : 720, d.video.width);
    EXPECT_EQ(std::strcmp(c.vcodec, "H264") == 0 ? 720 : 576, d.video.height);
    EXPECT_NEAR(double(target) / 90000.0, position(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Services, FeedPicture,
                         ::testing::Values(FeedCase{"Mpeg2Sd", kSdMux, 0x101, 0x102, "MPEG2", 720, 576},
                                           FeedCase{"Mpeg2SdUpscaled", kSdMux, 0x101, 0x102, "MPEG2", 1280, 720},
                                           FeedCase{"H264Hd", kHdMux, 0x501, 0x503, "H264", 1280, 720}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, PauseHoldsThePictureAndSpeedTwoRunsTheStreamTwiceAsFast) {
    startFeed(kSdMux, 0x101, 0x102, "MPEG2", "MPEG", 720, 576);
    const std::int64_t first = firstPicture();
    stepTo(first + 5 * kFrame);

    ASSERT_EQ(DFB_OK, provider_->SetSpeed(provider_, 0.0));
    const Picture held = readSurface(surface_);
    const double at = position();
    clock_->advance(1s);
    const std::size_t seen = log_->log.size();
    log_->waitFor([&](const Event& e) { return log_->log.size() > seen && displayed(e); }, 300ms);  // give it the chance
    EXPECT_EQ(at, position());
    EXPECT_TRUE(held.pixels == readSurface(surface_).pixels);

    ASSERT_EQ(DFB_OK, provider_->SetSpeed(provider_, 2.0));
    double speed = 0;
    provider_->GetSpeed(provider_, &speed);
    EXPECT_EQ(2.0, speed);
    const std::int64_t from = last_;
    stepTo(from + 2 * 90000, 2.0);  // one box second
    EXPECT_NEAR(at + 2.0, position(), 1e-6);

    ASSERT_EQ(DFB_OK, provider_->SetSpeed(provider_, 1.0));
    stepTo(last_ + 12 * kFrame);  // 12 pictures in 0.48 box seconds
    EXPECT_NEAR(at + 2.48, position(), 1e-6);
}

// A caller that holds the picture at a stream time (stb-screen --play) decides in the frame
// callback: GetPos there must be the picture just drawn, not the one before.
TEST_F(ProviderTest, TheFrameCallbackSeesThePositionOfThePictureItFollows) {
    struct Seen {
        IDirectFBVideoProvider** provider;
        std::mutex mutex;
        std::vector<std::int64_t> pts;
    } seen{&provider_, {}, {}};
    const DVFrameCallback onFrame = [](void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        double pos = 0;
        (*s->provider)->GetPos(*s->provider, &pos);
        std::lock_guard<std::mutex> l(s->mutex);
        s->pts.push_back(std::llround(pos * 90000));
    };
    startFeed(kSdMux, 0x101, 0x102, "MPEG2", "MPEG", 720, 576, onFrame, &seen);
    const std::int64_t first = firstPicture();
    stepTo(first + 5 * kFrame);
    // The decoder calls back into this frame's locals: it stops before they go.
    ASSERT_EQ(DFB_OK, provider_->Stop(provider_));
    std::vector<std::int64_t> shown;
    for (const Event& e : log_->log)
        if (displayed(e)) shown.push_back(e.pts);
    std::lock_guard<std::mutex> l(seen.mutex);
    ASSERT_GE(seen.pts.size(), shown.size());
    seen.pts.resize(shown.size());
    EXPECT_EQ(shown, seen.pts);
}

TEST_F(ProviderTest, EventsComeInTheChipsOrderWithRealBufferOccupancy) {
    provider_ = nullptr;
    startFeed(kSdMux, 0x101, 0x102, "MPEG2", "MPEG", 720, 576);
    firstPicture();
    ASSERT_TRUE(log_->waitFor([](const Event& e) { return e.type == DVPET_STARTED && e.dataType == DVPEDST_AUDIO; }));
    EXPECT_EQ((std::vector<std::string>{"STARTED", "STREAMCHANGE", "SYNCLOCKED"}), videoEventNames());

    // The whole file fits the buffers: what the decoder holds is what is not shown yet.
    ASSERT_TRUE(log_->waitFor([&](const Event&) { return writer_->done(); }, 60s).has_value() || writer_->done());
    DFBBufferOccupancy occ{};
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_EQ(DVSCAPS_VIDEO | DVSCAPS_AUDIO, occ.valid);
    EXPECT_GT(occ.video.current_level, 100000u);
    EXPECT_LE(occ.video.current_level, occ.video.buffer_size);
    EXPECT_GT(occ.audio.current_level, 10000u);
    EXPECT_LE(occ.audio.current_level, occ.audio.buffer_size);
    const unsigned before = occ.video.current_level;
    stepTo(last_ + 25 * kFrame);
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_LT(occ.video.current_level, before);

    // A jump of the clock: the pictures that are due too late are dropped, not shown.
    clock_->advance(1s);
    ASSERT_TRUE(log_->waitFor([](const Event& e) { return e.type == DVPET_FRAMEDROPPED; }));
    ASSERT_TRUE(log_->waitFor(displayed));

    // Played out: the buffer runs empty, and says so while it stays empty.
    ASSERT_TRUE(advanceUntil([](const Event& e) { return e.type == DVPET_DATAEXHAUSTED && e.dataType == DVPEDST_VIDEO; }))
        << names();
    // Only the stream's last PES packet, never finished, stays gathered.
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_LT(occ.video.current_level, 4096u);
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_Flush(provider_, DVPFB_DISCARD));
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_EQ(0u, occ.video.current_level);
    EXPECT_EQ(0u, occ.audio.current_level);

    ASSERT_EQ(DFB_OK, provider_->Stop(provider_));
    ASSERT_TRUE(log_->waitFor([](const Event& e) { return e.type == DVPET_STOPPED; }));
    DFBVideoProviderStatus st = DVSTATE_UNKNOWN;
    provider_->GetStatus(provider_, &st);
    EXPECT_EQ(DVSTATE_STOP, st);

    // The chip's additions refuse a provider that is not the chip's.
    DFBVideoProviderAttributes a{};
    EXPECT_EQ(DFB_UNSUPPORTED, IDirectFBVideoProvider_GetAttributes(nullptr, &a));
    EXPECT_EQ(DFB_UNSUPPORTED, IDirectFBVideoProvider_Flush(nullptr, DVPFB_DISCARD));
}

TEST_F(ProviderTest, AWriterHeldByAFullBufferGoesOnWhenTheProviderIsReleased) {
    makeSurface(720, 576);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, setCodecs("MPEG2", nullptr));
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    // Thirty passes do not fit the buffer while the box clock stands still.
    writer_ = std::make_unique<FeedWriter>(airFile(rootDir(), kSdMux), 0x101, -1, 30);
    ASSERT_TRUE(writer_->ok());
    // Waits (bounded) until the buffer is as full as the writer can make it.
    DFBBufferOccupancy occ{};
    auto full = [&] {
        provider_->GetBufferOccupancy(provider_, &occ);
        return occ.video.current_level + 200000 > occ.video.buffer_size;
    };
    for (int i = 0; i < 6000 && !full(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(full()) << occ.video.current_level;
    EXPECT_FALSE(writer_->done());
    events_->Release(events_);
    events_ = nullptr;
    provider_->Release(provider_);
    provider_ = nullptr;
    for (int i = 0; i < 6000 && !writer_->done(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(writer_->done());
}

TEST_F(ProviderTest, ARoutedStreamThatIsNotDecodedDoesNotFillItsBuffer) {
    makeSurface(720, 576);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, setCodecs("MPEG2", nullptr));  // sound left out, its filter still routing
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    writer_ = std::make_unique<FeedWriter>(airFile(rootDir(), kSdMux), 0x101, 0x102, 6);
    ASSERT_TRUE(writer_->ok());
    // Six passes of sound are 288 KB, more than its buffer holds; the pictures fit theirs.
    for (int i = 0; i < 6000 && !writer_->done(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(writer_->done());
    DFBBufferOccupancy occ{};
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_EQ(0u, occ.audio.current_level);
}

TEST_F(ProviderTest, DamagedInputIsSkippedAndTheStreamPlaysOn) {
    // A stream cut and garbled in places, then whole again: the decoder shows what it can.
    std::string ts = stb::test::readFile(airFile(rootDir(), kSdMux));
    const std::string good = ts;
    std::uint32_t seed = 7;
    for (std::size_t at = 188 * 50; at + 188 < ts.size() / 2; at += 188 * 97) {
        seed = seed * 1103515245u + 12345u;
        for (int i = 4; i < 188; i += 3) ts[at + std::size_t(i)] = char(seed >> (i % 24));
        if (seed & 1) ts[at + 1] = char(ts[at + 1] | 0x40);  // a false payload start
    }
    ts.erase(ts.size() / 3 / 188 * 188, 188 * 40);  // a cut: packets lost
    const std::string file = hostPath("/tmp/damaged.ts");
    ASSERT_TRUE(stb::test::writeFile(file, ts + good));
    makeSurface(720, 576);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, setCodecs("MPEG2", "MPEG"));
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    writer_ = std::make_unique<FeedWriter>(file, 0x101, 0x102);
    ASSERT_TRUE(writer_->ok());
    firstPicture();
    // Play through the damage into the whole copy behind it, a picture time at a step.
    std::size_t shown = 1;
    for (int idle = 0, steps = 0; idle < 25 && steps < 400; ++steps) {
        clock_->advance(40ms);
        const std::size_t seen = log_->log.size();
        const bool more = log_->waitFor([&](const Event& e) { return log_->log.size() > seen && displayed(e); },
                                        200ms).has_value();
        shown += more ? 1 : 0;
        idle = more ? 0 : idle + 1;
    }
    EXPECT_GT(shown, 75u) << names();  // more than one pass' worth
}

TEST_F(ProviderTest, SoundGoesToTheBoxsOutputWithItsChannels) {
    startFeed(kSdMux, 0x101, 0x102, "MPEG2", "MPEG", 720, 576);
    firstPicture();
    stepTo(last_ + 25 * kFrame);
    ASSERT_TRUE(log_->waitFor([](const Event& e) { return e.type == DVPET_STARTED && e.dataType == DVPEDST_AUDIO; }));
    // The sound of that second is due now; its thread may still be writing it.
    for (int i = 0; i < 24000 && readBoxFile("/sim/audio/out.wav").size() <= 44u + 48000u; ++i)
        std::this_thread::sleep_for(5ms);
    provider_->Stop(provider_);
    const std::string wav = readBoxFile("/sim/audio/out.wav");
    ASSERT_GT(wav.size(), 44u + 48000u);  // more than a quarter of a second of 16-bit stereo
    EXPECT_EQ(0, wav.compare(0, 4, "RIFF"));
    EXPECT_EQ(2, wav[22]);                         // channels
    EXPECT_EQ(48000, *reinterpret_cast<const std::int32_t*>(&wav[24]));
    int peak = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(int(*reinterpret_cast<const std::int16_t*>(&wav[i]))));
    EXPECT_GT(peak, 1000);
}

TEST_F(ProviderTest, WithoutDecodingEventsAndTimingStayAndNothingIsDrawn) {
    setenv("STB_DECODE", "0", 1);
    startFeed(kHdMux, 0x501, 0x503, "H264", "MPEG", 1280, 720);
    const Picture blank = readSurface(surface_);
    const std::int64_t first = firstPicture();
    stepTo(first + 10 * kFrame);
    unsetenv("STB_DECODE");
    EXPECT_EQ((std::vector<std::string>{"STARTED", "STREAMCHANGE", "SYNCLOCKED"}), videoEventNames());
    EXPECT_NEAR(double(first + 10 * kFrame) / 90000.0, position(), 1e-6);
    EXPECT_TRUE(blank.pixels == readSurface(surface_).pixels);
    DFBStreamDescription d{};
    provider_->GetStreamDescription(provider_, &d);
    EXPECT_EQ(1280, d.video.width);
    EXPECT_EQ(720, d.video.height);
}

TEST_F(ProviderTest, LiveInputFromTheTunerKeepsTheStreamsDecodingDelayAndDropsNothing) {
    // Adapter 1's own tuner on the multiplex, its PES filters from the front end to the decoders.
    int fe = -1;
    ASSERT_NO_FATAL_FAILURE(playLiveFromTheTuner(fe));
    const std::vector<int> filters = {decoderFilter(0x101, DMX_PES_VIDEO0, DMX_IN_FRONTEND),
                                      decoderFilter(0x102, DMX_PES_AUDIO0, DMX_IN_FRONTEND)};
    ASSERT_GE(filters[0], 0);
    ASSERT_GE(filters[1], 0);
    // The air plays at its own pace on the box clock; the first picture waits for its time.
    std::optional<Event> first;
    for (int i = 0; i < 400 && !first; ++i) {
        clock_->advance(10ms);
        first = log_->waitFor(displayed, 20ms);
    }
    ASSERT_TRUE(first) << names();
    last_ = first->pts;
    // Two seconds of live pictures, each on time.
    stepTo(last_ + 50 * kFrame);
    for (const auto& e : log_->log) EXPECT_NE(DVPET_FRAMEDROPPED, e.type);
    DFBBufferOccupancy occ{};
    ASSERT_EQ(DFB_OK, provider_->GetBufferOccupancy(provider_, &occ));
    EXPECT_GT(occ.video.current_level, 0u);  // the multiplexer's delay stays buffered
    provider_->Stop(provider_);
    for (int fd : filters) stb::devport::close(fd);
    stb::devport::close(fe);
}

TEST_F(ProviderTest, LiveInputEnteredJustBeforeTheAirLoopsShowsItsFirstPictureWithoutWaitingTheLoop) {
    int fe = -1;
    ASSERT_NO_FATAL_FAILURE(playLiveFromTheTuner(fe));
    // The service is entered 0.4 s before its air loops (a zap within the multiplex): the
    // pass's last I-frame comes, and its time comes after the next pass has started, whose
    // PCR then lies a whole pass behind the picture. The air plays on the box clock
    // meanwhile, in steps that let it go out as it would.
    const auto tuned = clock_->monotonic();
    while (clock_->monotonic() - tuned < std::chrono::seconds(stb::air::kPassSeconds) - 400ms) {
        clock_->advance(10ms);
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<int> filters = {decoderFilter(0x101, DMX_PES_VIDEO0, DMX_IN_FRONTEND),
                                      decoderFilter(0x102, DMX_PES_AUDIO0, DMX_IN_FRONTEND)};
    ASSERT_GE(filters[0], 0);
    ASSERT_GE(filters[1], 0);
    // A picture's time a step; the real-time wait per step only bounds a slow decoder.
    std::optional<Event> first;
    const auto entered = clock_->monotonic();
    while (!first && clock_->monotonic() - entered < 6s) {
        clock_->advance(40ms);
        first = log_->waitFor(displayed, 20ms);
    }
    const auto shownAfter = clock_->monotonic() - entered;
    provider_->Stop(provider_);
    for (int fd : filters) stb::devport::close(fd);
    stb::devport::close(fe);
    ASSERT_TRUE(first) << names();
    // The stream's own bound: the next I-frame (a group is 0.48 s) and its decoding delay
    // (about 0.8 s); a clock taken from the next pass would hold the picture 3 s more.
    EXPECT_LT(shownAfter, 1500ms) << "first picture after " << std::chrono::duration<double>(shownAfter).count()
                                  << " s";
}

TEST_F(ProviderTest, TrickPlayShowsEachIFrameFedForwardAndBackward) {
    // As the player's trick mode reconfigures the provider: video only, above the smooth limit.
    makeSurface(720, 576);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, provider_->Stop(provider_));
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_Flush(provider_, DVPFB_DISCARD));
    DFBVideoProviderAttributes a{};
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_GetAttributes(provider_, &a));
    a.max_smooth_speed = 4;
    a.flags = DFBVideoProviderAttributeFlags(a.flags & ~DVPAF_AUDIO_DECODING);
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_SetAttributes(provider_, a));
    ASSERT_EQ(DFB_OK, setCodecs("MPEG2", nullptr));
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    ASSERT_EQ(DFB_OK, provider_->SetSpeed(provider_, 5.0));

    const std::string file = airFile(rootDir(), kSdMux);
    const auto frames = mpeg2IFrames(file, 0x101);
    ASSERT_GE(frames.size(), 4u);
    FeedWriter writer(file, 0x101, -1, 0);
    ASSERT_TRUE(writer.ok());
    std::vector<IFrame> order(frames.begin(), frames.end());
    order.insert(order.end(), frames.rbegin(), frames.rend());
    for (const auto& f : order) {
        ASSERT_TRUE(writer.write(f.packets + flushPackets(0x101)));
        const std::size_t seen = log_->log.size();
        // The box clock stands still: each picture is shown as it is decoded.
        ASSERT_TRUE(log_->waitFor([&](const Event& e) { return log_->log.size() > seen && displayed(e) && e.pts == f.pts; }))
            << "I-picture " << f.pts;
    }
    std::string error;
    const Picture want = ffmpegFrame(file, "0:i:0x101", double(frames.front().pts) / 90000.0, 720, 576, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    EXPECT_GE(psnr(readSurface(surface_), want), 35.0);
}

// A stream entered wherever it is: a real broadcast capture from its first byte, or a
// generated interlaced service with moving pictures cut in the middle of a group of
// pictures. Every picture FFmpeg's own decode of the same bytes shows must be shown, in its
// time, looking the same; nothing else.
struct EntryCase {
    const char* name;
    const char* capture;                // testdata/ts file, or null: generated
    std::vector<std::string> encoder;   // ffmpeg arguments of the generated service
    int pid;
    const char* vcodec;
    int width, height;                  // of the surface (a quarter of the picture)
    std::size_t pictures;               // what FFmpeg shows
    // Packets lost on air in the first group of pictures: FFmpeg, which took the stream's
    // parameters from a look at the whole file first, also decodes the pictures before the
    // first random-access one (without showing them) and conceals the loss with them; a
    // decoder entering the stream cannot. Its pictures match from the next random-access
    // picture on.
    bool damagedFirstGroup = false;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EnteredMidGroup : public ProviderTest, public ::testing::WithParamInterface<EntryCase> {
protected:
    // The stream file the case plays (a generated one in the box root).
    std::string stream(const EntryCase& c, std::string* error) {
        if (c.capture) return stb::test::testData(std::string("ts/") + c.capture);
        const std::string whole = hostPath("/tmp/whole.ts"), cut = hostPath("/tmp/cut.ts");
        std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        cmd.insert(cmd.end(), c.encoder.begin(), c.encoder.end());
        cmd.insert(cmd.end(), {"-f", "mpegts", whole});
        const auto made = stb::test::runProcess(cmd, {}, {}, 300000);
        if (made.exitStatus != 0) {
            *error = made.err;
            return "";
        }
        // Two fifths in, on a packet boundary: inside a group of pictures.
        const std::string ts = stb::test::readFile(whole);
        const std::size_t at = ts.size() * 2 / 5 / 188 * 188;
        if (!stb::test::writeFile(cut, ts.substr(at))) return "";
        return cut;
    }
};

TEST_P(EnteredMidGroup, EveryPictureFfmpegShowsIsShownInItsTimeAsFfmpegDecodesIt) {
    const EntryCase c = GetParam();
    std::string error;
    const std::string file = stream(c, &error);
    ASSERT_FALSE(file.empty()) << error;
    FfmpegPictures want;
    ASSERT_TRUE(want.decode(file, "0:i:" + std::to_string(c.pid), c.width, c.height, hostPath("/tmp/want.bgra"), &error))
        << error;
    if (c.pictures) {
        ASSERT_EQ(c.pictures, want.size());
    } else {
        ASSERT_GE(want.size(), 40u);  // of the 60 after the cut
    }

    makeSurface(c.width, c.height);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, setCodecs(c.vcodec, nullptr));
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    writer_ = std::make_unique<FeedWriter>(file, c.pid, -1);
    ASSERT_TRUE(writer_->ok());
    // The whole stream fits the decoder's buffer: written before the box clock moves, its
    // end is where the feed runs dry.
    for (int i = 0; i < 12000 && !writer_->done(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(writer_->done());

    std::size_t exactFrom = 0;
    if (c.damagedFirstGroup)
        for (exactFrom = 1; exactFrom < want.size() && !want.keys()[exactFrom];) ++exactFrom;
    ASSERT_LT(exactFrom, want.size());

    // The box clock moves to each picture's time; the first is shown at once. The last few
    // pictures wait for the feed to run dry: when one does not come, the box clock moves on
    // by the time that takes (0.3 s), once.
    double worst = 99;
    std::size_t worstAt = 0;
    bool ranDry = false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (i > 0)
            clock_->advance(std::chrono::nanoseconds(std::int64_t(
                std::ceil(double(stb::videoprov::ptsDiff(want.pts()[i], want.pts()[i - 1])) * 1e9 / 90000))));
        auto shownNow = [&](const Event& e) { return displayed(e) && e.pts == want.pts()[i]; };
        auto e = log_->waitFor(shownNow, ranDry ? 60s : 10s);
        if (!e && !ranDry) {
            ranDry = true;
            clock_->advance(300ms);
            e = log_->waitFor(shownNow);
        }
        ASSERT_TRUE(e) << "picture " << i << " (PTS " << want.pts()[i] << ") not shown; " << names();
        const double db = i >= exactFrom ? psnr(readSurface(surface_), want.at(i)) : 99;
        if (db < worst) {
            worst = db;
            worstAt = i;
        }
    }
    EXPECT_GE(worst, 35.0) << "picture " << worstAt << " (PTS " << want.pts()[worstAt] << ")";
    std::vector<std::int64_t> shown;
    for (const Event& e : log_->log) {
        if (displayed(e)) shown.push_back(e.pts);
        EXPECT_NE(DVPET_FRAMEDROPPED, e.type) << e.pts;
    }
    EXPECT_EQ(want.pts(), shown);
}

// The same real broadcasts laid as air (as `stb-air --capture` lays them) and received by
// adapter 1's own tuner, the stream clock on the feed's PCR (live TV): every picture
// FFmpeg shows of the air's first pass, none dropped. The air then loops, which no real
// broadcast does: its last half second, whose last packets the next pass ends and whose
// pictures are decoded beside the next pass's, is left out.
class CaptureLaidAsAir : public EnteredMidGroup {
protected:
    // Each picture as it was drawn, taken in the frame callback on the decoding thread,
    // before the next one can be drawn. The stream clock follows the feed's PCR: a first
    // picture that came late (a slow decoder while the air played on) leaves it ahead of
    // the pictures' times, so the next one is due while the test looks at this one.
    struct Drawn {
        IDirectFBSurface* surface = nullptr;
        std::mutex mutex;
        std::vector<Picture> pictures;  // in drawing order, one for each FRAMEDISPLAYED
    };
    static void onDrawn(void* ctx) {
        auto* d = static_cast<Drawn*>(ctx);
        Picture p = readSurface(d->surface);
        std::lock_guard<std::mutex> l(d->mutex);
        d->pictures.push_back(std::move(p));
    }
    // The picture drawn for the first FRAMEDISPLAYED of pts in the log.
    Picture drawnAs(std::int64_t pts) {
        std::size_t nth = 0;
        for (const Event& e : log_->log) {
            if (!displayed(e)) continue;
            if (e.pts == pts) break;
            ++nth;
        }
        std::lock_guard<std::mutex> l(drawn_.mutex);
        return nth < drawn_.pictures.size() ? drawn_.pictures[nth] : Picture{};
    }
    Drawn drawn_;  // outlives the provider: TearDown stops it first
};

TEST_P(CaptureLaidAsAir, LiveFromTheTunerShowsEveryPictureOfTheAirsFirstPass) {
    const EntryCase c = GetParam();
    constexpr std::uint32_t kHz = 650000000;
    std::string error;
    const std::string file = stb::test::testData(std::string("ts/") + c.capture);
    ASSERT_FALSE(stb::air::layCaptures(rootDir(), {{file, kHz}}, &error).empty()) << error;
    FfmpegPictures want;
    ASSERT_TRUE(want.decode(file, "0:i:" + std::to_string(c.pid), c.width, c.height, hostPath("/tmp/want.bgra"), &error))
        << error;
    ASSERT_EQ(c.pictures, want.size());
    std::size_t exactFrom = 0;
    if (c.damagedFirstGroup)
        for (exactFrom = 1; exactFrom < want.size() && !want.keys()[exactFrom];) ++exactFrom;
    const std::size_t lastGroup = want.size() - 12;
    ASSERT_LT(exactFrom, lastGroup);

    makeSurface(c.width, c.height);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    provider_->EnableEvents(provider_, DVPET_FRAMEDECODED);
    DFBVideoProviderAttributes a{};
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_GetAttributes(provider_, &a));
    a.flags = DFBVideoProviderAttributeFlags(a.flags | DVPAF_FORCE_FE_SYNC);
    ASSERT_EQ(DFB_OK, IDirectFBVideoProvider_SetAttributes(provider_, a));
    ASSERT_EQ(DFB_OK, setCodecs(c.vcodec, nullptr));
    drawn_.surface = surface_;
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, onDrawn, &drawn_));
    const int fe = stb::devport::open("/dev/dvb/adapter1/frontend0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fe, 0);
    dvb_frontend_parameters fp{};
    fp.frequency = kHz;
    fp.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
    ASSERT_EQ(0, stb::devport::ioctl(fe, FE_SET_FRONTEND, &fp));
    const int filter = decoderFilter(c.pid, DMX_PES_VIDEO0, DMX_IN_FRONTEND);
    ASSERT_GE(filter, 0);
    // The air plays on the box clock until the first picture is decoded; it then waits for
    // its time, the stream's decoding delay after the PCR. Each step gives the decoder
    // ample real time: a box clock run ahead of a slow decoder would make the first
    // pictures late, and they would be dropped.
    std::optional<Event> decoded;
    for (int i = 0; i < 800 && !decoded; ++i) {
        clock_->advance(10ms);
        decoded = log_->waitFor([](const Event& e) { return e.type == DVPET_FRAMEDECODED; }, 50ms);
    }
    ASSERT_TRUE(decoded) << names();
    std::optional<Event> first;
    for (int i = 0; i < 400 && !first; ++i) {
        clock_->advance(10ms);
        first = log_->waitFor(displayed, 50ms);
    }
    ASSERT_TRUE(first) << names();
    ASSERT_EQ(want.pts()[0], first->pts);

    double worst = 99;
    std::size_t worstAt = 0;
    std::int64_t moved = 0;
    for (std::size_t i = 0; i < lastGroup; ++i) {
        const std::int64_t due =
            std::int64_t(std::ceil(double(stb::videoprov::ptsDiff(want.pts()[i], want.pts()[0])) * 1e9 / 90000));
        clock_->advance(std::chrono::nanoseconds(due - moved));
        moved = due;
        const auto e = log_->waitFor([&](const Event& e) { return displayed(e) && e.pts == want.pts()[i]; });
        ASSERT_TRUE(e) << "picture " << i << " (PTS " << want.pts()[i] << ") not shown; " << names();
        const double db = i >= exactFrom ? psnr(drawnAs(want.pts()[i]), want.at(i)) : 99;
        if (db < worst) {
            worst = db;
            worstAt = i;
        }
    }
    EXPECT_GE(worst, 35.0) << "picture " << worstAt << " (PTS " << want.pts()[worstAt] << ")";
    std::vector<std::int64_t> shown;
    for (const Event& e : log_->log) {
        if (displayed(e)) shown.push_back(e.pts);
        EXPECT_NE(DVPET_FRAMEDROPPED, e.type) << e.pts;
    }
    shown.resize(std::min(shown.size(), lastGroup));
    EXPECT_EQ(std::vector<std::int64_t>(want.pts().begin(), want.pts().begin() + std::ptrdiff_t(lastGroup)), shown);
    provider_->Stop(provider_);
    stb::devport::close(filter);
    stb::devport::close(fe);
}

// Interlaced content that moves between the fields of a frame.
const std::vector<std::string> kMovingInterlaced = {"-f", "lavfi", "-i",
    "mandelbrot=size=720x576:rate=50:maxiter=64,tinterlace=mode=interleave_top", "-t", "4", "-pix_fmt", "yuv420p"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Field pictures (two a frame), packets lost on air, a random-access picture seconds in.
const std::vector<EntryCase> kCaptures = {
    EntryCase{"FranceinfoH264Sd", "fr-franceinfo-h264-sd.ts", {}, 0x26C, "H264", 360, 288, 150, true},
    EntryCase{"CnewsH264Hd", "fr-cnews-h264-hd.ts", {}, 0x3F2, "H264", 480, 270, 42, true},
    EntryCase{"BbcNewsMpeg2", "uk-bbcnews-dvbsub.ts", {}, 0x1F5, "MPEG2", 352, 288, 116},
    EntryCase{"RaiMpeg2", "it-rai-mux-498mhz.ts", {}, 0x201, "MPEG2", 360, 288, 30}};

INSTANTIATE_TEST_SUITE_P(Captures, CaptureLaidAsAir, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Captures, EnteredMidGroup, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Generated, EnteredMidGroup,
    ::testing::Values(
        EntryCase{"Mpeg2Interlaced", nullptr,
                  kMovingInterlaced + std::vector<std::string>{"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top",
                                                               "1", "-g", "12", "-bf", "2", "-b:v", "5M"},
                  0x100, "MPEG2", 360, 288, 0},
        // Open groups: the random-access pictures are I pictures with a recovery point.
        EntryCase{"H264Mbaff", nullptr,
                  kMovingInterlaced + std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-flags",
                                                               "+ildct+ilme", "-x264-params",
                                                               "interlaced=1:tff=1:keyint=25:bframes=3:open_gop=1",
                                                               "-b:v", "3M"},
                  0x100, "H264", 360, 288, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
    const char* name;
    std::uint32_t mux;
    const char* program;  // service to keep
    const char* extension;
    const char* codecs;   // "copy" or "h264"
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileSource : public ProviderTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileSource, PlaysLikeTheFeedAndEndsWithItsEvents) {
    const FileCase c = GetParam();
    const std::string file = hostPath(std::string("/media/disk1/movie") + c.extension);
    ASSERT_TRUE(stb::test::makeParents(file));
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                    "-i", airFile(rootDir(), c.mux), "-map", std::string("0:p:") + c.program + ":v",
                                    "-map", std::string("0:p:") + c.program + ":a:0"};
    if (std::strcmp(c.codecs, "copy") == 0) cmd.insert(cmd.end(), {"-c", "copy"});
    else cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
    cmd.push_back(file);
    const auto made = stb::test::runProcess(cmd);
    ASSERT_EQ(0, made.exitStatus) << made.err;

    makeSurface(720, 576);
    create(file);
    // The media parser's codec names are taken as they are; the file's own codecs play.
    EXPECT_EQ(DFB_OK, setCodecs("XVID", "MP3"));
    double length = 0;
    ASSERT_EQ(DFB_OK, provider_->GetLength(provider_, &length));
    EXPECT_NEAR(3.0, length, 0.2);
    ASSERT_EQ(DFB_OK, provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr));
    const std::int64_t first = firstPicture();
    stepTo(first + 10 * kFrame);
    std::string error;
    const Picture want = ffmpegFrame(file, "0:v:0", double(last_) / 90000.0, 720, 576, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    EXPECT_GE(psnr(readSurface(surface_), want), 35.0);

    ASSERT_TRUE(advanceUntil([](const Event& e) { return e.type == DVPET_STOPPED; })) << names();
    bool exhausted = false, finished = false;
    for (const auto& e : log_->log) {
        exhausted = exhausted || e.type == DVPET_DATAEXHAUSTED;
        finished = finished || e.type == DVPET_FINISHED;
        if (e.type == DVPET_FINISHED) {
            EXPECT_TRUE(exhausted);
        }
    }
    EXPECT_TRUE(finished);
    DFBVideoProviderStatus st = DVSTATE_UNKNOWN;
    provider_->GetStatus(provider_, &st);
    EXPECT_EQ(DVSTATE_FINISHED, st);
    EXPECT_GT(readBoxFile("/sim/audio/out.wav").size(), 44u);
}

// The box's job threads and its control thread start, stop and re-codec one decoder feed
// at the same time (a decoder restart while the job is stopped): each call waits for the
// others, so no decoder thread is joined twice or started under a join.
TEST_F(ProviderTest, PlayStopAndCodecChangesFromSeveralThreadsAtOnce) {
    makeSurface(720, 576);
    create(stb::boxroot::path(stb::boxroot::kDecoderFeedSource));
    ASSERT_EQ(DFB_OK, setCodecs("MPEG2", "MPEG"));
    std::atomic<int> failures{0};
    auto worker = [&](int kind) {
        for (int i = 0; i < 60; ++i) {
            DFBResult r = DFB_OK;
            switch ((kind + i) % 3) {
            case 0: r = provider_->PlayTo(provider_, surface_, nullptr, nullptr, nullptr); break;
            case 1: r = provider_->Stop(provider_); break;
            default: r = setCodecs(i % 2 ? "MPEG2" : "H264", i % 2 ? "MPEG" : "AC3"); break;
            }
            if (r != DFB_OK) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) threads.emplace_back(worker, k);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(DFB_OK, provider_->Stop(provider_));
    DFBVideoProviderStatus status = DVSTATE_UNKNOWN;
    ASSERT_EQ(DFB_OK, provider_->GetStatus(provider_, &status));
    EXPECT_EQ(status, DVSTATE_STOP);
}

TEST_F(ProviderTest, AFileThatIsNoMediaIsRefused) {
    const std::string file = hostPath("/media/disk1/broken.mp4");
    ASSERT_TRUE(stb::test::makeParents(file));
    ASSERT_TRUE(stb::test::writeFile(file, std::string(4096, 'x')));
    IDirectFBVideoProvider* p = nullptr;
    EXPECT_NE(DFB_OK, dfb_->CreateVideoProvider(dfb_, file.c_str(), &p));
    EXPECT_EQ(nullptr, p);
}

INSTANTIATE_TEST_SUITE_P(Files, FileSource,
                         ::testing::Values(FileCase{"Recording", kSdMux, "101", ".ts", "copy"},
                                           FileCase{"Mp4", kSdMux, "101", ".mp4", "h264"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
