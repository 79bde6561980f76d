// The chip's DirectFB system through plain DirectFB calls, made the way the video manager
// makes them: layers found by name, encoder and mixer configurations written with its
// flags and read back, and the composed picture that results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dfb/chip_directfb.h"
#include "dfb/dfb_setup.h"
#include "fb/sim_fb.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"

namespace {

using stb::screen::Picture;
using stb::screen::PictureReader;
using stb::screen::ReadResult;

// Filled by layerCallback() with each layer's position in the enumeration. A position still at -1
// afterwards means that no layer had that name; count is the position the next layer will get.
struct Layers {
    int osd = -1, images = -1, video = -1, pip = -1, count = 0;
};

// What is stored is the running count before it is raised, not the layer identifier, so the first
// layer named gets 0. Names must match in full, and a name met twice would keep the later
// position.
DFBEnumerationResult layerCallback(DFBDisplayLayerID, DFBDisplayLayerDescription desc, void* ctx) {
    auto* l = static_cast<Layers*>(ctx);
    if (!std::strcmp(desc.name, "FBDev Primary Layer [OSD]")) l->osd = l->count;
    if (!std::strcmp(desc.name, "FBDev Primary Layer [Images]")) l->images = l->count;
    if (!std::strcmp(desc.name, "Primary Vid Layer [tmdlVss1]")) l->video = l->count;
    if (!std::strcmp(desc.name, "Secondary Vid Layer [tmdlVss2]")) l->pip = l->count;
    l->count++;
    // Asks DirectFB for the next layer. Cancelling here would leave the later positions at -1 and
    // the count short.
    return DFENUM_OK;
}

// Fixture that owns every DirectFB interface a test obtains through its helpers. A test calls
// start() first, since the other DirectFB helpers go through dfb_ or screen_, and must not release
// what layer() or surfaceOf() returned, because TearDown() does.
class ChipScreen : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        // The base class prepares its part before the variable is cleared, so a value inherited
        // from the environment of the test run does not carry over into start().
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
    }
    // Releases in the reverse order of creation: surfaces, layers, screen, and the main interface
    // last. The null checks cover a test that never got through start() and one that released the
    // interfaces itself. The base class is torn down only once DirectFB is gone.
    void TearDown() override {
        for (auto* s : surfaces_) s->Release(s);
        for (auto* l : layers_) l->Release(l);
        if (screen_) screen_->Release(screen_);
        if (dfb_) dfb_->Release(dfb_);
        BoxRootTest::TearDown();
    }
    // The size passed here becomes the encoder's first resolution, as the tests check for 1280x720
    // and 720x576. A failed ASSERT leaves only this helper, not the calling test.
    void start(int w = 1280, int h = 720) {
        ASSERT_EQ(stb::dfb::create(&dfb_, {w, h}), DFB_OK);
        ASSERT_EQ(dfb_->GetScreen(dfb_, DSCID_PRIMARY, &screen_), DFB_OK);
    }
    // Exclusive access is taken because DirectFB refuses changes of configuration, opacity, level
    // or rectangles at the shared level. Returns null when there is no such layer. EXPECT is used
    // because gtest's ASSERT works only in functions returning void.
    IDirectFBDisplayLayer* layer(int id) {
        IDirectFBDisplayLayer* l = nullptr;
        EXPECT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l), DFB_OK);
        if (!l) return nullptr;
        EXPECT_EQ(l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE), DFB_OK);
        // Kept in the order of asking, which matters where a test picks a layer by its index in
        // this list.
        layers_.push_back(l);
        return l;
    }
    // The layer must not be null, as it is used at once. The surface stays referenced until
    // TearDown(), so this does not suit a test that reconfigures the layer between surfaces.
    IDirectFBSurface* surfaceOf(IDirectFBDisplayLayer* l) {
        IDirectFBSurface* s = nullptr;
        EXPECT_EQ(l->GetSurface(l, &s), DFB_OK);
        if (s) surfaces_.push_back(s);
        return s;
    }
    // The video manager's output-resolution change, on encoders 0 and 1.
    void setScreenResolution(DFBScreenOutputResolution res, DFBScreenEncoderFrequency freq,
                             DFBScreenEncoderScanMode scan) {
        for (int e = 0; e < 2; ++e) {
            DFBScreenEncoderConfig c{};
            ASSERT_EQ(screen_->GetEncoderConfiguration(screen_, e, &c), DFB_OK);
            // The record was read back first, so the fields not touched here keep the encoder's
            // present values.
            c.resolution = res;
            c.frequency = freq;
            c.scanmode = scan;
            c.tv_standard = res == DSOR_720_576 && scan == DSESM_INTERLACED ? DSETV_PAL_I : DSETV_DIGITAL;
            // The flags tell DirectFB which fields of the record to apply. The mask has four bits
            // set, as many as the fields assigned above; a field without its flag would be
            // ignored.
            c.flags = DFBScreenEncoderConfigFlags(0x491);
            ASSERT_EQ(screen_->SetEncoderConfiguration(screen_, e, &c), DFB_OK) << "encoder " << e;
        }
    }
    // Returns a zeroed record when the call fails, so the failure is reported here and usually
    // again by the caller's comparison.
    DFBScreenEncoderConfig encoderConfig(int e) {
        DFBScreenEncoderConfig c{};
        EXPECT_EQ(screen_->GetEncoderConfiguration(screen_, e, &c), DFB_OK);
        return c;
    }
    // Each call makes a new request, which the compositor thread answers by composing the layers
    // as they are then. Changes made before the call are therefore what the picture is expected to
    // show.
    Picture shot() {
        Picture p;
        PictureReader reader;
        EXPECT_EQ(reader.fetch(p, 20000), ReadResult::Ok) << reader.path();
        return p;
    }
    // Resident kB of this process's mappings of the box's picture file.
    static long pictureFileResidentKb() {
        // smaps gives each mapping a header line followed by its attribute lines, so the flag set
        // at a header holds for the Rss line below it. Several mappings of the file are added up;
        // with none the result is 0.
        std::ifstream in("/proc/self/smaps");
        std::string line;
        bool picture = false;
        long kb = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Rss:", 0) == 0) {
                // Conversion starts behind the four characters of "Rss:", skips the blanks and
                // stops before the unit.
                if (picture) kb += std::atol(line.c_str() + 4);
            } else if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos) {
                const std::string tail = "/sim/screen/picture";
                // Compares the end of the line, where the path stands, since the directory in
                // front differs per test root. The length check comes first because the
                // subtraction is unsigned and would wrap on a short line.
                picture = line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
            }
        }
        return kb;
    }
    // Rows follow each other without padding: in a picture 1280 wide, (50, 50) is element 50 *
    // 1280 + 50 = 64050. There is no range check, so x and y must lie inside the picture.
    static std::uint32_t at(const Picture& p, int x, int y) {
        return p.pixels[std::size_t(y) * std::size_t(p.width) + std::size_t(x)];
    }

    // Null until start() succeeds, and set back to null by a test that releases them early, so
    // that TearDown() does not release them twice.
    IDirectFB* dfb_ = nullptr;
    IDirectFBScreen* screen_ = nullptr;
    std::vector<IDirectFBDisplayLayer*> layers_;
    std::vector<IDirectFBSurface*> surfaces_;
};

