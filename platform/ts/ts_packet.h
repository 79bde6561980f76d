#pragma once
// Fields of one 188-byte MPEG transport-stream packet. The caller guarantees the packet
// is 188 bytes long; every accessor stays inside it.
#include <cstddef>
#include <cstdint>

namespace stb::ts {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;
// A PES filter on this PID takes the whole stream (Linux demux convention).
constexpr std::uint16_t kAllPids = 0x2000;
constexpr std::int64_t kPcrHz = 27000000;
constexpr std::int64_t kPcrWrap = (std::int64_t(1) << 33) * 300;

inline std::uint16_t pid(const std::uint8_t* p) { return std::uint16_t(((p[1] & 0x1F) << 8) | p[2]); }
inline bool transportError(const std::uint8_t* p) { return (p[1] & 0x80) != 0; }
inline bool payloadStart(const std::uint8_t* p) { return (p[1] & 0x40) != 0; }
inline int continuity(const std::uint8_t* p) { return p[3] & 0x0F; }
inline int scrambling(const std::uint8_t* p) { return p[3] >> 6; }
inline bool hasAdaptation(const std::uint8_t* p) { return (p[3] & 0x20) != 0; }
inline bool hasPayload(const std::uint8_t* p) { return (p[3] & 0x10) != 0; }

// Offset of the payload in the packet; kPacketSize when there is none (or the adaptation
// field claims the whole packet or more).
inline std::size_t payloadOffset(const std::uint8_t* p) {
    if (!hasPayload(p)) return kPacketSize;
    if (!hasAdaptation(p)) return 4;
    const std::size_t off = 5 + std::size_t(p[4]);
    return off < kPacketSize ? off : kPacketSize;
}

// The adaptation field's discontinuity indicator.
inline bool discontinuity(const std::uint8_t* p) { return hasAdaptation(p) && p[4] > 0 && (p[5] & 0x80) != 0; }

// The PCR in 27 MHz units, or -1 when the packet carries none.
inline std::int64_t pcr(const std::uint8_t* p) {
    if (!hasAdaptation(p) || p[4] < 7 || (p[5] & 0x10) == 0) return -1;
    const std::int64_t base = (std::int64_t(p[6]) << 25) | (std::int64_t(p[7]) << 17) | (std::int64_t(p[8]) << 9) |
                              (std::int64_t(p[9]) << 1) | (p[10] >> 7);
    const std::int64_t ext = ((p[10] & 1) << 8) | p[11];
    return base * 300 + ext;
}

}  // namespace stb::ts
