/*
 * Keeps what is known about the playing stream and places its picture on the video layer.
 * changeOutputDimensions drives it: it asks the output for the stream's size, aspect and AFD,
 * stores them, has computeGeometry work out both rectangles, glides the destination and then the
 * source there in small steps, and hands the pair to the decoder. stateMutex_ guards the
 * description and the last rectangles, while dimSemaphore_ is held for the whole of a change.
 * cutGlideShort raises a counter that running glides compare with the value they started from, so
 * a cut ends them without a flag that needs resetting.
 */
#include "ormelVideoProvider.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock/clock.h"
#include "ormelDFBOutputInfo.h"
#include "ormelStbLog.h"
#include "ormelStbOutputModes.h"
#include "ormelStbResolution.h"
#include "ormelStbResolutionInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelVideoOutput.h"

using ormel::video::Rect;

std::atomic<COrmelVideoProvider*> COrmelVideoProvider::runTime_{nullptr};

namespace {

const char* yesNo(bool v) { return v ? "TRUE" : "FALSE"; }
// Rounds up to an even number: 45 gives 46, 46 stays. The final rectangles use this.
int roundUpEven(int v) { return (v + 1) / 2 * 2; }
// Rounds down to an even number. The glide steps add 1 first, which from an even start amounts to
// rounding up.
int even(int v) { return v & ~1; }
constexpr int kStepPauseMs = 15;

}  // namespace

// The description starts zeroed, so changeOutputDimensions places nothing until a stream size is
// known. The resolution and output objects are kept as plain pointers and are not freed by the
// destructor.
COrmelVideoProvider::COrmelVideoProvider(outputInfo* info, COrmelStbResolutionInterface* resolution,
                                         COrmelVideoOutput* output)
    : resolution_(resolution),
      description_(static_cast<DFBStreamDescription*>(std::calloc(1, sizeof(DFBStreamDescription)))),
      info_(info),
      output_(output) {
    ormelLog(O_STB_LOG_DMP, "COrmelVideoProvider::COrmelVideoProvider() ENTER  outInfo=%p\n", static_cast<void*>(info));
    int width = 0, height = 0;
    const int row = info_ ? info_->currentResolutionIndex : COrmelStbResolution::kNoRow;
    // The index is checked before it is used to look up a row; a missing resolution object or row
    // leaves both sizes at 0 for the fallback below.
    if (resolution_ && row >= 0 && row != COrmelStbResolution::kNoRow) {
        width = resolution_->getVideoWidth(row);
        height = resolution_->getVideoHeight(row);
    }
    // No row serves the mode: the window is the full screen of the mode.
    if (width <= 0 || height <= 0) getDestinationRectangle(&width, &height);
    setDefaultWindow(width, height, true);
    COrmelVideoProvider* none = nullptr;
    // The first provider to get here becomes the run-time one; a later one finds the pointer taken
    // and leaves it.
    runTime_.compare_exchange_strong(none, this);
    ormelLog(O_STB_LOG_INF, "COrmelVideoProvider::COrmelVideoProvider() EXIT  outInfo=%p\n", static_cast<void*>(info));
}

// The shared pointer is cleared only if it names this object, so destroying a second provider
// leaves the first registered. The description came from calloc and so goes back through free.
COrmelVideoProvider::~COrmelVideoProvider() {
    COrmelVideoProvider* self = this;
    runTime_.compare_exchange_strong(self, nullptr);
    std::free(description_);
}

// exchange sets the flag and returns the old value in one step, so the log shows the real
// transition. While the flag is false, changeOutputDimensions stores the stream values but moves
// nothing.
void COrmelVideoProvider::setVideoStreamStarted(bool started) {
    const bool was = videoStarted_.exchange(started);
    ormelLog(O_STB_LOG_TRC, "setVideoStreamStarted() set Video Stream Started from %s to  %s\n", yesNo(was),
             yesNo(started));
}

void COrmelVideoProvider::setAudioStreamStarted(bool started) {
    const bool was = audioStarted_.exchange(started);
    ormelLog(O_STB_LOG_TRC, "setAudioStreamStarted() set Audio Stream Started from %s to  %s\n", yesNo(was),
             yesNo(started));
}

// The description and the size text keep the previous stream's values until new ones are set.
void COrmelVideoProvider::initStreamParameters() {
    videoStarted_ = false;
    audioStarted_ = false;
    streamAspect_ = 0.0f;
}

