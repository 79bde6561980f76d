#pragma once
// The player's arithmetic of speeds, trick steps and positions: pure functions, shared by
// "$PLAY", "$JUMP" and the callers' threads (no state, no locks).
//
// Sizes are in KiB of 1024 bytes throughout (what ICEDVR's recording information and the
// part sizes give), so a position in seconds maps to the same byte in every computation.
#include <cstdint>

#include "ice/playback_thread.h"

namespace stb::ice::trick {

constexpr int kPacket = 188;
constexpr int kBlock = 18800;

// 1000 x the speed index's factor, truncated (1/32 -> 31, pause -> 0); 1000 for an index
// outside 0..13.
int thousandthsOf(int speedIndex);
// The speed index for a requested speed (the sign is the direction): 0 -> pause,
// 1..125 -> 1/8, ..., 1000 -> normal, ..., above 64000 -> x128.
int speedIndexFor(int thousandths);
inline int directionFor(int thousandths) {
    return thousandths < 0 ? trickModeBackward : trickModeForward;
}

// I-frame mode: the provider plays smooth speeds itself up to x4 forward; faster and all
// backward play steps through I-frames.
inline bool iFrameMode(bool trickActive, int speedIndex, int direction) {
    return trickActive && (speedIndex >= speed_8 || direction == trickModeBackward);
}

// Pictures one I-frame step moves: 2^(index - 5) from x8 on; 1 at normal speed and below
// (a backward slow speed steps single pictures).
std::uint32_t stepPictures(int speedIndex);
// The picture count trick play aims at next (not below 0).
std::uint32_t stepTarget(std::uint32_t counter, int speedIndex, int direction);

// The stream offset of second s of a recording of sizeKb KiB and lengthSeconds seconds,
// on a packet boundary; 0 when the length is 0.
std::uint64_t offsetForSeconds(std::uint32_t seconds, std::uint32_t sizeKb, std::uint32_t lengthSeconds);

// The playing second of stream offset `played` (the bytes read less what the decoders
// still buffer); 0 without a size.
std::uint32_t secondsForOffset(std::uint64_t played, std::uint32_t sizeKb, std::uint32_t lengthSeconds);

// A jump's first guess: how many index lines lie between stream offsets `from` and `to`,
// for an index of linePairs pairs over a recording of sizeKb KiB (pairs spread evenly).
std::uint64_t estimatedLines(std::uint64_t from, std::uint64_t to, std::uint64_t linePairs, std::uint32_t sizeKb);

}  // namespace stb::ice::trick
