/*
 * Computes the CRC eight input bytes at a time through eight lookup tables, then runs the
 * remaining zero to seven bytes singly through the first table. The tables are built on the first
 * call and shared by later ones.
 */
#include "ts/crc32.h"

#include <array>

namespace stb::ts {

namespace {
// Tables for eight bytes at a time ("slicing by 8"); table[0] is the classic one.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables makeTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    // Entry t[k][i] is the CRC effect of byte i followed by k zero bytes.
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}
}  // namespace

std::uint32_t crc32Mpeg(const std::uint8_t* d, std::size_t len, std::uint32_t crc) {
    static const Tables t = makeTables();
    while (len >= 8) {
        const std::uint32_t a = crc ^ (std::uint32_t(d[0]) << 24 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[2]) << 8 | d[3]);
        // d[0] has seven bytes after it, hence t[7]; the running CRC overlaps just the first four
        // bytes.
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][d[4]] ^
              t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
        d += 8;
        len -= 8;
    }
    while (len--) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *d++) & 0xFF];
    return crc;
}

}  // namespace stb::ts
