#pragma once
// Gathers the TS packets of one elementary stream into PES packets: a unit ends when its
// PES_packet_length is complete or, for unbounded video PES, when the next one starts.
// Broadcast data is outside input: headers that do not fit their packet are dropped.
//
// Threads: one feeding thread at a time (the caller serialises).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "videoprov/es_queue.h"

namespace stb::videoprov {

class PesAssembler {
public:
    using Emit = std::function<void(EsUnit&&)>;
    explicit PesAssembler(Emit emit) : emit_(std::move(emit)) {}

    // packets: whole 188-byte packets of this stream.
    void feed(const std::uint8_t* packets, std::size_t count);
    // Drops what was gathered (a flush, a stop).
    void reset();
    // Emits what was gathered as it stands: the input ran dry, so no next packet start will
    // end an unbounded packet (the last pictures of a stream or a recording).
    void flush() { finish(); }
    // Bytes gathered but not yet emitted.
    std::size_t pending() const { return gathered_.size(); }

private:
    void finish();
    void start(const std::uint8_t* payload, std::size_t len);

    Emit emit_;
    std::vector<std::uint8_t> gathered_;  // the PES packet so far, header included
    bool active_ = false;
    std::size_t expected_ = 0;            // whole PES size, 0 unbounded
    int lastCc_ = -1;
};

// PTS or DTS at p (5 bytes); kNoPts when the marker bits are wrong.
std::int64_t readTimestamp(const std::uint8_t* p);

}  // namespace stb::videoprov
