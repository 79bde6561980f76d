// The DirectFB manager's screen side: layers found by name, the video layers' opacity,
// level, rectangles and surfaces, the encoders' and mixer's configuration, WSS and the
// frame-buffer mode.
#include <fcntl.h>
#include <linux/fb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devport/devport.h"
#include "ice/directfb_manager.h"
#include "ice/directfb_manager_state.h"

namespace stb::dfbm {

// Holds the DirectFB screen, the display layers, the two video surfaces and the provider records
// the manager works on. initScreen has to run first: it stores the DirectFB pointer, finds the
// layers' numbers by name and reads the configuration of the encoders, mixers and outputs into
// tables here. Layers and surfaces are fetched on first use and kept until releaseScreen. The
// encoder setters change the cached configuration, name the changed fields in its flags and write
// it back. Source rectangles are remembered as asked, so they can be scaled again when the
// picture's size changes.
std::atomic<int> instanceSetup{0};
int gIsPR15r18 = 0;  // a board revision no path of this system sets

namespace {

// Size of the three tables below, and the bound that units() holds the driver's counts to.
constexpr int kMaxUnits = 8;  // mixers, encoders, outputs of a screen

IDirectFB* pgfx_dfb = nullptr;
IDirectFBScreen* pgfx_screen = nullptr;
DFBScreenDescription screenDesc{};

// desc tells what the unit can do and is read once at init; config is a working copy that setters
// change and write back. The mixer and output records follow the same split.
struct EncoderInfo {
    DFBScreenEncoderDescription desc;
    DFBScreenEncoderConfig config;
};
struct MixerInfo {
    DFBScreenMixerDescription desc;
    DFBScreenMixerConfig config;
};
struct OutputInfo {
    DFBScreenOutputDescription desc;
    DFBScreenOutputConfig config;
};
EncoderInfo encoderInfo[kMaxUnits];
MixerInfo mixerInfo[kMaxUnits];
OutputInfo outputInfo[kMaxUnits];

// -1 means the driver reported no layer of that name; displayLayer then answers null for it.
int ggfx_osd1Layer = -1, ggfx_osd2Layer = -1, ggfx_videoLayer = -1, ggfx_pipLayer = -1;
int ggfx_NumLayers = 0;
constexpr int kMaxLayers = 16;
// Indexed by the driver's layer number, not by the layer argument 0 to 3 of the public calls. An
// entry is null until displayLayer first fetches it.
IDirectFBDisplayLayer* pgfx_videoLayer[kMaxLayers] = {nullptr};
// Indexed like the provider records: 0 for the video layer, 1 for the picture-in-picture layer.
IDirectFBSurface* pgfx_videoSurface[2] = {nullptr, nullptr};

ProviderRecord gfx_videoProvider[2];

// Keeps loops within the tables: a count of -1 becomes 0, 3 stays 3 and 12 becomes 8.
int units(int count) { return count < 0 ? 0 : count > kMaxUnits ? kMaxUnits : count; }

DFBEnumerationResult DirectFBManager_display_layer_callback(DFBDisplayLayerID, DFBDisplayLayerDescription desc, void*) {
    // The driver enumerates its layers in identifier order from 0: the running count is
    // the layer's number.
    if (std::strcmp(desc.name, CHIP_DFB_LAYER_OSD_NAME) == 0) ggfx_osd1Layer = ggfx_NumLayers;
    if (std::strcmp(desc.name, CHIP_DFB_LAYER_IMAGES_NAME) == 0) ggfx_osd2Layer = ggfx_NumLayers;
    if (std::strcmp(desc.name, CHIP_DFB_LAYER_VIDEO_NAME) == 0) ggfx_videoLayer = ggfx_NumLayers;
    if (std::strcmp(desc.name, CHIP_DFB_LAYER_PIP_NAME) == 0) ggfx_pipLayer = ggfx_NumLayers;
    // Counted for each layer, also those with other names, or the numbers stored above would fall
    // behind the driver's.
    ++ggfx_NumLayers;
    // Any answer other than DFENUM_OK would end the enumeration before the remaining layers were
    // seen.
    return DFENUM_OK;
}

// The layer interface of a layer argument (0..3), fetched and made exclusive on first use.
IDirectFBDisplayLayer* displayLayer(int layer) {
    int id = -1;
    switch (layer) {
    case 0: id = ggfx_osd1Layer; break;
    case 1: id = ggfx_osd2Layer; break;
    case 2: id = ggfx_videoLayer; break;
    case 3: id = ggfx_pipLayer; break;
    default: break;
    }
    // An unknown argument, a layer the driver did not name, a number beyond the table and a call
    // before initScreen all give null, which the layer setters take as nothing to do.
    if (id < 0 || id >= kMaxLayers || pgfx_dfb == nullptr) return nullptr;
    // A reference to the table entry, so the interface fetched below is cached in the same step.
    IDirectFBDisplayLayer*& pDispLayer = pgfx_videoLayer[id];
    if (pDispLayer == nullptr) {
        DFBM_CHECK(pgfx_dfb->GetDisplayLayer(pgfx_dfb, DFBDisplayLayerID(id), &pDispLayer));
        // At DirectFB's shared level a layer refuses changes such as opacity and rectangles, so
        // the level is raised as soon as the layer is fetched.
        DFBM_CHECK(pDispLayer->SetCooperativeLevel(pDispLayer, DLSCL_EXCLUSIVE));
    }
    return pDispLayer;
}

bool isVideoLayer(int layer) { return layer == DFBM_LAYER_VIDEO || layer == DFBM_LAYER_PIP; }

// The index is not tested here; callers come through haveEncoder or a loop bounded by units().
void readEncoder(int encoder) {
    DFBM_CHECK(pgfx_screen->GetEncoderConfiguration(pgfx_screen, encoder, &encoderInfo[encoder].config));
}
// The driver applies the fields named in config.flags, so a caller has to set the flags after its
// read and before this write.
void writeEncoder(int encoder) {
    DFBM_CHECK(pgfx_screen->SetEncoderConfiguration(pgfx_screen, encoder, &encoderInfo[encoder].config));
}
// Every encoder's WSS fields, read, changed and written back.
template <typename Change>
void writeWss(Change change) {
    // The test of pgfx_screen in the loop condition makes this do nothing before initScreen or
    // after releaseScreen.
    for (int e = 0; e < units(screenDesc.encoders) && pgfx_screen != nullptr; ++e) {
        readEncoder(e);
        DFBScreenEncoderConfig& c = encoderInfo[e].config;
        // The WSS fields are unpacked as a whole, changed and packed again, so setting the aspect
        // keeps the subtitle fields and the other way round.
        ChipEncoderWss w = chip_dfb_encoder_wss(&c);
        change(w);
        chip_dfb_set_encoder_wss(&c, w);
        c.flags = DSECONF_WSS;
        writeEncoder(e);
    }
}

// Tests both that the screen is open and that the index is one the screen has, so it also refuses
// every encoder before initScreen.
bool haveEncoder(int encoder) { return pgfx_screen != nullptr && encoder >= 0 && encoder < units(screenDesc.encoders); }

}  // namespace

// Any index other than 1 gives record 0, so the reference is valid for every argument: -1 and 7
// both lead to the first record.
ProviderRecord& record(int index) { return gfx_videoProvider[index == 1 ? 1 : 0]; }

// A wrong layer is logged but not refused: layer 0, for example, prints a message and yields
// record 0. The operation name serves the message alone.
int recordOfLayer(int layer, const char* operation) {
    if (layer == DFBM_LAYER_PIP) return 1;
    if (layer != DFBM_LAYER_VIDEO) std::printf("%s: wrong layer %d, layer 2 used\n", operation, layer);
    return 0;
}

// Passing the record's index straight on works because surfaces and records are numbered alike.
IDirectFBSurface* surfaceOfRecord(int index) { return DirectFBManager_getSurface(index); }

IDirectFB* directfb() { return pgfx_dfb; }

void fatal(const char* file, int line, const char* call, DFBResult result) {
    // Flushed first, because DirectFBErrorFatal ends the process and messages still buffered on
    // stdout should come out before the error.
    std::fflush(stdout);
    std::fprintf(stderr, "%s <%d>:\n\t", file, line);
    DirectFBErrorFatal(call, result);
    std::abort();  // DirectFBErrorFatal ends the process; this is never reached
}

}  // namespace stb::dfbm

