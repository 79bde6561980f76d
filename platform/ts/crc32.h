#pragma once
// The MPEG-2 CRC-32 of PSI/SI sections: polynomial 0x04C11DB7, most significant bit
// first, no reflection, no final inversion. A section with a correct CRC field gives 0
// when its whole length, CRC included, is run through it from 0xFFFFFFFF.
#include <cstddef>
#include <cstdint>

namespace stb::ts {

std::uint32_t crc32Mpeg(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace stb::ts
