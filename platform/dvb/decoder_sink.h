#pragma once
// Where adapter 1 (the decoder feed) delivers: the stand-in video and audio decoders
// register a sink here.
//
// What reaches a sink:
// - accept(): every byte written to adapter 1's dvr0 (write(2) or the chip's feed request),
//   before it is demultiplexed; the sink says how much its input buffer takes now, and
//   only that much is demultiplexed (a non-blocking write returns the count or EAGAIN, a
//   blocking write or feed request waits until some is taken, see decoderSpaceAvailable()).
// - routeStarted()/routeStopped(): a PES filter with output DMX_OUT_DECODER on adapter 1
//   was started or stopped (pesType is the dmx_pes_type_t, e.g. DMX_PES_VIDEO0).
// - packets(): whole 188-byte packets of a started decoder route, in stream order, from
//   the adapter's DMX_IN_DVR input (what was written to dvr0) or DMX_IN_FRONTEND input.
//
// Threads: calls come on the thread that wrote to dvr0 or on adapter 1's player thread,
// never with the adapter's lock held, so a sink may call back into this library. A sink
// must not block for long.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace stb::sim::dvb {

constexpr int kDecoderAdapter = 1;

class DecoderSink {
public:
    virtual ~DecoderSink() = default;
    virtual std::size_t accept(const std::uint8_t* ts, std::size_t len) {
        (void)ts;
        return len;
    }
    virtual void routeStarted(std::uint16_t pid, int pesType) {
        (void)pid;
        (void)pesType;
    }
    virtual void routeStopped(std::uint16_t pid, int pesType) {
        (void)pid;
        (void)pesType;
    }
    virtual void packets(std::uint16_t pid, int pesType, const std::uint8_t* data, std::size_t count) = 0;
};

// Installs the sink (null: none, the decoder input takes everything and drops it).
void setDecoderSink(std::shared_ptr<DecoderSink> sink);
std::shared_ptr<DecoderSink> decoderSink();
// A sink calls this when its input buffer has room again, to wake blocked writers.
void decoderSpaceAvailable();

}  // namespace stb::sim::dvb
