// The geometry rules as tables: 4:3 and 16:9 streams on 16:9 and 4:3 televisions in each
// scale mode, zoom, the WSS and AFD signalling and its crops.
#include "ormelVideoGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

#include "geometry_print.h"

namespace {

using namespace ormel::video;
using R = KvQSTBOutputInterface;

// One table row: the values put into computeGeometry and the two rectangles expected back. AFD,
// WSS and zoom stay at their defaults, so aspect, screen and scale mode alone decide the result.
struct Case {
    const char* name;
    int streamW, streamH;
    double aspect;
    int tv;  // output aspect ratio
    int mode;
    int screenW, screenH;
    Rect source, destination;
};

// The expected numbers carry the truncation to int. In the 4:3 crop row 576 * 0.05 * 1.5 = 43.2 is
// cut to 42, leaving 534 lines, and 576 * 0.028 = 16.1 gives the top, 16. In the 2.21 fit row 1280
// / 2.21 gives 579 lines, with (720 - 579) / 2 = 70 above them.
TEST(VideoGeometry, AspectConversionOfEachScaleMode) {
    // Doubles, as the decoder reports them. computeGeometry narrows them to float, and the 16:9
    // rows that expect no conversion depend on that float being equal to kAspect16_9.
    const double k43 = 4.0 / 3.0, k169 = 16.0 / 9.0;
    // sd and pal hold the same numbers but play different parts: the whole source frame, and the
    // whole of a 720 x 576 screen.
    const Rect sd{0, 0, 720, 576};
    const Rect hd{0, 0, 1280, 720};
    const Rect pal{0, 0, 720, 576};
    const Case cases[] = {
        // 4:3 on a 16:9 television: whole picture stretched (1, 3), cut at top and bottom
        // (2), pillarbox (4).
        {"4:3 on 16:9, mode 1", 720, 576, k43, R::RATIO_16_9, 1, 1280, 720, sd, hd},
        {"4:3 on 16:9, mode 3", 720, 576, k43, R::RATIO_16_9, 3, 1280, 720, sd, hd},
        {"4:3 on 16:9, crop", 720, 576, k43, R::RATIO_16_9, 2, 1280, 720, {0, 16, 720, 534}, hd},
        {"4:3 on 16:9, fit", 720, 576, k43, R::RATIO_16_9, 4, 1280, 720, sd, {160, 0, 960, 720}},
        {"4:3 on 16:9 1080, fit", 720, 576, k43, R::RATIO_16_9, 4, 1920, 1080, sd, {240, 0, 1440, 1080}},
        // 16:9 on a 16:9 television: nothing to convert.
        {"16:9 on 16:9, mode 1", 720, 576, k169, R::RATIO_16_9, 1, 1280, 720, sd, hd},
        {"16:9 on 16:9, crop", 720, 576, k169, R::RATIO_16_9, 2, 1280, 720, sd, hd},
        {"16:9 on 16:9, fit", 720, 576, k169, R::RATIO_16_9, 4, 1280, 720, sd, hd},
        // 16:9 on a 4:3 television: cut at the sides (2), letterbox (4).
        {"16:9 on 4:3, mode 1", 720, 576, k169, R::RATIO_4_3, 1, 720, 576, sd, pal},
        {"16:9 on 4:3, mode 3", 720, 576, k169, R::RATIO_4_3, 3, 720, 576, sd, pal},
        {"16:9 on 4:3, crop", 720, 576, k169, R::RATIO_4_3, 2, 720, 576, {18, 0, 664, 576}, pal},
        {"16:9 on 4:3, fit", 720, 576, k169, R::RATIO_4_3, 4, 720, 576, sd, {0, 85, 720, 405}},
        // 4:3 on a 4:3 television.
        {"4:3 on 4:3, crop", 720, 576, k43, R::RATIO_4_3, 2, 720, 576, sd, pal},
        {"4:3 on 4:3, fit", 720, 576, k43, R::RATIO_4_3, 4, 720, 576, sd, pal},
        // An HD 16:9 stream cut at the sides for a 16:9 television is never cut: ratio 1.
        {"1080 16:9 on 16:9, crop", 1920, 1080, k169, R::RATIO_16_9, 2, 1280, 720, {0, 0, 1920, 1080}, hd},
        // Unknown aspect (0) and square pixels (1.0) read as 16:9.
        {"unknown aspect on 4:3, fit", 720, 576, 0.0, R::RATIO_4_3, 4, 720, 576, sd, {0, 85, 720, 405}},
        {"aspect 1.0 on 4:3, fit", 720, 576, 1.0, R::RATIO_4_3, 4, 720, 576, sd, {0, 85, 720, 405}},
        // A 2.21 film on a 16:9 television: letterboxed, or cut at the sides.
        {"2.21 on 16:9, fit", 720, 576, 2.21, R::RATIO_16_9, 4, 1280, 720, sd, {0, 70, 1280, 579}},
        {"2.21 on 16:9, crop", 720, 576, 2.21, R::RATIO_16_9, 2, 1280, 720, {24, 0, 636, 576}, hd},
    };
    for (const Case& c : cases) {
        // A fresh input for each row, so that no field carries over from the row before.
        GeometryInput in;
        in.streamWidth = c.streamW;
        in.streamHeight = c.streamH;
        in.streamAspect = c.aspect;
        in.outputAspectRatio = c.tv;
        in.scaleMode = c.mode;
        in.screenWidth = c.screenW;
        in.screenHeight = c.screenH;
        const Geometry g = computeGeometry(in);
        EXPECT_EQ(g.source, c.source) << c.name;
        EXPECT_EQ(g.destination, c.destination) << c.name;
    }
}

// Zoom 1 to 4 divides the frame by 2, 4, 8 and 16; 0 and 5 lie outside that range and show the
// whole frame. At zoom 4, 1080 / 16 truncates to 67 and the top is (1080 - 67) / 2 = 506, so a
// zoomed size may be odd.
TEST(VideoGeometry, ZoomShowsTheCentreOfTheFrame) {
    const Rect expected[] = {{0, 0, 1920, 1080},   {480, 270, 960, 540}, {720, 405, 480, 270},
                             {840, 472, 240, 135}, {900, 506, 120, 67},  {0, 0, 1920, 1080}};
    for (int zoom = 0; zoom <= 5; ++zoom) {
        GeometryInput in;
        in.streamWidth = 1920;
        in.streamHeight = 1080;
        in.streamAspect = 16.0 / 9.0;
        in.zoomFactor = zoom;
        // Modes that set no crop direction. In mode 2 a stream whose aspect differs from the
        // screen's is cut instead of zoomed.
        for (int mode : {1, 3, 4}) {
            in.scaleMode = mode;
            EXPECT_EQ(computeGeometry(in).source, expected[zoom]) << "zoom " << zoom << " mode " << mode;
        }
    }
    // The smallest source is 64 x 64 (centred on the unclamped size).
    GeometryInput in;
    in.streamWidth = 720;
    in.streamHeight = 576;
    in.zoomFactor = 4;
    // 720 / 16 = 45 and 576 / 16 = 36 are centred at (337, 270) first, and the size is raised to
    // 64 afterwards.
    EXPECT_EQ(computeGeometry(in).source, (Rect{337, 270, 64, 64}));
}

// 2.21 is passed as the stream's own aspect because no listed code yields it: getting it back
// shows that a code fell through to the default. The floats are compared exactly, since the AFD
// conversion later tests them with ==.
TEST(VideoGeometry, SignallingTables) {
    struct Wss {
        int code;
        float aspect;
        int top, lines, prot;
    } wss[] = {{1, kAspect14_9, 0, 504, 0}, {2, kAspect14_9, 1, 504, 0}, {4, kAspect16_9, 1, 430, 0},
               {7, kAspect16_9, 0, 576, 0}, {13, kAspect16_9, 0, 576, 0}, {8, kAspect4_3, 0, 576, 0},
               {11, kAspect16_9, 0, 430, 0}, {14, kAspect4_3, 0, 576, 5}, {3, kAspect2_21, 0, 576, 0},
               {0, kAspect2_21, 0, 576, 0}};
    for (const Wss& w : wss) {
        // Start values that no row expects, so an output the function left unwritten would show
        // up.
        int top = 9, lines = 9;
        R::Ratio prot = R::Ratio(7);
        EXPECT_EQ(getWSSstreamAspectRatio(w.code, kAspect2_21, top, lines, prot), w.aspect) << w.code;
        EXPECT_EQ(top, w.top) << w.code;
        EXPECT_EQ(lines, w.lines) << w.code;
        EXPECT_EQ(int(prot), w.prot) << w.code;
    }
    // The columns follow the function's arguments: protected ratio before top, the reverse of the
    // WSS table.
    struct Afd {
        int code;
        float aspect;
        int prot, top;
    } afd[] = {{2, kAspect16_9, 0, 1},  {3, kAspect14_9, 0, 1},  {4, kAspect16_9, 0, 0}, {10, kAspect16_9, 0, 0},
               {9, kAspect4_3, 0, 0},   {11, kAspect14_9, 0, 0}, {13, kAspect4_3, 5, 0}, {14, kAspect16_9, 5, 0},
               {15, kAspect16_9, 2, 0}, {8, kAspect2_21, 0, 0},  {0, kAspect2_21, 0, 0}};
    for (const Afd& a : afd) {
        int top = 9;
        R::Ratio prot = R::Ratio(7);
        EXPECT_EQ(getAFDstreamAspectRatio(a.code, kAspect2_21, prot, top), a.aspect) << a.code;
        EXPECT_EQ(int(prot), a.prot) << a.code;
        EXPECT_EQ(top, a.top) << a.code;
    }
}

TEST(VideoGeometry, CropsKeepAnEvenCentredPart) {
    // The crops share one signature, so a row can hold the function itself. 576 * 0.857 = 493.7
    // goes down to 492, offset 42. The last row starts from an odd size: 1919 * 0.75 = 1439.25
    // becomes 1438, and the 481 spare pixels split as 240 before and 241 after.
    struct Crop {
        void (*op)(int&, int&, int&);
        int size, newSize, offset;
    } crops[] = {{calc14_9in16_9, 720, 630, 45},  {calc14_9in4_3, 576, 492, 42},  {calc14_9in2_21, 720, 506, 107},
                 {calc4_3in16_9, 720, 540, 90},   {calc16_9in4_3, 576, 432, 72},  {calc4_3in2_21, 720, 434, 143},
                 {calc16_9in2_21, 720, 578, 71},  {calc4_3in16_9, 1919, 1438, 240}};
    for (const Crop& c : crops) {
        int size = c.size, n = 0, o = 0;
        c.op(size, n, o);
        EXPECT_EQ(n, c.newSize) << c.size;
        EXPECT_EQ(o, c.offset) << c.size;
    }
}

// Pairs of AFD aspect and stream aspect under the protected ratios 0, 2 and 5, on a 720 x 576
// frame. For {2, 16:9, 4:3} the height goes to 432 at 72, then the width to 540 at 90, and the
// aspect comes back as 4:3.
TEST(VideoGeometry, AfdConversionTable) {
    const float a169 = kAspect16_9, a43 = kAspect4_3, a149 = kAspect14_9, a221 = kAspect2_21;
    struct Afd {
        int prot;
        float afd, stream;
        Rect source;
        float after;
    } cases[] = {
        {0, a169, a169, {0, 0, 720, 576}, a169},   {0, a169, a43, {0, 72, 720, 432}, a169},
        {0, a169, a221, {71, 0, 578, 576}, a169},  {0, a43, a169, {90, 0, 540, 576}, a43},
        {0, a43, a221, {143, 0, 434, 576}, a43},   {0, a149, a169, {45, 0, 630, 576}, a149},
        {0, a149, a43, {0, 42, 720, 492}, a149},   {0, a149, a221, {107, 0, 506, 576}, a149},
        {5, a169, a169, {45, 0, 630, 576}, a149},  {5, a169, a43, {45, 72, 630, 432}, a149},
        {5, a169, a221, {45, 0, 630, 576}, a149},  {2, a169, a169, {90, 0, 540, 576}, a169},
        {2, a169, a43, {90, 72, 540, 432}, a43},   {2, a169, a221, {90, 0, 540, 576}, a43},
        {2, a43, a43, {0, 42, 720, 492}, a149},    {5, a43, a169, {90, 42, 540, 492}, a149},
        {5, a149, a221, {143, 42, 434, 492}, a149},
    };
    for (const Afd& c : cases) {
        // The call overwrites its aspect argument, so it gets a copy and the message still shows
        // the aspect that went in.
        float f = c.afd;
        EXPECT_EQ(calculateNewAfdOutput(c.stream, f, c.prot, 720, 576), c.source)
            << "R " << c.prot << " F " << c.afd << " A " << c.stream;
        EXPECT_EQ(f, c.after) << "R " << c.prot << " F " << c.afd << " A " << c.stream;
    }
    // A crop below 64 returns to the whole frame.
    float f = a43;
    EXPECT_EQ(calculateNewAfdOutput(a169, f, 0, 80, 576), (Rect{10, 0, 80, 576}));
}

// The steps share one input and build on each other: what a step sets stays for the next, so their
// order matters.
TEST(VideoGeometry, SignalledStreams) {
    GeometryInput in;
    in.streamWidth = 720;
    in.streamHeight = 576;
    in.streamAspect = 16.0 / 9.0;
    // AFD 9: 4:3 content in a 16:9 frame, the sides cut.
    in.afd = 9;
    Geometry g = computeGeometry(in);
    // 720 * 0.75 = 540 columns remain, with (720 - 540) / 2 = 90 cut on either side.
    EXPECT_EQ(g.source, (Rect{90, 0, 540, 576}));
    EXPECT_EQ(g.aspect, kAspect4_3);
    // ... and shown pillarboxed in mode 4.
    in.scaleMode = R::VIDEO_MODE_FIT;
    g = computeGeometry(in);
    // The fit works from the aspect after AFD, 4:3, and not from the 16:9 the stream reports.
    EXPECT_EQ(g.destination, (Rect{160, 0, 960, 720}));
    in.scaleMode = R::VIDEO_MODE_NORMAL;
    // AFD 13: 4:3 with a 14:9 protected area.
    in.afd = 13;
    g = computeGeometry(in);
    EXPECT_EQ(g.source, (Rect{90, 42, 540, 492}));
    EXPECT_EQ(g.aspect, kAspect14_9);
    // AFD 8 (the frame's own aspect) crops nothing; 0 is no AFD.
    for (int afd : {8, 0}) {
        // The order of the two codes matters: the loop leaves afd at 0, so the WSS checks below
        // see no AFD.
        in.afd = afd;
        g = computeGeometry(in);
        EXPECT_EQ(g.source, (Rect{0, 0, 720, 576})) << afd;
        EXPECT_EQ(g.signalled, afd == 8) << afd;
    }
    // WSS 2 on a 16:9 television: 504 lines at the top, 14:9.
    in.wss = 2;
    g = computeGeometry(in);
    // Code 2 sets the top flag; without it the 504 lines would start at (576 - 504) / 2 = 36.
    EXPECT_EQ(g.source, (Rect{0, 0, 720, 504}));
    EXPECT_EQ(g.aspect, kAspect14_9);
    // WSS 11: 430 lines, centred.
    in.wss = 11;
    g = computeGeometry(in);
    EXPECT_EQ(g.source, (Rect{0, 73, 720, 430}));
    // On a 4:3 television WSS is ignored.
    in.outputAspectRatio = R::RATIO_4_3;
    // wss is still 11 here, so the 4:3 output alone is what leaves the frame whole and signalled
    // false.
    in.screenWidth = 720;
    in.screenHeight = 576;
    g = computeGeometry(in);
    EXPECT_EQ(g.source, (Rect{0, 0, 720, 576}));
    EXPECT_FALSE(g.signalled);
}

}  // namespace
