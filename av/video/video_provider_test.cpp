// The video provider: the rectangles it hands to the video layer for a stream and an
// output state, the steps of a smooth change, and the picture on the chip's screen where
// they say (pixel checks of the black bars).
#include "ormelVideoProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <ostream>
#include <vector>

#include "chip_screen_fixture.h"
#include "clock/clock.h"
#include "ormelDFBOutputInfo.h"
#include "ormelStbResolution.h"
#include "ormelStbOutputModes.h"
#include "ormelStbScreenOutput.h"
#include "ormelStbShowChannelData.h"
#include "ormelVideoOutput.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"

#include "geometry_print.h"

namespace {

using ormel::video::Rect;
using R = KvQSTBOutputInterface;

// The decoder of device 0 and the video layers, recording what reaches them; with a
// DirectFB layer set, the rectangles are applied to it.
class RecordingOutput : public COrmelVideoOutput {
public:
    struct Call {
        char kind;  // 'd' destination, 's' source, 'p' position
        unsigned layer;
        Rect rect;
    };
    bool getStreamParameters(int& width, int& height, double& aspect, int& afd) override {
        if (!decoder) return false;
        width = streamWidth;
        height = streamHeight;
        aspect = streamAspect;
        afd = streamAfd;
        return true;
    }
    int setDestinationRectangle(unsigned layer, int x, int y, int w, int h) override {
        calls.push_back({'d', layer, {x, y, w, h}});
        if (dfbLayer) dfbLayer->SetScreenRectangle(dfbLayer, x, y, w, h);
        return 1;
    }
    int setSourceRectangle(unsigned layer, int x, int y, int w, int h) override {
        calls.push_back({'s', layer, {x, y, w, h}});
        if (dfbLayer) dfbLayer->SetSourceRectangle(dfbLayer, x, y, w, h);
        return 1;
    }
    bool setVideoPositionOnDevice(uint8_t device, const Rect& source, const Rect& destination) override {
        calls.push_back({'p', device, source});
        positions.push_back({source, destination});
        return true;
    }
    std::vector<Rect> of(char kind) const {
        std::vector<Rect> out;
        for (const Call& c : calls)
            if (c.kind == kind) out.push_back(c.rect);
        return out;
    }

    bool decoder = true;
    int streamWidth = 720, streamHeight = 576;
    double streamAspect = 4.0 / 3.0;
    int streamAfd = 0;
    std::vector<Call> calls;
    std::vector<std::pair<Rect, Rect>> positions;
    IDirectFBDisplayLayer* dfbLayer = nullptr;
};

DFBScreenEncoderDescription analogueEncoder() {
    DFBScreenEncoderDescription d;
    std::memset(&d, 0, sizeof d);
    d.caps = DFBScreenEncoderCapabilities(DSECAPS_TV_STANDARDS | DSECAPS_RESOLUTION);
    d.tv_standards = DFBScreenEncoderTVStandards(DSETV_PAL | DSETV_NTSC | DSETV_PAL_M);
    d.all_resolutions = DFBScreenOutputResolution(DSOR_720_576 | DSOR_1280_720 | DSOR_1920_1080);
    return d;
}

class VideoProvider : public ::testing::Test {
protected:
    void SetUp() override {
        resolution_.createParamsTable(analogueEncoder());
        std::memset(&info_, 0, sizeof info_);
        info_.aspectRatio = R::RATIO_16_9;
        info_.autoScale = R::VIDEO_MODE_NORMAL;
        info_.currentResolutionIndex = resolution_.calcResolutionIndex(R::RES_1280x720x50p);
        provider_ = std::make_unique<COrmelVideoProvider>(&info_, &resolution_, &output_);
    }
    // Applies the output state and returns the rectangles of the change.
    void change(bool expectChange = true) {
        output_.calls.clear();
        bool changed = !expectChange;
        ASSERT_EQ(provider_->changeOutputDimensions(changed), 0);
        ASSERT_EQ(changed, expectChange);
    }

