/*
 * Start-up and mode changes of the video output run through one shared description, info_. init
 * fills it in a fixed order: encoder data from the DirectFB screen, start settings, encoder
 * indices, the mode table, then the row of the current mode. Later calls change that state, and
 * setResolution moves the mode, its row, the frame buffer and the boot file together. The current
 * resolution itself is kept by the resolution manager; without one, 1280x720x50p stands in.
 * DirectFB errors leave as a thrown pointer, other failures as return codes.
 */
#include "ormelDFB.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxroot/boxroot.h"
#include "ormelStbException.h"
#include "ormelStbLog.h"
#include "ormelStbOutputModes.h"
#include "ormelStbResolution.h"
#include "ormelStbResolutionInterface.h"
#include "ormelStbScreenOutput.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbUtilities.h"

namespace {

// c may be null; then only the description line is logged.
void logEncoder(int e, const DFBScreenEncoderDescription& d, const DFBScreenEncoderConfig* c) {
    ormelLog(O_STB_LOG_DMP,
             "COrmelDFB encoder %d \"%s\": caps=0x%x type=0x%x tv_standards=0x%x out_signals=0x%x "
             "connectors=0x%x resolutions=0x%x\n",
             e, d.name, unsigned(d.caps), unsigned(d.type), unsigned(d.tv_standards), unsigned(d.out_signals),
             unsigned(d.all_connectors), unsigned(d.all_resolutions));
    if (c)
        ormelLog(O_STB_LOG_DMP,
                 "COrmelDFB encoder %d config: flags=0x%x tv_standard=0x%x out_signals=0x%x connectors=0x%x "
                 "scanmode=%d frequency=0x%x resolution=0x%x\n",
                 e, unsigned(c->flags), unsigned(c->tv_standard), unsigned(c->out_signals),
                 unsigned(c->out_connectors), int(c->scanmode), unsigned(c->frequency), unsigned(c->resolution));
}

}  // namespace

COrmelDFB::COrmelDFB(IDirectFB* directfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution)
    : COrmelDFB(directfb, dvb, resolution, Peers{}) {}

// The default frame-buffer step asks for the current resolution each time it runs, so it follows
// the mode just set. It captures this and is therefore valid only while the object lives at this
// address. A caller's own setupFrameBuffer replaces it completely.
COrmelDFB::COrmelDFB(IDirectFB* directfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution,
                     Peers peers)
    : directfb_(directfb), dvb_(dvb), resolution_(resolution), peers_(std::move(peers)) {
    std::memset(&info_, 0, sizeof info_);
    if (!peers_.setupFrameBuffer) {
        peers_.setupFrameBuffer = [this] {
            int w = 0, h = 0;
            ormel::output::frameBufferSize(getCurrentResolution(), w, h);
            ormelLog(O_STB_LOG_INF, "%s: ENTER \n", "pelkoSetupFBResolution");
            ormel::output::setupFBResolution("/dev/fb0", w, h);
        };
    }
    ormelLog(O_STB_LOG_INF, "COrmelDFB::COrmelDFB() ENTER directfb=%p dvb=%p pRes=%p\n", static_cast<void*>(directfb),
             static_cast<void*>(dvb), static_cast<void*>(resolution));
}

COrmelDFB::~COrmelDFB() { ormelLog(O_STB_LOG_INF, "COrmelDFB::~COrmelDFB()\n"); }

void COrmelDFB::terminate() { ormelLog(O_STB_LOG_INF, "COrmelDFB::terminate()\n"); }

// Runs before init: these are the values that stay if init gets no payload. The ratio and scale
// mode are overwritten by initQtSettings, whereas the video output is taken only here, with output
// 1 for a null payload.
void COrmelDFB::outputInit(COrmelStbShowChannelData* payload) {
    info_.aspectRatio = KvQSTBOutputInterface::RATIO_4_3;
    info_.autoScale = KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
    info_.zoomFactor = 0;
    info_.currentResolutionIndex = 0;
    info_.videoOutput = payload ? payload->getVideoOutput() : KvQSTBOutputInterface::VIDEO_OUTPUT_1;
}

