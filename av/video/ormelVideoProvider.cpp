#include "ormelVideoProvider.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ormelDFBOutputInfo.h"
#include "ormelStbLog.h"
#include "ormelStbOutputModes.h"
#include "ormelStbResolution.h"
#include "ormelStbResolutionInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbUtilities.h"
#include "ormelVideoOutput.h"

using ormel::video::Rect;

std::atomic<COrmelVideoProvider*> COrmelVideoProvider::runTime_{nullptr};

namespace {

const char* yesNo(bool v) { return v ? "TRUE" : "FALSE"; }
int roundUpEven(int v) { return (v + 1) / 2 * 2; }
int even(int v) { return v & ~1; }
constexpr int kStepPauseMs = 15;

}  // namespace

COrmelVideoProvider::COrmelVideoProvider(outputInfo* info, COrmelStbResolutionInterface* resolution,
                                         COrmelVideoOutput* output)
    : resolution_(resolution),
      description_(static_cast<DFBStreamDescription*>(std::calloc(1, sizeof(DFBStreamDescription)))),
      info_(info),
      output_(output) {
    ormelLog(O_STB_LOG_DMP, "COrmelVideoProvider::COrmelVideoProvider() ENTER  outInfo=%p\n", static_cast<void*>(info));
    int width = 0, height = 0;
    const int row = info_ ? info_->currentResolutionIndex : COrmelStbResolution::kNoRow;
    if (resolution_ && row >= 0 && row != COrmelStbResolution::kNoRow) {
        width = resolution_->getVideoWidth(row);
        height = resolution_->getVideoHeight(row);
    }
    // No row serves the mode: the window is the full screen of the mode.
    if (width <= 0 || height <= 0) getDestinationRectangle(&width, &height);
    setDefaultWindow(width, height, true);
    COrmelVideoProvider* none = nullptr;
    runTime_.compare_exchange_strong(none, this);
    ormelLog(O_STB_LOG_INF, "COrmelVideoProvider::COrmelVideoProvider() EXIT  outInfo=%p\n", static_cast<void*>(info));
}

COrmelVideoProvider::~COrmelVideoProvider() {
    COrmelVideoProvider* self = this;
    runTime_.compare_exchange_strong(self, nullptr);
    std::free(description_);
}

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

void COrmelVideoProvider::initStreamParameters() {
    videoStarted_ = false;
    audioStarted_ = false;
    streamAspect_ = 0.0f;
}

namespace {

std::string sizeText(int width, int height) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

}  // namespace

std::string COrmelVideoProvider::getStreamSize() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return streamSize_;
}

void COrmelVideoProvider::setStreamSize(int width, int height) {
    std::string text = sizeText(width, height);
    std::lock_guard<std::mutex> lock(stateMutex_);
    streamSize_ = std::move(text);
}

void COrmelVideoProvider::setStreamDescriptionLocked(const DFBStreamDescription& d) {
    *description_ = d;
    streamAspect_ = float(d.video.aspect);
    streamSize_ = sizeText(d.video.width, d.video.height);
}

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

void COrmelVideoProvider::changeAudioEncoding(const char*) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (description_->caps & DVSCAPS_AUDIO) audioStarted_ = false;
}

void COrmelVideoProvider::getDestinationRectangle(int* width, int* height) {
    int w = 0, h = 0;
    ormel::output::fullScreenSize(resolution_ ? resolution_->getCurrentResolution() : KvQSTBOutputInterface::RES_1280x720x50p,
                                  w, h);
    if (width) *width = w;
    if (height) *height = h;
}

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

Rect COrmelVideoProvider::lastDestination(int layer) const {
    return layer >= 0 && layer < kLayers ? destination_[layer] : Rect{};
}