    COrmelStbResolution resolution_;
    outputInfo info_;
    RecordingOutput output_;
    std::unique_ptr<COrmelVideoProvider> provider_;
};

TEST_F(VideoProvider, StartsWithTheWindowOfTheCurrentModeAndKeepsTheStreamDescription) {
    destDimensions_t d{};
    provider_->getOutputDimensions(&d);
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 720);
    EXPECT_TRUE(provider_->windowIsFullScreen());
    EXPECT_EQ(COrmelVideoProvider::runTime(), provider_.get());
    EXPECT_EQ(provider_->lastSource(), (Rect{-1, -1, -1, -1}));
    {
        // A mode without a row: the full screen of the mode.
        outputInfo none = info_;
        none.currentResolutionIndex = COrmelStbResolution::kNoRow;
        COrmelVideoProvider second(&none, &resolution_, &output_);
        second.getOutputDimensions(&d);
        EXPECT_EQ(d.width, 1280);
        EXPECT_EQ(COrmelVideoProvider::runTime(), provider_.get());
    }
    DFBStreamDescription s;
    std::memset(&s, 0, sizeof s);
    s.caps = DFBStreamCapabilities(DVSCAPS_VIDEO | DVSCAPS_AUDIO);
    s.video.width = 1920;
    s.video.height = 1080;
    s.video.aspect = 16.0 / 9.0;
    provider_->setStreamDescription(&s);
    EXPECT_EQ(provider_->getStreamSize(), "1920x1080");
    EXPECT_FLOAT_EQ(provider_->getStreamAspectRatio(), 16.0f / 9.0f);
    provider_->setAudioStreamStarted(true);
    provider_->setVideoStreamStarted(true);
    provider_->changeAudioEncoding("AC3");
    EXPECT_FALSE(provider_->getAudioStreamStarted());
    provider_->initStreamParameters();
    EXPECT_FALSE(provider_->getVideoStreamStarted());
    EXPECT_EQ(provider_->getStreamAspectRatio(), 0.0f);
}

