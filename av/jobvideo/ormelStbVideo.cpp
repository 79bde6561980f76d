/*
 * Turns a channel request into picture and sound: it finds the frequency, tunes, reads the formats
 * and PIDs, then has the wrapper stop the old decoding and start the new. For a channel already on
 * screen it compares fresh parameters with params_, the service last handed to the decoder, and
 * chooses a full restart, an audio restart or nothing. The tuner layer and wrapper do the hardware
 * work, while the provider holds the picture geometry and the started marks. A step that fails
 * normally ends the request with its own code, so the order of the steps decides what is still
 * untouched at that point.
 */
#include "ormelStbVideo.h"

#include <chrono>

#include "ormelDFBInterface.h"
#include "ormelStbCodes.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapper.h"
#include "ormelVideoProvider.h"

namespace {
using Clock = std::chrono::steady_clock;
}

// The argument is moved from in the initialiser list, so the body must read peers_, not peers.
// Without a display the provider is built with a null output info. If building it throws, the
// exception is logged and passed on, so no object exists without a provider.
COrmelStbVideo::COrmelStbVideo(Peers peers) : peers_(std::move(peers)) {
    try {
        outputInfo* info = peers_.display ? peers_.display->getOutputInfo() : nullptr;
        provider_ = std::make_unique<COrmelVideoProvider>(info, peers_.resolution, peers_.output);
    } catch (...) {
        ormelLog(O_STB_LOG_INF, "COrmelStbVideo::COrmelStbVideo(): exception\n");
        throw;
    }
}

// Defined here because the header only forward-declares COrmelVideoProvider, and unique_ptr needs
// the complete type to delete it.
COrmelStbVideo::~COrmelStbVideo() = default;

int COrmelStbVideo::getCurrentWSSaspect() { return provider_ ? provider_->getCurrentWSSaspect() : 0; }
void COrmelStbVideo::setCurrentWSSaspect(int aspect) {
    if (provider_) provider_->setCurrentWSSaspect(aspect);
}
bool COrmelStbVideo::isVideoStarted() { return provider_ && provider_->getVideoStreamStarted(); }
void COrmelStbVideo::videoStarted(bool started) {
    if (provider_) provider_->setVideoStreamStarted(started);
}
void COrmelStbVideo::audioStarted(bool started) {
    if (provider_) provider_->setAudioStreamStarted(started);
}

void COrmelStbVideo::getCurrentOutputDimensions(destDimensions_t* dims) {
    if (provider_ && dims) provider_->getOutputDimensions(dims);
}

// A match needs position and size all equal. With no provider or no dims the answer is false,
// which showChannelPelko takes as a reason for a full restart.
bool COrmelStbVideo::compareOutputDimensions(const destDimensions_t* dims) {
    if (!provider_ || !dims) return false;
    destDimensions_t own{};
    provider_->getOutputDimensions(&own);
    return own.x == dims->x && own.y == dims->y && own.height == dims->height && own.width == dims->width;
}

// A stream without a PID counts as started, so a caller waiting for bits 2 and 1 is not held up by
// a radio channel. Both PIDs set but only audio running gives 8 + 2 + 4 = 14; both running gives
// 15; no PIDs at all gives 3.
int32_t COrmelStbVideo::getVideoStatus(COrmelStbShowChannelData*) {
    if (!provider_) return 0;
    int32_t bits = 0;
    const bool audio = params_.getAudioPID() > 0, video = params_.getVideoPID() > 0;
    if (audio) bits |= 8;
    if (!audio || provider_->getAudioStreamStarted()) bits |= 2;
    if (video) bits |= 4;
    if (!video || provider_->getVideoStreamStarted()) bits |= 1;
    return bits;
}

// ---------------------------------------------------------------- decoding

int32_t COrmelStbVideo::showPelkoVideo(int tuner, void* userData, destDimensions_t* dims) {
    if (!peers_.wrapper) return O_STB_ALLOCATION_FAILURE;
    return peers_.wrapper->showPelkoVideo(uint8_t(tuner), 0, userData, dims, &params_);
}

