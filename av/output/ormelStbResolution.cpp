/*
 * Builds a table of output modes from an encoder's description and answers queries on it by row
 * number. createParamsTable empties the table, appends the TV standard rows and then the HD rows,
 * and notes each row's number in index_ under its resolution. calcResolutionIndex turns a
 * resolution into such a number, which the size and HD queries take. Before the first build, and
 * for modes the encoder does not offer, it gives kNoRow, and those queries answer that with 0. The
 * mode names are a static table that needs no build.
 */
#include "ormelStbResolution.h"

#include <cstring>

#include "dfb/chip_directfb.h"
#include "ormelDFBOutputInfo.h"

// The position is the resolution's number, so the order must follow the enumeration. The 24 names
// leave slots 24 to 49 null, and the lookups below must stay within the real modes to avoid them.
const char* const COrmelStbResolution::resolutionNames[50] = {
    "Unknown",         "1280x720x60p",  "1280x720x59.94p", "1280x720x50p",   "1920x1080x60i",
    "1920x1080x59.94i", "1920x1080x50i_ormel", "1920x1080x29.97p", "640x480x60p", "800x600x75p",
    "1024x768x75p",    "1360x768x60p",  "720x576x50p",     "720x480x60p",    "720x480x59.94p",
    "PAL-BG",          "PAL-I",         "PAL-M",           "PAL-N",          "PAL-NC",
    "SECAM",           "NTSC-M",        "NTSC-M-JPN",      "Last",
};

namespace {

using Res = KvQSTBOutputInterface::Resolution;

// TV standards in the order the table is built, with the output mode each serves.
struct StandardMode {
    DFBScreenEncoderTVStandards standard;
    Res resolution;
};
// Order matters where standards share a mode, because the row appended last keeps the index slot.
// With all ten offered, PAL, PAL_60 and PAL_BG become rows 0, 3 and 4 of the first pass, and
// RES_PAL_BG ends up at 4.
constexpr StandardMode kStandards[] = {
    {DSETV_PAL, KvQSTBOutputInterface::RES_PAL_BG},     {DSETV_NTSC, KvQSTBOutputInterface::RES_NTSC_M},
    {DSETV_SECAM, KvQSTBOutputInterface::RES_SECAM},    {DSETV_PAL_60, KvQSTBOutputInterface::RES_PAL_BG},
    {DSETV_PAL_BG, KvQSTBOutputInterface::RES_PAL_BG},  {DSETV_PAL_I, KvQSTBOutputInterface::RES_PAL_I},
    {DSETV_PAL_M, KvQSTBOutputInterface::RES_PAL_M},    {DSETV_PAL_N, KvQSTBOutputInterface::RES_PAL_N},
    {DSETV_PAL_NC, KvQSTBOutputInterface::RES_PAL_NC},  {DSETV_NTSC_M_JPN, KvQSTBOutputInterface::RES_NTSC_M_JPN},
};

// Output resolutions in DirectFB's flag order (the kit's 1360x768 last).
constexpr DFBScreenOutputResolution kResolutionOrder[] = {
    DSOR_640_480,   DSOR_720_480,   DSOR_720_576,   DSOR_800_600,   DSOR_1024_768, DSOR_1152_864,
    DSOR_1280_720,  DSOR_1280_768,  DSOR_1280_960,  DSOR_1280_1024, DSOR_1400_1050, DSOR_1600_1200,
    DSOR_1920_1080, DSOR_1360_768,
};

// One output resolution can serve several modes that differ in frequency or scan mode, so a single
// resolution flag may yield several rows.
struct HdMode {
    DFBScreenOutputResolution resolution;
    Res mode;
    DFBScreenEncoderFrequency frequency;
    DFBScreenEncoderScanMode scan;
};
// Component (YCbCr) rows per output resolution, in the order they are appended.
constexpr HdMode kYcbcrModes[] = {
    {DSOR_720_480, KvQSTBOutputInterface::RES_720x480x59_94p, DSEF_59_94HZ, DSESM_PROGRESSIVE},
    {DSOR_720_480, KvQSTBOutputInterface::RES_720x480x60p, DSEF_60HZ, DSESM_PROGRESSIVE},
    {DSOR_720_576, KvQSTBOutputInterface::RES_720x576x50p, DSEF_50HZ, DSESM_PROGRESSIVE},
    {DSOR_1280_720, KvQSTBOutputInterface::RES_1280x720x50p, DSEF_50HZ, DSESM_PROGRESSIVE},
    {DSOR_1280_720, KvQSTBOutputInterface::RES_1280x720x59_94p, DSEF_59_94HZ, DSESM_PROGRESSIVE},
    {DSOR_1280_720, KvQSTBOutputInterface::RES_1280x720x60p, DSEF_60HZ, DSESM_PROGRESSIVE},
    {DSOR_1920_1080, KvQSTBOutputInterface::RES_1920x1080x50i, DSEF_50HZ, DSESM_INTERLACED},
    {DSOR_1920_1080, KvQSTBOutputInterface::RES_1920x1080x59_94i, DSEF_59_94HZ, DSESM_INTERLACED},
    {DSOR_1920_1080, KvQSTBOutputInterface::RES_1920x1080x60i, DSEF_60HZ, DSESM_INTERLACED},
    {DSOR_1920_1080, KvQSTBOutputInterface::RES_1920x1080x29_97p, DSEF_29_97HZ, DSESM_PROGRESSIVE},
};
// Computer-mode (RGB) rows.
constexpr HdMode kRgbModes[] = {
    {DSOR_640_480, KvQSTBOutputInterface::RES_640x480x60p, DSEF_60HZ, DSESM_PROGRESSIVE},
    {DSOR_800_600, KvQSTBOutputInterface::RES_800x600x75p, DSEF_75HZ, DSESM_PROGRESSIVE},
    {DSOR_1024_768, KvQSTBOutputInterface::RES_1024x768x75p, DSEF_75HZ, DSESM_PROGRESSIVE},
    {DSOR_1360_768, KvQSTBOutputInterface::RES_1360x768x60p, DSEF_60HZ, DSESM_PROGRESSIVE},
};

struct Size {
    unsigned resolution;
    int width, height;
};
// Holds a size for each entry of kResolutionOrder. An HD row whose resolution were missing here
// would get width and height 0.
constexpr Size kSizes[] = {
    {DSOR_640_480, 640, 480},     {DSOR_720_480, 720, 480},     {DSOR_720_576, 720, 576},
    {DSOR_800_600, 800, 600},     {DSOR_1024_768, 1024, 768},   {DSOR_1152_864, 1152, 864},
    {DSOR_1280_720, 1280, 720},   {DSOR_1280_768, 1280, 768},   {DSOR_1280_960, 1280, 960},
    {DSOR_1280_1024, 1280, 1024}, {DSOR_1400_1050, 1400, 1050}, {DSOR_1600_1200, 1600, 1200},
    {DSOR_1920_1080, 1920, 1080}, {DSOR_1360_768, 1360, 768},
};

// Keeps the bounds 0 and 23 out, and also guards the array accesses that use the number as an
// index.
bool realMode(int r) { return r >= 1 && r <= KvQSTBOutputInterface::kResolutionCount; }

}  // namespace

