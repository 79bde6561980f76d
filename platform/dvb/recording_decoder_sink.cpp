/*
 * Models a decoder's input side: it counts the bytes it accepts against an optional limit, logs
 * route starts and stops, and stores delivered packets by PID for a test to read back or wait for.
 * One mutex guards all of this state, and the queries return copies. Accepting and delivering are
 * separate calls, so the byte count says nothing about what has been stored.
 */
#include "dvb/recording_decoder_sink.h"

#include "ts/ts_packet.h"

namespace stb::sim::dvb {

std::size_t RecordingDecoderSink::accept(const std::uint8_t*, std::size_t len) {
    std::lock_guard<std::mutex> g(mutex_);
    std::size_t take = len;
    if (limit_ >= 0) {
        const long long room = limit_ > accepted_ ? limit_ - accepted_ : 0;
        // Only a short room is rounded down to whole packets: with 188-byte packets and 500 bytes
        // left, 376 are taken, and below 188 none.
        if (std::size_t(room) < take) take = std::size_t(room) / ts::kPacketSize * ts::kPacketSize;
    }
    accepted_ += (long long)take;
    return take;
}

void RecordingDecoderSink::routeStarted(std::uint16_t pid, int pesType) {
    std::lock_guard<std::mutex> g(mutex_);
    routes_.push_back("+" + std::to_string(pid) + ":" + std::to_string(pesType));
}

void RecordingDecoderSink::routeStopped(std::uint16_t pid, int pesType) {
    std::lock_guard<std::mutex> g(mutex_);
    routes_.push_back("-" + std::to_string(pid) + ":" + std::to_string(pesType));
}

void RecordingDecoderSink::packets(std::uint16_t pid, int, const std::uint8_t* data, std::size_t count) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        packets_[pid].append(reinterpret_cast<const char*>(data), count * ts::kPacketSize);
    }
    cv_.notify_all();
}

void RecordingDecoderSink::setAcceptLimit(long long bytes) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Kept as a running total, so the allowance starts at this call: 1000 bytes already
        // accepted plus 376 gives 1376.
        limit_ = bytes < 0 ? -1 : accepted_ + bytes;
    }
    // Wakes waiters on the decoder adapter, with mutex_ already released.
    decoderSpaceAvailable();
}

long long RecordingDecoderSink::acceptedBytes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return accepted_;
}

std::vector<std::string> RecordingDecoderSink::routeLog() const {
    std::lock_guard<std::mutex> g(mutex_);
    return routes_;
}

std::string RecordingDecoderSink::packetsOf(std::uint16_t pid) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = packets_.find(pid);
    return it == packets_.end() ? std::string() : it->second;
}

std::size_t RecordingDecoderSink::packetCount(std::uint16_t pid) const { return packetsOf(pid).size() / ts::kPacketSize; }

// Counts everything stored so far, so earlier packets can satisfy it at once.
bool RecordingDecoderSink::waitForPackets(std::uint16_t pid, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        auto it = packets_.find(pid);
        return it != packets_.end() && it->second.size() / ts::kPacketSize >= n;
    });
}

}  // namespace stb::sim::dvb
