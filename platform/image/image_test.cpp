/*
 * Checks the picture decoder end to end: a test writes a PNG with libpng into the box's file tree,
 * decodes it into a buffer prefilled with a marker value, and compares the result pixel by pixel,
 * so stray writes show up as well as wrong colours. The fixture supplies the file and a setup
 * record, which tests then adjust. The decoder's function pointers carry no user data, so the
 * callback and the colour map report through globals, which a test resets before the decode it
 * measures.
 */
#include "image/phStbImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "testing/box_root_test.h"

namespace {

using stb::test::BoxRootTest;

// A picture given as 0xAARRGGBB values, row by row.
struct Picture {
    int w, h;
    std::vector<uint32_t> argb;
    // Row-major and unchecked: the caller keeps x and y inside the picture.
    uint32_t at(int x, int y) const { return argb[size_t(y * w + x)]; }
};

// Red encodes the column and green the row, so a misplaced pixel is noticed: (2, 1) is 0xFF281E40.
// The channels stay separate up to x = 12 and y = 8; beyond that they overflow into each other, so
// larger patterns suit only tests that do not compare colours.
Picture pattern(int w, int h) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.argb.push_back(0xFF000000u | uint32_t(x * 20) << 16 | uint32_t(y * 30) << 8 | 0x40u);
    return p;
}

class Image : public BoxRootTest {
protected:
    // Writes the picture as a PNG at a box path; returns the box path.
    std::string savePng(const Picture& p, const std::string& boxPath = "/FactorySettings/pic.png") {
        // PNG_FORMAT_RGBA means bytes in memory order R, G, B, A, so each value is split by shifts
        // instead of being copied as a word, whose byte order depends on the host.
        std::vector<uint8_t> rgba;
        for (uint32_t v : p.argb) {
            rgba.push_back(uint8_t(v >> 16));
            rgba.push_back(uint8_t(v >> 8));
            rgba.push_back(uint8_t(v));
            rgba.push_back(uint8_t(v >> 24));
        }
        // libpng's simplified API needs the structure zeroed and its version set before use.
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = unsigned(p.w);
        img.height = unsigned(p.h);
        img.format = PNG_FORMAT_RGBA;
        // Writing an empty box file first yields the host path, which libpng needs because it
        // knows nothing of box paths. Saving again at the same box path replaces the picture.
        const std::string host = writeBoxFile(boxPath, "");
        // The zero row stride tells libpng the rows are tightly packed. EXPECT is used because
        // ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(png_image_write_to_file(&img, host.c_str(), 0, rgba.data(), 0, nullptr)) << img.message;
        return boxPath;
    }

    // Fields not set here stay null, so there is no callback and no colour map unless a test adds
    // one. Nearest-pixel scaling is the default because it copies source colours exactly, which
    // lets tests compare with equality.
    static phStbImage_SetupParams_t setup(void* buffer, int bufW, int bufH, int x, int y, int w, int h,
                                          phStbImage_GfxMode_t mode = phStbImage_GfxMode_ARGB8888) {
        phStbImage_SetupParams_t s{};
        s.bScalingEnabled = true;
        s.bFastScalingEnabled = true;
        s.pInBuffer = static_cast<uint8_t*>(buffer);
        s.InBufferWidth = bufW;
        s.InBufferHeight = bufH;
        s.OutImageOffsetX = x;
        s.OutImageOffsetY = y;
        s.OutImageWidth = w;
        s.OutImageHeight = h;
        s.gfxMode = mode;
        return s;
    }
};

std::vector<phStbImage_Event_t> gEvents;
void recordEvent(phStbImage_Event_t e) { gEvents.push_back(e); }

int gMapCalls = 0;
// Counts its calls so that a test can check how often the decoder consults the map.
uint32_t mapToIndex(uint32_t rgb) {
    ++gMapCalls;
    return (rgb >> 16) & 0xFF;  // the red byte stands for the palette index
}

