#pragma once
// A media file's demultiplexer (libavformat): the file's first video and audio streams go
// into the player's elementary-stream buffers as packets with 90 kHz time stamps, waiting
// while a buffer is full. At the end it marks both streams ended, or starts again from
// the beginning when looping.
//
// Threads: open in the constructor (the provider's creator), reading on "vprov-read";
// start(), stop() and seek() from the provider's users.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct AVFormatContext;
struct AVCodecParameters;

namespace stb::videoprov {

class Player;

class FileReader {
public:
    FileReader(Player& player, const std::string& file);
    ~FileReader();

    bool ok() const { return fmt_ != nullptr; }
    const AVCodecParameters* videoParameters() const;
    const AVCodecParameters* audioParameters() const;
    double duration() const { return duration_; }
    std::int64_t startPts() const { return startPts_; }
    double videoFrameRate() const { return frameRate_; }
    std::string tag(const char* key) const;
    // Plays the file's audio track `track` (counted as the media parser counts them: the
    // audio streams of a known codec, in file order) instead of the one FFmpeg finds best;
    // false, keeping the sound as it was, when the file has no such track. Before start().
    bool selectAudioTrack(unsigned track);

    void start();
    void stop();
    // Jumps to seconds from the start; the buffers are emptied by the caller.
    void seek(double seconds);

private:
    void run();

    Player& player_;
    AVFormatContext* fmt_ = nullptr;
    int videoIndex_ = -1, audioIndex_ = -1;
    double duration_ = 0;
    std::int64_t startPts_ = 0;
    double frameRate_ = 0;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool seekPending_ = false;
    double seekTo_ = 0;
};

}  // namespace stb::videoprov
