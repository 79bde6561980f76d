/*
 * Plays one MP3 file through the wrapper and works out the figures shown for it. Starting first
 * reads the file into the header object and the size and frame fields, then hands the path to the
 * player, so tags are there even when playback fails. The frame count and bit rate are computed on
 * demand from those fields, and make sense only after a load.
 */
#include "ormelStbMP3.h"

#include <memory>

#include "KvQSTBOutputInterface.h"
#include "boxroot/boxroot.h"
#include "mp3Stream.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbRegularFile.h"

// A null path becomes an empty string, because building a std::string from null is undefined.
COrmelStbMP3::COrmelStbMP3(const char* path, COrmelStbPelkoWrapperInterface* wrapper)
    : wrapper_(wrapper), path_(path ? path : "") {}

COrmelStbMP3::~COrmelStbMP3() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __PRETTY_FUNCTION__);
    stopMedia(true);
}

int32_t COrmelStbMP3::startMedia(int durationSeconds) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER \n", __PRETTY_FUNCTION__);
    duration_ = durationSeconds;
    loadStreamDescription();
    if (!wrapper_) return 118;
    int32_t rc = wrapper_->pelkoStartMediaPlayback(path_.c_str(), true, KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    if (rc != 0) return rc;
    // Set only after the wrapper reports success, so stopMedia does nothing for a start that
    // failed.
    running_ = 1;
    return 0;
}

int32_t COrmelStbMP3::stopMedia(bool release) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER release=%d running=%d\n", __PRETTY_FUNCTION__, release ? 1 : 0, running_);
    int32_t rc = 0;
    if (running_ && wrapper_) {
        rc = wrapper_->pelkoStopMediaPlayback();
        // Cleared whatever the wrapper answered, so a later call, the destructor's included, does
        // not stop the player twice.
        running_ = 0;
        if (release) wrapper_->releaseMediaHandle();
    }
    return rc;
}

void COrmelStbMP3::pause() {
    if (wrapper_) wrapper_->pelkoPauseMP3();
}

void COrmelStbMP3::resume() {
    if (wrapper_) wrapper_->pelkoResumeMP3();
}

int COrmelStbMP3::getMediaDurationInSeconds() {
    // With no file opened the size is -1, and integer division makes that 0 seconds. A
    // 4,000,000-byte file gives 500.
    int seconds = duration_ >= 1 ? duration_ : int(fileSize_ / 8000);
    ormelLog(O_STB_LOG_INF, "%s EXIT seconds=%d \n", __PRETTY_FUNCTION__, seconds);
    return seconds;
}

int COrmelStbMP3::loadInfo(const char* path) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER file: %s\n", __PRETTY_FUNCTION__, path ? path : "");
    // Everything is reset before opening, so a failed load cannot leave the previous file's tags
    // or figures behind.
    header_ = COrmelStbMP3FrameHeader();
    fileSize_ = -1;
    variableBitrate_ = false;
    firstFrameOffset_ = -1;
    // The file is read here on the host; the wrapper is given the box path. Only a regular
    // file, opened without waiting: a FIFO would hold the core's command thread.
    const std::unique_ptr<std::istream> in =
        path && *path ? ormel::files::openRegularStream(stb::boxroot::path(path)) : nullptr;
    if (in) {
        fileSize_ = stb::mpa::streamSize(*in);
        header_.loadID3v1Tags(*in);
        // The frame figures come from the first audio frame and a "Xing" header before it.
        stb::mpa::FirstFrame first = stb::mpa::findFirstFrame(*in, fileSize_);
        header_.setFrameHeader(first.header);
        header_.setNumberOfFrames(first.frames);
        variableBitrate_ = first.vbr;
        firstFrameOffset_ = first.offset;
    }
    ormelLog(O_STB_LOG_TRC, "%s EXIT file: %s\n", __PRETTY_FUNCTION__, path ? path : "");
    return 0;
}

int COrmelStbMP3::loadStreamDescription() {
    loadInfo(path_.c_str());
    ormelLog(O_STB_LOG_INF, "%s Title: %s\nArtist: %s\nAlbum:%s Year:%d\n Genre:%d\nDuration: %d\n",
             __PRETTY_FUNCTION__, header_.getTitle().c_str(), header_.getArtist().c_str(), header_.getAlbum().c_str(),
             header_.getYear(), header_.getGenre(), duration_);
    return 0;
}

int64_t COrmelStbMP3::getNumberOfFrames() {
    int frequency = header_.getFrequency();
    ormelLog(O_STB_LOG_INF, "%s frequency=%d\n", __PRETTY_FUNCTION__, frequency);
    if (variableBitrate_ || frequency <= 0) return header_.getNumberOfFrames();
    // Bytes per frame = samples per frame / 8 x bit rate / frequency (padding left out).
    double frameLength = header_.getSamplesPerFrame() / 8.0 * header_.getBitrate() * 1000.0 / frequency;
    // At 1152 samples, 128 kbit/s and 44100 Hz a frame is about 417.96 bytes, so 4,180,000 bytes
    // give 10000 frames. A header word of 0 passes the frequency test as 11025 Hz, but its
    // reserved layer has 0 samples and the result is 0.
    return frameLength > 0 ? int64_t(double(fileSize_) / frameLength) : 0;
}

int COrmelStbMP3::getBitrate() {
    int64_t frames = getNumberOfFrames();
    ormelLog(O_STB_LOG_INF, "%s ENTER VBitRate=%d getNumberOfFrames=%lld fileSize=%lld\n", __PRETTY_FUNCTION__,
             variableBitrate_ ? 1 : 0, static_cast<long long>(frames), static_cast<long long>(fileSize_));
    if (!variableBitrate_) return header_.getBitrate();
    // An unknown count (-1) or 0 makes the average 0, and so the rate 0, instead of dividing by
    // it.
    double averageFrame = frames >= 1 ? double(fileSize_) / double(frames) : 0.0;
    double bytesPerKbit = header_.getSamplesPerFrame() / 8.0 * 1000.0;
    // For example 44100 Hz, 1152 samples and an average of 500 bytes: 44100 * 500 / 144000 =
    // 153.1, returned as 153.
    return bytesPerKbit > 0 ? int(header_.getFrequency() * averageFrame / bytesPerKbit) : 0;
}