TEST_F(Image, ReportsDimensionsAndClearErrorsForMissingOrBadFiles) {
    const std::string name = savePng(pattern(7, 5));
    int32_t w = 0, h = 0;
    ASSERT_EQ(phStbImage_GetDimensions(name.c_str(), &w, &h), phStbImage_Ok);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);

    // A value no picture can have shows whether a failed call wrote to the outputs.
    w = h = -9;
    EXPECT_EQ(phStbImage_GetDimensions("/FactorySettings/none.png", &w, &h), phStbImage_ErrFileNotFound);
    EXPECT_EQ(w, -9) << "outputs untouched on failure";
    writeBoxFile("/FactorySettings/text.png", "this is not a picture at all");
    EXPECT_EQ(phStbImage_GetDimensions("/FactorySettings/text.png", &w, &h), phStbImage_ErrBadFile);
    writeBoxFile("/FactorySettings/empty.png", "");
    EXPECT_EQ(phStbImage_GetDimensions("/FactorySettings/empty.png", &w, &h), phStbImage_ErrBadFile);
    EXPECT_EQ(phStbImage_GetDimensions(nullptr, &w, &h), phStbImage_ErrBadParameter);
    EXPECT_EQ(phStbImage_GetDimensions(name.c_str(), nullptr, &h), phStbImage_ErrBadParameter);
    EXPECT_STREQ(phStbImage_errorText(phStbImage_ErrFileNotFound), "file cannot be opened");

    // One pixel beyond the limit on one side only, which is enough to be refused and keeps the
    // file small.
    savePng(pattern(PH_STB_IMAGE_MAX_SIDE + 1, 1), "/FactorySettings/wide.png");
    EXPECT_EQ(phStbImage_GetDimensions("/FactorySettings/wide.png", &w, &h), phStbImage_ErrTooLarge);
}

TEST_F(Image, DamagedFileLeavesTheBufferUntouched) {
    const Picture pic = pattern(64, 64);
    const std::string name = savePng(pic);
    std::string bytes = readBoxFile(name);
    // A PNG's dimensions stand at its very start, so half the file still answers the size query
    // while its pixel data is incomplete.
    writeBoxFile(name, bytes.substr(0, bytes.size() / 2));
    int32_t w = 0, h = 0;
    EXPECT_EQ(phStbImage_GetDimensions(name.c_str(), &w, &h), phStbImage_Ok) << "the header is intact";
    std::vector<uint32_t> buf(64 * 64, 0x12345678u);
    auto s = setup(buf.data(), 64, 64, 0, 0, 64, 64);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadFile);
    // Not even the rows that precede the damage may appear, so a decoder has to finish reading the
    // picture before it writes to the buffer.
    for (uint32_t v : buf) ASSERT_EQ(v, 0x12345678u);
    EXPECT_EQ(phStbImage_Decode("/FactorySettings/none.png", &s), phStbImage_ErrFileNotFound);
}

TEST_F(Image, DecodesIntoTheBoxAtItsPositionAndReportsFrameThenEof) {
    const Picture pic = pattern(5, 4);
    const std::string name = savePng(pic);
    const int bw = 12, bh = 9;
    std::vector<uint32_t> buf(bw * bh, 0xDEADBEEFu);
    auto s = setup(buf.data(), bw, bh, 3, 2, 5, 4);
    s.Callback = recordEvent;
    gEvents.clear();
    ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // The 5x4 box at (3, 2) covers columns 3..7 and rows 2..5; all other pixels must keep
            // the marker.
            const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
            ASSERT_EQ(buf[size_t(y * bw + x)], inside ? pic.at(x - 3, y - 2) : 0xDEADBEEFu) << x << "," << y;
        }
    // Order matters as well as content: the frame event comes first, and each event comes once.
    EXPECT_EQ(gEvents, (std::vector<phStbImage_Event_t>{phStbImage_frameEvent, phStbImage_eofEvent}));
}