using namespace stb::dfbm;

int stb::dfbm::initScreen(IDirectFB* dfb) {
    pgfx_dfb = dfb;
    DFBM_CHECK(pgfx_dfb->GetScreen(pgfx_dfb, 0, &pgfx_screen));
    DFBM_CHECK(pgfx_screen->GetDescription(pgfx_screen, &screenDesc));
    // The callback counts upwards from this value. A count left from an earlier init would give
    // each layer too high a number, and an old layer number could outlive its layer, so both are
    // reset before the enumeration.
    ggfx_NumLayers = 0;
    ggfx_osd1Layer = ggfx_osd2Layer = ggfx_videoLayer = ggfx_pipLayer = -1;
    DFBM_CHECK(pgfx_dfb->EnumDisplayLayers(pgfx_dfb, DirectFBManager_display_layer_callback, nullptr));
    DFBScreenMixerDescription mixers[kMaxUnits];
    DFBScreenEncoderDescription encoders[kMaxUnits];
    DFBScreenOutputDescription outputs[kMaxUnits];
    // A screen without mixers is not asked for their descriptions; encoders and outputs are
    // treated the same way.
    if (screenDesc.mixers > 0) DFBM_CHECK(pgfx_screen->GetMixerDescriptions(pgfx_screen, mixers));
    if (screenDesc.encoders > 0) DFBM_CHECK(pgfx_screen->GetEncoderDescriptions(pgfx_screen, encoders));
    if (screenDesc.outputs > 0) DFBM_CHECK(pgfx_screen->GetOutputDescriptions(pgfx_screen, outputs));
    for (int i = 0; i < units(screenDesc.encoders); ++i) {
        encoderInfo[i].desc = encoders[i];
        readEncoder(i);
    }
    for (int i = 0; i < units(screenDesc.mixers); ++i) {
        mixerInfo[i].desc = mixers[i];
        DFBM_CHECK(pgfx_screen->GetMixerConfiguration(pgfx_screen, i, &mixerInfo[i].config));
    }
    for (int i = 0; i < units(screenDesc.outputs); ++i) {
        outputInfo[i].desc = outputs[i];
        DFBM_CHECK(pgfx_screen->GetOutputConfiguration(pgfx_screen, i, &outputInfo[i].config));
    }
    // Both video layers start fully transparent.
    DirectFBManager_setOpacity(DFBM_LAYER_VIDEO, 0);
    DirectFBManager_setOpacity(DFBM_LAYER_PIP, 0);
    if (screenDesc.mixers > 0) {
        DFBScreenMixerConfig& gfxMixerAnalog = mixerInfo[CHIP_DFB_MIXER_ANALOG].config;
        // Only the background is flagged, so the rest of the mixer's configuration read above is
        // not applied again.
        gfxMixerAnalog.flags = DSMCONF_BACKGROUND;
        gfxMixerAnalog.background.a = gfxMixerAnalog.background.r = gfxMixerAnalog.background.g =
            gfxMixerAnalog.background.b = 0;
        DFBM_CHECK(pgfx_screen->SetMixerConfiguration(pgfx_screen, CHIP_DFB_MIXER_ANALOG, &gfxMixerAnalog));
    }
    gIsPR15r18 = 0;
    return 1;
}

