/*
 * Works out which part of a decoded frame to show and where on the screen to put it. The WSS and
 * AFD lookups turn a code into an aspect, a protected ratio and a top flag; calculateNewAfdOutput
 * turns an AFD result into a centred crop by way of cropBy. computeGeometry runs these in a fixed
 * order: WSS, then AFD, then the destination for the scale mode, then a cut or a zoom of the
 * source. No state is kept between calls, and aspects are matched by exact float equality, so the
 * named constants must be passed through unchanged.
 */
#include "ormelVideoGeometry.h"

#include "ormelStbLog.h"

namespace ormel::video {

namespace {

// Rounds down to an even number by clearing the lowest bit: 493 gives 492.
int even(int v) { return v & ~1; }

}  // namespace

// The three outputs are written before the switch, so a code without a case still leaves them
// defined. 576 active lines is the value computeGeometry reads as no vertical cut.
float getWSSstreamAspectRatio(int wss, float aspect, int& top, int& activeLines, Ratio& protectedRatio) {
    top = 0;
    activeLines = 576;
    protectedRatio = Ratio(0);
    switch (wss) {
    case 1: activeLines = 504; return kAspect14_9;
    case 2: top = 1; activeLines = 504; return kAspect14_9;
    case 4: top = 1; activeLines = 430; return kAspect16_9;
    case 7: case 13: return kAspect16_9;
    case 8: return kAspect4_3;
    case 11: activeLines = 430; return kAspect16_9;
    case 14: protectedRatio = KvQSTBOutputInterface::RATIO_14_9; return kAspect4_3;
    default: return aspect;
    }
}

// For a code without a case the given aspect comes back unchanged. With no protected ratio,
// calculateNewAfdOutput then finds both aspects equal and cuts nothing, unless WSS has changed the
// stream aspect in between.
float getAFDstreamAspectRatio(int afd, float aspect, Ratio& protectedRatio, int& top) {
    protectedRatio = Ratio(0);
    top = 0;
    float result = aspect;
    switch (afd) {
    case 2: result = kAspect16_9; top = 1; break;
    case 3: result = kAspect14_9; top = 1; break;
    case 4: case 10: result = kAspect16_9; break;
    case 9: result = kAspect4_3; break;
    case 11: result = kAspect14_9; break;
    case 13: result = kAspect4_3; protectedRatio = KvQSTBOutputInterface::RATIO_14_9; break;
    case 14: result = kAspect16_9; protectedRatio = KvQSTBOutputInterface::RATIO_14_9; break;
    case 15: result = kAspect16_9; protectedRatio = KvQSTBOutputInterface::RATIO_4_3; break;
    default: break;
    }
    ormelLog(O_STB_LOG_TRC, "%s EXIT afdAspect=%f protectedRatio=%d top=%d\n", __func__, double(result),
             int(protectedRatio), top);
    return result;
}

// size is read again after newSize is written, so the two must be different variables. The offset
// may be odd although newSize is even: 720 * 0.875 = 630 leaves an offset of 45.
void cropBy(float factor, int& size, int& newSize, int& offset) {
    const float product = float(size) * factor;
    newSize = even(int(product));
    offset = (size - newSize) / 2;
}

// A factor is the smaller of the two aspects divided by the larger. 14:9 in 16:9 is 1.5556 /
// 1.7778 = 0.875 of the width; 14:9 in 4:3 is 1.3333 / 1.5556 = 0.857 of the height.
void calc14_9in16_9(int& s, int& n, int& o) { cropBy(0.875f, s, n, o); }
void calc14_9in4_3(int& s, int& n, int& o) { cropBy(0.85714287f, s, n, o); }
void calc14_9in2_21(int& s, int& n, int& o) { cropBy(0.70387f, s, n, o); }
void calc4_3in16_9(int& s, int& n, int& o) { cropBy(0.75f, s, n, o); }
void calc16_9in4_3(int& s, int& n, int& o) { cropBy(0.75f, s, n, o); }
void calc4_3in2_21(int& s, int& n, int& o) { cropBy(0.6033183f, s, n, o); }
void calc16_9in2_21(int& s, int& n, int& o) { cropBy(0.80442435f, s, n, o); }

Rect calculateNewAfdOutput(float A, float& F, int R, int width, int height) {
    Rect r{0, 0, width, height};
    int w = width, h = height;
    // The crops read w and h, which stay at the full frame size, and write into r, so a width crop
    // and a height crop can be combined in either order.
    auto cropWidth = [&](void (*op)(int&, int&, int&)) { op(w, r.width, r.x); };
    auto cropHeight = [&](void (*op)(int&, int&, int&)) { op(h, r.height, r.y); };
    if (R == 0) {
        if (F == A) {
        } else if (F == kAspect16_9) {
            if (A == kAspect4_3) cropHeight(calc16_9in4_3);
            else cropWidth(calc16_9in2_21);
        } else if (F == kAspect4_3) {
            if (A == kAspect16_9) cropWidth(calc4_3in16_9);
            else cropWidth(calc4_3in2_21);
        } else if (A == kAspect16_9) {
            cropWidth(calc14_9in16_9);
        } else if (A == kAspect4_3) {
            cropHeight(calc14_9in4_3);
        } else {
            cropWidth(calc14_9in2_21);
        }
    } else if (R == KvQSTBOutputInterface::RATIO_14_9 && F == kAspect16_9) {
        // A 4:3 frame first loses the lines above and below the 16:9 picture, then the sides down
        // to 14:9. At 720 x 576 that gives 432 lines at 72 and 630 columns at 45.
        if (A == kAspect4_3) cropHeight(calc16_9in4_3);
        cropWidth(calc14_9in16_9);
        F = kAspect14_9;
    } else if (R == KvQSTBOutputInterface::RATIO_4_3 && F == kAspect16_9) {
        if (A == kAspect4_3) cropHeight(calc16_9in4_3);
        cropWidth(calc4_3in16_9);
        if (A != kAspect16_9) F = kAspect4_3;
    } else if (R == KvQSTBOutputInterface::RATIO_4_3 || R == KvQSTBOutputInterface::RATIO_14_9) {
        // Sides down to 4:3 first, unless the frame is 4:3 already, then the height down to 14:9.
        // A 16:9 frame of 720 x 576 gives 540 x 492 at (90, 42).
        if (A == kAspect16_9) cropWidth(calc4_3in16_9);
        else if (A != kAspect4_3) cropWidth(calc4_3in2_21);
        cropHeight(calc14_9in4_3);
        F = kAspect14_9;
    }
    if (r.x < 0) r.x = 0;
    if (r.y < 0) r.y = 0;
    if (r.width < 64) r.width = width;
    if (r.height < 64) r.height = height;
    return r;
}

Geometry computeGeometry(const GeometryInput& in) {
    Geometry g;
    const int W = in.streamWidth, H = in.streamHeight;
    // An unknown aspect (0) and one within 0.01 of square are taken as 16:9, so the divisions by
    // the aspect below do not meet that zero.
    const float A0 = (in.streamAspect == 0.0 || (in.streamAspect > 0.99 && in.streamAspect < 1.01))
                         ? kAspect16_9
                         : float(in.streamAspect);
    Rect src{0, 0, W, H};
    float A = A0;
    int wssTop = 0, afdTop = 0;
    if (in.wss && in.outputAspectRatio == KvQSTBOutputInterface::RATIO_16_9) {
        int activeLines = 576;
        Ratio prot = Ratio(0);
        A = getWSSstreamAspectRatio(in.wss, A0, wssTop, activeLines, prot);
        // Code 14 reports 4:3 content with a 14:9 protected area; the protected area is what
        // counts from here on.
        if (prot == KvQSTBOutputInterface::RATIO_14_9) A = kAspect14_9;
        g.signalled = true;
        if (activeLines != 576) {
            src.height = activeLines;
            src.y = (H - activeLines) / 2;
            if (src.y < 0) src.y = 0;
        }
        ormelLog(O_STB_LOG_INF, "%s: WSS streamAspectRatio=%f  streamX=%d streamY=%d streamWidth=%d, streamHeight=%d\n",
                 __func__, double(A), src.x, src.y, src.width, src.height);
    }
    if (in.afd >= 1) {
        // AFD is applied after WSS and replaces its source rectangle: the crop is worked out from
        // the whole frame again, with the WSS aspect as the stream aspect.
        Ratio prot = Ratio(0);
        float F = getAFDstreamAspectRatio(in.afd, A0, prot, afdTop);
        src = calculateNewAfdOutput(A, F, prot, W, H);
        A = F;
        g.signalled = true;
        ormelLog(O_STB_LOG_INF, "%s: AFD streamAspectRatio=%f  streamX=%d streamY=%d streamWidth=%d, streamHeight=%d\n",
                 __func__, double(A), src.x, src.y, src.width, src.height);
    }
    // A picture at the top of the frame keeps its height but not its centring. This has to follow
    // both crops, since each of them sets y.
    if (afdTop || wssTop) src.y = 0;
    g.aspect = A;

    const int sw = in.screenWidth, sh = in.screenHeight;
    Rect dst{0, 0, sw, sh};
    enum { NONE, HORIZONTAL, VERTICAL } crop = NONE;
    if (in.scaleMode == KvQSTBOutputInterface::VIDEO_MODE_CROP || in.scaleMode == KvQSTBOutputInterface::VIDEO_MODE_FIT) {
        ormelLog(O_STB_LOG_INF, "%s autoscale vqi native\n", __func__);
        // An output ratio other than 4:3 is treated as 16:9.
        const float screenAspect = in.outputAspectRatio == KvQSTBOutputInterface::RATIO_4_3 ? kAspect4_3 : kAspect16_9;
        const float ratio = A / screenAspect;
        ormelLog(O_STB_LOG_INF,
                 "outputInfo->aspectRatio =%d streamAspectRatio=%f screenAspectRatio=%f outputAspectRatio=%f "
                 "streamRectAspectRatio=%f\n",
                 in.outputAspectRatio, double(A), double(screenAspect), double(ratio),
                 src.height ? double(src.width) / src.height : 0.0);
        if (in.scaleMode == KvQSTBOutputInterface::VIDEO_MODE_FIT) {
            // Fit keeps the source and shrinks the destination along one axis. On 1280 x 720 a 4:3
            // picture gets 720 * 1.333 = 960 columns; on a 720 x 576 4:3 screen a 16:9 picture
            // gets 720 / 1.778 = 405 lines.
            if (ratio < 1.0f) dst.width = int(float(sh) * A);
            else if (ratio > 1.0f) dst.height = int(float(sw) / A);
        } else {
            if (ratio < 1.0f) crop = VERTICAL;
            else if (ratio > 1.0f) crop = HORIZONTAL;
        }
    }
    // The minimum is applied before centring, so a destination raised to 64 is still centred.
    if (dst.width < 64) dst.width = 64;
    if (dst.height < 64) dst.height = 64;
    dst.x = (sw - dst.width) / 2;
    dst.y = (sh - dst.height) / 2;
    ormelLog(O_STB_LOG_INF, "%s: New dimensions for destination rectangle are x=%d y=%d width=%d, height=%d\n",
             __func__, dst.x, dst.y, dst.width, dst.height);

    // An empty source stays empty; the minimum of 64 at the end would otherwise give it a size.
    if (src.width != 0 && src.height != 0) {
        if (crop == HORIZONTAL) {
            const float wf = float(src.width);
            const float cutF = in.outputAspectRatio == KvQSTBOutputInterface::RATIO_4_3 ? wf * 0.067f : wf * 0.1f;
            const float shiftF = in.outputAspectRatio == KvQSTBOutputInterface::RATIO_4_3 ? wf * 0.033f : wf * 0.035f;
            const double cut = cutF, shift = shiftF;
            // For 720 columns on a 4:3 output, cut is 48.24 and shift 23.76. x moves by 11.88 +
            // 8.04 = 19.92, evened to 18, and the width loses 56.28, evened to 56, which leaves
            // 664.
            int x = src.x + even(int(shift * 0.5 + cut / 6.0));
            int w = src.width - even(int(cut / 6.0 + cut));
            if (w < 0 || x + w > W) {
                w = src.width;
                x = 0;
            }
            src.x = x;
            src.width = w;
            ormelLog(O_STB_LOG_INF, " change X : x=%d y=%d width=%d height=%d\n", src.x, src.y, src.width, src.height);
        } else if (crop == VERTICAL) {
            const float c = float(src.height) * 0.05f;
            int h = src.height - even(int(c + c * 0.5f));
            int y = src.y;
            if (h < 0) {
                h = src.height;
                y = 0;
            } else {
                y = y + even(int(float(src.height) * 0.028f));
                if (y + h > H) {
                    h = src.height;
                    y = 0;
                }
            }
            src.y = y;
            src.height = h;
            ormelLog(O_STB_LOG_INF, " change Y : x=%d y=%d width=%d height=%d ver_diff=%f\n", src.x, src.y, src.width,
                     src.height, double(c));
        } else {
            // Zoom is reached only when no side is being cut. Levels 1 to 4 give the factors 2, 4,
            // 8 and 16; other values give 1.
            const int factor = in.zoomFactor >= 1 && in.zoomFactor <= 4 ? 1 << in.zoomFactor : 1;
            ormelLog(O_STB_LOG_INF, "zoomFactor=%d factor=%d width=%d height=%d\n", in.zoomFactor, factor, src.width,
                     src.height);
            if (factor > 1) {
                const int w = src.width, h = src.height;
                src.width = w / factor;
                src.height = h / factor;
                src.x = (w - src.width) / 2;
                src.y = (h - src.height) / 2;
            }
        }
        if (src.width < 64) src.width = 64;
        if (src.height < 64) src.height = 64;
    }
    g.source = src;
    g.destination = dst;
    return g;
}

}  // namespace ormel::video