COrmelStbResolution::COrmelStbResolution() = default;

// The slot is written only when the row is stored, so it cannot name a row that does not exist.
// The tables above give at most 20 standard rows and 14 HD rows, which fits kMaxRows, and each
// number fits a byte below kNoRow.
void COrmelStbResolution::append(const Row& row, uint8_t* slot) {
    if (rows_ >= kMaxRows) return;
    table_[rows_] = row;
    *slot = uint8_t(rows_);
    ++rows_;
}

void COrmelStbResolution::createParamsTable(outputInfo* info, int encoder) {
    // Emptied before the arguments are checked, so a refused call also drops the rows of an
    // earlier build.
    rows_ = 0;
    for (IndexPair& pair : index_) pair = IndexPair{};
    // Without an analogue encoder (-1) or with one the description does not hold, no row.
    if (!info || encoder < 0 || encoder >= kOutputInfoEncoders) return;
    createParamsTable(info->encoderDescriptions[encoder]);
}

void COrmelStbResolution::createParamsTable(const DFBScreenEncoderDescription& encoder) {
    rows_ = 0;
    for (IndexPair& pair : index_) pair = IndexPair{};  // no slot may name a row of an earlier table
    // The standards mask counts only with this capability. If just PAL and NTSC are offered, rows
    // 0 and 1 carry YC and rows 2 and 3 carry RGB.
    if (encoder.caps & DSECAPS_TV_STANDARDS) {
        for (const DFBScreenOutputSignals signal : {DSOS_YC, DSOS_RGB}) {
            for (const StandardMode& s : kStandards) {
                if (!(encoder.tv_standards & s.standard)) continue;
                Row r;
                r.isHD = 0;
                r.signal = signal;
                r.scanMode = DSESM_INTERLACED;
                // Holds a TV standard here but an output resolution in HD rows, so isHD must be
                // checked before the value is interpreted.
                r.mode = s.standard;
                r.resolution = s.resolution;
                IndexPair& pair = index_[s.resolution];
                // YC rows use the ycbcr slot although they are not component rows;
                // calcResolutionIndex tells them apart by isHD.
                append(r, signal == DSOS_YC ? &pair.ycbcr : &pair.rgb);
            }
        }
    }
    if (encoder.caps & DSECAPS_RESOLUTION) {
        // Component rows first, then the computer modes, each pass in flag order.
        const struct Pass {
            const HdMode* modes;
            size_t count;
            bool rgb;
        } passes[] = {{kYcbcrModes, sizeof kYcbcrModes / sizeof kYcbcrModes[0], false},
                      {kRgbModes, sizeof kRgbModes / sizeof kRgbModes[0], true}};
        // A resolution without an entry in the pass's mode list adds nothing. With only
        // DSOR_1280_720 offered, the first pass gives rows 0, 1 and 2 for 50, 59.94 and 60 Hz and
        // the second gives none.
        for (const Pass& pass : passes) {
            for (const DFBScreenOutputResolution res : kResolutionOrder) {
                if (!(encoder.all_resolutions & res)) continue;
                for (size_t i = 0; i < pass.count; ++i) {
                    const HdMode& m = pass.modes[i];
                    if (m.resolution != res) continue;
                    Row r;
                    r.isHD = 1;
                    r.frequency = m.frequency;
                    r.signal = pass.rgb ? DSOS_RGB : DSOS_YCBCR;
                    r.scanMode = m.scan;
                    r.mode = res;
                    r.resolution = m.mode;
                    IndexPair& pair = index_[m.mode];
                    append(r, pass.rgb ? &pair.rgb : &pair.ycbcr);
                }
            }
        }
    }
}