// Walks through the descriptions, then writes settings and reads them back. The steps build on
// each other: later checks rely on the resolution, encoder values and layer list left by earlier
// ones.
TEST_F(ChipScreen, LayersEncodersMixerAndOutputsReadBackAsTheVideoManagerReadsThem) {
    start();
    DFBScreenDescription sd{};
    ASSERT_EQ(screen_->GetDescription(screen_, &sd), DFB_OK);
    EXPECT_STREQ(sd.name, CHIP_DFB_SCREEN_NAME);
    // These counts must be asserted before the descriptions are fetched: the calls further down
    // fill one entry per mixer, encoder and output into arrays of exactly 1, 2 and 2.
    ASSERT_EQ(sd.mixers, 1);
    ASSERT_EQ(sd.encoders, 2);
    ASSERT_EQ(sd.outputs, 2);

    Layers found;
    ASSERT_EQ(screen_->EnumDisplayLayers(screen_, layerCallback, &found), DFB_OK);
    EXPECT_EQ(found.count, 4);
    EXPECT_EQ(found.osd, 0);
    EXPECT_EQ(found.images, 1);
    EXPECT_EQ(found.video, 2);
    EXPECT_EQ(found.pip, 3);

    DFBScreenMixerDescription md[1]{};
    DFBScreenEncoderDescription ed[2]{};
    DFBScreenOutputDescription od[2]{};
    ASSERT_EQ(screen_->GetMixerDescriptions(screen_, md), DFB_OK);
    ASSERT_EQ(screen_->GetEncoderDescriptions(screen_, ed), DFB_OK);
    ASSERT_EQ(screen_->GetOutputDescriptions(screen_, od), DFB_OK);
    EXPECT_TRUE(md[0].caps & DSMCAPS_BACKGROUND);
    // The digital encoder is the HDMI one; the analogue one offers the TV standards and
    // output resolutions the output-mode table is built from.
    EXPECT_TRUE((ed[0].out_signals & DSOS_HDMI) && (ed[0].all_connectors & DSOC_HDMI));
    // HDMI has to be missing from the signals or the connectors for the encoder to count as
    // analogue; having just one of them would still pass.
    EXPECT_FALSE((ed[1].out_signals & DSOS_HDMI) && (ed[1].all_connectors & DSOC_HDMI));
    EXPECT_TRUE(ed[1].caps & DSECAPS_TV_STANDARDS);
    EXPECT_TRUE(ed[1].caps & DSECAPS_RESOLUTION);
    for (auto tv : {DSETV_PAL, DSETV_NTSC, DSETV_SECAM, DSETV_PAL_BG, DSETV_PAL_I, DSETV_PAL_M, DSETV_PAL_N,
                    DSETV_PAL_NC, DSETV_NTSC_M_JPN})
        EXPECT_TRUE(ed[1].tv_standards & tv) << std::hex << tv;
    // The capability word is tested bit by bit, so additional resolutions do no harm. The 1360x768
    // entry is the header's own name for a bit that DirectFB calls something else.
    for (auto r : {DSOR_640_480, DSOR_720_480, DSOR_720_576, DSOR_800_600, DSOR_1024_768, DSOR_1280_720, DSOR_1920_1080,
                   DSOR_1360_768})
        EXPECT_TRUE(ed[1].all_resolutions & r) << std::hex << r;
    for (int i = 0; i < 2; ++i) {
        DFBScreenOutputConfig oc{};
        EXPECT_EQ(screen_->GetOutputConfiguration(screen_, i, &oc), DFB_OK);
        EXPECT_EQ(oc.encoder, i);
    }
    EXPECT_EQ(encoderConfig(0).resolution, DSOR_1280_720);

    // Start-up: both video layers transparent, the mixer's background black.
    for (int id : {2, 3}) {
        // Layer 2 is asked for first and so becomes layers_[0], which the level checks at the end
        // of this test take as the main video.
        IDirectFBDisplayLayer* l = layer(id);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->SetOpacity(l, 0), DFB_OK);
    }
    DFBScreenMixerConfig mc{};
    // The record is zeroed, so this first write sets the background to black; the second write
    // replaces it with a colour whose parts all differ.
    mc.flags = DSMCONF_BACKGROUND;
    ASSERT_EQ(screen_->SetMixerConfiguration(screen_, 0, &mc), DFB_OK);
    // DFBColor lists alpha first, then red, green and blue, so the green read back below is 0x30.
    mc.background = {0xFF, 0x20, 0x30, 0x40};
    ASSERT_EQ(screen_->SetMixerConfiguration(screen_, 0, &mc), DFB_OK);
    DFBScreenMixerConfig back{};
    ASSERT_EQ(screen_->GetMixerConfiguration(screen_, 0, &back), DFB_OK);
    EXPECT_EQ(back.background.g, 0x30);

    // Output resolution: 576i is PAL I on both encoders, 720p the digital standard.
    setScreenResolution(DSOR_720_576, DSEF_50HZ, DSESM_INTERLACED);
    for (int e = 0; e < 2; ++e) {
        const DFBScreenEncoderConfig c = encoderConfig(e);
        EXPECT_EQ(c.resolution, DSOR_720_576);
        EXPECT_EQ(c.tv_standard, DSETV_PAL_I);
        EXPECT_EQ(c.scanmode, DSESM_INTERLACED);
        EXPECT_EQ(c.frequency, DSEF_50HZ);
    }
    int w = 0, h = 0;
    // The screen has no size of its own to set: it must follow the resolution just given to the
    // encoders.
    screen_->GetSize(screen_, &w, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    setScreenResolution(DSOR_1360_768, DSEF_60HZ, DSESM_PROGRESSIVE);
    screen_->GetSize(screen_, &w, &h);
    EXPECT_EQ(w, 1360);
    EXPECT_EQ(h, 768);
    // Leaves both encoders at 1280x720. The table below changes only encoder 1, and the refusal
    // checks afterwards expect encoder 0 still at this resolution.
    setScreenResolution(DSOR_1280_720, DSEF_59_94HZ, DSESM_PROGRESSIVE);
    EXPECT_EQ(encoderConfig(0).tv_standard, DSETV_DIGITAL);
    EXPECT_EQ(encoderConfig(1).frequency, DSEF_59_94HZ);

    // One row per setting: the flags to apply, a function that fills the fields and one that
    // checks the record read back. The rows run in order on the same encoder, and the last one
    // relies on what the row before it stored.
    struct Write {
        const char* what;
        unsigned flags;
        void (*set)(DFBScreenEncoderConfig&);
        bool (*check)(const DFBScreenEncoderConfig&);
    } writes[] = {
        {"SCART aspect 16:9", 0x300,
         [](DFBScreenEncoderConfig& c) {
             c.slow_blanking = DFBScreenOutputSlowBlankingSignals(1);
             c.out_connectors = DFBScreenOutputConnectors(0x12);
         },
         [](const DFBScreenEncoderConfig& c) { return c.slow_blanking == 1 && c.out_connectors == 0x12; }},
        {"component output", 0x108,
         [](DFBScreenEncoderConfig& c) {
             c.out_signals = DFBScreenOutputSignals(0x10);
             c.out_connectors = DFBScreenOutputConnectors(0x20);
         },
         [](const DFBScreenEncoderConfig& c) { return c.out_signals == 0x10 && c.out_connectors == 0x20; }},
        {"TV standard PAL BG", 0x001,
         [](DFBScreenEncoderConfig& c) { c.tv_standard = DFBScreenEncoderTVStandards(0x10); },
         [](const DFBScreenEncoderConfig& c) { return c.tv_standard == 0x10 && c.resolution == DSOR_720_576; }},
        {"WSS 16:9 full format", 0x800,
         [](DFBScreenEncoderConfig& c) {
             // Unpacks the present word first so that the subtitle bytes survive. With those at 0,
             // enable 1 and aspect 0x40 pack to 0x00004001.
             ChipEncoderWss wss = chip_dfb_encoder_wss(&c);
             wss.aspect_enable = 1;
             wss.aspect = 0x40;
             chip_dfb_set_encoder_wss(&c, wss);
         },
         [](const DFBScreenEncoderConfig& c) {
             const ChipEncoderWss wss = chip_dfb_encoder_wss(&c);
             return wss.aspect_enable == 1 && wss.aspect == 0x40 && wss.subtitle == 0;
         }},
        {"WSS subtitles outside the picture", 0x800,
         [](DFBScreenEncoderConfig& c) {
             ChipEncoderWss wss = chip_dfb_encoder_wss(&c);
             wss.subtitle_first = 0;
             // The subtitle value goes into the top byte, so the word becomes 0x04004001. The
             // check then sees that the aspect from the previous row was kept.
             wss.subtitle = 4;
             chip_dfb_set_encoder_wss(&c, wss);
         },
         [](const DFBScreenEncoderConfig& c) {
             const ChipEncoderWss wss = chip_dfb_encoder_wss(&c);
             return wss.aspect == 0x40 && wss.subtitle == 4;
         }},
    };
    for (const Write& wr : writes) {
        // Starts from the encoder's present state and sets the flags last, so that only the row's
        // own group is applied. The PAL BG row flags just the TV standard, yet expects 720x576
        // where 1280x720 was set: the standard brings its resolution with it.
        DFBScreenEncoderConfig c = encoderConfig(1);
        wr.set(c);
        c.flags = DFBScreenEncoderConfigFlags(wr.flags);
        ASSERT_EQ(screen_->SetEncoderConfiguration(screen_, 1, &c), DFB_OK) << wr.what;
        EXPECT_TRUE(wr.check(encoderConfig(1))) << wr.what;
    }

    // What the chip cannot do is refused and changes nothing.
    DFBScreenEncoderConfig bad = encoderConfig(0);
    bad.flags = DSECONF_RESOLUTION;
    bad.resolution = DSOR_1152_864;
    EXPECT_NE(screen_->SetEncoderConfiguration(screen_, 0, &bad), DFB_OK);
    // Replaces the flags instead of adding to them. The refused resolution is still in the record
    // but no longer flagged, so this call is judged by its signal alone: composite video on the
    // HDMI encoder.
    bad.flags = DSECONF_OUT_SIGNALS;
    bad.out_signals = DSOS_CVBS;
    EXPECT_NE(screen_->SetEncoderConfiguration(screen_, 0, &bad), DFB_OK);
    EXPECT_EQ(encoderConfig(0).resolution, DSOR_1280_720);
    EXPECT_EQ(encoderConfig(0).out_signals, DSOS_HDMI);

    // Layer level (a depth: the main video starts at the back), rectangles and position.
    IDirectFBDisplayLayer* video = layers_[0];
    int level = 0;
    ASSERT_EQ(video->GetLevel(video, &level), DFB_OK);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(video->SetLevel(video, 0), DFB_OK);
    ASSERT_EQ(video->GetLevel(video, &level), DFB_OK);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(dfb_->WaitForSync(dfb_), DFB_OK);
    EXPECT_EQ(video->SetSourceRectangle(video, 0, 0, 640, 360), DFB_OK);
    EXPECT_EQ(video->SetScreenRectangle(video, 100, 50, 640, 360), DFB_OK);
    // Moves the layer without giving a size, unlike the rectangle call before it. Only the result
    // codes are checked here; the effect of a screen rectangle on the picture is tested in the
    // next test.
    EXPECT_EQ(video->SetScreenPosition(video, 120, 60), DFB_OK);
}

