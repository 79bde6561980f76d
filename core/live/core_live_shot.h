#pragma once
// The picture on the box's screen against FFmpeg's decode of the service's video: where
// the video provider placed the picture, a shot taken while one picture stays shown (its
// PTS the same before and after) must match the decode of that picture. Use on the test's
// thread only, with the real core running (COrmelStb::runTime).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "air/network_truth.h"
#include "coreHarness.h"
#include "ice/directfb_manager.h"
#include "ice/ice_video_state.h"
#include "ormelStb.h"
#include "ormelStbVideoInterface.h"
#include "ormelVideoProvider.h"
#include "screen/picture_file.h"
#include "videoprov/provider_harness.h"

namespace stb::corelive {

inline std::int64_t shownPts() {
    const ICE_Video& v = stb::ice::videoState();
    return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
}

inline stb::videoprov::test::Picture crop(const stb::screen::Picture& p, const ormel::video::Rect& r) {
    stb::videoprov::test::Picture out;
    out.width = r.width;
    out.height = r.height;
    out.pixels.reserve(size_t(r.width) * size_t(r.height));
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) out.pixels.push_back(p.pixels[size_t(y) * p.width + size_t(x)]);
    return out;
}

struct ShotMatch {
    bool matched = false;
    double psnr = 0, best = 0;  // of the matching shot, and the best seen
    std::int64_t pts = 0;
    ormel::video::Rect dest{};
    std::string why;  // what failed
};

// Waits until the screen shows the service's picture (PSNR of at least 35 dB), bounded
// only against a hang. holdStill: the sound is held still meanwhile, so that a picture
// stays (else a shot taken while the next picture came counts when it matches either;
// when a slow machine takes each shot over several pictures, the sound is held still
// after a few such shots all the same, or no shot could ever count).
// screenRoot: the box root DirectFB was started in, when not the current one.
inline ShotMatch waitForPictureOf(const std::string& airFile, const stb::air::AirService& s, bool holdStill = true,
                                  const std::string& screenRoot = {}) {
    ShotMatch m;
    COrmelStb* stb = COrmelStb::runTime.load();
    COrmelStbVideoInterface* video = stb ? stb->getTVjobVideoManager() : nullptr;
    if (!video) return m.why = "no live video", m;
    if (!stb::coretest::waitUntil([&] { return video->isVideoStarted(); })) return m.why = "video not started", m;
    // The provider glides the layer to the new picture's rectangles: wait for the last
    // step, which shows the whole frame.
    COrmelVideoProvider* provider = video->getVideoProvider();
    if (!stb::coretest::waitUntil([&] {
            const ormel::video::Rect src = provider->lastSource();
            return src.width == s.width && src.height == s.height;
        }))
        return m.why = "the picture's rectangle never came", m;
    m.dest = provider->lastDestination(2);
    if (m.dest.width <= 64) return m.why = "picture too small", m;
    bool held = holdStill;
    if (held) DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
    int moved = 0;  // shots over which the picture moved on too far to tell which it shows
    // The layer takes its last rectangles with the next composition and a loaded machine
    // may still show the next picture after the pause, so shots are taken until one
    // matches.
    const std::string map = "0:i:" + std::to_string(s.streams[0].pid);
    std::map<std::int64_t, stb::videoprov::test::Picture> decoded;
    stb::screen::PictureReader reader(screenRoot);
    // The picture the air played at a PTS is the file's at the file's own time.
    auto decodeOf = [&](std::int64_t pts) -> const stb::videoprov::test::Picture& {
        auto it = decoded.find(pts);
        if (it == decoded.end()) {
            const double seconds = double(stb::videoprov::test::airFilePts(airFile, s.streams[0].pid, pts)) / 90000.0;
            it = decoded
                     .emplace(pts, stb::videoprov::test::ffmpegFrame(airFile, map, seconds, m.dest.width,
                                                                     m.dest.height, &m.why))
                     .first;
        }
        return it->second;
    };
    m.matched = stb::coretest::waitUntil([&] {
        m.pts = shownPts();
        stb::screen::Picture shot;
        if (m.pts == 0) return m.why = "no picture shown yet", false;
        if (reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok) {
            m.why = "no shot from " + reader.path();
            return false;
        }
        // The shot shows the picture shown before it or the one after; a picture that did
        // not stay shows one of the two when the next came within one picture's time.
        const std::int64_t after = shownPts();
        std::vector<std::int64_t> candidates{m.pts};
        if (after != m.pts) {
            if (held || after < m.pts || after - m.pts > 90000 / 20) {
                if (++moved >= 5 && !held) {
                    held = true;
                    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
                }
                m.why = "the picture moved on during " + std::to_string(moved) + " shots";
                return false;
            }
            candidates.push_back(after);
        }
        const stb::videoprov::test::Picture seen = crop(shot, m.dest);
        for (std::int64_t pts : candidates) {
            const stb::videoprov::test::Picture& want = decodeOf(pts);
            if (want.pixels.empty()) continue;
            const double psnr = stb::videoprov::test::psnr(seen, want);
            m.best = std::max(m.best, psnr);
            if (psnr >= 35.0) {
                m.psnr = psnr;
                m.pts = pts;
                return true;
            }
        }
        return false;
    });
    if (held) DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 1.0);
    if (m.matched) m.why.clear();
    return m;
}

}  // namespace stb::corelive