int32_t COrmelStbVideo::stopVideoPelko(uint8_t tuner, uint8_t device, bool release) {
    if (!peers_.wrapper) return O_STB_ALLOCATION_FAILURE;
    return peers_.wrapper->pelkoStopShowVideo(tuner, device, release);
}

// Decodes again from the params_ already held, with no tuning and no PID reading. Unlike
// startVideoPelko, it does not replace a zero width or height with the defaults.
int32_t COrmelStbVideo::resumeVideo(COrmelStbShowChannelData* payload) {
    if (!peers_.wrapper || !payload) return O_STB_ALLOCATION_FAILURE;
    destDimensions_t dims{};
    payload->getDimensions(&dims);
    return peers_.wrapper->showPelkoVideo(uint8_t(payload->getTuner()), 0, nullptr, &dims, &params_);
}

int32_t COrmelStbVideo::pauseVideo() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER tunerVideo=%d  whereVideo=%d\n", __PRETTY_FUNCTION__, tunerVideo_,
             int(whereVideo_));
    return 0;
}

// Expects a tuned payload with its frequency set, and the old decoding already stopped;
// prepareAndStartVideoPelko sees to both. A null params means the service already in params_ is
// shown.
int32_t COrmelStbVideo::startVideoPelko(COrmelStbShowChannelData* payload, destDimensions_t* dims,
                                        COrmelStbServiceParams* params) {
    const auto began = Clock::now();
    ormelLog(O_STB_LOG_INF, "%s ENTER width=%d height=%d service=%p\n", __PRETTY_FUNCTION__, dims ? dims->width : 0,
             dims ? dims->height : 0, static_cast<void*>(params));
    ormelLog(O_STB_LOG_INF, "Channel %d is not running on screen %s  yet\n", payload->getChannel(),
             payload->getDestination() == COrmelStbShowChannelData::DEST_MAIN ? "Main" : "Pip");
    destDimensions_t full{};
    if (!dims) dims = &full;
    // One zero side is enough to ask for the default geometry, so 720x0 is replaced too. The
    // result is written into the caller's dims when one was given.
    if ((dims->width == 0 || dims->height == 0) && peers_.display) peers_.display->calcDefaultOutputDimensions(dims);
    if (peers_.dvb) peers_.dvb->setRunningJob(payload->getTuner(), payload->getFrequency());
    // The marks are cleared before decoding starts. The event thread may set them as soon as the
    // new streams run, and clearing them later would wipe out a mark that belongs to the new
    // service.
    if (provider_) {
        provider_->setAudioStreamStarted(false);
        provider_->setVideoStreamStarted(false);
        provider_->setCurrentWSSaspect(0);
    }
    // Callers often pass &params_ itself, and then there is nothing to copy.
    if (params && params != &params_) params_.copy(params);
    // The job ID travels as the pointer's value; it is not an address and must not be
    // dereferenced.
    const int32_t result = showPelkoVideo(payload->getTuner(), reinterpret_cast<void*>(intptr_t(payload->getJobID())),
                                          dims);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    ormelLog(O_STB_LOG_TRC, "Pelko Video start %d.%04d sec\n", int(ms / 1000), int(ms % 1000));
    // Tuner and destination are recorded only on success, so after a failed start they still
    // describe the last one that worked.
    if (result == 0) {
        tunerVideo_ = payload->getTuner();
        whereVideo_ = payload->getDestination();
        started_ = true;
    }
    return result;
}

// Stops at the first failure, by which time params may be partly filled. Callers therefore pass a
// local object and take it over only when the result is 0.
int32_t COrmelStbVideo::readFormats(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params,
                                    const char* function) {
    if (!peers_.dvb) return O_STB_DATABASE_FAILURE;
    int32_t rc = peers_.dvb->getChannelAudioFormat(unsigned(payload->getChannel()), params);
    if (rc != 0) {
        ormelLog(O_STB_LOG_ERR, "%s: audio format of channel %d failed: %d\n", function, payload->getChannel(), rc);
        return rc;
    }
    rc = peers_.dvb->getChannelVideoFormat(unsigned(payload->getChannel()), params);
    if (rc != 0) {
        ormelLog(O_STB_LOG_ERR, "%s: video format of channel %d failed: %d\n", function, payload->getChannel(), rc);
        return rc;
    }
    // Fails only when audio type, audio subtype and video type are all unknown; a channel with
    // audio alone goes on to the PID check.
    if (!params->isAudioTypeSpecified() && !params->isAudioSubTypeSpecified() && !params->isVideoTypeSpecified()) {
        ormelLog(O_STB_LOG_ERR, " COrmelStbVideo::checkPIDs() could not get PIDs for audio and video\n");
        return O_STB_PID_MISSING;
    }
    rc = peers_.dvb->checkPIDs(payload, params);
    if (rc != 0) ormelLog(O_STB_LOG_ERR, "%s: PIDs of channel %d failed: %d\n", function, payload->getChannel(), rc);
    return rc;
}

