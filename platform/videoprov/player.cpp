#include "videoprov/player.h"

#include <linux/dvb/dmx.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dvb/decoder_sink.h"
#include "ts/ts_packet.h"
#include "videoprov/codecs.h"
#include "videoprov/file_reader.h"
#include "videoprov/pes_assembler.h"
#include "videoprov/video_decoder.h"

namespace stb::videoprov {

namespace {
bool decodeWanted() {
    const char* e = std::getenv("STB_DECODE");
    return !(e && std::strcmp(e, "0") == 0);
}

void copyName(char* dst, std::size_t size, const std::string& s) {
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = 0;
}

// Until told otherwise: video decoding on, speeds up to x4 smooth.
DFBVideoProviderAttributes defaultAttributes() {
    DFBVideoProviderAttributes a{};
    a.flags = DFBVideoProviderAttributeFlags(DVPAF_VIDEO_DECODING | DVPAF_AUDIO_DECODING | DVPAF_SD_UPSCALING);
    a.max_smooth_speed = 4;
    return a;
}
}  // namespace

Player::Player(bool feed, const std::string& file, Host& host)
    : host_(host), feed_(feed), file_(file), decode_(decodeWanted()), attrs_(defaultAttributes()) {
    videoDec_ = std::make_unique<VideoDecoder>(*this, video_);
    audioDec_ = std::make_unique<AudioDecoder>(*this, audio_);
    if (feed_) {
        videoPes_ = std::make_unique<PesAssembler>([this](EsUnit&& u) {
            if (!video_.push(std::move(u))) post(DVPET_FRAMEDROPPED, DVPEDST_VIDEO);
        });
        audioPes_ = std::make_unique<PesAssembler>([this](EsUnit&& u) { audio_.push(std::move(u)); });
        opened_ = true;
        return;
    }
    reader_ = std::make_unique<FileReader>(*this, file);
    if (!reader_->ok()) return;
    opened_ = true;
    const AVCodecParameters* v = reader_->videoParameters();
    const AVCodecParameters* a = reader_->audioParameters();
    if (v) {
        videoDec_->setCodec(v->codec_id, v);
        desc_.caps = DFBStreamCapabilities(desc_.caps | DVSCAPS_VIDEO);
        copyName(desc_.video.encoding, sizeof desc_.video.encoding, kitNameOf(v->codec_id));
        desc_.video.width = v->width;
        desc_.video.height = v->height;
        desc_.video.framerate = reader_->videoFrameRate();
        desc_.video.afd = 255;
        if (v->width > 0 && v->height > 0) {
            desc_.video.aspect = double(v->width) / v->height;
            if (v->sample_aspect_ratio.num > 0) desc_.video.aspect *= av_q2d(v->sample_aspect_ratio);
        }
    }
    if (a) describeAudio(a);
    copyName(desc_.title, sizeof desc_.title, reader_->tag("title"));
    copyName(desc_.author, sizeof desc_.author, reader_->tag("artist"));
    copyName(desc_.album, sizeof desc_.album, reader_->tag("album"));
    copyName(desc_.genre, sizeof desc_.genre, reader_->tag("genre"));
    copyName(desc_.comment, sizeof desc_.comment, reader_->tag("comment"));
    desc_.year = short(std::atoi(reader_->tag("date").c_str()));
    startPts_ = reader_->startPts();
}

Player::~Player() {
    std::lock_guard<std::mutex> run(runMutex_);
    stopThreads();
}

void Player::post(unsigned type, DFBVideoProviderEventDataSubType dataType, std::int64_t pts) {
    int data[4] = {0, 0, 0, 0};
    if (pts != kNoPts) {
        data[0] = int(std::uint32_t(pts & 0xFFFFFFFF));
        data[1] = int((pts >> 32) & 1);
    }
    host_.post(type, dataType, data);
}

bool Player::iframeMode() const {
    std::lock_guard<std::mutex> l(mutex_);
    const double s = clock_.speed();
    return s < 0 || s > double(attrs_.max_smooth_speed);
}

bool Player::liveInput() const {
    std::lock_guard<std::mutex> l(mutex_);
    return feed_ && (attrs_.flags & DVPAF_FORCE_FE_SYNC);
}

std::int64_t Player::clockStart(std::int64_t pts) const {
    const bool feSync = liveInput();
    const std::int64_t pcr = pcr_;
    if (!feSync || pcr == kNoPts) return pts;
    const std::int64_t since = clock::boxClock().monotonic().count() - pcrAtNs_;
    const std::int64_t now = (pcr + since * 9 / 100000) & ((std::int64_t(1) << 33) - 1);
    // A PCR far from the stream's time stamps is not this picture's clock: one farther
    // behind it than a jump comes from the time after a jump (the next pass of a loop
    // read while the picture of the last is decoded); started from it, the picture would
    // wait the jump's length.
    const std::int64_t d = ptsDiff(pts, now);
    return d < -90000 || d > kClockAheadLimit ? pts : now;
}

bool Player::audioWanted() const {
    std::lock_guard<std::mutex> l(mutex_);
    if (!(attrs_.flags & DVPAF_AUDIO_DECODING)) return false;
    return !feed_ || (streamAttrs_.flags & DSAF_AUDIO);
}

bool Player::videoExpected() const {
    if (!feed_) return reader_ && reader_->videoParameters();
    std::lock_guard<std::mutex> l(mutex_);
    return videoRoute_ || video_.seenData();
}

void Player::streamEnded(bool video) {
    bool done;
    {
        std::lock_guard<std::mutex> l(mutex_);
        (video ? videoEnded_ : audioEnded_) = true;
        const bool needVideo = reader_ && reader_->videoParameters();
        const bool needAudio = reader_ && reader_->audioParameters();
        done = (!needVideo || videoEnded_) && (!needAudio || audioEnded_) && status_ == DVSTATE_PLAY;
        if (done) status_ = DVSTATE_FINISHED;
    }
    if (done) {
        post(DVPET_FINISHED, DVPEDST_UNKNOWN);
        post(DVPET_STOPPED, DVPEDST_VIDEO);
    }
}

void Player::flushGathered(bool video) {
    if (!feed_) return;
    std::lock_guard<std::mutex> l(feedMutex_);
    PesAssembler& pes = video ? *videoPes_ : *audioPes_;
    pes.flush();
    (video ? video_ : audio_).setPending(pes.pending());
}

DFBResult Player::play() {
    if (!opened_) return DFB_FAILURE;
    std::lock_guard<std::mutex> run(runMutex_);
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (status_ == DVSTATE_PLAY) return DFB_OK;
        status_ = DVSTATE_PLAY;
        videoEnded_ = audioEnded_ = false;
        if (feed_) {
            videoDec_->setCodec(videoCodecFor(streamAttrs_.video_encoding), nullptr);
            audioDec_->setCodec(audioCodecFor(streamAttrs_.audio_encoding, streamAttrs_.audio_format), nullptr);
        }
    }
    clock_.reset();
    lastPts_ = kNoPts;
    pcr_ = kNoPts;
    quit_ = false;
    playing_ = true;
    const bool video = feed_ ? (streamAttrs_.flags & DSAF_VIDEO) : (reader_->videoParameters() != nullptr);
    const bool audio = feed_ ? (streamAttrs_.flags & DSAF_AUDIO) : (reader_->audioParameters() != nullptr);
    videoOn_ = video;
    audioOn_ = audio;
    if (video) videoDec_->start();
    if (audio) audioDec_->start();
    if (reader_) reader_->start();
    return DFB_OK;
}

