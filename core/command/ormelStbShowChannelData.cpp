/*
 * Sets the defaults of a request record, copies the request part from one record to another, and
 * guards the output settings against values out of range. The constructor gets its defaults from
 * init(), so a new record and a reset one agree in the fields that init() covers. The four checked
 * setters share one template, which changes a field only when the value is accepted.
 */
#include "ormelStbShowChannelData.h"

#include "ormelStbCodes.h"

namespace {
// Stores value when it lies in 1..count: an unsigned comparison of value - 1 with the
// count refuses 0 and negative values. 0, or 106 with the field unchanged.
template <class Enum>
int32_t setChecked(Enum& field, Enum value, int count) {
    // With a count of 3, value 1 becomes 0 and 3 becomes 2, which both pass; 4 becomes 3 and is
    // refused, and 0 becomes -1, which is the largest unsigned number. This relies on enumerators
    // numbered from 1 without gaps.
    if (static_cast<unsigned>(static_cast<int>(value) - 1) >= static_cast<unsigned>(count)) return O_STB_BAD_PARAMETER;
    field = value;
    return 0;
}
}  // namespace

COrmelStbShowChannelData::COrmelStbShowChannelData() { init(); }

// Most plain members have no initializer in the class, so a new one must be set here or it starts
// with an undefined value.
void COrmelStbShowChannelData::init() {
    jobID_ = 0;
    channel_ = 0;
    frequency_ = 666000000u;
    tuner_ = 0;
    destination_ = DEST_MAIN;
    x_ = y_ = height_ = width_ = 0;
    restart_ = true;
    // The same text that setAudioCode stores for a null pointer.
    audioCode_ = "0";
    subtitleLang_.clear();
    subtitleType_ = 0;
    command_ = KvQSTBCommandInterface::ShowChannel;
    immediate_ = 0;
    ber_ = signalStrength_ = snr_ = 0.0f;
    uncorrectedBlocks_ = 0;
    streamAspectRatio_ = 0.0f;
    videoOutput_ = KvQSTBOutputInterface::VIDEO_OUTPUT_1;
    videoMode_ = KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
    aspectRatio_ = KvQSTBOutputInterface::RATIO_16_9;
    resolution_ = KvQSTBOutputInterface::RES_1280x720x50p;
    mediaType_ = KvQSTBOutputInterface::MEDIA_TYPE_NONE;
    audioVolume_ = 20;
    streamVideoMode_ = "NONE";
    streamAudioMode_ = "NONE";
    sender_ = nullptr;
    id_ = 0;
    errorCode_ = 0;
    recordDirectory_ = "/media/disk";
    recordFilename_ = "salvestus.ts";
    priority_ = 1;
    videoTimeShift_ = 0;
    ignorePriority_ = false;
    analogOutputType_ = 0;
}

// Works field by field, so a field added to the request must be added here too, or the copy
// silently keeps the target's old value.
void COrmelStbShowChannelData::copy(const COrmelStbShowChannelData* src) {
    if (!src) return;
    // The request part only: signal figures, stream texts, output settings, volume,
    // sender and ID stay with the target.
    channel_ = src->channel_;
    frequency_ = src->frequency_;
    tuner_ = src->tuner_;
    destination_ = src->destination_;
    restart_ = src->restart_;
    x_ = src->x_;
    y_ = src->y_;
    height_ = src->height_;
    width_ = src->width_;
    subtitleLang_ = src->subtitleLang_;
    subtitleType_ = src->subtitleType_;
    command_ = src->command_;
    audioCode_ = src->audioCode_;
    // The delete flag travels with the request, so the copy takes over the source's setting for
    // whether a command may own it.
    delete_ = src->delete_;
    priority_ = src->priority_;
    videoTimeShift_ = src->videoTimeShift_;
    recordDirectory_ = src->recordDirectory_;
    recordFilename_ = src->recordFilename_;
    jobID_ = src->jobID_;
    immediate_ = src->immediate_;
    errorCode_ = src->errorCode_;
    ignorePriority_ = src->ignorePriority_;
    audioDelay_ = src->audioDelay_;
    audioPID_ = src->audioPID_;
    audioCaPID_ = src->audioCaPID_;
    audioCaSysID_ = src->audioCaSysID_;
    analogOutputType_ = src->analogOutputType_;
    // The media type goes along, unlike the video output, video mode, aspect ratio and resolution.
    mediaType_ = src->mediaType_;
}

void COrmelStbShowChannelData::getDimensions(destDimensions_t* out) const {
    if (!out) return;
    out->x = x_;
    out->y = y_;
    out->width = width_;
    out->height = height_;
}

void COrmelStbShowChannelData::setDimensions(const destDimensions_t* in) {
    if (!in) return;
    x_ = in->x;
    y_ = in->y;
    width_ = in->width;
    height_ = in->height;
}

// Height comes before width here, the reverse of destDimensions_t. All four are plain integers, so
// the compiler does not notice a swap: a window 1280 wide and 720 high is passed as (0, 0, 720,
// 1280).
void COrmelStbShowChannelData::setDimensions(int32_t x, int32_t y, int32_t height, int32_t width) {
    x_ = x;
    y_ = y;
    height_ = height;
    width_ = width;
}

// Each of these setters must pass the count that belongs to its own enum, as the template cannot
// check that the two match.
int32_t COrmelStbShowChannelData::setVideoOutput(KvQSTBOutputInterface::VideoOutput v) {
    return setChecked(videoOutput_, v, KvQSTBOutputInterface::kVideoOutputCount);
}

int32_t COrmelStbShowChannelData::setVideoMode(KvQSTBOutputInterface::VideoMode v) {
    return setChecked(videoMode_, v, KvQSTBOutputInterface::kVideoModeCount);
}

int32_t COrmelStbShowChannelData::setAspectRatio(KvQSTBOutputInterface::Ratio v) {
    return setChecked(aspectRatio_, v, KvQSTBOutputInterface::kRatioCount);
}

int32_t COrmelStbShowChannelData::setResolution(KvQSTBOutputInterface::Resolution v) {
    return setChecked(resolution_, v, KvQSTBOutputInterface::kResolutionCount);
}