// Surfaces go before the layers they came from, and layers before the screen. pgfx_dfb is only
// forgotten, not released, since initScreen took it from its caller without adding a reference.
// Every pointer is nulled, so a second call does nothing and a new init fetches everything again.
void stb::dfbm::releaseScreen() {
    if (pgfx_videoSurface[0] != nullptr) pgfx_videoSurface[0]->Release(pgfx_videoSurface[0]);
    if (pgfx_videoSurface[1] != nullptr) pgfx_videoSurface[1]->Release(pgfx_videoSurface[1]);
    pgfx_videoSurface[0] = pgfx_videoSurface[1] = nullptr;
    // Taken by reference so that the loop nulls the table entries themselves and not copies of
    // them.
    for (IDirectFBDisplayLayer*& l : pgfx_videoLayer) {
        if (l != nullptr) l->Release(l);
        l = nullptr;
    }
    if (pgfx_screen != nullptr) pgfx_screen->Release(pgfx_screen);
    pgfx_screen = nullptr;
    pgfx_dfb = nullptr;
}

namespace {
// The source rectangles asked of the two video layers, in the decoded picture's terms.
struct AskedSource {
    // False until a rectangle is first asked for; until then a change of stream leaves the layer's
    // source rectangle alone.
    bool set = false;
    int x = 0, y = 0, width = 0, height = 0;
};
// Callers store a rectangle on their own thread while a provider's event thread reads it through
// reapplySourceRectangle.
std::mutex askedSourceMutex;
AskedSource askedSource[2];

// The rectangle is given within the decoded picture; the provider draws that picture over
// the layer's whole surface, so it is scaled to the surface's size (the same numbers where
// the surface is the picture's size). A change of the picture's size applies it again.
DFBResult applySource(int layer, AskedSource a) {
    IDirectFBDisplayLayer* l = stb::dfbm::displayLayer(layer);
    if (l == nullptr) return DFB_OK;
    DFBStreamDescription stream{};
    IDirectFBSurface* surface = DirectFBManager_getSurface(layer == DFBM_LAYER_VIDEO ? 0 : 1);
    int sw = 0, sh = 0;
    // Scaling needs both sizes known and different. If the surface or the stream cannot give its
    // size yet, the numbers go in as asked, and a later stream change applies the rectangle again.
    if (surface && surface->GetSize(surface, &sw, &sh) == DFB_OK && sw > 0 && sh > 0 &&
        DirectFBManager_getStreamDescription(&stream, layer) == DFB_OK && stream.video.width > 0 &&
        stream.video.height > 0 && (stream.video.width != sw || stream.video.height != sh)) {
        const long long pw = stream.video.width, ph = stream.video.height;
        // The product is formed in long long so it cannot overflow int before the division, which
        // cuts fractions off. For a 1920x1080 picture on a 720x576 surface, x 960 becomes 960 *
        // 720 / 1920 = 360, and y 540 becomes 540 * 576 / 1080 = 288.
        a.x = int(a.x * (long long)sw / pw);
        a.width = int(a.width * (long long)sw / pw);
        a.y = int(a.y * (long long)sh / ph);
        a.height = int(a.height * (long long)sh / ph);
    }
    // a is this function's own copy, so the stored request stays in the picture's terms and each
    // new size is scaled from the original numbers, not from rounded ones.
    return l->SetSourceRectangle(l, a.x, a.y, a.width, a.height);
}
}  // namespace