// DFB_UNIMPLEMENTED counts as success, so a call the driver lacks doesn't stop the start. For
// other errors the screen is released here, because the throw skips the release at the end of
// init. The exception is thrown as a pointer, so whoever catches it must delete it. line is the
// caller's, so the log names the failing call.
void COrmelDFB::check(DFBResult result, int line) {
    if (result == DFB_OK || result == DFB_UNIMPLEMENTED) return;
    ormelLog(O_STB_LOG_ERR, "%s <%d>: %s\n", __FILE__, line, DirectFBErrorString(result));
    if (screen_) {
        screen_->Release(screen_);
        screen_ = nullptr;
    }
    throw new COrmelStbException(107);
}

int32_t COrmelDFB::init(COrmelStbShowChannelData* payload, KvQSTBResizeInterface* resize) {
    ormelLog(O_STB_LOG_INF, "COrmelDFB::init(): ENTER\n");
    resize_ = resize;
    // A missing interface takes the same way out as a DirectFB error: code 107.
    if (!directfb_) check(DFB_INVARG, __LINE__);
    check(directfb_->GetScreen(directfb_, DSCID_PRIMARY, &screen_), __LINE__);
    DFBScreenDescription desc;
    std::memset(&desc, 0, sizeof desc);
    check(screen_->GetDescription(screen_, &desc), __LINE__);
    encoders_ = desc.encoders;
    info_.numberOfEncoders = desc.encoders;
    // The screen fills one description per encoder it has; the output description keeps
    // the first two (digital and analogue), the others are only logged.
    std::vector<DFBScreenEncoderDescription> all(size_t(encoders_ > 0 ? encoders_ : 0));
    // With no encoders the vector is empty and has no buffer to fill, so the call is skipped.
    if (!all.empty()) check(screen_->GetEncoderDescriptions(screen_, all.data()), __LINE__);
    for (int e = 0; e < encoders_; ++e) {
        DFBScreenEncoderConfig config;
        // If the driver answers DFB_UNIMPLEMENTED, check lets it pass and this zeroed
        // configuration is what gets stored.
        std::memset(&config, 0, sizeof config);
        // Encoders that are not kept are read too, so an error on the third one also ends the
        // start.
        check(screen_->GetEncoderConfiguration(screen_, e, &config), __LINE__);
        // Bounds the fixed arrays in info_: with three encoders, 0 and 1 are stored and 2 is not.
        if (e < kOutputInfoEncoders) {
            info_.encoderDescriptions[e] = all[size_t(e)];
            info_.encoderConfigs[e] = config;
        }
        logEncoder(e, all[size_t(e)], &config);
    }
    if (encoders_ > kOutputInfoEncoders)
        ormelLog(O_STB_LOG_INF, "COrmelDFB::init(): %d encoders, the first %d are used\n", encoders_,
                 kOutputInfoEncoders);
    // The screen is held only while init reads it; getScreen returns null from here on.
    screen_->Release(screen_);
    screen_ = nullptr;

    // The order from here matters: the table needs the analogue index, the screen size depends on
    // the aspect ratio from the payload, and the row can be looked up only once the table is
    // built.
    initQtSettings(payload);
    calcEncoderIndices();
    if (resolution_) resolution_->createParamsTable(&info_, analog_);
    getDirectfbScreeninfo(0, screenWidth_, screenHeight_);
    ormelLog(O_STB_LOG_INF, "%s DirectFB screen %dx%d\n", "COrmelDFB::init()", screenWidth_, screenHeight_);
    info_.currentResolutionIndex = calcCurrentResolutionIndex();
    peers_.setupFrameBuffer();
    return 0;
}

int32_t COrmelDFB::initQtSettings(COrmelStbShowChannelData* payload) {
    // Without a payload the values already in info_ stay and no peer is called.
    if (!payload) return 0;
    info_.aspectRatio = payload->getAspectRatio();
    info_.autoScale = payload->getVideoMode();
    if (peers_.setVolumeLevel) peers_.setVolumeLevel(payload->getAudioVolume());
    if (peers_.setAudioDelay) peers_.setAudioDelay(payload->getAudioDelay());
    if (peers_.storeAnalogOutputType) peers_.storeAnalogOutputType(payload->getAnalogOutputType());
    return 0;
}