namespace {

std::string sizeText(int width, int height) {
    // Two ints of up to 11 characters each, the x and the terminator need 24 bytes, so the text is
    // not cut.
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

}  // namespace

std::string COrmelVideoProvider::getStreamSize() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return streamSize_;
}

// Changes the text alone, not the width and height in the description; the next description stored
// overwrites it.
void COrmelVideoProvider::setStreamSize(int width, int height) {
    std::string text = sizeText(width, height);
    std::lock_guard<std::mutex> lock(stateMutex_);
    streamSize_ = std::move(text);
}

// The caller holds stateMutex_. The description, its aspect and the size text change together
// here, so readers under the lock do not see a mix of two streams.
void COrmelVideoProvider::setStreamDescriptionLocked(const DFBStreamDescription& d) {
    *description_ = d;
    streamAspect_ = float(d.video.aspect);
    streamSize_ = sizeText(d.video.width, d.video.height);
}

// Null is ignored. The mutex is taken here, so a caller that already holds it must use the Locked
// variant.
void COrmelVideoProvider::setStreamDescription(const DFBStreamDescription* d) {
    if (!d) return;
    const DFBStreamDescription copy = *d;
    std::lock_guard<std::mutex> lock(stateMutex_);
    setStreamDescriptionLocked(copy);
}

DFBStreamDescription COrmelVideoProvider::streamDescription() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return *description_;
}

// The encoding name is not used. Audio counts as stopped only if the stored description says the
// stream has audio.
void COrmelVideoProvider::changeAudioEncoding(const char*) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (description_->caps & DVSCAPS_AUDIO) audioStarted_ = false;
}

// Gives the full screen size of the current mode, not the rectangle last placed. Without a
// resolution object the 1280x720 50p mode is assumed. Either pointer may be null.
void COrmelVideoProvider::getDestinationRectangle(int* width, int* height) {
    int w = 0, h = 0;
    ormel::output::fullScreenSize(resolution_ ? resolution_->getCurrentResolution() : KvQSTBOutputInterface::RES_1280x720x50p,
                                  w, h);
    if (width) *width = w;
    if (height) *height = h;
}

// Records the window that getOutputDimensions reports; it does not move the picture on the layer.
void COrmelVideoProvider::setDefaultWindow(int width, int height, bool fullScreen) {
    window_ = Rect{0, 0, width, height};
    windowFullScreen_ = fullScreen;
}

void COrmelVideoProvider::getOutputDimensions(destDimensions_t* dims) {
    if (!dims) return;
    dims->x = window_.x;
    dims->y = window_.y;
    dims->width = window_.width;
    dims->height = window_.height;
}

// The last rectangle stored, which during a glide is the latest step and not yet the target.
Rect COrmelVideoProvider::lastSource() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return source_;
}

Rect COrmelVideoProvider::lastDestination(int layer) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return layer >= 0 && layer < kLayers ? destination_[layer] : Rect{};
}

// Locks for each store so that readers on other threads see a whole rectangle. The caller must not
// hold stateMutex_, which is not recursive.
void COrmelVideoProvider::storeRect(Rect& where, const Rect& value) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    where = value;
}

// The counter goes up under the mutex that pauseStep waits with, so a cut cannot slip in between
// its check and its wait.
void COrmelVideoProvider::cutGlideShort() {
    std::lock_guard<std::mutex> g(glideMutex_);
    ++glideCuts_;
    glideCut_.notify_all();
}

// Waits for 15 ms or until a cut, whichever comes first, and returns true if the glide may go on.
// The deadline is on the monotonic clock, so setting the wall clock does not stretch the pause.
bool COrmelVideoProvider::pauseStep(unsigned cuts) {
    stb::clock::Clock& clock = stb::clock::boxClock();
    std::unique_lock<std::mutex> lock(glideMutex_);
    clock.waitUntil(lock, glideCut_, clock.monotonic() + std::chrono::milliseconds(kStepPauseMs),
                    [&] { return glideCuts_.load() != cuts; });
    return glideCuts_.load() == cuts;
}

// The cut count is taken on entry: cuts made before the call do not count, later ones end the
// glide.
int COrmelVideoProvider::setDestinationRectangle(int layer, int x, int y, int width, int height, int steps) {
    return placeDestination(layer, x, y, width, height, steps, glideCuts_.load());
}

