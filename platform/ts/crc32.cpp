#include "ts/crc32.h"

#include <array>

namespace stb::ts {

namespace {
std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
}  // namespace

std::uint32_t crc32Mpeg(const std::uint8_t* data, std::size_t len, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeTable();
    for (std::size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

}  // namespace stb::ts
