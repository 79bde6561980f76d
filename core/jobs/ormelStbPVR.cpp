/*
 * Plays one media file at a time through the Pelko wrapper, with a running flag that turns a
 * second start away. A start checks the extension, stores the path and probes the file, then
 * passes down a chain of small steps to the wrapper's start call. The probe has to come first,
 * because the media type is asked for afterwards without naming a file. Without a controller there
 * is no wrapper, and starting then ends in an error code.
 */
#include "ormelStbPVR.h"

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"

namespace {
constexpr int32_t kPlayerAlreadyRunning = 130;
}

COrmelStbPVR::COrmelStbPVR() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    COrmelStb* stb = COrmelStb::runTime.load();
    pelko_ = stb ? stb->getPelkoWrapper() : nullptr;
    init();
}

void COrmelStbPVR::init() {
    if (pelko_) pelko_->pelkoInitMediaParser();
    running_ = false;
}

int32_t COrmelStbPVR::startPVR(const std::string& directory, const std::string& name) {
    std::string extension;
    COrmelStb* stb = COrmelStb::runTime.load();
    const bool hasExtension = stb && stb->getUtilities().getFileExtension(name, extension, 8);
    // A missing extension, a missing controller and a failed probe all end in the same code; the
    // probe's own result is not passed on.
    if (!hasExtension || setPVRparam(directory, name, extension) != 0) {
        ormelLog(O_STB_LOG_ERR, " %s File %s is not supported \n", __func__, name.c_str());
        return O_STB_UNSUPPORTED_MEDIA;
    }
    return startPVRplay();
}

int32_t COrmelStbPVR::setPVRparam(const std::string& directory, const std::string& name,
                                  const std::string& extension) {
    directory_ = directory;
    fileName_ = name;
    extension_ = extension;
    fullPath_ = directory + "/" + name;
    ormelLog(O_STB_LOG_TRC, " %s realFilePath is %s \n", __func__, fullPath_.c_str());
    return pelko_ ? pelko_->pelkoProbeMediaFileInfo(fullPath_.c_str()) : O_STB_BAD_PARAMETER;
}

int32_t COrmelStbPVR::startPVRplay() {
    ormelLog(O_STB_LOG_TRC, "%s path=%s running=%d\n", __func__, fullPath_.c_str(), int(running_));
    // Answers before playerStart can, so kPlayerAlreadyRunning is seen only by a caller that uses
    // playerStart directly.
    if (running_) return O_STB_MEDIA_PLAYBACK_FAILURE;
    return playerStart();
}

int32_t COrmelStbPVR::playerStart() {
    if (running_) {
        ormelLog(O_STB_LOG_ERR, "Player is runing, please stop it first before another play!\n");
        return kPlayerAlreadyRunning;
    }
    if (!pelko_) return O_STB_ALLOCATION_FAILURE;
    // Kept in the object because pvrGetMediaPosition tests the same type again later.
    mediaType_ = pelko_->pelkoGetMediaFileType();
    if (!pelko_->pelkoIsMediaTypeSupported(mediaType_)) return O_STB_UNSUPPORTED_MEDIA;
    const int32_t r = startDVR();
    if (r == 0) running_ = true;
    return r;
}

int32_t COrmelStbPVR::startDVR() { return running_ ? O_STB_BAD_PARAMETER : openPVR(); }

// Uses the wrapper without a null test and relies on playerStart having made it.
int32_t COrmelStbPVR::openPVR() {
    ormelLog(O_STB_LOG_TRC, "%s media type %d\n", __func__, mediaType_);
    const int32_t r = pelko_->pelkoStartMediaAV(fullPath_.c_str());
    if (r == 0) running_ = true;
    return r;
}

int32_t COrmelStbPVR::playerStop() {
    if (!running_) {
        ormelLog(O_STB_LOG_TRC, "Player is not runing!\n");
        return 0;
    }
    return closePVR();
}

int32_t COrmelStbPVR::closePVR() {
    // Cleared before the wrapper is asked, so a failing stop does not block the next start.
    running_ = false;
    ormelLog(O_STB_LOG_TRC, "closePVR \n");
    ormelLog(O_STB_LOG_TRC, "pvr stop video\n");
    return pelko_ ? pelko_->pelkoStopMediaAV() : 0;
}

int32_t COrmelStbPVR::pauseAV() {
    ormelLog(O_STB_LOG_TRC, "Set av speed = 0.0\n");
    if (pelko_) pelko_->pelkoSetMediaSpeed(0.0f);
    return 0;
}

int32_t COrmelStbPVR::resumeAV() {
    ormelLog(O_STB_LOG_TRC, "Set av speed = 1.0\n");
    if (pelko_) pelko_->pelkoSetMediaSpeed(1.0f);
    return 0;
}

int32_t COrmelStbPVR::pvrGetMediaPosition(int32_t& toStart, int32_t& toEnd) {
    if (!pelko_ || !pelko_->pelkoIsMediaTypeSupported(mediaType_)) {
        toStart = 0;
        toEnd = 0;
        return 0;
    }
    int32_t r = 0;
    double duration = 0.0;
    if (pelko_->pelkoGetMediaDuration(&duration) != 0) {
        duration = 0.0;
        r = O_STB_BAD_PARAMETER;
    }
    double position = 0.0;
    const int total = int(duration);
    // With a duration of 100.0 and a position of 12.7 the result is 12 and 87; both fractions are
    // cut, so the sum can be one below the total. An unreadable position counts as the start (0
    // and 100), one past the end as the end (100 and 0). If the duration was unreadable it is 0
    // here, so both values come out as 0 beside the error code.
    if (pelko_->pelkoGetMediaPosition(&position) != 0 || position < 0.0) {
        toStart = 0;
        toEnd = total;
    } else if (position > duration) {
        toStart = total;
        toEnd = 0;
    } else {
        toStart = int(position);
        toEnd = int(duration - position);
    }
    ormelLog(O_STB_LOG_TRC, "%s EXIT toStart=%d, toEnd=%d\n", __func__, toStart, toEnd);
    return r;
}