namespace stb::dfbm {
void reapplySourceRectangle(int layer) {
    if (!isVideoLayer(layer)) return;
    AskedSource a;
    {
        // Only the copy is made under the lock; the driver calls follow after it is dropped, so a
        // thread that sets a new rectangle does not wait for them.
        std::lock_guard<std::mutex> lock(askedSourceMutex);
        a = askedSource[layer == DFBM_LAYER_VIDEO ? 0 : 1];
    }
    if (a.set) applySource(layer, a);
}
}  // namespace stb::dfbm

extern "C" {

int DirectFBManager_InstanceSetup(void) { return instanceSetup.load(); }

DFBResult DirectFBManager_setOpacity(int layer, unsigned opacity) {
    // Other layers are passed over with DFB_OK, so a caller cannot tell this case from success.
    if (!isVideoLayer(layer)) return DFB_OK;
    IDirectFBDisplayLayer* pDispLayer = displayLayer(layer);
    if (pDispLayer == nullptr) return DFB_OK;
    // Only the low byte counts: 255 is opaque, while 256 would come out as 0 and hide the layer.
    DFBM_CHECK(pDispLayer->SetOpacity(pDispLayer, u8(opacity & 0xFF)));
    return DFB_OK;
}

DFBResult DirectFBManager_setLayerDepth(int layer, int depth) {
    if (!isVideoLayer(layer)) return DFB_OK;
    IDirectFBDisplayLayer* l = displayLayer(layer);
    // The driver's answer is returned for the caller to judge, unlike the opacity call above,
    // which checks it on the spot.
    return l == nullptr ? DFB_OK : l->SetLevel(l, depth);
}


DFBResult DirectFBManager_setSourceRectangle(int layer, int x, int y, int width, int height) {
    if (!isVideoLayer(layer)) return DFB_OK;
    IDirectFBDisplayLayer* l = displayLayer(layer);
    if (l == nullptr) return DFB_OK;
    // The change is timed to the display's vertical sync. If the wait fails, the rectangle is
    // neither stored nor applied.
    const DFBResult r = pgfx_dfb->WaitForSync(pgfx_dfb);
    if (r != DFB_OK) return r;
    const AskedSource a{true, x, y, width, height};
    {
        std::lock_guard<std::mutex> lock(askedSourceMutex);
        // Stored before it is applied, so a stream change arriving in between already works with
        // the new rectangle.
        askedSource[layer == DFBM_LAYER_VIDEO ? 0 : 1] = a;
    }
    return applySource(layer, a);
}

DFBResult DirectFBManager_setDestinationRectangle(int layer, int x, int y, int width, int height) {
    if (!isVideoLayer(layer)) return DFB_OK;
    IDirectFBDisplayLayer* l = displayLayer(layer);
    if (l == nullptr) return DFB_OK;
    const DFBResult r = pgfx_dfb->WaitForSync(pgfx_dfb);
    if (r != DFB_OK) {
        std::printf("%s is failing\n", "DirectFBManager_setDestinationRectangle");
        return r;
    }
    // These numbers are in the screen's terms, so they need no scaling and are not kept for a
    // change of the picture's size.
    return l->SetScreenRectangle(l, x, y, width, height);
}

// Any argument other than 0 means the second surface. The surface is fetched on first use and
// stays owned here: callers must not release it, because releaseScreen does.
IDirectFBSurface* DirectFBManager_getSurface(int which) {
    const int index = which == 0 ? 0 : 1;
    if (pgfx_videoSurface[index] == nullptr) {
        IDirectFBDisplayLayer* l = displayLayer(index == 0 ? DFBM_LAYER_VIDEO : DFBM_LAYER_PIP);
        if (l == nullptr) return nullptr;
        DFBM_CHECK(l->GetSurface(l, &pgfx_videoSurface[index]));
    }
    return pgfx_videoSurface[index];
}

DFBResult DirectFBManager_drawRectangle(IDirectFBSurface* surface, int r, int g, int b, int a, int x, int y, int width,
                                        int height) {
    if (surface == nullptr) return DFB_INVARG;
    // Each colour component is cut to its low eight bits, so 300 would be drawn as 44.
    DFBResult res = surface->SetColor(surface, u8(r), u8(g), u8(b), u8(a));
    // A driver that leaves the colour call unimplemented does not stop the drawing; only other
    // errors return early.
    if (res != DFB_OK && res != DFB_UNIMPLEMENTED) {
        std::printf("DirectFBManager_drawRectangle is failing\n");
        return res;
    }
    res = surface->FillRectangle(surface, x, y, width, height);
    if (res != DFB_OK && res != DFB_UNIMPLEMENTED) std::printf("DirectFBManager_drawRectangle is failing\n");
    // DFB_UNIMPLEMENTED is passed on even though it is not logged as a failure, so a caller that
    // tests for DFB_OK alone will see it.
    return res;
}

DFBResult DirectFBManager_clearSurface(IDirectFBSurface* surface, int width, int height) {
    // Alpha is 0 as well, so the area becomes transparent, not opaque black.
    return DirectFBManager_drawRectangle(surface, 0, 0, 0, 0, 0, 0, width, height);
}

DFBResult DirectFBManager_clearMainScreen(int width, int height) {
    // If the video layer cannot be had, the surface is null and the call comes back with
    // DFB_INVARG.
    return DirectFBManager_clearSurface(DirectFBManager_getSurface(0), width, height);
}

void DirectFBManager_setScreenResolution(int encoders, DFBScreenOutputResolution resolution,
                                         DFBScreenEncoderFrequency frequency, DFBScreenEncoderScanMode scan) {
    int first, last;
    switch (encoders) {
    case DIGITAL_ENCODER: first = last = DIGITAL_ENCODER; break;
    case ANALOG_ENCODER: first = last = ANALOG_ENCODER; break;
    // The loop below runs from first to last, so this case depends on the digital encoder having
    // the lower number.
    case DFBM_BOTH_ENCODERS: first = DIGITAL_ENCODER, last = ANALOG_ENCODER; break;
    default: return;
    }
    for (int e = first; e <= last; ++e) {
        // An encoder the screen lacks is skipped, so asking for both still sets the one that is
        // there.
        if (!haveEncoder(e)) continue;
        readEncoder(e);
        DFBScreenEncoderConfig& c = encoderInfo[e].config;
        c.resolution = resolution;
        c.frequency = frequency;
        c.scanmode = scan;
        // Only 720x576 interlaced is given the PAL_I standard. The same size in progressive scan,
        // or any other resolution, gets DSETV_DIGITAL.
        c.tv_standard = resolution == DSOR_720_576 && scan == DSESM_INTERLACED ? DSETV_PAL_I : DSETV_DIGITAL;
        c.flags = DFBScreenEncoderConfigFlags(DSECONF_TV_STANDARD | DSECONF_SCANMODE | DSECONF_FREQUENCY |
                                              DSECONF_RESOLUTION);
        writeEncoder(e);
    }
}

DFBResult DirectFBManager_getScreenResolution(int encoder, DFBScreenOutputResolution* out) {
    if (!haveEncoder(encoder) || out == nullptr) return DFB_INVARG;
    // The value comes fresh from the driver, not from the cached copy, which is brought up to date
    // on the way.
    readEncoder(encoder);
    *out = encoderInfo[encoder].config.resolution;
    return DFB_OK;
}

void DirectFBManager_SetVideoAspectRatio(int encoder, int ratio) {
    if (!haveEncoder(encoder)) return;
    readEncoder(encoder);
    DFBScreenEncoderConfig& c = encoderInfo[encoder].config;
    switch (ratio) {
    case 0: c.slow_blanking = DSOSB_4x3; break;
    case 1: c.slow_blanking = DSOSB_16x9; break;
    default:
        std::printf("DirectFBManager_SetVideoAspectRatio: Invalid aspect ratio %d, 4:3 used\n", ratio);
        // An unknown ratio is logged and still written, as 4:3.
        c.slow_blanking = DSOSB_4x3;
        break;
    }
    // Slow blanking is the SCART line that tells a television the picture's shape, so the SCART
    // connectors are named along with it.
    c.out_connectors = DFBScreenOutputConnectors(DSOC_SCART | DSOC_SCART2);
    c.flags = DFBScreenEncoderConfigFlags(DSECONF_CONNECTORS | DSECONF_SLOW_BLANKING);
    writeEncoder(encoder);
}

void DirectFBManager_SetVideoOutputMode(int encoder, int mode) {
    if (!haveEncoder(encoder)) return;
    readEncoder(encoder);
    DFBScreenEncoderConfig& c = encoderInfo[encoder].config;
    switch (mode) {
    case 0: c.out_signals = DSOS_RGB, c.out_connectors = DSOC_SCART; break;
    case 1: c.out_signals = DSOS_CVBS, c.out_connectors = DSOC_SCART; break;
    case 2: c.out_signals = DSOS_YC, c.out_connectors = DSOC_SCART; break;
    case 3: c.out_signals = DSOS_YCBCR, c.out_connectors = DSOC_COMPONENT; break;
    default:
        std::printf("DirectFBManager_SetVideoOutputMode: Invalid output mode!\n");
        // An unknown mode is written too, with the same signal and connector as mode 1.
        c.out_signals = DSOS_CVBS, c.out_connectors = DSOC_SCART;
        break;
    }
    c.flags = DFBScreenEncoderConfigFlags(DSECONF_OUT_SIGNALS | DSECONF_CONNECTORS);
    writeEncoder(encoder);
}

namespace {
struct StandardPair {
    unsigned ice;
    DFBScreenEncoderTVStandards dfb;
};
// Each number on the left is a single bit, so several standards can be joined in one word: an
// encoder supporting PAL_I and PAL_BG is reported as 1 | 2 = 3. The table is read in both
// directions by the two functions below.
constexpr StandardPair kStandards[] = {{1, DSETV_PAL_I},  {2, DSETV_PAL_BG},       {8, DSETV_PAL_N},
                                       {16, DSETV_PAL_M}, {32, DSETV_NTSC_M_JPN}, {128, DSETV_SECAM}};
}  // namespace

// The mode has to match one row exactly: 3 joins two valid bits but matches none and gives 0. A
// result of 0 also stands for a missing analog encoder; otherwise the DirectFB value is returned.
unsigned DirectFBManager_SetEncoderTVStandards(unsigned iceMode) {
    for (const StandardPair& s : kStandards) {
        if (s.ice != iceMode) continue;
        if (!haveEncoder(ANALOG_ENCODER)) return 0;
        DFBScreenEncoderConfig& c = encoderInfo[ANALOG_ENCODER].config;
        // The configuration is not read again here. The flags name the standard alone, so the
        // other cached fields are not applied by the write.
        c.flags = DSECONF_TV_STANDARD;
        c.tv_standard = s.dfb;
        writeEncoder(ANALOG_ENCODER);
        return unsigned(s.dfb);
    }
    return 0;
}

void DirectFBManager_GetEncoderTVStandards(unsigned* iceModes) {
    if (iceModes == nullptr) return;
    *iceModes = 0;
    if (!haveEncoder(ANALOG_ENCODER)) return;
    // Taken from the description read at init, so no driver call is made.
    const unsigned supported = encoderInfo[ANALOG_ENCODER].desc.tv_standards;
    for (const StandardPair& s : kStandards)
        if (supported & unsigned(s.dfb)) *iceModes |= s.ice;
}

void DirectFBManager_SetWSSAspectRatio(int code) {
    unsigned char value;
    switch (code) {
    // Each code becomes a value with at most one bit set. Code 8 gives 0 on purpose, while an
    // unknown code gives 0 with a message.
    case 8: value = 0; break;
    case 1: value = 0x01; break;
    case 2: value = 0x02; break;
    case 11: value = 0x04; break;
    case 4: value = 0x08; break;
    case 13: value = 0x10; break;
    case 14: value = 0x20; break;
    case 7: value = 0x40; break;
    default:
        std::printf("DirectFBManager_SetWSSAspectRatio: Invalid aspect ratio!\n");
        value = 0;
        break;
    }
    writeWss([value](ChipEncoderWss& w) {
        // Set for value 0 too, so that this code is also signalled as an aspect.
        w.aspect_enable = 1;
        w.aspect = value;
    });
}

void DirectFBManager_SetWSSSubtitles(int subtitles) {
    unsigned char value;
    switch (subtitles) {
    case 0: value = 0; break;
    case 1: value = 1; break;
    case 2: value = 2; break;
    // The values are separate bits, so 3 becomes 4 and not 3, which would be the bits of 1 and 2
    // together.
    case 3: value = 4; break;
    default:
        std::printf("DirectFBManager_SetWSSSubtitles: Invalid subtitle value!\n");
        value = 0;
        break;
    }
    writeWss([value](ChipEncoderWss& w) {
        w.subtitle_first = 0;
        w.subtitle = value;
    });
}

void DirectFBManager_SetupFBResolution(const char* device, int width, int height) {
    if (device == nullptr) return;
    const int fd = stb::devport::open(device, O_RDWR);
    if (fd < 0) return;
    fb_var_screeninfo var{};
    // The present mode is read first so that the fields not set below go back to the driver as it
    // reported them.
    if (stb::devport::ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        std::printf("DirectFBManager_SetupFBResolution: Error FBIOGET_VSCREENINFO for '%s' - error code %d\n", device,
                    errno);
        stb::devport::close(fd);
        return;
    }
    var.xres = unsigned(width);
    var.yres = unsigned(height);
    // Makes the driver apply the mode even when it finds nothing changed.
    var.activate = FB_ACTIVATE_FORCE;
    if (stb::devport::ioctl(fd, FBIOPUT_VSCREENINFO, &var) != 0)
        std::printf("DirectFBManager_SetupFBResolution: Error FBIOPUT_VSCREENINFO for '%s' - error code %d\n", device,
                    errno);
    // Reached whether or not the mode was accepted, so the descriptor is closed in both cases.
    stb::devport::close(fd);
}

// Requests above 0x800000 bytes, which is 8 MiB, are refused with null. A size of 0 gets one byte,
// so a null result means failure and never an empty request.
void* mem_malloc(size_t size) {
    if (size > 0x800000) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void mem_free(void* block) {
    if (block != nullptr) std::free(block);
}

}  // extern "C"