void Player::stopThreads() {
    playing_ = false;
    videoOn_ = audioOn_ = false;
    quit_ = true;
    if (reader_) reader_->stop();
    videoDec_->stop();
    audioDec_->stop();
    video_.clear();
    audio_.clear();
    std::lock_guard<std::mutex> l(feedMutex_);
    if (videoPes_) videoPes_->reset();
    if (audioPes_) audioPes_->reset();
}

DFBResult Player::stop() {
    std::lock_guard<std::mutex> run(runMutex_);
    bool wasPlaying;
    {
        std::lock_guard<std::mutex> l(mutex_);
        wasPlaying = status_ == DVSTATE_PLAY;
        status_ = DVSTATE_STOP;
    }
    stopThreads();
    ++flushGen_;
    clock_.reset();
    if (reader_) reader_->seek(0);
    if (feed_) sim::dvb::decoderSpaceAvailable();
    if (wasPlaying) {
        post(DVPET_STOPPED, DVPEDST_VIDEO);
        post(DVPET_STOPPED, DVPEDST_AUDIO);
    }
    return DFB_OK;
}

DFBVideoProviderStatus Player::status() const {
    std::lock_guard<std::mutex> l(mutex_);
    return status_;
}

DFBResult Player::setSpeed(double speed) {
    if (speed < 0 && !feed_) return DFB_UNSUPPORTED;
    clock_.setSpeed(speed);
    post(DVPET_SPEEDCHANGE, DVPEDST_ALL);
    return DFB_OK;
}

double Player::speed() const { return clock_.speed(); }

