#pragma once
// A decoder sink for tests: records what reaches the decoders and can refuse input to
// model a full decoder buffer. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dvb/decoder_sink.h"

namespace stb::sim::dvb {

class RecordingDecoderSink : public DecoderSink {
public:
    std::size_t accept(const std::uint8_t* ts, std::size_t len) override;
    void routeStarted(std::uint16_t pid, int pesType) override;
    void routeStopped(std::uint16_t pid, int pesType) override;
    void packets(std::uint16_t pid, int pesType, const std::uint8_t* data, std::size_t count) override;

    // At most this many bytes are taken in total from now on (whole packets); -1 no limit.
    void setAcceptLimit(long long bytes);
    long long acceptedBytes() const;
    // "+pid:type" / "-pid:type" in the order they happened.
    std::vector<std::string> routeLog() const;
    // The packets delivered for a PID, concatenated.
    std::string packetsOf(std::uint16_t pid) const;
    std::size_t packetCount(std::uint16_t pid) const;
    // Waits (real time) until at least n packets of pid arrived.
    bool waitForPackets(std::uint16_t pid, std::size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    long long limit_ = -1;
    long long accepted_ = 0;
    std::vector<std::string> routes_;
    std::map<std::uint16_t, std::string> packets_;
};

}  // namespace stb::sim::dvb
