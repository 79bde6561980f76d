/*
 * Maps a requested speed to a speed index, an index to its speed or picture step, and seconds to
 * stream offsets and back. speedIndexFor rounds a request's size up to an index from 1/8 on,
 * capped at x128; thousandthsOf then gives the speed really played, and stepTarget turns the same
 * index into the next picture count. Results depend on the arguments alone, so the calls need no
 * order.
 */
#include "ice/trick_play.h"

namespace stb::ice::trick {

namespace {
// 1000 x factor of each index: 1/32 ... 1/2, 1, 2 ... 128, pause.
constexpr int kThousandths[14] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 0};
}  // namespace

int thousandthsOf(int speedIndex) {
    if (speedIndex < 0 || speedIndex > speed_0) return 1000;
    return kThousandths[speedIndex];
}

int speedIndexFor(int thousandths) {
    // Widened before the negation because -2147483648 has no positive int; it becomes 2147483648
    // and gives x128.
    const long long v = thousandths < 0 ? -static_cast<long long>(thousandths) : thousandths;
    if (v == 0) return speed_0;
    if (v <= 125) return speed_1_8;
    if (v <= 250) return speed_1_4;
    if (v < 1000) return speed_1_2;
    if (v == 1000) return speed_1;
    if (v <= 2000) return speed_2;
    if (v <= 4000) return speed_4;
    if (v <= 8000) return speed_8;
    if (v <= 16000) return speed_16;
    if (v <= 32000) return speed_32;
    if (v <= 64000) return speed_64;
    return speed_128;
}

std::uint32_t stepPictures(int speedIndex) {
    if (speedIndex <= speed_1 || speedIndex > speed_128) return 1;
    return 1u << (speedIndex - speed_1);
}

std::uint32_t stepTarget(std::uint32_t counter, int speedIndex, int direction) {
    const std::uint32_t s = stepPictures(speedIndex);
    if (direction == trickModeBackward) return counter > s ? counter - s : 0;
    return counter + s;
}

std::uint64_t offsetForSeconds(std::uint32_t seconds, std::uint32_t sizeKb, std::uint32_t lengthSeconds) {
    if (lengthSeconds == 0) return 0;
    // Multiplied in 64 bits, then cut to whole KiB: 50 * 1000 / 100 = 500 KiB is 512000 bytes, and
    // taking off 512000 % 188 = 76 leaves 511924.
    const std::uint64_t bytes = static_cast<std::uint64_t>(seconds) * sizeKb / lengthSeconds * 1024;
    return bytes - bytes % kPacket;
}

std::uint32_t secondsForOffset(std::uint64_t played, std::uint32_t sizeKb, std::uint32_t lengthSeconds) {
    if (sizeKb == 0) return 0;
    return static_cast<std::uint32_t>(static_cast<double>(played) * lengthSeconds / (sizeKb * 1024.0));
}

std::uint64_t estimatedLines(std::uint64_t from, std::uint64_t to, std::uint64_t linePairs, std::uint32_t sizeKb) {
    if (sizeKb == 0) return 0;
    const std::uint64_t distance = from > to ? from - to : to - from;
    // Each pair counts as two lines: 2 * 100 * 512000 / 1024000 = 100.
    return static_cast<std::uint64_t>(2.0 * static_cast<double>(linePairs) * static_cast<double>(distance) /
                                      (sizeKb * 1024.0));
}

}  // namespace stb::ice::trick
