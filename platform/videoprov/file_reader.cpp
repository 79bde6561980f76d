#include "videoprov/file_reader.h"

#include <pthread.h>

#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "videoprov/player.h"

namespace stb::videoprov {

namespace {
std::int64_t to90k(std::int64_t ts, AVRational tb) {
    if (ts == AV_NOPTS_VALUE) return kNoPts;
    return av_rescale_q(ts, tb, AVRational{1, 90000}) & ((std::int64_t(1) << 33) - 1);
}
}  // namespace

FileReader::FileReader(Player& player, const std::string& file) : player_(player) {
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, file.c_str(), nullptr, nullptr);
    if (rc < 0) {
        char e[128];
        av_strerror(rc, e, sizeof e);
        std::fprintf(stderr, "video provider: %s: %s\n", file.c_str(), e);
        return;
    }
    if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0) {
        std::fprintf(stderr, "video provider: %s: no stream information\n", file.c_str());
        avformat_close_input(&fmt);
        return;
    }
    videoIndex_ = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex_ = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex_ >= 0 && (fmt->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) videoIndex_ = -1;
    if (videoIndex_ < 0 && audioIndex_ < 0) {
        std::fprintf(stderr, "video provider: %s: neither video nor audio\n", file.c_str());
        avformat_close_input(&fmt);
        return;
    }
    fmt_ = fmt;
    if (fmt->duration != AV_NOPTS_VALUE) duration_ = double(fmt->duration) / AV_TIME_BASE;
    if (fmt->start_time != AV_NOPTS_VALUE) startPts_ = av_rescale(fmt->start_time, 90000, AV_TIME_BASE);
    if (videoIndex_ >= 0) {
        const AVRational r = fmt->streams[videoIndex_]->avg_frame_rate;
        if (r.num > 0 && r.den > 0) frameRate_ = av_q2d(r);
    }
}

FileReader::~FileReader() {
    stop();
    if (fmt_) avformat_close_input(&fmt_);
}

const AVCodecParameters* FileReader::videoParameters() const {
    return videoIndex_ >= 0 ? fmt_->streams[videoIndex_]->codecpar : nullptr;
}

const AVCodecParameters* FileReader::audioParameters() const {
    return audioIndex_ >= 0 ? fmt_->streams[audioIndex_]->codecpar : nullptr;
}

std::string FileReader::tag(const char* key) const {
    if (!fmt_) return "";
    const AVDictionaryEntry* e = av_dict_get(fmt_->metadata, key, nullptr, 0);
    return e ? e->value : "";
}

bool FileReader::selectAudioTrack(unsigned track) {
    if (!fmt_ || thread_.joinable()) return false;
    unsigned n = 0;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const AVCodecParameters* p = fmt_->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO || p->codec_id == AV_CODEC_ID_NONE) continue;
        if (n++ == track) {
            audioIndex_ = int(i);
            return true;
        }
    }
    return false;
}

void FileReader::start() {
    if (!fmt_ || thread_.joinable()) return;
    quit_ = false;
    thread_ = std::thread([this] { run(); });
}

void FileReader::stop() {
    quit_ = true;
    cv_.notify_all();
    player_.video_.wake();
    player_.audio_.wake();
    if (thread_.joinable()) thread_.join();
}

void FileReader::seek(double seconds) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        seekPending_ = true;
        seekTo_ = seconds;
    }
    cv_.notify_all();
    player_.video_.wake();
    player_.audio_.wake();
}

void FileReader::run() {
    pthread_setname_np(pthread_self(), "vprov-read");
    AVPacket* pkt = av_packet_alloc();
    bool atEnd = false;
    while (!quit_) {
        {
            std::unique_lock<std::mutex> l(mutex_);
            if (seekPending_) {
                seekPending_ = false;
                const std::int64_t ts = fmt_->start_time == AV_NOPTS_VALUE ? 0 : fmt_->start_time;
                av_seek_frame(fmt_, -1, ts + std::int64_t(seekTo_ * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
                atEnd = false;
            }
            if (atEnd) {
                cv_.wait(l, [&] { return quit_ || seekPending_; });
                continue;
            }
        }
        const int rc = av_read_frame(fmt_, pkt);
        if (rc < 0) {
            bool loop;
            {
                std::lock_guard<std::mutex> l(player_.mutex_);
                loop = player_.looping_;
            }
            if (loop && rc == AVERROR_EOF) {
                seek(0);
                continue;
            }
            EsUnit end;
            end.endOfStream = true;
            if (videoIndex_ >= 0) player_.video_.push(end);
            if (audioIndex_ >= 0) player_.audio_.push(end);
            atEnd = true;
            continue;
        }
        EsQueue* q = nullptr;
        if (pkt->stream_index == videoIndex_) q = &player_.video_;
        else if (pkt->stream_index == audioIndex_) q = &player_.audio_;
        if (q) {
            const AVRational tb = fmt_->streams[pkt->stream_index]->time_base;
            EsUnit u;
            u.data.assign(pkt->data, pkt->data + pkt->size);
            u.pts = to90k(pkt->pts, tb);
            u.dts = to90k(pkt->dts, tb);
            if (q->waitForSpace(u.data.size())) q->push(std::move(u));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

}  // namespace stb::videoprov