// Reads into a local object and copies it out only on success, so on failure the caller's
// parameters, often params_ itself, keep their old values.
int32_t COrmelStbVideo::checkPIDs(COrmelStbShowChannelData* payload, bool, COrmelStbServiceParams* out) {
    const auto began = Clock::now();
    COrmelStbServiceParams fresh;
    const int32_t rc = readFormats(payload, &fresh, __PRETTY_FUNCTION__);
    if (rc != 0) return rc;
    if (out) out->copy(&fresh);
    ormelLog(O_STB_LOG_DMP, "%s took %lld ms\n", __PRETTY_FUNCTION__,
             (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    return 0;
}

int32_t COrmelStbVideo::prepareAndStartVideoPelko(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params,
                                                  destDimensions_t* dims, bool pidsKnown) {
    // Tuning comes first: if it fails, or there is no tuner layer, the running video has not been
    // stopped and params_ has not been changed.
    if (!peers_.dvb || peers_.dvb->startTuningToFrequencyChannel(payload) != 0) {
        ormelLog(O_STB_LOG_INF, "COrmelStbVideo::processShowChannel(): Tuning to freq failure\n");
        return O_STB_TUNE_FAILED;
    }
    if (!pidsKnown) {
        const int32_t rc = checkPIDs(payload, false, params);
        if (rc != 0) return rc;
    }
    // The new video PID is announced to the wrapper while the old video is still running, hence
    // before the stop below.
    if (peers_.wrapper && params) peers_.wrapper->pelkoPrepareLiveVideo(0, params->getVideoPID());
    stopVideoPelko(uint8_t(payload->getTuner()), 0, false);
    const int32_t rc = startVideoPelko(payload, dims, params);
    // Done whether or not the start succeeded, so that a failed start does not leave the prepared
    // video behind.
    if (peers_.wrapper) peers_.wrapper->pelkoDropPreparedVideo(0);
    if (rc != 0) {
        ormelLog(O_STB_LOG_ERR, "Could not start video error:%d\n", rc);
        return rc;
    }
    peers_.dvb->setTunerStatus(payload->getTuner(), true);
    return 0;
}

// Works on a local object and leaves params_ alone, because the service on screen is still the one
// later comparisons must be made against. A channel without a video PID prepares nothing.
void COrmelStbVideo::prepareChannelVideo(COrmelStbShowChannelData* payload) {
    if (!peers_.wrapper || !peers_.dvb || !payload) return;
    COrmelStbServiceParams fresh;
    // A channel whose PIDs cannot be read is left to the change, which reports it.
    if (readFormats(payload, &fresh, __PRETTY_FUNCTION__) != 0) return;
    if (fresh.getVideoPID() > 0) peers_.wrapper->pelkoPrepareLiveVideo(0, fresh.getVideoPID());
}

void COrmelStbVideo::dropPreparedVideo() {
    if (peers_.wrapper) peers_.wrapper->pelkoDropPreparedVideo(0);
}

// With null params the PIDs are read here, before tuning; a failure then returns with the running
// service and params_ untouched. Either way the parameters are in params_ before the start, which
// is told not to read them again.
int32_t COrmelStbVideo::restartVideoPelko(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params) {
    COrmelStbServiceParams fresh;
    if (!params) {
        const int32_t rc = checkPIDs(payload, false, &fresh);
        if (rc != 0) return rc;
        params = &fresh;
    }
    destDimensions_t dims{};
    payload->getDimensions(&dims);
    params_.copy(params);
    return prepareAndStartVideoPelko(payload, &params_, &dims, true);
}

// Leaves tuner and video alone. The provider gets the audio mode from the new parameters, so the
// copy into params_ has to come first.
int32_t COrmelStbVideo::restartAudioPelko(COrmelStbShowChannelData*, COrmelStbServiceParams* params,
                                          uint8_t device) {
    if (params && params != &params_) params_.copy(params);
    if (provider_) provider_->changeAudioEncoding(params_.getAudioMode());
    if (!peers_.wrapper) return O_STB_ALLOCATION_FAILURE;
    return peers_.wrapper->restartChannelAudio(device, &params_) ? 0 : O_STB_BAD_PARAMETER;
}

// A next audio PID of 0 means there is nothing to switch to, so the current audio stays. Otherwise
// a change of PID, CA PID or CA system is enough: the same PID 257 with a new CA PID still
// restarts.
bool COrmelStbVideo::isAudioRestartRequired(const COrmelStbServiceParams* next) const {
    if (next->getAudioPID() == 0) return false;
    return next->getAudioPID() != params_.getAudioPID() || next->getAudioCaPID() != params_.getAudioCaPID() ||
           next->getAudioCaSysID() != params_.getAudioCaSysID();
}

bool COrmelStbVideo::isPcrRestartRequired(const COrmelStbServiceParams* next) const {
    if (next->getPcrPID() == 0) return false;
    return next->getPcrPID() != params_.getPcrPID();
}

// A changed PCR PID alone forces a full video restart, even when the video PID is the same or 0.
bool COrmelStbVideo::isVideoRestartRequired(const COrmelStbServiceParams* next) const {
    if (next->getVideoPID() != 0 &&
        (next->getVideoPID() != params_.getVideoPID() || next->getVideoCaPID() != params_.getVideoCaPID() ||
         next->getVideoCaSysID() != params_.getVideoCaSysID()))
        return true;
    return isPcrRestartRequired(next);
}

// The payload must already carry its frequency, since a full restart tunes again. Video is tested
// first because a full restart takes over the new audio parameters as well. When neither test asks
// for a restart, params_ is left as it was.
int32_t COrmelStbVideo::checkPIDsAndRestartPelko(int, COrmelStbShowChannelData* payload) {
    COrmelStbServiceParams fresh;
    const int32_t rc = readFormats(payload, &fresh, __PRETTY_FUNCTION__);
    if (rc != 0) return rc;
    if (isVideoRestartRequired(&fresh)) return restartVideoPelko(payload, &fresh);
    if (isAudioRestartRequired(&fresh)) return restartAudioPelko(payload, &fresh, 0);
    return 0;
}

// Fills the caller's params directly, even when no restart follows. An unspecified audio type is
// not an error: the current audio goes on and the result is 0.
int32_t COrmelStbVideo::checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* payload,
                                                    COrmelStbServiceParams* params) {
    if (!peers_.dvb || !payload || !params) return O_STB_BAD_PARAMETER;
    const int32_t rc = peers_.dvb->getChannelAudioFormat(unsigned(payload->getChannel()), params);
    if (rc != 0) return rc;
    if (!params->isAudioTypeSpecified()) return 0;
    peers_.dvb->getAudioPidFromData(payload, params);
    if (isAudioRestartRequired(params)) return restartAudioPelko(payload, params, device);
    return 0;
}

int32_t COrmelStbVideo::frequencyFromDatabase(COrmelStbShowChannelData* payload, const char* function) {
    int32_t frequency = 0;
    // Without a lookup function the frequency stays 0, so the branch below returns
    // O_STB_DATABASE_FAILURE.
    const int32_t rc = peers_.channelFrequency ? peers_.channelFrequency(unsigned(payload->getChannel()), frequency)
                                               : O_STB_DATABASE_FAILURE;
    if (frequency < 1) {
        ormelLog(O_STB_LOG_ERR, "%s Could not get frequency from database error:%d\n", function, rc);
        // A channel without a frequency is no success: the caller sees the failure.
        return rc != 0 ? rc : O_STB_TUNE_FAILED;
    }
    payload->setFrequency(uint32_t(frequency));
    return 0;
}

// For the same channel the previous record's frequency is reused, which saves the database lookup.
// PIDs are read anew in both cases.
int32_t COrmelStbVideo::restartCurrent(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) {
    if (previous && previous->getChannel() == payload->getChannel()) {
        payload->setFrequency(previous->getFrequency());
    } else if (const int32_t rc = frequencyFromDatabase(payload, __PRETTY_FUNCTION__); rc != 0) {
        return rc;
    }
    return restartVideoPelko(payload, nullptr);
}

int32_t COrmelStbVideo::showChannelPelko(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) {
    if (!payload) return O_STB_BAD_PARAMETER;
    const auto destination = payload->getDestination();
    // Only destinations other than main and second have their dimensions checked; a nonzero answer
    // from the check means they are unusable.
    if (destination != COrmelStbShowChannelData::DEST_MAIN && destination != COrmelStbShowChannelData::DEST_SECOND &&
        peers_.display && peers_.display->checkOutputDimensions(payload)) {
        ormelLog(O_STB_LOG_ERR, "%s Wrong parameters added to command\n", __PRETTY_FUNCTION__);
        return O_STB_BAD_PARAMETER;
    }
    if (const int32_t rc = frequencyFromDatabase(payload, __PRETTY_FUNCTION__); rc != 0) return rc;
    destDimensions_t dims{};
    payload->getDimensions(&dims);
    // Same channel, same destination: with equal dimensions only changed PIDs cause a restart. A
    // request for 360x288 while 720x576 is shown goes through a full restart, even if no PID
    // changed.
    if (previous && previous->getDestination() == destination && previous->getChannel() == payload->getChannel()) {
        if (compareOutputDimensions(&dims)) return checkPIDsAndRestartPelko(payload->getTuner(), payload);
        return restartVideoPelko(payload, nullptr);
    }
    // Passing &params_ with pidsKnown false makes the PIDs read after tuning land straight in
    // params_.
    const int32_t started = prepareAndStartVideoPelko(payload, &params_, &dims, false);
    if (started != 0) return started;
    // The video is already running here, so a nonzero result from this step does not mean that the
    // start failed.
    return peers_.signalQuality ? peers_.signalQuality(payload) : 0;
}

// ---------------------------------------------------------------- output changes

int32_t COrmelStbVideo::changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) {
    ormelLog(O_STB_LOG_INF, "%s resolution=%d\n", __PRETTY_FUNCTION__, int(resolution));
    if (peers_.wrapper)
        peers_.wrapper->pelkoChangeScreenResolution(peers_.currentStbResolution ? peers_.currentStbResolution()
                                                                                : resolution);
    if (changeOutput && provider_) {
        bool changed = false;
        return provider_->changeOutputDimensions(changed);
    }
    return 0;
}