// A video layer filled blue stands for the decoded picture.
TEST_F(ChipScreen, ShotBlendsTheOsdOverTheVideoWithTheLayersOpacity) {
    start();
    IDirectFBDisplayLayer* video = layer(2);
    IDirectFBDisplayLayer* osd = layer(0);
    ASSERT_TRUE(video && osd);
    IDirectFBSurface* vs = surfaceOf(video);
    IDirectFBSurface* os = surfaceOf(osd);
    ASSERT_TRUE(vs && os);
    vs->SetColor(vs, 0, 0, 0xFF, 0xFF);
    vs->FillRectangle(vs, 0, 0, 1280, 720);
    // The compositor reads front buffers, so drawing counts as shown only after the flip.
    vs->Flip(vs, nullptr, DSFLIP_NONE);
    os->Clear(os, 0, 0, 0, 0);
    // With no drawing flags set, the fill stores the colour with its alpha instead of blending it.
    // The rectangle covers x 100 to 299 and y 100 to 199, so (150, 150) lies inside and (50, 50)
    // outside.
    os->SetColor(os, 0xFF, 0, 0, 0x80);
    os->FillRectangle(os, 100, 100, 200, 100);
    os->Flip(os, nullptr, DSFLIP_NONE);

    // Expected colours over a black background. At video opacity 0x80 the blue outside is 0x80;
    // inside, the OSD's alpha 0x80 leaves 127/255 of it, about 0x40, and adds red 0x80, hence
    // 0xFF800040.
    struct Case {
        int opacity;
        std::uint32_t outside, inside;  // outside and inside the OSD rectangle
    } cases[] = {
        {0xFF, 0xFF0000FFu, 0xFF80007Fu},
        {0x00, 0xFF000000u, 0xFF800000u},
        {0x80, 0xFF000080u, 0xFF800040u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(video->SetOpacity(video, std::uint8_t(c.opacity)), DFB_OK);
        const Picture p = shot();
        ASSERT_EQ(p.width, 1280);
        ASSERT_EQ(p.height, 720);
        // The shifts pick blue, green and red in turn. A difference of 1 is allowed for rounding
        // in the two blending steps.
        for (int s : {0, 8, 16}) {
            EXPECT_NEAR(int((at(p, 50, 50) >> s) & 0xFF), int((c.outside >> s) & 0xFF), 1) << c.opacity;
            EXPECT_NEAR(int((at(p, 150, 150) >> s) & 0xFF), int((c.inside >> s) & 0xFF), 1) << c.opacity;
        }
    }

    // The image layer covers the video until the video is brought to the front (depth 0;
    // the OSD, also at 0, stays in front of it).
    IDirectFBDisplayLayer* images = layer(1);
    IDirectFBSurface* is = surfaceOf(images);
    ASSERT_TRUE(images && is);
    ASSERT_EQ(video->SetOpacity(video, 0xFF), DFB_OK);
    is->Clear(is, 0, 0xFF, 0, 0xFF);
    is->Flip(is, nullptr, DSFLIP_NONE);
    // The video is at its starting depth of 3, behind the image layer, and the OSD is fully
    // transparent at this point, so pure green is expected.
    EXPECT_EQ(at(shot(), 50, 50), 0xFF00FF00u);
    ASSERT_EQ(video->SetLevel(video, 0), DFB_OK);
    Picture front = shot();
    EXPECT_EQ(at(front, 50, 50), 0xFF0000FFu);
    // Red of 0x80 shows that the half-transparent OSD is still blended on top, although both
    // layers now have depth 0.
    EXPECT_NEAR(int((at(front, 150, 150) >> 16) & 0xFF), 0x80, 1);
    ASSERT_EQ(video->SetLevel(video, 3), DFB_OK);
    EXPECT_EQ(at(shot(), 50, 50), 0xFF00FF00u);
    // Hidden so that the window test below sees the background beside the video and not the green
    // layer.
    ASSERT_EQ(images->SetOpacity(images, 0), DFB_OK);

    // The video in a window: only its destination rectangle shows it.
    ASSERT_EQ(video->SetOpacity(video, 0xFF), DFB_OK);
    // The window spans x 640 to 959 and y 360 to 539. The four points below are pixels just inside
    // and just outside its left and right edges, with (959, 539) as its last pixel.
    ASSERT_EQ(video->SetScreenRectangle(video, 640, 360, 320, 180), DFB_OK);
    const Picture p = shot();
    EXPECT_EQ(at(p, 639, 400), 0xFF000000u);
    EXPECT_EQ(at(p, 700, 400), 0xFF0000FFu);
    EXPECT_EQ(at(p, 959, 539), 0xFF0000FFu);
    EXPECT_EQ(at(p, 960, 539), 0xFF000000u);
}

// Video layers also take the decoders' YUV formats; the picture shows them as FFmpeg
// converts BT.601 video range (pure red: Y 81, U 90, V 240).
TEST_F(ChipScreen, YuvVideoSurfacesShowInTheirColours) {
    start();
    IDirectFBDisplayLayer* video = layer(2);
    IDirectFBDisplayLayer* osd = layer(0);
    ASSERT_TRUE(video && osd);
    ASSERT_EQ(osd->SetOpacity(osd, 0), DFB_OK);
    ASSERT_EQ(video->SetOpacity(video, 0xFF), DFB_OK);
    struct Case {
        DFBSurfacePixelFormat format;
        const char* name;
    } cases[] = {
        {DSPF_I420, "I420"}, {DSPF_YV12, "YV12"}, {DSPF_NV12, "NV12"}, {DSPF_YUY2, "YUY2"}, {DSPF_UYVY, "UYVY"}};
    for (const Case& c : cases) {
        // Only the flagged fields are applied, so the layer's other settings, such as its opacity,
        // are left alone from one format to the next.
        DFBDisplayLayerConfig lc{};
        lc.flags = DFBDisplayLayerConfigFlags(DLCONF_PIXELFORMAT | DLCONF_WIDTH | DLCONF_HEIGHT);
        lc.pixelformat = c.format;
        lc.width = 720;
        lc.height = 576;
        ASSERT_EQ(video->SetConfiguration(video, &lc), DFB_OK) << c.name;
        // Fetched anew for each format and released at the end of the round, not through
        // surfaceOf(), so that no reference to the old surface is held when the next format is
        // configured.
        IDirectFBSurface* s = nullptr;
        ASSERT_EQ(video->GetSurface(video, &s), DFB_OK) << c.name;
        void* data = nullptr;
        int pitch = 0;
        ASSERT_EQ(s->Lock(s, DSLF_WRITE, &data, &pitch), DFB_OK) << c.name;
        auto* p = static_cast<std::uint8_t*>(data);
        // Worked in BT.601: 1.164 * (81 - 16) is about 76. Red adds 1.596 * 112 and reaches about
        // 254, while green and blue come out slightly below 0 and are clamped. Hence the tolerance
        // of 3 further down.
        const std::uint8_t y = 81, u = 90, v = 240;
        switch (c.format) {
        case DSPF_I420:
        case DSPF_YV12: {
            std::memset(p, y, std::size_t(pitch) * 576);
            // The chroma planes follow the luma directly, each with half the pitch and half the
            // rows. At a pitch of 720 the luma takes 414720 bytes and each chroma plane 103680.
            // I420 has U first, YV12 has V first.
            std::uint8_t* first = p + std::size_t(pitch) * 576;
            std::uint8_t* second = first + std::size_t(pitch / 2) * 288;
            std::memset(first, c.format == DSPF_I420 ? u : v, std::size_t(pitch / 2) * 288);
            std::memset(second, c.format == DSPF_I420 ? v : u, std::size_t(pitch / 2) * 288);
            break;
        }
        case DSPF_NV12: {
            std::memset(p, y, std::size_t(pitch) * 576);
            // A single chroma plane at full pitch and half the rows, with U and V bytes
            // alternating.
            std::uint8_t* uv = p + std::size_t(pitch) * 576;
            for (std::size_t i = 0; i + 1 < std::size_t(pitch) * 288; i += 2) uv[i] = u, uv[i + 1] = v;
            break;
        }
        default:
            for (int row = 0; row < 576; ++row)
                for (int x = 0; x < 720; x += 2) {
                    // Four bytes carry two pixels, so x advances by 2 and the byte offset is twice
                    // x. Rows are addressed through the pitch, which may be larger than the 1440
                    // bytes of picture data.
                    std::uint8_t* q = p + std::size_t(row) * std::size_t(pitch) + std::size_t(x) * 2;
                    const std::uint8_t yuy2[4] = {y, u, y, v}, uyvy[4] = {u, y, v, y};
                    std::memcpy(q, c.format == DSPF_YUY2 ? yuy2 : uyvy, 4);
                }
        }
        // The lock is given back before the flip, so that the buffer is no longer held for writing
        // when it is shown.
        s->Unlock(s);
        s->Flip(s, nullptr, DSFLIP_NONE);
        s->Release(s);
        const Picture shotOf = shot();
        const std::uint32_t px = at(shotOf, 640, 360);  // scaled to the whole screen
        EXPECT_NEAR(int((px >> 16) & 0xFF), 255, 3) << c.name;
        EXPECT_NEAR(int((px >> 8) & 0xFF), 0, 3) << c.name;
        EXPECT_NEAR(int(px & 0xFF), 0, 3) << c.name;
    }
    // Odd sizes cannot carry 2x2 chroma.
    DFBDisplayLayerConfig odd{};
    odd.flags = DFBDisplayLayerConfigFlags(DLCONF_PIXELFORMAT | DLCONF_WIDTH | DLCONF_HEIGHT);
    odd.pixelformat = DSPF_I420;
    // Only the width is odd; the height is the one accepted above, so the refusal is down to the
    // width.
    odd.width = 721;
    odd.height = 576;
    EXPECT_NE(video->SetConfiguration(video, &odd), DFB_OK);
}

TEST_F(ChipScreen, TheEncodersResolutionSizesTheShot) {
    start(720, 576);
    EXPECT_EQ(encoderConfig(0).resolution, DSOR_720_576);
    Picture p = shot();
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 576);
    // Changed while the compositor is running: the next request must take up the new size. An
    // interlaced mode still gives a picture of the full 1080 lines, not one field.
    setScreenResolution(DSOR_1920_1080, DSEF_50HZ, DSESM_INTERLACED);
    p = shot();
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1080);
}