TEST_F(Image, WritesEachPixelModeInItsOwnSize) {
    // The second pixel's alpha, 0x7F, is one below the ARGB1555 threshold, so its top bit stays
    // clear and the value is 0x03E0. In ARGB4444 the same alpha becomes 7.
    const Picture pic{2, 1, {0xFFFF8040u, 0x7F00FF00u}};
    const std::string name = savePng(pic);
    struct Case {
        phStbImage_GfxMode_t mode;
        uint16_t first, second;
    } cases[] = {
        {phStbImage_GfxMode_RGB565, 0xFC08, 0x07E0},
        {phStbImage_GfxMode_ARGB1555, 0xFE08, 0x03E0},
        {phStbImage_GfxMode_ARGB4444, 0xFF84, 0x70F0},
    };
    for (const Case& c : cases) {
        // The two pixels land at offset 1 of four, so a pixel written too wide or in the wrong
        // place would overwrite a 0xAAAA neighbour.
        std::vector<uint16_t> buf(4, 0xAAAA);
        auto s = setup(buf.data(), 4, 1, 1, 0, 2, 1, c.mode);
        ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok) << c.mode;
        EXPECT_EQ(buf, (std::vector<uint16_t>{0xAAAA, c.first, c.second, 0xAAAA})) << c.mode;
        EXPECT_EQ(phStbImage_convertPixel(c.mode, pic.argb[0]), c.first);
        EXPECT_EQ(phStbImage_bytesPerPixel(c.mode), 2);
    }
    EXPECT_EQ(phStbImage_convertPixel(phStbImage_GfxMode_ARGB8888, 0x80123456u), 0x80123456u);
    EXPECT_EQ(phStbImage_convertPixel(phStbImage_GfxMode_Clut256, 0xFFFFFFFFu), 0xFFu);
    EXPECT_EQ(phStbImage_convertPixel(phStbImage_GfxMode_Clut256, 0xFF000000u), 0u);
    EXPECT_EQ(phStbImage_convertPixel(phStbImage_GfxMode_YUV, 0xFF000000u), 0xFF108080u) << "black";
}

TEST_F(Image, Clut256TakesItsIndexFromTheColourMapFunction) {
    // The expected indices are the red bytes. The built-in 3-3-2 conversion would give 0x00, 0x20
    // and 0x20 instead, so the test also proves that the map is used.
    const Picture pic{3, 1, {0xFF110000u, 0xFF220000u, 0xFF330000u}};
    const std::string name = savePng(pic);
    std::vector<uint8_t> buf(5, 0xEE);
    auto s = setup(buf.data(), 5, 1, 1, 0, 3, 1, phStbImage_GfxMode_Clut256);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadParameter) << "no colour map";
    s.colourMapFunction = mapToIndex;
    gMapCalls = 0;
    ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0x11, 0x22, 0x33, 0xEE}));
    // One call per pixel written, with none repeated.
    EXPECT_EQ(gMapCalls, 3);
}

TEST_F(Image, ClipsTheBoxToTheBuffer) {
    const Picture pic = pattern(6, 6);
    const std::string name = savePng(pic);
    // Guard pixels before and after the 8x8 buffer catch writes outside it; the per-pixel
    // check catches writes that wrap into the next row.
    const int bw = 8, bh = 8, guard = 64;
    struct Case {
        // In order: cut at the left and top, cut at the right and bottom, wholly to the left, a
        // single pixel in the last corner, just past the right edge, just below the bottom edge,
        // and fully inside.
        int x, y;
    } cases[] = {{-3, -2}, {5, 4}, {-10, 0}, {7, 7}, {8, 0}, {0, 8}, {1, 1}};
    for (const Case& c : cases) {
        std::vector<uint32_t> all(size_t(guard + bw * bh + guard), 0x11111111u);
        auto s = setup(all.data() + guard, bw, bh, c.x, c.y, 6, 6);
        // A box wholly outside the buffer is still a success; it just writes nothing.
        ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
        for (int i = 0; i < guard; ++i) {
            ASSERT_EQ(all[size_t(i)], 0x11111111u);
            ASSERT_EQ(all[size_t(guard + bw * bh + i)], 0x11111111u);
        }
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                // Translates the buffer position into picture coordinates. For the box at (-3,
                // -2), buffer pixel (0, 0) must show picture pixel (3, 2).
                const int px = x - c.x, py = y - c.y;
                const bool covered = px >= 0 && px < 6 && py >= 0 && py < 6;
                ASSERT_EQ(all[size_t(guard + y * bw + x)], covered ? pic.at(px, py) : 0x11111111u)
                    << "box at " << c.x << "," << c.y << " pixel " << x << "," << y;
            }
    }
}

