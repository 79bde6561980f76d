#pragma once
// Where the decoded picture goes: the stream-signalling tables (WSS, AFD), the crops that
// keep a centred part of the frame, the AFD conversion and the whole computation of the
// source rectangle (the part of the frame shown) and the destination rectangle (where on
// the screen) for an output state. Pure functions; any thread.
#include "KvQSTBOutputInterface.h"

namespace ormel::video {

using Ratio = KvQSTBOutputInterface::Ratio;

// The aspect values signalling gives; compared for exact equality.
constexpr float kAspect16_9 = 16.0f / 9.0f;
constexpr float kAspect14_9 = 14.0f / 9.0f;
constexpr float kAspect4_3 = 4.0f / 3.0f;
constexpr float kAspect2_21 = 2.21f;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// WSS aspect group (EN 300 294): the aspect, whether the picture sits at the top, the
// active lines of 576 and the protected ratio (5: 14:9). Other codes: `aspect`, 0, 576, 0.
float getWSSstreamAspectRatio(int wss, float aspect, int& top, int& activeLines, Ratio& protectedRatio);
// AFD code (TS 101 154): the aspect, the protected ratio (0, 2 or 5) and the top flag.
float getAFDstreamAspectRatio(int afd, float aspect, Ratio& protectedRatio, int& top);

// Crops size by a factor: newSize even, the kept part centred by offset.
void cropBy(float factor, int& size, int& newSize, int& offset);
void calc14_9in16_9(int& size, int& newSize, int& offset);
void calc14_9in4_3(int& size, int& newSize, int& offset);
void calc14_9in2_21(int& size, int& newSize, int& offset);
void calc4_3in16_9(int& size, int& newSize, int& offset);
void calc16_9in4_3(int& size, int& newSize, int& offset);
void calc4_3in2_21(int& size, int& newSize, int& offset);
void calc16_9in2_21(int& size, int& newSize, int& offset);

// The part of a width x height frame that an AFD of aspect `afdAspect` (in and out) with
// protected ratio `protectedRatio` keeps of a stream of aspect `streamAspect`.
Rect calculateNewAfdOutput(float streamAspect, float& afdAspect, int protectedRatio, int width, int height);

// What the computation reads.
struct GeometryInput {
    int streamWidth = 0, streamHeight = 0;
    double streamAspect = 0.0;  // as the decoder reports it (0 unknown)
    int afd = 0;                // 0: none
    int wss = 0;                // 0: none
    int outputAspectRatio = KvQSTBOutputInterface::RATIO_16_9;
    int scaleMode = KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
    int zoomFactor = 0;
    int screenWidth = 1280, screenHeight = 720;
};
struct Geometry {
    Rect source, destination;
    float aspect = 0.0f;      // the stream aspect after WSS and AFD
    bool signalled = false;   // WSS or AFD gave the aspect
};
Geometry computeGeometry(const GeometryInput& in);

}  // namespace ormel::video