int COrmelVideoProvider::setSourceRectangle(int layer, int x, int y, int width, int height, int steps) {
    return placeSource(layer, x, y, width, height, steps, glideCuts_.load());
}

// Compares with the last request, glides if something was placed before, then places the exact
// target. steps only switches gliding on or off; the number of steps comes from the change in
// size.
int COrmelVideoProvider::placeDestination(int layer, int x, int y, int width, int height, int steps, unsigned cuts) {
    if (layer < 0 || layer >= kLayers) return 0;
    const Rect next{roundUpEven(x), roundUpEven(y), roundUpEven(width), roundUpEven(height)};
    // A new position of the same size is a change too: the whole rectangle decides.
    if (next == requestedDestination_) return 0;
    requestedDestination_ = next;
    Rect& last = destination_[layer];
    int screenW = 0, screenH = 0;
    getDestinationRectangle(&screenW, &screenH);
    if (last.width >= 1 && steps >= 1 && last != next) {
        const Rect from = last;
        const int dx = next.x - from.x, dy = next.y - from.y;
        const int dw = next.width - from.width, dh = next.height - from.height;
        // One step for each 10 pixels of the larger size change, plus one, up to kSteps. A pure
        // move has no size change and so gets a single step.
        int n = std::max(std::abs(dw), std::abs(dh)) / 10 + 1;
        if (n > kSteps) n = kSteps;
        for (int i = 1; i <= n && glideCuts_.load() == cuts; ++i) {
            const int xi = even(from.x + 1 + (i - 1) * dx / n);
            const int yi = even(from.y + 1 + (i - 1) * dy / n);
            int wi = even(from.width + 1 + (i - 1) * dw / n);
            int hi = even(from.height + 1 + (i - 1) * dh / n);
            // Keeps a step inside the screen. When the mode has shrunk from 1920 to 1280 columns,
            // a glide starting at 0 with width 1920 has its first width cut to 1280.
            if (xi / 2 + wi / 2 > screenW / 2) wi = screenW - xi;
            if (yi / 2 + hi / 2 > screenH / 2) hi = screenH - yi;
            ormelLog(O_STB_LOG_INF, "Setting destination rectangle to %d, %d %dx%d\n", xi, yi, wi, hi);
            if (output_) output_->setDestinationRectangle(unsigned(layer), xi, yi, wi, hi);
            // Stored after each step, so a glide that is cut leaves the position from which the
            // next one starts.
            storeRect(last, Rect{xi, yi, wi, hi});
            if (!pauseStep(cuts)) break;
        }
    }
    if (glideCuts_.load() != cuts) {
        // Cut short: the layer stays where the last step put it (each application waits
        // for a vertical sync), and the next change places it in full.
        requestedDestination_ = Rect{-1, -1, -1, -1};
        return 0;
    }
    storeRect(last, next);
    ormelLog(O_STB_LOG_INF, "Setting final destination rectangle to %dx%d %dx%d\n", next.x, next.y, next.width,
             next.height);
    if (output_) output_->setDestinationRectangle(unsigned(layer), next.x, next.y, next.width, next.height);
    return 0;
}

int COrmelVideoProvider::placeSource(int layer, int x, int y, int width, int height, int steps, unsigned cuts) {
    if (layer < 0 || layer >= kLayers) return 0;
    const Rect next{roundUpEven(x), roundUpEven(y), roundUpEven(width), roundUpEven(height)};
    if (next == requestedSource_) return 0;
    requestedSource_ = next;
    Rect& last = source_;
    if (last.x >= 0 && steps >= 1 && last != next) {
        const Rect from = last;
        const int dx = next.x - from.x, dy = next.y - from.y;
        const int dw = next.width - from.width, dh = next.height - from.height;
        const int n = std::max(std::abs(dw), std::abs(dh)) / 10 + 1;
        for (int i = 1; i <= n && glideCuts_.load() == cuts; ++i) {
            // The steps run from the old rectangle to just short of the new one. From x 0, width
            // 720 to x 18, width 664 there are 6: the first gives 0 and 720, the last 16 and 674,
            // and the exact target follows after the loop.
            const int xi = even(from.x + 1 + (i - 1) * dx / n);
            const int yi = even(from.y + 1 + (i - 1) * dy / n);
            const int wi = even(from.width + 1 + (i - 1) * dw / n);
            const int hi = even(from.height + 1 + (i - 1) * dh / n);
            ormelLog(O_STB_LOG_INF,
                     "COrmelVideoProvider::setSourceRectangle()  new_x=%d new_y=%d, new_width=%d new_height=%d \n", xi,
                     yi, wi, hi);
            if (output_) output_->setSourceRectangle(unsigned(layer), xi, yi, wi, hi);
            storeRect(last, Rect{xi, yi, wi, hi});
            if (!pauseStep(cuts)) break;
        }
    }
    if (glideCuts_.load() != cuts) {
        // Requests are rounded to even numbers, so -1 matches none of them and the next call is
        // not skipped as a repeat.
        requestedSource_ = Rect{-1, -1, -1, -1};
        return 0;
    }
    storeRect(last, next);
    ormelLog(O_STB_LOG_INF, "COrmelVideoProvider::setSourceRectangle(): Setting final src rectangle to %dx%d %dx%d\n",
             next.x, next.y, next.width, next.height);
    if (output_) output_->setSourceRectangle(unsigned(layer), next.x, next.y, next.width, next.height);
    return 0;
}

