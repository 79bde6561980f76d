#pragma once
// Pictures for tests that draw them: one-colour PNG files made by ffmpeg, and a colour
// comparison that allows for the rounding of ffmpeg's colour source (it passes through
// YUV, so a channel may be off by one or two).
#include <cstdint>
#include <string>

namespace stb::test {

// Writes a PNG of width x height pixels in the colour 0x00RRGGBB (parents created).
bool makeSolidPng(const std::string& hostPath, std::uint32_t rgb, int width, int height);
// True when no channel of the two ARGB colours differs by more than tolerance.
bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance = 2);

}  // namespace stb::test