// The decoder's threads set the stream description while the GUI reads it: every read is
// one description that was set, whole (its size text and its rectangle agree).
TEST_F(VideoProvider, TheGuiReadsAWholeStreamDescriptionWhileItChanges) {
    struct Size {
        int width, height;
        const char* text;
    } const sizes[] = {{720, 576, "720x576"}, {1920, 1080, "1920x1080"}};
    std::atomic<bool> done{false};
    std::vector<std::thread> decoders;
    for (int t = 0; t < 2; ++t)
        decoders.emplace_back([&, t] {
            DFBStreamDescription d;
            std::memset(&d, 0, sizeof d);
            d.caps = DVSCAPS_VIDEO;
            for (int i = 0; i < 100000; ++i) {
                const Size& z = sizes[(i + t) % 2];
                d.video.width = z.width;
                d.video.height = z.height;
                d.video.aspect = double(z.width) / z.height;
                provider_->setStreamDescription(&d);
            }
        });
    int torn = 0, reads = 0;
    std::thread gui([&] {
        while (!done) {
            const std::string text = provider_->getStreamSize();
            const DFBStreamDescription d = provider_->streamDescription();
            ++reads;
            bool known = text.empty(), whole = d.video.width == 0;  // empty: before the first
            for (const Size& z : sizes) {
                known = known || text == z.text;
                whole = whole || (d.video.width == z.width && d.video.height == z.height);
            }
            if (!known || !whole) ++torn;
        }
    });
    for (auto& d : decoders) d.join();
    done = true;
    gui.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST_F(VideoProvider, NothingMovesBeforeTheVideoRunsWithAPicture) {
    change(false);
    EXPECT_TRUE(output_.calls.empty());
    provider_->setVideoStreamStarted(true);
    output_.streamHeight = 0;
    change(false);
    EXPECT_TRUE(output_.calls.empty());
    output_.decoder = false;  // no decoder: the description keeps what it had
    output_.streamHeight = 576;
    change(false);
    EXPECT_EQ(provider_->getStreamSize(), "720x0");
    EXPECT_TRUE(output_.calls.empty());
}

TEST_F(VideoProvider, AChangeGlidesInStepsToItsRectangles) {
    provider_->setVideoStreamStarted(true);
    // First placement: nothing to glide from.
    change();
    EXPECT_EQ(output_.of('d'), (std::vector<Rect>{{0, 0, 1280, 720}}));
    EXPECT_EQ(output_.of('s'), (std::vector<Rect>{{0, 0, 720, 576}}));
    ASSERT_EQ(output_.positions.size(), 1u);
    EXPECT_EQ(output_.positions[0].second, (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(provider_->getStreamSize(), "720x576");

    // The same state again moves nothing but still positions the decoder.
    change();
    EXPECT_TRUE(output_.of('d').empty());
    EXPECT_TRUE(output_.of('s').empty());

    // Pillarbox: 320 narrower gives 33 tenths, at most 25 steps, then the final rectangle.
    info_.autoScale = R::VIDEO_MODE_FIT;
    change();
    std::vector<Rect> d = output_.of('d');
    ASSERT_EQ(d.size(), 26u);
    for (int i = 1; i <= 25; ++i) {
        const Rect expected{((1 + (i - 1) * 160 / 25) & ~1), 0, ((1281 + (i - 1) * -320 / 25) & ~1), 720};
        EXPECT_EQ(d[size_t(i - 1)], expected) << "step " << i;
    }
    EXPECT_EQ(d.back(), (Rect{160, 0, 960, 720}));
    EXPECT_EQ(provider_->lastDestination(COrmelVideoProvider::kMainVideoLayer), (Rect{160, 0, 960, 720}));
    EXPECT_TRUE(output_.of('s').empty());
    for (const auto& c : output_.calls) {
        if (c.kind != 'p') {
            EXPECT_EQ(c.layer, unsigned(COrmelVideoProvider::kMainVideoLayer));
        }
    }

    // Crop: the destination back to the full screen, the source cut at top and bottom in
    // 42 / 10 + 1 = 5 steps.
    info_.autoScale = R::VIDEO_MODE_CROP;
    change();
    EXPECT_EQ(output_.of('d').back(), (Rect{0, 0, 1280, 720}));
    const std::vector<Rect> s = output_.of('s');
    ASSERT_EQ(s.size(), 6u);
    for (int i = 1; i <= 5; ++i) {
        const Rect expected{0, ((1 + (i - 1) * 16 / 5) & ~1), 720, ((577 + (i - 1) * -42 / 5) & ~1)};
        EXPECT_EQ(s[size_t(i - 1)], expected) << "step " << i;
    }
    EXPECT_EQ(s.back(), (Rect{0, 16, 720, 534}));
    EXPECT_EQ(output_.positions.back().first, (Rect{0, 16, 720, 534}));
    // The destination order: layer first, then the source, then the decoder.
    EXPECT_EQ(output_.calls.front().kind, 'd');
    EXPECT_EQ(output_.calls.back().kind, 'p');
}

TEST_F(VideoProvider, ANewPositionOfTheSameSizeIsApplied) {
    provider_->setDestinationRectangle(2, 0, 0, 640, 360, 0);
    output_.calls.clear();
    provider_->setDestinationRectangle(2, 100, 50, 640, 360, 0);
    EXPECT_EQ(output_.of('d'), (std::vector<Rect>{{100, 50, 640, 360}}));
    output_.calls.clear();
    provider_->setDestinationRectangle(2, 100, 50, 640, 360, 25);
    EXPECT_TRUE(output_.calls.empty());
    // Odd values go up to even ones.
    provider_->setDestinationRectangle(2, 101, 51, 641, 361, 0);
    EXPECT_EQ(output_.of('d'), (std::vector<Rect>{{102, 52, 642, 362}}));

    provider_->setSourceRectangle(2, 0, 0, 720, 576, 25);
    output_.calls.clear();
    provider_->setSourceRectangle(2, 8, 0, 720, 576, 25);
    // One step (nothing changes in size), then the final rectangle.
    EXPECT_EQ(output_.of('s'), (std::vector<Rect>{{0, 0, 720, 576}, {8, 0, 720, 576}}));
    // Layers outside 0..4 are not touched.
    output_.calls.clear();
    provider_->setDestinationRectangle(5, 0, 0, 64, 64, 0);
    provider_->setSourceRectangle(-1, 0, 0, 64, 64, 0);
    EXPECT_TRUE(output_.calls.empty());
}

TEST_F(VideoProvider, StepsStayOnTheScreen) {
    provider_->setDestinationRectangle(2, 0, 0, 1280, 720, 0);
    output_.calls.clear();
    provider_->setDestinationRectangle(2, 640, 360, 640, 360, 25);
    const std::vector<Rect> d = output_.of('d');
    ASSERT_EQ(d.size(), 26u);
    for (const Rect& r : d) {
        EXPECT_LE(r.x + r.width, 1280) << r;
        EXPECT_LE(r.y + r.height, 720) << r;
    }
    // Source steps have no upper count: 1000 wider is 101 steps.
    provider_->setSourceRectangle(2, 0, 0, 64, 64, 0);
    output_.calls.clear();
    provider_->setSourceRectangle(2, 0, 0, 1064, 64, 1);
    EXPECT_EQ(output_.of('s').size(), 102u);
}

// Records which thread reached the layers, in order.
class ThreadRecordingOutput : public RecordingOutput {
public:
    int setDestinationRectangle(unsigned, int, int, int, int) override {
        note('d');
        return 1;
    }
    int setSourceRectangle(unsigned, int, int, int, int) override {
        note('s');
        return 1;
    }
    bool setVideoPositionOnDevice(uint8_t, const Rect&, const Rect&) override {
        note('p');
        return true;
    }
    void note(char kind) {
        std::lock_guard<std::mutex> g(mutex);
        order.push_back({kind, std::this_thread::get_id()});
        ++count;
    }
    std::mutex mutex;
    std::vector<std::pair<char, std::thread::id>> order;
    std::atomic<int> count{0};
};

TEST_F(VideoProvider, OneChangeAtATime) {
    ThreadRecordingOutput output;
    COrmelVideoProvider provider(&info_, &resolution_, &output);
    provider.setVideoStreamStarted(true);
    bool changed = false;
    provider.changeOutputDimensions(changed);  // placed full screen
    output.order.clear();
    output.count = 0;
    info_.autoScale = R::VIDEO_MODE_FIT;        // 25 steps of 15 ms follow
    std::thread first([&] {
        bool c = false;
        provider.changeOutputDimensions(c);
    });
    // Once the first change is moving, a second one comes from another thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.count.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second([&] {
        bool c = false;
        provider.changeOutputDimensions(c);
    });
    const std::thread::id firstId = first.get_id(), secondId = second.get_id();
    first.join();
    second.join();
    // The first change ends (its decoder position) before the second one touches anything.
    size_t firstEnd = 0;
    for (size_t i = 0; i < output.order.size(); ++i)
        if (output.order[i].second == firstId && output.order[i].first == 'p') firstEnd = i;
    ASSERT_GT(firstEnd, 20u);
    for (size_t i = 0; i <= firstEnd; ++i) EXPECT_EQ(output.order[i].second, firstId) << i;
    ASSERT_GT(output.order.size(), firstEnd + 1);
    EXPECT_EQ(output.order.back().second, secondId);
    EXPECT_EQ(output.order.back().first, 'p');
}

TEST_F(VideoProvider, AChannelChangeCutsAGlideShortWhereItsLastStepPutThePicture) {
    // Box time stands still: the glide waits after its first step until it is cut.
    auto manual = std::make_shared<stb::clock::ManualClock>();
    const auto previous = stb::clock::setClock(manual);
    ThreadRecordingOutput output;
    COrmelVideoProvider provider(&info_, &resolution_, &output);
    provider.setVideoStreamStarted(true);
    bool changed = false;
    provider.changeOutputDimensions(changed);  // placed full screen
    output.order.clear();
    output.count = 0;
    info_.autoScale = R::VIDEO_MODE_FIT;  // 25 steps would follow
    std::atomic<bool> done{false}, glideChanged{true};
    std::thread glide([&] {
        bool c = true;
        provider.changeOutputDimensions(c);
        glideChanged = c;
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.count.load() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    provider.cutGlideShort();
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool endedAtOnce = done;
    if (!endedAtOnce) manual->advance(std::chrono::seconds(10));  // let a glide that did not stop end
    glide.join();
    ASSERT_TRUE(endedAtOnce) << "the glide waited for its steps";
    // One step reached the layer, no final rectangle and no decoder position: the change
    // is not taken as applied, and the next one places the picture in full.
    EXPECT_EQ(output.order.size(), 1u);
    EXPECT_FALSE(glideChanged);
    const Rect stepped = provider.lastDestination(COrmelVideoProvider::kMainVideoLayer);
    EXPECT_EQ(stepped, (Rect{0, 0, 1280, 720}));  // the first step starts where it was
    stb::clock::setClock(previous);  // the next glide takes its steps
    output.order.clear();
    provider.changeOutputDimensions(changed);
    EXPECT_TRUE(changed);
    ASSERT_FALSE(output.order.empty());
    EXPECT_EQ(output.order.back().first, 'p');
    EXPECT_EQ(provider.lastDestination(COrmelVideoProvider::kMainVideoLayer), (Rect{160, 0, 960, 720}));
}

// The picture on the chip's screen: a white frame on the main video layer, placed by the
// provider; where it is not, the screen is black.
class VideoOnScreen : public stb::avtest::ChipScreenTest {
protected:
    void SetUp() override {
        ChipScreenTest::SetUp();
        startScreen();
        resolution_.createParamsTable(analogueEncoder());
        std::memset(&info_, 0, sizeof info_);
        for (int id : {0, 1}) {
            IDirectFBDisplayLayer* l = nullptr;
            ASSERT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l), DFB_OK);
            l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE);
            l->SetOpacity(l, 0);
            layers_.push_back(l);
        }
        ASSERT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(2), &video_), DFB_OK);
        ASSERT_EQ(video_->SetCooperativeLevel(video_, DLSCL_EXCLUSIVE), DFB_OK);
        ASSERT_EQ(video_->SetOpacity(video_, 0xFF), DFB_OK);
        DFBDisplayLayerConfig lc{};
        lc.flags = DFBDisplayLayerConfigFlags(DLCONF_PIXELFORMAT | DLCONF_WIDTH | DLCONF_HEIGHT);
        lc.pixelformat = DSPF_ARGB;
        lc.width = 720;
        lc.height = 576;
        ASSERT_EQ(video_->SetConfiguration(video_, &lc), DFB_OK);
        IDirectFBSurface* s = nullptr;
        ASSERT_EQ(video_->GetSurface(video_, &s), DFB_OK);
        s->Clear(s, 0xFF, 0xFF, 0xFF, 0xFF);
        s->Flip(s, nullptr, DSFLIP_NONE);
        s->Release(s);
        output_.dfbLayer = video_;
    }
    void TearDown() override {
        provider_.reset();
        if (video_) video_->Release(video_);
        for (auto* l : layers_) l->Release(l);
        ChipScreenTest::TearDown();
    }
    // The television: its ratio, the output mode and the encoders' analogue mode.
    void television(R::Ratio ratio, R::Resolution res, int analogMode) {
        info_.aspectRatio = ratio;
        resolution_.setCurrentResolution(res);
        info_.currentResolutionIndex = resolution_.calcResolutionIndex(res);
        ASSERT_TRUE(ormel::output::setAnalogResolution(dfb_, analogMode));
        provider_ = std::make_unique<COrmelVideoProvider>(&info_, &resolution_, &output_);
        provider_->setVideoStreamStarted(true);
    }
    stb::screen::Picture shotOf(const Rect& expected) {
        // The compositor catches up with the layer: wait for the picture the rectangles give.
        stb::screen::Picture p;
        for (int attempt = 0; attempt < 200; ++attempt) {
            p = shot();
            if (p.width > expected.x + 1 && p.height > expected.y + 1 && white(p, expected.x + 1, expected.y + 1))
                break;
        }
        return p;
    }
    static bool white(const stb::screen::Picture& p, int x, int y) {
        return (p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFFFFFFu) == 0xFFFFFFu;
    }
    static bool black(const stb::screen::Picture& p, int x, int y) {
        return (p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFFFFFFu) == 0;
    }
    // The white picture covers exactly the rectangle.
    void expectPictureAt(const stb::screen::Picture& p, const Rect& r) {
        const int xs[] = {r.x - 2, r.x + 1, r.x + r.width / 2, r.x + r.width - 2, r.x + r.width + 1};
        const int ys[] = {r.y - 2, r.y + 1, r.y + r.height / 2, r.y + r.height - 2, r.y + r.height + 1};
        for (int x : xs)
            for (int y : ys) {
                if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                if (inside) {
                    EXPECT_TRUE(white(p, x, y)) << x << "," << y << " in " << r;
                } else {
                    EXPECT_TRUE(black(p, x, y)) << x << "," << y << " outside " << r;
                }
            }
    }

    std::vector<IDirectFBDisplayLayer*> layers_;
    IDirectFBDisplayLayer* video_ = nullptr;
    COrmelStbResolution resolution_;
    outputInfo info_;
    RecordingOutput output_;
    std::unique_ptr<COrmelVideoProvider> provider_;
};