TEST_F(Image, ScalesIntoTheBoxKeepingTheAspectRatio) {
    const Picture pic{2, 1, {0xFF0000FFu, 0xFFFF0000u}};
    const std::string name = savePng(pic);
    const int bw = 8, bh = 8;
    std::vector<uint32_t> buf(bw * bh, 0u);
    auto s = setup(buf.data(), bw, bh, 0, 0, 8, 8);
    ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
    // 2x1 fits an 8x8 box as 8x4, centred: rows 2..5.
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // The scale factor is 4, so each source pixel fills four columns: blue in 0..3, red in
            // 4..7.
            const uint32_t want = (y < 2 || y >= 6) ? 0u : (x < 4 ? 0xFF0000FFu : 0xFFFF0000u);
            ASSERT_EQ(buf[size_t(y * bw + x)], want) << x << "," << y;
        }

    // Interpolated scaling blends between the two source pixels.
    std::fill(buf.begin(), buf.end(), 0u);
    s.bFastScalingEnabled = false;
    ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
    // Row 3 lies inside the covered band. The outermost columns must keep the pure source colours,
    // while column 4, next to the middle, must hold some red and some blue.
    const uint32_t left = buf[size_t(3 * bw)], mid = buf[size_t(3 * bw + 4)], right = buf[size_t(3 * bw + 7)];
    EXPECT_EQ(left, 0xFF0000FFu);
    EXPECT_EQ(right, 0xFFFF0000u);
    EXPECT_GT((mid >> 16) & 0xFF, 0u);
    EXPECT_GT(mid & 0xFF, 0u);

    // Without scaling a larger picture is cut to the box.
    const Picture big = pattern(6, 6);
    // Saved at the default path, so the existing name now refers to the 6x6 picture.
    savePng(big);
    std::fill(buf.begin(), buf.end(), 0u);
    s.bScalingEnabled = false;
    s.OutImageWidth = 3;
    s.OutImageHeight = 2;
    s.OutImageOffsetX = 1;
    s.OutImageOffsetY = 1;
    ASSERT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_Ok);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // The 3x2 box at (1, 1) must show the picture's top-left corner, not its centre or a
            // shrunken copy.
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            ASSERT_EQ(buf[size_t(y * bw + x)], inside ? big.at(x - 1, y - 1) : 0u) << x << "," << y;
        }
}

TEST_F(Image, RefusesSetupsItCannotWrite) {
    const std::string name = savePng(pattern(2, 2));
    std::vector<uint32_t> buf(16, 7u);
    // YUV can be converted to but not decoded into.
    auto s = setup(buf.data(), 4, 4, 0, 0, 2, 2, phStbImage_GfxMode_YUV);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadParameter);
    s = setup(nullptr, 4, 4, 0, 0, 2, 2);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadParameter);
    // A box of zero width is refused as well, unlike a box that merely lies outside the buffer.
    s = setup(buf.data(), 4, 4, 0, 0, 0, 2);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadParameter);
    s = setup(buf.data(), -4, 4, 0, 0, 2, 2);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), &s), phStbImage_ErrBadParameter);
    EXPECT_EQ(phStbImage_Decode(name.c_str(), nullptr), phStbImage_ErrBadParameter);
    // None of the refused calls may have touched the buffer.
    for (uint32_t v : buf) EXPECT_EQ(v, 7u);
}

}  // namespace
