// Fuzz target: bytes as the teletext PID's filter gives them, through the teletext PES
// demultiplexer alone (its data-unit parser, instrumented; libzvbi is not), handed on in
// pieces whose size the input's last byte chooses (so a seed's packets start where they
// do). Every line it hands on is a teletext unit of its own inside the bytes given, with
// a 33-bit time stamp, and what it keeps waiting is at most one packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KvQSTBTeletextPes.h"

namespace {
constexpr std::size_t kUnitBytes = 46;              // unit id, length, 0x2C bytes
constexpr std::size_t kLongestPacket = 6 + 0xFFFF;  // start code, stream id, length, the rest
constexpr long long kPtsWrap = 1LL << 33;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + std::size_t(data[size - 1]) * 64;
    KvQSTBTeletextPes demux;
    std::size_t lines = 0;
    unsigned checksum = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        demux.push(
            data + at, n,
            [&](const vbi_sliced* s, unsigned int count, long long pts) {
                if (count == 0 || pts < 0 || pts >= kPtsWrap) std::abort();
                for (unsigned int k = 0; k < count; ++k) {
                    if (s[k].id != VBI_SLICED_TELETEXT_B) std::abort();
                    for (std::size_t i = 0; i < 42; ++i) checksum += s[k].data[i];  // every byte is readable
                }
                lines += count;
            },
            [](const char* why) {
                if (!why || !*why) std::abort();
            });
        if (demux.pending() > kLongestPacket + piece) std::abort();
    }
    if (lines * kUnitBytes > size) std::abort();  // no byte was taken twice
    return int(checksum & 0);
}
