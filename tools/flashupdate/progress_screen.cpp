/*
 * Opens DirectFB, keeps its interfaces in process-wide pointers and paints the update's pictures,
 * bars and status text through them. osd_init comes first: it creates the surface, picks the HD or
 * PAL layout from its width, routes the analog output to the OSD layer and loads a font. Drawing
 * gathers in the back buffer; the bar and status functions flip it themselves, while a picture,
 * plain rectangle or plain text waits for a later osd_flip. A null pointer marks what could not be
 * set up, and the functions that need it return early. osd_release clears the pointers again.
 */
#include "progress_screen.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxroot/boxroot.h"
#include "dfb/dfb_setup.h"

// Set by osd_init before loadFont and setLayout, which both choose their sizes by it.
int mode_hd = 0;
const char* progress_update_text = nullptr;
osd_rect progress_rect{};
osd_rect overall_rect{};
osd_rect text_rect{};

namespace {

constexpr const char* kPictureFolder = "/FactorySettings";
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kUpperBar = 0xFF2F3F46;
constexpr std::uint32_t kLowerBar = 0xFF101F2C;
constexpr std::uint32_t kText = 0xFF808080;

// Layer roles, found by the text their layer's description holds.
constexpr int kRoles = 5;
constexpr int kOsdRole = 0;
// The index is the role, so the OSD text must stay at kOsdRole. roleOf looks for these as
// substrings, in this order.
const char* const kRoleNames[kRoles] = {"FBDev Primary Layer [OSD]", "FBDev Primary Layer [Images]", "tmdlVss1",
                                        "tmdlVss2", "FBDev Primary Layer [LCD]"};

IDirectFB* g_dfb = nullptr;
IDirectFBSurface* g_primary = nullptr;
IDirectFBScreen* g_screen = nullptr;
// Indexed by role; null means no layer was found for it. The id beside it counts only when the
// pointer is set, because 0 is itself a valid layer id.
IDirectFBDisplayLayer* g_layers[kRoles] = {};
DFBDisplayLayerID g_layerIds[kRoles] = {};
IDirectFBFont* g_font = nullptr;
int g_analogMixer = -1;
int g_analogEncoder = -1;

// Reports a failed call and lets the caller decide: most set-up steps carry on, so a missing mixer
// or font does not cost the whole screen.
bool ok(DFBResult result, const char* what) {
    if (result == DFB_OK) return true;
    DirectFBError(what, result);
    return false;
}

struct LayerSeen {
    DFBDisplayLayerID id;
    DFBDisplayLayerDescription desc;
};

DFBEnumerationResult collectLayer(DFBDisplayLayerID id, DFBDisplayLayerDescription desc, void* context) {
    static_cast<std::vector<LayerSeen>*>(context)->push_back(LayerSeen{id, desc});
    // DFENUM_OK keeps the enumeration going, so the vector ends up with every layer before
    // holdLayers opens one.
    return DFENUM_OK;
}

// The role a layer plays: the one whose text its name holds; else the OSD role for the
// primary layer; else none (the layer is not held).
int roleOf(const LayerSeen& layer) {
    for (int role = 0; role < kRoles; ++role)
        if (std::strstr(layer.desc.name, kRoleNames[role])) return role;
    // The name wins over the id: a primary layer whose name holds the "[Images]" text gets role 1,
    // not the OSD role.
    return layer.id == DLID_PRIMARY ? kOsdRole : -1;
}

// Leaves an index at -1 when its query fails or no name matches; showOnlyOsd and
// configureAnalogEncoder then do nothing. The first match ends each search.
void findAnalogMixerAndEncoder() {
    DFBScreenDescription sd{};
    if (!ok(g_screen->GetDescription(g_screen, &sd), "IDirectFBScreen::GetDescription()")) return;
    if (sd.mixers > 0) {
        // GetMixerDescriptions fills one entry per mixer, so the array must have the count the
        // screen description gave.
        std::vector<DFBScreenMixerDescription> mixers(size_t(sd.mixers));
        if (ok(g_screen->GetMixerDescriptions(g_screen, mixers.data()), "IDirectFBScreen::GetMixerDescriptions()"))
            for (int i = 0; i < sd.mixers && g_analogMixer < 0; ++i)
                if (std::strcmp(mixers[size_t(i)].name, "Mixer (Analog)") == 0) g_analogMixer = i;
    }
    if (sd.encoders > 0) {
        std::vector<DFBScreenEncoderDescription> encoders(size_t(sd.encoders));
        if (ok(g_screen->GetEncoderDescriptions(g_screen, encoders.data()),
               "IDirectFBScreen::GetEncoderDescriptions()"))
            for (int i = 0; i < sd.encoders && g_analogEncoder < 0; ++i)
                if (std::strcmp(encoders[size_t(i)].name, "phStbVo Vdenc") == 0) g_analogEncoder = i;
    }
}

void holdLayers() {
    std::vector<LayerSeen> seen;
    if (!ok(g_screen->EnumDisplayLayers(g_screen, collectLayer, &seen), "IDirectFBScreen::EnumDisplayLayers()"))
        return;
    for (const LayerSeen& layer : seen) {
        const int role = roleOf(layer);
        // The first layer seen for a role keeps it. Skipping later ones also keeps the held
        // pointer from being overwritten without a Release.
        if (role < 0 || g_layers[role]) continue;
        IDirectFBDisplayLayer* l = nullptr;
        if (!ok(g_dfb->GetDisplayLayer(g_dfb, layer.id, &l), "IDirectFB::GetDisplayLayer()")) continue;
        g_layers[role] = l;
        g_layerIds[role] = layer.id;
    }
}

// The analog mixer shows the OSD layer and none of the other held layers.
void showOnlyOsd() {
    if (g_analogMixer < 0) return;
    for (int role = 0; role < kRoles; ++role) {
        if (!g_layers[role]) continue;
        DFBScreenMixerConfig config{};
        // The configuration is read again for each role, so each change builds on the layer set
        // the previous round wrote. Starting from an empty one would drop layers that have no role
        // here.
        if (!ok(g_screen->GetMixerConfiguration(g_screen, g_analogMixer, &config),
                "IDirectFBScreen::GetMixerConfiguration()"))
            return;
        if (role == kOsdRole)
            DFB_DISPLAYLAYER_IDS_ADD(config.layers, g_layerIds[role]);
        else
            DFB_DISPLAYLAYER_IDS_REMOVE(config.layers, g_layerIds[role]);
        config.flags = DFBScreenMixerConfigFlags(DSMCONF_TREE | DSMCONF_LAYERS);
        config.tree = DSMT_SUB_LAYERS;
        if (ok(g_screen->SetMixerConfiguration(g_screen, g_analogMixer, &config),
               "IDirectFBScreen::SetMixerConfiguration()") &&
            role == kOsdRole)
            g_layers[role]->WaitForSync(g_layers[role]);
    }
}

// Needs both indices, since the encoder is told which mixer feeds it. The same configuration is
// sent twice with only signals and connectors changed; the order matters because the second pair,
// CVBS on SCART, is what the encoder holds afterwards.
void configureAnalogEncoder() {
    if (g_analogEncoder < 0 || g_analogMixer < 0) return;
    DFBScreenEncoderConfig config{};
    config.flags =
        DFBScreenEncoderConfigFlags(DSECONF_TV_STANDARD | DSECONF_MIXER | DSECONF_OUT_SIGNALS | DSECONF_CONNECTORS);
    config.tv_standard = DSETV_PAL_BG;
    config.mixer = g_analogMixer;
    config.out_signals = DSOS_YCBCR;
    config.out_connectors = DSOC_COMPONENT;
    ok(g_screen->SetEncoderConfiguration(g_screen, g_analogEncoder, &config),
       "IDirectFBScreen::SetEncoderConfiguration()");
    config.out_signals = DSOS_CVBS;
    config.out_connectors = DSOC_SCART;
    ok(g_screen->SetEncoderConfiguration(g_screen, g_analogEncoder, &config),
       "IDirectFBScreen::SetEncoderConfiguration()");
}

// DirectFB's default font where the platform has one, else the system's TrueType font at
// a size that fits the bars (a file font has no useful size of its own).
void loadFont() {
    // Runs after mode_hd and g_primary are set. If both attempts fail, g_font stays null and
    // osd_draw_centered_text draws nothing, while bars and pictures still work.
    DFBFontDescription desc{};
    desc.flags = DFDESC_ATTRIBUTES;
    desc.attributes = DFFA_NONE;
    if (g_dfb->CreateFont(g_dfb, nullptr, &desc, &g_font) != DFB_OK) {
        desc.flags = DFBFontDescriptionFlags(DFDESC_ATTRIBUTES | DFDESC_HEIGHT);
        desc.height = mode_hd ? 18 : 14;
        if (!ok(g_dfb->CreateFont(g_dfb, stb::dfb::fontFile(), &desc, &g_font), "IDirectFB::CreateFont()")) {
            g_font = nullptr;
            return;
        }
    }
    ok(g_primary->SetFont(g_primary, g_font), "IDirectFBSurface::SetFont()");
}

// The status baseline is centred in the space below a fixed line, so it follows the surface
// height: 600 + (720 - 600) / 2 = 660 in HD, 463 + (576 - 480) / 2 = 511 in PAL.
void setLayout(int height) {
    if (mode_hd) {
        progress_rect = {186, 257, 883, 21};
        overall_rect = {186, 579, 883, 21};
        text_rect = {186, 600 + (height - 600) / 2, 883, 50};
    } else {
        progress_rect = {105, 205, 496, 17};
        overall_rect = {105, 463, 496, 17};
        text_rect = {105, 463 + (height - 480) / 2, 496, 50};
    }
}

void setColour(std::uint32_t argb) {
    // The alpha sits in the top byte of argb but is SetColor's last argument.
    g_primary->SetColor(g_primary, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
}

}  // namespace

bool osd_init() {
    // DirectFB's set-up with its background transparent black (create() initialises it:
    // a second DirectFBInit would read and echo the command line).
    stb::dfb::Setup setup;
    setup.bgColor = "00000000";
    if (!ok(stb::dfb::create(&g_dfb, setup), "DirectFBCreate()")) {
        g_dfb = nullptr;
        return false;
    }
    ok(g_dfb->SetCooperativeLevel(g_dfb, DFSCL_FULLSCREEN), "IDirectFB::SetCooperativeLevel()");
    DFBSurfaceDescription sd{};
    sd.flags = DSDESC_CAPS;
    sd.caps = DFBSurfaceCapabilities(DSCAPS_PRIMARY | DSCAPS_DOUBLE | DSCAPS_STATIC_ALLOC);
    if (!ok(g_dfb->CreateSurface(g_dfb, &sd, &g_primary), "IDirectFB::CreateSurface()")) {
        // Cleared before osd_release, which releases any pointer that is not null; the call then
        // gives back only DirectFB itself.
        g_primary = nullptr;
        osd_release();
        return false;
    }
    int width = 0, height = 0;
    g_primary->GetSize(g_primary, &width, &height);
    // Only a width of exactly 1280 selects HD; a 1920 pixel surface takes the PAL picture and
    // layout. The picture goes to the back buffer and is not flipped here.
    if (width == 1280) {
        std::puts("720p");
        mode_hd = 1;
        render_image_to_surface("boot_update_init_720p.png");
    } else {
        render_image_to_surface("boot_update_init_PAL.png");
        std::puts("PAL");
        mode_hd = 0;
    }
    // Without a screen interface only the analog routing is skipped; the surface can still be
    // drawn on, so set-up succeeds.
    if (ok(g_dfb->GetScreen(g_dfb, DSCID_PRIMARY, &g_screen), "IDirectFB::GetScreen()")) {
        // The analog mixer is looked up before the layers are switched on it.
        findAnalogMixerAndEncoder();
        holdLayers();
        showOnlyOsd();
        configureAnalogEncoder();
    } else {
        g_screen = nullptr;
    }
    loadFont();
    setLayout(height);
    return true;
}

// Gives back what was obtained from DirectFB before DirectFB itself. Since every pointer ends null
// and both indices -1, a second call finds nothing to release and osd_init can run again.
void osd_release() {
    if (g_font) g_font->Release(g_font);
    for (auto*& layer : g_layers) {
        if (layer) layer->Release(layer);
        layer = nullptr;
    }
    if (g_screen) g_screen->Release(g_screen);
    if (g_primary) g_primary->Release(g_primary);
    if (g_dfb) g_dfb->Release(g_dfb);
    g_font = nullptr;
    g_screen = nullptr;
    g_primary = nullptr;
    g_dfb = nullptr;
    g_analogMixer = g_analogEncoder = -1;
}

void render_image_to_surface(const char* file_name) {
    if (!g_primary) return;
    const std::string boxPath = std::string(kPictureFolder) + "/" + file_name;
    // The file is opened at the path boxroot maps to, but error messages name the path as the box
    // knows it.
    const std::string path = stb::boxroot::path(boxPath);
    IDirectFBImageProvider* provider = nullptr;
    const DFBResult created = g_dfb->CreateImageProvider(g_dfb, path.c_str(), &provider);
    if (created != DFB_OK) {
        DirectFBError((boxPath + ": IDirectFB::CreateImageProvider() failed").c_str(), created);
        return;
    }
    // The null rectangle stretches the picture over the whole surface, covering bars and text
    // drawn before.
    const DFBResult rendered = provider->RenderTo(provider, g_primary, nullptr);
    if (rendered != DFB_OK) DirectFBError((boxPath + ": IDirectFBImageProvider::RenderTo() failed").c_str(), rendered);
    provider->Release(provider);
}

void osd_draw_rect(int x, int y, int w, int h, std::uint32_t argb, int fill) {
    if (!g_primary) return;
    setColour(argb);
    if (fill)
        g_primary->FillRectangle(g_primary, x, y, w, h);
    else
        g_primary->DrawRectangle(g_primary, x, y, w, h);
}

// The -1 length means the text is null-terminated. DSTF_CENTER alone centres on x and takes y as
// the baseline.
void osd_draw_centered_text(const char* text, int x, int y, std::uint32_t argb) {
    if (!g_primary || !g_font || !text) return;
    setColour(argb);
    g_primary->DrawString(g_primary, text, -1, x, y, DSTF_CENTER);
}

void osd_flip() {
    // A blit leaves the back buffer's content in place. Callers paint only what changed, so
    // exchanging the buffers instead would bring back a picture without the latest strokes.
    if (g_primary) g_primary->Flip(g_primary, nullptr, DSFLIP_BLIT);
}

void set_bar_graph(const osd_rect& rect, int percent, std::uint32_t argb, const char* caption) {
    if (!g_primary) return;
    // Only the filled part is painted: 50 percent of 883 gives 441 pixels, and the rest keeps its
    // old colour. A bar therefore never shrinks by itself; pass 0 before starting a new image.
    // Values above 100 are cut to the full width, and negative ones empty the bar.
    if (percent <= 0)
        osd_draw_rect(rect.x, rect.y, rect.w, rect.h, kBlack, 1);
    else
        osd_draw_rect(rect.x, rect.y, rect.w * (percent > 100 ? 100 : percent) / 100, rect.h, argb, 1);
    // Drawn after the fill, which would otherwise cover it; the baseline is the bar's bottom row.
    if (caption) osd_draw_centered_text(caption, rect.x + rect.w / 2, rect.y + rect.h - 1, kText);
    osd_flip();
}

void update_progress(int /*step*/, int percent) {
    // The caption pointer is read at each call, so its text must stay alive while updates are
    // running.
    set_bar_graph(progress_rect, percent, kUpperBar, progress_update_text);
}

void update_overall_progress(int percent) { set_bar_graph(overall_rect, percent, kLowerBar, nullptr); }

void update_osd(int line, const char* text) {
    if (line != 0 || !g_primary) return;
    // Clears ten rows below the baseline too, for letters that descend. In HD that is rows 610 to
    // 669. A null text still clears the band.
    osd_draw_rect(text_rect.x, text_rect.y - text_rect.h, text_rect.w, text_rect.h + 10, kBlack, 1);
    osd_draw_centered_text(text, text_rect.x + text_rect.w / 2, text_rect.y, kText);
    osd_flip();
}

// The pointer stays owned here: it is not to be released by the caller and ends with osd_release.
IDirectFBSurface* osd_surface() { return g_primary; }