// Returns 0 on every path; changed tells whether the new rectangles were applied in full.
int32_t COrmelVideoProvider::changeOutputDimensions(bool& changed) {
    changed = false;
    int width, height, afd;
    double aspect;
    {
        // The stored values are the fallback: getStreamParameters leaves them untouched when there
        // is no video decoder, which is why its result is not checked. The lock is released before
        // that call so that readers do not wait on the output.
        std::lock_guard<std::mutex> lock(stateMutex_);
        width = description_->video.width;
        height = description_->video.height;
        aspect = description_->video.aspect;
        afd = afd_;
    }
    if (output_) output_->getStreamParameters(width, height, aspect, afd);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Copied again under the lock, so other fields of the description set during the call to
        // the output are kept.
        DFBStreamDescription d = *description_;
        d.video.width = width;
        d.video.height = height;
        d.video.aspect = aspect;
        setStreamDescriptionLocked(d);
        afd_ = afd;
    }
    const int wss = wss_;
    ormelLog(O_STB_LOG_INF,
             "%s video.width=%d video.height=%d video.aspect=%f getVideoStreamStarted=%d outputInfo->autoScale=%d "
             "wssAspect=%d afd=0x%x\n",
             __func__, width, height, aspect, int(videoStarted_), info_ ? int(info_->autoScale) : 0, wss, unsigned(afd));
    if (!videoStarted_ || width <= 0 || height <= 0 || !info_) {
        ormelLog(O_STB_LOG_INF, "%s EXIT\n", __func__);
        return 0;
    }
    // A cut that comes while this change waits for the semaphore or computes ends its
    // glide too.
    const unsigned cuts = glideCuts_.load();
    // If the semaphore is not obtained, nothing is placed and changed stays false. Once it is
    // held, the code must run on to releaseSem, so no return belongs in between.
    if (dimSemaphore_.getSem() != 0) return 0;
    ormel::video::GeometryInput in;
    in.streamWidth = width;
    in.streamHeight = height;
    in.streamAspect = aspect;
    in.afd = afd;
    in.wss = wss;
    in.outputAspectRatio = info_->aspectRatio;
    in.scaleMode = info_->autoScale;
    in.zoomFactor = info_->zoomFactor;
    getDestinationRectangle(&in.screenWidth, &in.screenHeight);
    const ormel::video::Geometry g = ormel::video::computeGeometry(in);
    if (g.signalled) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Written to the description directly, so streamAspect_ keeps the aspect from before the
        // signalling.
        description_->video.aspect = g.aspect;
    }
    const Rect& d = g.destination;
    const Rect& s = g.source;
    // Both placements get the same cut count, so a cut during the destination glide also keeps the
    // source from gliding.
    placeDestination(kMainVideoLayer, d.x, d.y, d.width, d.height, kSteps, cuts);
    placeSource(kMainVideoLayer, s.x, s.y, s.width, s.height, kSteps, cuts);
    // A change cut short is not applied: the stream that follows is placed anew.
    changed = glideCuts_.load() == cuts;
    // The decoder gets the rectangles as computed, while the layers got them rounded up to even
    // numbers.
    if (changed && output_) output_->setVideoPositionOnDevice(0, s, d);
    dimSemaphore_.releaseSem();
    ormelLog(O_STB_LOG_INF, "%s EXIT\n", __func__);
    return 0;
}
