/*
 * Resets the stream parameters of a service and copies one set over another; the copy runs the
 * reset first.
 */
#include "ormelStbServiceParams.h"

void COrmelStbServiceParams::init() {
    audioFormat_.clear();
    videoFormat_.clear();
    audioCodec_.clear();
    videoCodec_.clear();
    directory_.clear();
    filename_.clear();
    audioLeftLanguage_.clear();
    audioRightLanguage_.clear();
    audioLeftCode_.clear();
    audioRightCode_.clear();
    audioType_ = 0;
    audioSubType_ = 0;
    videoType_ = 0;
    videoPID_ = audioPID_ = pcrPID_ = teletextPID_ = subtitlePID_ = 0;
    audioCaPID_ = audioCaSysID_ = videoCaPID_ = videoCaSysID_ = 0;
    caFree_ = 0;
}

void COrmelStbServiceParams::copy(const COrmelStbServiceParams* src) {
    // src must be another object: init() has already emptied this one when src is read.
    init();
    if (!src) return;
    *this = *src;
}