TEST_F(ChipScreen, TheFrameBufferAndTheOsdLayerShowOnePicture) {
    // What is drawn into /dev/fb0 directly (the restart picture) shows on the screen.
    ASSERT_TRUE(stb::sim::fb::create(1280, 720, 32));
    // Comes after the frame buffer was created, so that it is there from the moment the screen
    // starts.
    start();
    std::vector<std::uint32_t> restart(1280 * 720, 0xFF00C000u);
    ASSERT_TRUE(stb::sim::fb::writeVisible(restart.data(), 1280 * 4, 1280, 720, 32));
    Picture p = shot();
    // The test has drawn nothing through the OSD layer yet, so this green can only come from the
    // frame buffer.
    EXPECT_EQ(at(p, 640, 360), 0xFF00C000u);

    // Drawn on the OSD layer, it is in the frame buffer too.
    IDirectFBSurface* os = surfaceOf(layer(0));
    ASSERT_NE(os, nullptr);
    os->Clear(os, 0x10, 0x20, 0x30, 0xFF);
    os->Flip(os, nullptr, DSFLIP_NONE);
    p = shot();
    EXPECT_EQ(at(p, 640, 360), 0xFF102030u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The store into the frame buffer is made on DirectFB's threads, so the pixel is polled for up
    // to 30 seconds. The mask leaves out the top byte, and only red, green and blue are compared.
    while ((stb::sim::fb::pixel(640, 360) & 0xFFFFFFu) != 0x102030u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stb::sim::fb::pixel(640, 360) & 0xFFFFFFu, 0x102030u);
}

TEST_F(ChipScreen, OnceNobodyAsksThePictureIsLetGoAndTheNextShotIsTheSame) {
    // With a frame buffer of the OSD surface's size, the compositor takes that layer from its own
    // copy of the frame buffer, which is among the things it drops when idle and must read again
    // for the second shot.
    ASSERT_TRUE(stb::sim::fb::create(1280, 720, 32));
    start();
    IDirectFBSurface* os = surfaceOf(layer(0));
    ASSERT_NE(os, nullptr);
    os->Clear(os, 0, 0, 0, 0);
    os->SetColor(os, 0xE0, 0x40, 0x20, 0xFF);
    os->FillRectangle(os, 100, 100, 300, 200);
    os->Flip(os, nullptr, DSFLIP_NONE);
    IDirectFBSurface* vs = surfaceOf(layer(2));
    ASSERT_NE(vs, nullptr);
    vs->Clear(vs, 0x20, 0x60, 0xA0, 0xFF);
    vs->Flip(vs, nullptr, DSFLIP_NONE);
    const Picture first = shot();
    ASSERT_EQ(first.width, 1280);
    // (200, 200) lies in the opaque OSD rectangle, while (800, 500) lies where the OSD is
    // transparent and the video layer shows through.
    EXPECT_EQ(at(first, 200, 200), 0xFFE04020u);
    EXPECT_EQ(at(first, 800, 500), 0xFF2060A0u);
    // The compositor's mapping of the picture was filled by the shot; idle, it lets go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The compositor lets go after 20 waits of 100 ms without a request, about 2 seconds. Reading
    // smaps makes no request, so the polling does not keep it awake. The pixels of a 1280x720
    // picture at 4 bytes each take 3600 kB, far above the limit of 8.
    while (pictureFileResidentKb() > 8 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(pictureFileResidentKb(), 8);
    const Picture again = shot();
    EXPECT_EQ(again.width, first.width);
    EXPECT_EQ(again.height, first.height);
    // Compares every pixel, so a layer or buffer not restored after the release would show up
    // anywhere in the picture.
    EXPECT_TRUE(again.pixels == first.pixels);
}

TEST_F(ChipScreen, NoRunningBoxIsReportedAsSuch) {
    Picture p;
    PictureReader reader;
    // start() has not been called, so no compositor exists to answer. The same reader is used
    // throughout and must notice both the start and the end of the box.
    EXPECT_EQ(reader.fetch(p, 1000), ReadResult::NoBox);
    start();
    EXPECT_EQ(reader.fetch(p, 20000), ReadResult::Ok);
    // Released here, screen before main interface, because the shutdown is what is being tested.
    // It stops the compositor, and the next fetch must report that no box is there.
    screen_->Release(screen_);
    screen_ = nullptr;
    dfb_->Release(dfb_);
    dfb_ = nullptr;
    EXPECT_EQ(reader.fetch(p, 1000), ReadResult::NoBox);
}

}  // namespace
