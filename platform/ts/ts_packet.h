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

// A program clock reference (PCR or OPCR) at p, 6 bytes: 27 MHz units.
inline std::int64_t clockReference(const std::uint8_t* p) {
    const std::int64_t base = (std::int64_t(p[0]) << 25) | (std::int64_t(p[1]) << 17) | (std::int64_t(p[2]) << 9) |
                              (std::int64_t(p[3]) << 1) | (p[4] >> 7);
    const std::int64_t ext = ((p[4] & 1) << 8) | p[5];
    return base * 300 + ext;
}
// Writes one (taken modulo kPcrWrap), keeping the reserved bits.
inline void setClockReference(std::uint8_t* p, std::int64_t v) {
    v %= kPcrWrap;
    if (v < 0) v += kPcrWrap;
    const std::int64_t base = v / 300, ext = v % 300;
    p[0] = std::uint8_t(base >> 25);
    p[1] = std::uint8_t(base >> 17);
    p[2] = std::uint8_t(base >> 9);
    p[3] = std::uint8_t(base >> 1);
    p[4] = std::uint8_t(((base & 1) << 7) | (p[4] & 0x7E) | (ext >> 8));
    p[5] = std::uint8_t(ext);
}

// The PCR in 27 MHz units, or -1 when the packet carries none.
inline std::int64_t pcr(const std::uint8_t* p) {
    if (!hasAdaptation(p) || p[4] < 7 || (p[5] & 0x10) == 0) return -1;
    return clockReference(p + 6);
}

// PES time stamps (PTS, DTS): 33 bits of 90 kHz in 5 bytes with marker bits.
constexpr std::int64_t kPtsHz = 90000;
constexpr std::int64_t kPtsWrap = std::int64_t(1) << 33;
inline std::int64_t timeStamp(const std::uint8_t* p) {
    return (std::int64_t(p[0] & 0x0E) << 29) | (std::int64_t(p[1]) << 22) | (std::int64_t(p[2] & 0xFE) << 14) |
           (std::int64_t(p[3]) << 7) | (p[4] >> 1);
}
// Writes one (taken modulo kPtsWrap), keeping the 4-bit prefix and setting the markers.
inline void setTimeStamp(std::uint8_t* p, std::int64_t v) {
    v %= kPtsWrap;
    if (v < 0) v += kPtsWrap;
    p[0] = std::uint8_t((p[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
    p[1] = std::uint8_t(v >> 22);
    p[2] = std::uint8_t(((v >> 14) & 0xFE) | 1);
    p[3] = std::uint8_t(v >> 7);
    p[4] = std::uint8_t(((v << 1) & 0xFE) | 1);
}

}  // namespace stb::ts