// Prefers the component row of an HD mode. For a TV standard the ycbcr slot names a YC row, which
// is not HD, so the RGB row is returned; with slots 4 and 14 the answer is 14. Computer modes have
// only the RGB slot.
int COrmelStbResolution::calcResolutionIndex(Resolution resolution) {
    // Numbers that are no real mode are answered as 1280x720x50p, which is itself kNoRow if the
    // encoder lacks that mode.
    if (!realMode(resolution)) return index_[RES_1280x720x50p].ycbcr;
    const IndexPair& pair = index_[resolution];
    if (pair.ycbcr != kNoRow && pair.ycbcr < rows_ && table_[pair.ycbcr].isHD) return pair.ycbcr;
    return pair.rgb;
}

int COrmelStbResolution::getVideoWidth(int row) {
    if (row < 0 || row >= rows_) return 0;
    const Row& r = table_[row];
    if (!r.isHD) return 720;
    for (const Size& s : kSizes)
        if (s.resolution == r.mode) return s.width;
    return 0;
}

int COrmelStbResolution::getVideoHeight(int row) {
    if (row < 0 || row >= rows_) return 0;
    const Row& r = table_[row];
    // These three standards have 480 visible lines; the width is 720 for every standard.
    if (!r.isHD) return (r.mode == DSETV_NTSC || r.mode == DSETV_PAL_M || r.mode == DSETV_NTSC_M_JPN) ? 480 : 576;
    for (const Size& s : kSizes)
        if (s.resolution == r.mode) return s.height;
    return 0;
}

uint8_t COrmelStbResolution::getTableIsHD(unsigned row) {
    // The unsigned comparison also turns away a negative number converted by the caller, as it
    // becomes very large.
    return row < unsigned(rows_) ? table_[row].isHD : 0;
}

const char* COrmelStbResolution::getResolutionName(Resolution resolution) {
    return realMode(resolution) ? resolutionNames[resolution] : "unknown";
}

// Starts at 1 and stops at the last real mode, so the texts "Unknown" and "Last" are not matched
// and strcmp does not meet a null slot.
KvQSTBOutputInterface::Resolution COrmelStbResolution::resolutionByName(const char* name) {
    if (!name) return RES_UNKNOWN;
    for (int r = 1; r <= kResolutionCount; ++r)
        if (!std::strcmp(resolutionNames[r], name)) return Resolution(r);
    return RES_UNKNOWN;
}

COrmelStbResolution::Row COrmelStbResolution::row(int index) const {
    return index >= 0 && index < rows_ ? table_[index] : Row{};
}

// Gives the raw slot, without the HD preference or the 1280x720x50p fallback of
// calcResolutionIndex.
int COrmelStbResolution::ycbcrRow(int resolution) const {
    return resolution >= 0 && resolution < 50 ? index_[resolution].ycbcr : kNoRow;
}

int COrmelStbResolution::rgbRow(int resolution) const {
    return resolution >= 0 && resolution < 50 ? index_[resolution].rgb : kNoRow;
}
