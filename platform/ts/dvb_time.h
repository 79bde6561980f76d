#pragma once
// The UTC time of the DVB time tables (TDT, TOT) and event starts: 16 bits of Modified
// Julian Date and six BCD digits hhmmss, 5 bytes. Seconds are 64-bit, past 2038 too.
#include <cstddef>
#include <cstdint>

namespace stb::ts {

constexpr std::size_t kUtcTimeSize = 5;

// Seconds since 1970 of the 5 bytes at p; false for BCD digits that are not a time.
bool utcTime(const std::uint8_t* p, std::int64_t* seconds);
// Writes the 5 bytes of a time at or after 1970.
void setUtcTime(std::uint8_t* p, std::int64_t seconds);

}  // namespace stb::ts
