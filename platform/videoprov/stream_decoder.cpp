#include "videoprov/stream_decoder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "clock/clock.h"
#include "dvb/decoder_sink.h"
#include "videoprov/player.h"

namespace stb::videoprov {

StreamDecoder::StreamDecoder(Player& player, EsQueue& queue, bool video)
    : player_(player), video_(video), queue_(queue) {}

StreamDecoder::~StreamDecoder() {
    stop();
    close();
    avcodec_parameters_free(&par_);
}

void StreamDecoder::setCodec(AVCodecID id, const AVCodecParameters* par) {
    close();
    avcodec_parameters_free(&par_);
    codec_ = id;
    if (par) {
        par_ = avcodec_parameters_alloc();
        avcodec_parameters_copy(par_, par);
        codec_ = par->codec_id;
    }
}

bool StreamDecoder::open() {
    if (opened_) return ctx_ != nullptr;
    opened_ = true;
    const AVCodec* codec = avcodec_find_decoder(codec_);
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (par_) avcodec_parameters_to_context(ctx_, par_);
    ctx_->pkt_timebase = AVRational{1, 90000};
    ctx_->thread_count = 1;
    // A feed brings no stream parameters. H.264 broadcasts reorder pictures up to three deep
    // (B pictures in pyramids) and rarely say so in their sequence parameters: a decoder that
    // learns the depth as it goes loses each picture that comes out of order until then.
    if (!par_ && codec_ == AV_CODEC_ID_H264) ctx_->has_b_frames = 3;
    if (player_.decode_ && avcodec_open2(ctx_, codec, nullptr) < 0) {
        avcodec_free_context(&ctx_);
        return false;
    }
    // A feed brings PES payloads that the parser cuts into frames; a file brings frames.
    if (!par_) {
        parser_ = av_parser_init(codec_);
    }
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return true;
}

void StreamDecoder::close() {
    if (parser_) av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&ctx_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    opened_ = false;
}

void StreamDecoder::start() {
    if (thread_.joinable()) return;
    quit_ = false;
    onStart();
    thread_ = std::thread([this] { run(); });
}

void StreamDecoder::stop() {
    quit_ = true;
    queue_.wake();
    player_.clock_.interrupt();
    if (thread_.joinable()) thread_.join();
}

void StreamDecoder::run() {
    pthread_setname_np(pthread_self(), threadName());
    if (!open()) {
        std::fprintf(stderr, "video provider: no %s decoder for codec %d\n", video_ ? "video" : "audio", int(codec_));
        player_.post(DVPET_FATALERROR, video_ ? DVPEDST_VIDEO : DVPEDST_AUDIO);
        return;
    }
    std::uint64_t& gen = gen_;
    gen = player_.flushGen_;
    bool ended = false;
    bool trickling = false;    // packets came during the last wait, but no whole unit: not dry
    bool toldNoInput = false;  // since this play or flush
    while (!quit_) {
        if (gen != player_.flushGen_) {
            gen = player_.flushGen_;
            ended = false;
            toldNoInput = false;
            if (player_.decode_) avcodec_flush_buffers(ctx_);
            if (parser_) {
                av_parser_close(parser_);
                parser_ = av_parser_init(codec_);
            }
        }
        EsUnit u;
        clock::Duration wait = kExhaustedAfter;
        // A file says where it ends; the decoder feed only stops.
        const clock::Duration dry =
            dry_ || ended || !player_.isFeed() || !queue_.seenData() ? clock::Duration::max() : dryAfter();
        if (dry != clock::Duration::max()) wait = std::min(wait, dry);
        const std::uint64_t arrivals = queue_.arrivals();
        if (!queue_.popWait(u, wait, &quit_)) {
            trickling = queue_.arrivals() != arrivals;
            if (!quit_ && gen == player_.flushGen_ && !ended && queue_.seenData()) {
                if (dry != clock::Duration::max() && !dry_ && !trickling) {
                    dry_ = true;
                    showWhatIsLeft();
                }
                if (wait >= kExhaustedAfter) onExhausted(false);
            } else if (!quit_ && gen == player_.flushGen_ && !ended && !queue_.seenData() && !toldNoInput) {
                toldNoInput = true;
                onNoInput();
            }
            continue;
        }
        dry_ = trickling = false;
        if (player_.isFeed()) sim::dvb::decoderSpaceAvailable();
        if (u.endOfStream) {
            drain();
            ended = true;
            onExhausted(true);
            continue;
        }
        if (!wantUnit()) continue;
        unit(u);
    }
}

bool StreamDecoder::abandoned() const { return quit_ || gen_ != player_.flushGen_; }

void StreamDecoder::unit(EsUnit& u) {
    // FFmpeg reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past its input: give it zeros.
    padded_.resize(u.data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(u.data.begin(), u.data.end(), padded_.begin());
    std::fill(padded_.begin() + std::ptrdiff_t(u.data.size()), padded_.end(), 0);
    if (!parser_ || wholeUnits()) {
        decode(padded_.data(), int(u.data.size()), u.pts, u.dts);
        if (wholeUnits()) {
            // Each picture of trick play is shown at once: drain the decoder and ready it
            // for the next one.
            drain();
        }
        return;
    }
    const std::uint8_t* d = padded_.data();
    int left = int(u.data.size());
    while (left > 0 && !quit_) {
        std::uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser_, ctx_, &out, &outSize, d, left, u.pts == kNoPts ? AV_NOPTS_VALUE : u.pts,
                                          u.dts == kNoPts ? AV_NOPTS_VALUE : u.dts, 0);
        if (used < 0) break;
        d += used;
        left -= used;
        u.pts = u.dts = kNoPts;
        if (outSize > 0)
            decode(out, outSize, parser_->pts == AV_NOPTS_VALUE ? kNoPts : parser_->pts,
                   parser_->dts == AV_NOPTS_VALUE ? kNoPts : parser_->dts);
    }
}

void StreamDecoder::decode(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t dts) {
    if (!player_.decode_) {
        onFrame(nullptr, pts);
        return;
    }
    pkt_->data = const_cast<std::uint8_t*>(data);
    pkt_->size = size;
    pkt_->pts = pts == kNoPts ? AV_NOPTS_VALUE : pts;
    pkt_->dts = dts == kNoPts ? AV_NOPTS_VALUE : dts;
    int rc = avcodec_send_packet(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) return;  // damaged data: the decoder skips it
    while (!quit_ && (rc = avcodec_receive_frame(ctx_, frame_)) >= 0) {
        const std::int64_t ts = frame_->best_effort_timestamp;
        onFrame(frame_, ts == AV_NOPTS_VALUE ? kNoPts : (ts & ((std::int64_t(1) << 33) - 1)));
        av_frame_unref(frame_);
    }
}

void StreamDecoder::showWhatIsLeft() {
    // The packet being gathered, which no next packet start will end now.
    leftovers_ = true;
    player_.flushGathered(video_);
    EsUnit u;
    while (!quit_ && queue_.popWait(u, clock::Duration(0), &quit_))
        if (!u.endOfStream && wantUnit()) unit(u);
    // The picture the parser holds until the next one begins.
    if (parser_ && !wholeUnits()) {
        std::uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser_, ctx_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0)
            decode(out, outSize, parser_->pts == AV_NOPTS_VALUE ? kNoPts : parser_->pts,
                   parser_->dts == AV_NOPTS_VALUE ? kNoPts : parser_->dts);
        av_parser_close(parser_);
        parser_ = av_parser_init(codec_);
    }
    // And the pictures the decoder holds back for reordering.
    drain();
    leftovers_ = false;
}

void StreamDecoder::drain() {
    if (!player_.decode_) return;
    if (avcodec_send_packet(ctx_, nullptr) < 0) return;
    int rc;
    while (!quit_ && (rc = avcodec_receive_frame(ctx_, frame_)) >= 0) {
        const std::int64_t ts = frame_->best_effort_timestamp;
        onFrame(frame_, ts == AV_NOPTS_VALUE ? kNoPts : (ts & ((std::int64_t(1) << 33) - 1)));
        av_frame_unref(frame_);
    }
    avcodec_flush_buffers(ctx_);
}

}  // namespace stb::videoprov