TEST_F(VideoOnScreen, AFourByThreeServiceIsPillarboxedOnASixteenByNineTelevision) {
    television(R::RATIO_16_9, R::RES_1280x720x50p, ormel::output::ANALOG_720P_50);
    output_.streamAspect = 4.0 / 3.0;
    info_.autoScale = R::VIDEO_MODE_FIT;
    bool changed = false;
    ASSERT_EQ(provider_->changeOutputDimensions(changed), 0);
    ASSERT_TRUE(changed);
    const Rect where{160, 0, 960, 720};
    const stb::screen::Picture p = shotOf(where);
    ASSERT_EQ(p.width, 1280);
    ASSERT_EQ(p.height, 720);
    expectPictureAt(p, where);
    EXPECT_TRUE(black(p, 80, 360));    // left bar
    EXPECT_TRUE(black(p, 1200, 360));  // right bar
}

TEST_F(VideoOnScreen, ASixteenByNineServiceIsLetterboxedOnAFourByThreeTelevision) {
    television(R::RATIO_4_3, R::RES_PAL_BG, ormel::output::ANALOG_SD_50);
    output_.streamAspect = 16.0 / 9.0;
    info_.autoScale = R::VIDEO_MODE_FIT;
    bool changed = false;
    ASSERT_EQ(provider_->changeOutputDimensions(changed), 0);
    // 85 + 405 = 490 lines; the rectangle rounds up to even: 86 and 406.
    const Rect where{0, 86, 720, 406};
    const stb::screen::Picture p = shotOf(where);
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 576);
    expectPictureAt(p, where);
    EXPECT_TRUE(black(p, 360, 40));   // top bar
    EXPECT_TRUE(black(p, 360, 540));  // bottom bar

    // Back to the whole screen in mode 1: no bars.
    info_.autoScale = R::VIDEO_MODE_NORMAL;
    ASSERT_EQ(provider_->changeOutputDimensions(changed), 0);
    const stb::screen::Picture full = shotOf(Rect{0, 0, 720, 576});
    EXPECT_TRUE(white(full, 360, 40));
    EXPECT_TRUE(white(full, 360, 540));
}

}  // namespace
