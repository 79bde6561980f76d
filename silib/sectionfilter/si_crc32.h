#pragma once
// The CRC-32 of MPEG-2 sections (ISO/IEC 13818-1 Annex A): polynomial 0x04C11DB7, most
// significant bit first, no reflection, no final inversion. A section whose CRC field is
// right gives 0 over all its bytes from 0xFFFFFFFF.

#include <cstddef>
#include <cstdint>

// MPEG-2 CRC-32 continued from crc over len bytes.
uint32_t crc32_be(uint32_t crc, const uint8_t* data, size_t len);
// The reflected CRC-32 (polynomial 0xEDB88320, least significant bit first) continued
// from crc; no final inversion.
uint32_t crc32_le(uint32_t crc, const uint8_t* data, size_t len);
