#pragma once
// Reassembles PSI/SI sections from the TS packets of one PID, as a Linux demux does:
// pointer field, several sections in one packet, 0xFF stuffing after the last section,
// and continuity checks (a gap drops the section being collected; a repeated packet is
// ignored; the adaptation field's discontinuity indicator is honoured). Packets with
// the transport error indicator are dropped. Sections longer than 4096 bytes are
// refused and collection starts again at the next unit start.
//
// Not thread-safe; one owner feeds it packets in stream order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace stb::ts {

constexpr std::size_t kMaxSectionSize = 4096;

class SectionAssembler {
public:
    // Called with each complete section (header to last byte).
    using Sink = std::function<void(const std::uint8_t* section, std::size_t len)>;

    // Feeds one 188-byte packet of this assembler's PID.
    void push(const std::uint8_t* packet, const Sink& sink);
    // Forgets everything (retune, restart).
    void reset();
    // Continuity breaks seen so far.
    std::uint64_t discontinuities() const { return discontinuities_; }

private:
    void append(const std::uint8_t* p, std::size_t n, const Sink& sink);

    std::vector<std::uint8_t> buf_;
    bool synced_ = false;  // inside a section run started by a unit start
    int lastCc_ = -1;
    std::uint64_t discontinuities_ = 0;
};

}  // namespace stb::ts