// numberOfEncoders keeps the screen's full count, which may exceed the stored descriptions. Loops
// over the arrays must use this smaller value: a count of 3 gives 2.
int COrmelDFB::describedEncoders() const {
    return info_.numberOfEncoders < kOutputInfoEncoders ? info_.numberOfEncoders : kOutputInfoEncoders;
}

// Needs both the HDMI signal and an HDMI connector. An index outside the stored descriptions gives
// false, so callers may pass -1.
bool COrmelDFB::isHDMISupported(int encoder) {
    if (encoder < 0 || encoder >= describedEncoders()) return false;
    const DFBScreenEncoderDescription& d = info_.encoderDescriptions[encoder];
    return (d.out_signals & DSOS_HDMI) && (d.all_connectors & DSOC_HDMI);
}

int COrmelDFB::calcDigitalEncoderIndex() {
    for (int e = 0; e < describedEncoders(); ++e)
        if (isHDMISupported(e)) return e;
    return -1;
}

// Takes the first stored encoder that fails the HDMI test, whatever signals it has. A screen with
// a single HDMI encoder gives -1, which init passes on to the table.
int COrmelDFB::calcAnalogEncoderIndex() {
    for (int e = 0; e < describedEncoders(); ++e)
        if (!isHDMISupported(e)) return e;
    return -1;
}

void COrmelDFB::calcEncoderIndices() {
    digital_ = calcDigitalEncoderIndex();
    analog_ = calcAnalogEncoderIndex();
    ormelLog(O_STB_LOG_INF, "COrmelDFB: digital encoder %d, analogue encoder %d\n", digital_, analog_);
}

// Modes count from 1; a value out of range returns 106 and leaves the stored mode alone. changed
// is cleared first, so it is valid on each return.
int32_t COrmelDFB::setAutoScale(VideoMode mode, bool& changed) {
    changed = false;
    if (mode < 1 || mode > KvQSTBOutputInterface::kVideoModeCount) {
        ormelLog(O_STB_LOG_ERR, "COrmelDFB::setAutoScale()not supported video scale %d\n", int(mode));
        return 106;
    }
    if (mode == info_.autoScale) return 0;
    info_.autoScale = mode;
    changed = true;
    return 0;
}

// Turns a new ratio into a resolution and applies it, but doesn't store the ratio: the caller does
// that with setCurrentAspectRatio. Until then, the same request is again seen as a change.
int32_t COrmelDFB::setAspectRatio(Ratio ratio, Resolution resolution, bool& changed) {
    ormelLog(O_STB_LOG_TRC, "COrmelDFB::setAspectRatio() required ratio=%d current ratio=%d\n", int(ratio),
             int(info_.aspectRatio));
    changed = false;
    if (ratio < 1 || ratio > KvQSTBOutputInterface::kRatioCount) return 106;
    if (ratio == info_.aspectRatio) {
        ormelLog(O_STB_LOG_TRC, "COrmelDFB::setAspectRatio() ratio already is %d \n", int(ratio));
        return 0;
    }
    Resolution apply = KvQSTBOutputInterface::RES_1280x720x50p;
    // 4:3 overrides the requested resolution: asking for 1920x1080x50i with 4:3 gives PAL-BG.
    // Other ratios take the request, or 1280x720x50p when it is RES_UNKNOWN.
    if (ratio == KvQSTBOutputInterface::RATIO_4_3)
        apply = KvQSTBOutputInterface::RES_PAL_BG;
    else if (resolution != KvQSTBOutputInterface::RES_UNKNOWN)
        apply = resolution;
    bool frameBuffer = true;
    setResolution(apply, &frameBuffer);
    changed = true;
    return 0;
}

KvQSTBOutputInterface::Resolution COrmelDFB::getCurrentResolution() {
    return resolution_ ? resolution_->getCurrentResolution() : KvQSTBOutputInterface::RES_1280x720x50p;
}

void COrmelDFB::setCurrentResolution(Resolution resolution) {
    if (resolution_) resolution_->setCurrentResolution(resolution);
}