DFBResult Player::seekTo(double seconds) {
    if (feed_) return DFB_UNSUPPORTED;
    if (!opened_) return DFB_FAILURE;
    reader_->seek(seconds < 0 ? 0 : seconds);
    video_.clear();
    audio_.clear();
    ++flushGen_;
    clock_.reset();
    clock_.interrupt();
    {
        std::lock_guard<std::mutex> l(mutex_);
        videoEnded_ = audioEnded_ = false;
        if (status_ == DVSTATE_FINISHED) status_ = DVSTATE_PLAY;
    }
    lastPts_ = startPts_ + std::int64_t(seconds * 90000);
    return DFB_OK;
}

DFBResult Player::position(double* seconds) const {
    const std::int64_t last = lastPts_;
    if (last == kNoPts) {
        *seconds = 0;
        return DFB_OK;
    }
    const std::int64_t start = feed_ ? 0 : startPts_.load();
    *seconds = double(feed_ ? last : ptsDiff(last, start)) / 90000.0;
    if (*seconds < 0) *seconds = 0;
    return DFB_OK;
}

DFBResult Player::length(double* seconds) const {
    *seconds = reader_ ? reader_->duration() : 0.0;
    return DFB_OK;
}

void Player::setLooping(bool on) {
    std::lock_guard<std::mutex> l(mutex_);
    looping_ = on;
}

void Player::setVolume(float level) { volume_ = level < 0 ? 0 : level; }
float Player::volume() const { return volume_; }
void Player::setAudioDelay(long microseconds) { audioDelay_ = microseconds; }

DFBResult Player::flush(DFBVideoProviderFlushFlags flags) {
    if (!(flags & DVPFB_DISCARD)) {
        // Let what is buffered play out (bounded by what the buffers can hold).
        for (int i = 0; i < 200 && playing_ && (video_.level() || audio_.level()); ++i)
            clock::boxClock().sleepFor(std::chrono::milliseconds(20));
        return DFB_OK;
    }
    {
        std::lock_guard<std::mutex> l(feedMutex_);
        if (videoPes_) videoPes_->reset();
        if (audioPes_) audioPes_->reset();
    }
    video_.clear();
    audio_.clear();
    ++flushGen_;
    clock_.reset();
    clock_.interrupt();
    if (feed_) sim::dvb::decoderSpaceAvailable();
    return DFB_OK;
}

DFBVideoProviderAttributes Player::attributes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return attrs_;
}

void Player::describeAudio(const AVCodecParameters* a) {
    audioDec_->setCodec(a->codec_id, a);
    desc_.caps = DFBStreamCapabilities(desc_.caps | DVSCAPS_AUDIO);
    copyName(desc_.audio.encoding, sizeof desc_.audio.encoding, kitNameOf(a->codec_id));
    desc_.audio.samplerate = a->sample_rate;
    desc_.audio.channels = a->ch_layout.nb_channels;
    desc_.audio.bitrate = int(a->bit_rate);
}

void Player::setAttributes(const DFBVideoProviderAttributes& a) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        attrs_ = a;
        attrs_.source[sizeof attrs_.source - 1] = 0;
    }
    // A file's sound is the track the box chose (the first word), taken before it plays.
    if (reader_ && int(a.param1) != audioTrack_) {
        std::lock_guard<std::mutex> run(runMutex_);
        std::lock_guard<std::mutex> l(mutex_);
        if (status_ != DVSTATE_PLAY && reader_->selectAudioTrack(a.param1)) {
            audioTrack_ = int(a.param1);
            describeAudio(reader_->audioParameters());
        }
    }
    clock_.interrupt();  // a changed smooth limit may change how the next picture is shown
}

