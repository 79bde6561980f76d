/*
 * Computes both CRC-32 variants a byte at a time from 256-entry tables. Each table is built on the
 * first call of its function and then kept. The caller holds the running value, so data may be
 * passed in several pieces.
 */
#include "si_crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> make_be_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

std::array<uint32_t, 256> make_le_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

}  // namespace

uint32_t crc32_be(uint32_t crc, const uint8_t* data, size_t len) {
    static const std::array<uint32_t, 256> table = make_be_table();
    // The top byte of crc picks the entry because the most significant bit goes first; with len 0
    // crc comes back unchanged.
    for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

uint32_t crc32_le(uint32_t crc, const uint8_t* data, size_t len) {
    static const std::array<uint32_t, 256> table = make_le_table();
    for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}
