#pragma once
// Recordings for the player's tests: a generated MPEG-2 stream laid out as a recording
// file set (parts, an index found by an independent walk of the stream, the length file),
// and a decoder sink that keeps what reaches adapter 1 and plays the provider's part
// (a frame shown for every I-frame pushed out).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dvb/decoder_sink.h"
#include "ice/dvr_recording_files.h"

namespace stb::icetest {

// A 20 s MPEG-2 stream (CBR multiplex, an I picture every 12, video PID 0x100), made
// once per process with ffmpeg; "" when ffmpeg is missing.
const std::string& generatedStream();
constexpr int kGeneratedSeconds = 20;
constexpr int kVideoPid = 0x100;

// The index of a stream as a walk of its video packets finds it: sequence headers and
// I pictures, with the counters and sizes the recorder writes.
std::vector<DvrIndexEntry> walkIndex(const std::string& ts, int videoPid);

// Writes the file set of base (a box path) under the current box root: the stream in parts
// of splitBytes, the given index lines and the length file.
void writeRecording(const std::string& base, const std::string& ts, std::uint64_t splitBytes,
                    const std::vector<DvrIndexEntry>& index, int seconds);
void appendIndexLines(const std::string& base, const std::vector<DvrIndexEntry>& lines);

// What reaches adapter 1's decoder input.
class CaptureSink : public stb::sim::dvb::DecoderSink {
public:
    std::size_t accept(const std::uint8_t* ts, std::size_t len) override;
    void packets(std::uint16_t, int, const std::uint8_t*, std::size_t) override {}

    // At most this many bytes are taken in all (-1: no limit); the writer blocks beyond.
    void setBudget(long long bytes);
    // Waits (bounded, catching a hang) until the condition on the capture holds.
    bool waitUntil(const std::function<bool(const std::string& bytes, int refusals)>& cond);
    std::string bytes() const;
    // Each I-frame pushed out with the flush packets: the bytes sent since the last one.
    std::vector<std::string> frames() const;
    // What was sent after the last I-frame's flush packets.
    std::string sinceLastFrame() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string bytes_;
    std::vector<std::string> frames_;
    std::size_t frameStart_ = 0;
    long long budget_ = -1;
    int refusals_ = 0;
};

}  // namespace stb::icetest