// frameBuffer works both ways: on entry it asks for the frame buffer to be resized, on return it
// tells whether the mode changed. A null pointer means no resize and no report.
int32_t COrmelDFB::setResolution(Resolution resolution, bool* frameBuffer) {
    const Resolution old = getCurrentResolution();
    ormelLog(O_STB_LOG_TRC, "COrmelDFB::setResolution() ENTER with new resolution=%d (old=%d)\n", int(resolution),
             int(old));
    // Read now, because the same variable is overwritten with the result below.
    const bool resize = frameBuffer && *frameBuffer;
    if (resolution == old) {
        if (frameBuffer) *frameBuffer = false;
        return 0;
    }
    try {
        // The manager must hold the new mode first, since both the row lookup and the default
        // frame-buffer step read it from there.
        setCurrentResolution(resolution);
        // The video provider and the rectangle checks read the row of the current mode.
        info_.currentResolutionIndex = calcCurrentResolutionIndex();
        if (resize) peers_.setupFrameBuffer();
        // The result is dropped on purpose of the flow: a failed write is logged inside, and the
        // mode change still counts as done.
        saveNewResolutionBootFile(resolution);
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelDFB::setResolution() EXCEPTION\n");
        throw;
    }
    if (frameBuffer) *frameBuffer = true;
    return 0;
}

int COrmelDFB::calcCurrentResolutionIndex() {
    return resolution_ ? resolution_->calcResolutionIndex(getCurrentResolution()) : COrmelStbResolution::kNoRow;
}

int32_t COrmelDFB::saveNewResolutionBootFile(Resolution resolution) {
    const char* name = resolution_ ? resolution_->getResolutionName(resolution) : "unknown";
    const std::string path = stb::boxroot::path(kBootFile);
    // The box reads the file at its next start: it must hold the old name or the new one,
    // never a cut line, so the new one is written aside and renamed over it.
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ormelLog(O_STB_LOG_ERR, "%s failed opening '%s' for resolution (%s)\n", "COrmelDFB::saveNewResolutionBootFile()",
                 kBootFile, std::strerror(errno));
        return -1;
    }
    const std::string line = std::string(name) + "\n";
    // A short write counts as a failure. For 1280x720x50p the line is 13 bytes with its newline,
    // and all must be written.
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    // The call stands before "&& ok" so that sync and close run even after a failed write;
    // otherwise the descriptor would stay open. Syncing before the rename puts the content on disk
    // before the name points to it.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ormelLog(O_STB_LOG_ERR, "%s failed writing '%s' for resolution (%s)\n", "COrmelDFB::saveNewResolutionBootFile()",
                 kBootFile, std::strerror(errno));
        ::unlink(tmp.c_str());
        return -1;
    }
    COrmelStbUtilities().systemSync();
    return 0;
}

// The layer number is ignored; the size follows from the stored aspect ratio alone.
int32_t COrmelDFB::getDirectfbScreeninfo(int, int& width, int& height) {
    ormel::output::directfbScreenSize(info_.aspectRatio, width, height);
    return 0;
}

int32_t COrmelDFB::calcDefaultOutputDimensions(destDimensions_t* dims) {
    if (!dims) return 0;
    dims->x = 0;
    dims->y = 0;
    ormel::output::fullScreenSize(getCurrentResolution(), dims->width, dims->height);
    return 0;
}

bool COrmelDFB::checkOutputDimensions(COrmelStbShowChannelData* payload) {
    if (!payload) return false;
    int width = 0, height = 0;
    // Uses the stored row, so setResolution has to refresh it whenever the mode changes.
    const int row = info_.currentResolutionIndex;
    if (resolution_ && row >= 0 && row != COrmelStbResolution::kNoRow) {
        width = resolution_->getVideoWidth(row);
        height = resolution_->getVideoHeight(row);
    } else {
        // No row serves the mode: the full screen of the mode bounds the rectangle.
        ormel::output::fullScreenSize(getCurrentResolution(), width, height);
    }
    // Summed in 64 bits so that a large offset can't wrap round and seem to fit. The bound is
    // inclusive: 0 + 1280 fits a width of 1280, 1 + 1280 doesn't.
    return int64_t(payload->getX()) + payload->getWidth() <= width &&
           int64_t(payload->getY()) + payload->getHeight() <= height;
}