int COrmelVideoProvider::setDestinationRectangle(int layer, int x, int y, int width, int height, int steps) {
    if (layer < 0 || layer >= kLayers) return 0;
    const Rect next{roundUpEven(x), roundUpEven(y), roundUpEven(width), roundUpEven(height)};
    // A new position of the same size is a change too: the whole rectangle decides.
    if (next == requestedDestination_) return 0;
    requestedDestination_ = next;
    Rect& last = destination_[layer];
    int screenW = 0, screenH = 0;
    getDestinationRectangle(&screenW, &screenH);
    if (last.width >= 1 && steps >= 1 && last != next) {
        const int dx = next.x - last.x, dy = next.y - last.y;
        const int dw = next.width - last.width, dh = next.height - last.height;
        int n = std::max(std::abs(dw), std::abs(dh)) / 10 + 1;
        if (n > kSteps) n = kSteps;
        for (int i = 1; i <= n; ++i) {
            const int xi = even(last.x + 1 + (i - 1) * dx / n);
            const int yi = even(last.y + 1 + (i - 1) * dy / n);
            int wi = even(last.width + 1 + (i - 1) * dw / n);
            int hi = even(last.height + 1 + (i - 1) * dh / n);
            if (xi / 2 + wi / 2 > screenW / 2) wi = screenW - xi;
            if (yi / 2 + hi / 2 > screenH / 2) hi = screenH - yi;
            ormelLog(O_STB_LOG_INF, "Setting destination rectangle to %d, %d %dx%d\n", xi, yi, wi, hi);
            if (output_) output_->setDestinationRectangle(unsigned(layer), xi, yi, wi, hi);
            COrmelStbUtilities().millisleep(kStepPauseMs);
        }
    }
    last = next;
    ormelLog(O_STB_LOG_INF, "Setting final destination rectangle to %dx%d %dx%d\n", next.x, next.y, next.width,
             next.height);
    if (output_) output_->setDestinationRectangle(unsigned(layer), next.x, next.y, next.width, next.height);
    return 0;
}

int COrmelVideoProvider::setSourceRectangle(int layer, int x, int y, int width, int height, int steps) {
    if (layer < 0 || layer >= kLayers) return 0;
    const Rect next{roundUpEven(x), roundUpEven(y), roundUpEven(width), roundUpEven(height)};
    if (next == requestedSource_) return 0;
    requestedSource_ = next;
    Rect& last = source_;
    if (last.x >= 0 && steps >= 1 && last != next) {
        const int dx = next.x - last.x, dy = next.y - last.y;
        const int dw = next.width - last.width, dh = next.height - last.height;
        const int n = std::max(std::abs(dw), std::abs(dh)) / 10 + 1;
        for (int i = 1; i <= n; ++i) {
            const int xi = even(last.x + 1 + (i - 1) * dx / n);
            const int yi = even(last.y + 1 + (i - 1) * dy / n);
            const int wi = even(last.width + 1 + (i - 1) * dw / n);
            const int hi = even(last.height + 1 + (i - 1) * dh / n);
            ormelLog(O_STB_LOG_INF,
                     "COrmelVideoProvider::setSourceRectangle()  new_x=%d new_y=%d, new_width=%d new_height=%d \n", xi,
                     yi, wi, hi);
            if (output_) output_->setSourceRectangle(unsigned(layer), xi, yi, wi, hi);
            COrmelStbUtilities().millisleep(kStepPauseMs);
        }
    }
    last = next;
    ormelLog(O_STB_LOG_INF, "COrmelVideoProvider::setSourceRectangle(): Setting final src rectangle to %dx%d %dx%d\n",
             next.x, next.y, next.width, next.height);
    if (output_) output_->setSourceRectangle(unsigned(layer), next.x, next.y, next.width, next.height);
    return 0;
}

int32_t COrmelVideoProvider::changeOutputDimensions(bool& changed) {
    changed = false;
    int width, height, afd;
    double aspect;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        width = description_->video.width;
        height = description_->video.height;
        aspect = description_->video.aspect;
        afd = afd_;
    }
    if (output_) output_->getStreamParameters(width, height, aspect, afd);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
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
        description_->video.aspect = g.aspect;
    }
    const Rect& d = g.destination;
    const Rect& s = g.source;
    setDestinationRectangle(kMainVideoLayer, d.x, d.y, d.width, d.height, kSteps);
    setSourceRectangle(kMainVideoLayer, s.x, s.y, s.width, s.height, kSteps);
    if (output_) output_->setVideoPositionOnDevice(0, s, d);
    changed = true;
    dimSemaphore_.releaseSem();
    ormelLog(O_STB_LOG_INF, "%s EXIT\n", __func__);
    return 0;
}