DFBResult Player::setStreamAttributes(const DFBChipStreamAttributes& a) {
    DFBChipStreamAttributes s = a;
    s.video_encoding[sizeof s.video_encoding - 1] = 0;
    s.audio_encoding[sizeof s.audio_encoding - 1] = 0;
    // A file brings its own codecs (the names are the media parser's, kept as told); the
    // feed's names choose the decoders.
    if (feed_ && (s.flags & DSAF_VIDEO) && videoCodecFor(s.video_encoding) == AV_CODEC_ID_NONE) return DFB_UNSUPPORTED;
    if (feed_ && (s.flags & DSAF_AUDIO) && audioCodecFor(s.audio_encoding, s.audio_format) == AV_CODEC_ID_NONE)
        return DFB_UNSUPPORTED;
    std::lock_guard<std::mutex> run(runMutex_);
    bool restartAudio = false, restartVideo = false;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (feed_ && status_ == DVSTATE_PLAY) {
            restartAudio = (s.flags & DSAF_AUDIO) != (streamAttrs_.flags & DSAF_AUDIO) ||
                           std::strcmp(s.audio_encoding, streamAttrs_.audio_encoding) != 0 ||
                           s.audio_format != streamAttrs_.audio_format;
            restartVideo = (s.flags & DSAF_VIDEO) && ((s.flags & DSAF_VIDEO) != (streamAttrs_.flags & DSAF_VIDEO) ||
                                                     std::strcmp(s.video_encoding, streamAttrs_.video_encoding) != 0);
        }
        // An audio-only change leaves the video part as it was.
        if (!(s.flags & DSAF_VIDEO) && (streamAttrs_.flags & DSAF_VIDEO)) {
            s.flags = DFBStreamAttributeFlags(s.flags | DSAF_VIDEO);
            std::memcpy(s.video_encoding, streamAttrs_.video_encoding, sizeof s.video_encoding);
        }
        streamAttrs_ = s;
        if (feed_) {
            if (s.flags & DSAF_VIDEO) copyName(desc_.video.encoding, sizeof desc_.video.encoding, s.video_encoding);
            if (s.flags & DSAF_AUDIO) copyName(desc_.audio.encoding, sizeof desc_.audio.encoding, s.audio_encoding);
        }
    }
    // A running feed changes codec in place: the track change of live audio.
    if (restartAudio) {
        audioOn_ = (s.flags & DSAF_AUDIO) != 0;
        audioDec_->stop();
        audio_.clear();
        audioDec_->setCodec(audioCodecFor(s.audio_encoding, s.audio_format), nullptr);
        if (s.flags & DSAF_AUDIO) audioDec_->start();
    }
    if (restartVideo) {
        videoDec_->stop();
        video_.clear();
        videoDec_->setCodec(videoCodecFor(s.video_encoding), nullptr);
        videoDec_->start();
    }
    return DFB_OK;
}

DFBStreamDescription Player::streamDescription() const {
    std::lock_guard<std::mutex> l(mutex_);
    return desc_;
}

DFBBufferOccupancy Player::occupancy() const {
    DFBBufferOccupancy o{};
    o.valid = DFBStreamCapabilities(DVSCAPS_VIDEO | DVSCAPS_AUDIO);
    o.video.buffer_size = unsigned(video_.capacity());
    o.video.current_level = unsigned(video_.level());
    o.video.maximum_level = unsigned(video_.capacity());
    o.audio.buffer_size = unsigned(audio_.capacity());
    o.audio.current_level = unsigned(audio_.level());
    o.audio.maximum_level = unsigned(audio_.capacity());
    return o;
}

void Player::surfaceSize(int* width, int* height) const {
    std::lock_guard<std::mutex> l(mutex_);
    *width = desc_.video.width > 0 ? desc_.video.width : 720;
    *height = desc_.video.height > 0 ? desc_.video.height : 576;
}

std::size_t Player::accept(std::size_t len) {
    if (!playing_) return len;  // a stopped decoder takes everything and drops it
    // Every byte may belong to a routed stream: take only what both buffers still hold.
    std::size_t room = std::min(video_.space(), audio_.space());
    if (room >= len) return len;
    return room / ts::kPacketSize * ts::kPacketSize;
}

void Player::packets(int pesType, const std::uint8_t* data, std::size_t count) {
    if (!playing_) return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t pcr = ts::pcr(data + i * ts::kPacketSize);
        if (pcr >= 0) {
            pcr_ = pcr / 300;
            pcrAtNs_ = clock::boxClock().monotonic().count();
        }
    }
    std::lock_guard<std::mutex> l(feedMutex_);
    // A routed stream that is not decoded (sound left out in trick play) is dropped here, so
    // it cannot fill its buffer and hold up the feed.
    if ((pesType == DMX_PES_VIDEO0 || pesType == DMX_PES_VIDEO1) && videoOn_) {
        videoPes_->feed(data, count);
        video_.setPending(videoPes_->pending());
    } else if ((pesType == DMX_PES_AUDIO0 || pesType == DMX_PES_AUDIO1) && audioOn_) {
        audioPes_->feed(data, count);
        audio_.setPending(audioPes_->pending());
    }
}

void Player::routeStarted(int pesType) {
    std::lock_guard<std::mutex> l(mutex_);
    if (pesType == DMX_PES_VIDEO0 || pesType == DMX_PES_VIDEO1) videoRoute_ = true;
    if (pesType == DMX_PES_AUDIO0 || pesType == DMX_PES_AUDIO1) audioRoute_ = true;
}

void Player::routeStopped(int pesType) {
    std::lock_guard<std::mutex> l(mutex_);
    if (pesType == DMX_PES_VIDEO0 || pesType == DMX_PES_VIDEO1) videoRoute_ = false;
    if (pesType == DMX_PES_AUDIO0 || pesType == DMX_PES_AUDIO1) audioRoute_ = false;
}

}  // namespace stb::videoprov
