#pragma once
// Rebuilds DVB subtitle PES packets (private stream 1) from the bytes a PES filter gives:
// the payloads of the PID's transport packets one after another, so a packet is found by
// its start code and ends where its length says. Broadcast input: a damaged header is
// skipped up to the next start code, a packet that is not a subtitle packet is dropped, a
// packet cut short (transport packets lost, so that its length took in the next packet's
// bytes) is handed on with the segments that lie whole before the damage, and nothing
// ever reads past what was received.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace stb::dvbsub {

struct PesPacket {
    const std::uint8_t* data = nullptr;  // the subtitle segments, after data_identifier and stream id
                                         // (of a cut packet, its whole ones only)
    std::size_t length = 0;
    std::uint64_t pts = 0;  // 90 kHz, 33 bits; 0 without one
    bool hasPts = false;
};

class PesAssembler {
public:
    using Sink = std::function<void(const PesPacket&)>;
    using Complaint = std::function<void(const char* why)>;

    // Appends the bytes and hands on every packet completed by them, in order.
    void push(const std::uint8_t* data, std::size_t length, const Sink& sink, const Complaint& complain);
    void reset() { buf_.clear(); }
    std::size_t pending() const { return buf_.size(); }

private:
    std::vector<std::uint8_t> buf_;
};

}  // namespace stb::dvbsub