// A wrapper failure returns at once, so the output dimensions are not recalculated for a ratio
// that was not applied.
int32_t COrmelStbVideo::changeAspectRatio(KvQSTBOutputInterface::Ratio ratio, bool changeOutput) {
    if (peers_.wrapper) {
        const int32_t rc = peers_.wrapper->pelkoChangeScreenAspectRatio(ratio);
        if (rc != 0) return rc;
    }
    if (changeOutput && provider_) {
        bool changed = false;
        return provider_->changeOutputDimensions(changed);
    }
    return 0;
}

// The mode itself is not used here; the provider is only asked to work out the output dimensions
// again.
int32_t COrmelStbVideo::changeAutoScale(KvQSTBOutputInterface::VideoMode, bool changeOutput) {
    if (changeOutput && provider_) {
        bool changed = false;
        return provider_->changeOutputDimensions(changed);
    }
    return 0;
}

// Also called from the job's event thread. The caller learns from changed whether the geometry
// moved; it is false when there is no provider.
int32_t COrmelStbVideo::processVideoStreamChange(bool& changed) {
    changed = false;
    if (provider_) provider_->changeOutputDimensions(changed);
    ormelLog(O_STB_LOG_INF, "%s EXIT change=%d\n", __PRETTY_FUNCTION__, int(changed));
    return 0;
}
