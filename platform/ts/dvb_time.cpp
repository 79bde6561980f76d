/*
 * Converts between seconds since 1970 and a big-endian day number with BCD hours, minutes and
 * seconds, reading through fromBcd and writing through toBcd.
 */
#include "ts/dvb_time.h"

namespace stb::ts {

namespace {
constexpr std::int64_t kMjdOf1970 = 40587;

int fromBcd(std::uint8_t b, int limit) {
    const int hi = b >> 4, lo = b & 0x0F;
    // The limit is exclusive: with 60, 0x59 gives 59, while 0x60 and 0x5A give -1.
    if (hi > 9 || lo > 9 || hi * 10 + lo >= limit) return -1;
    return hi * 10 + lo;
}
std::uint8_t toBcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }
}  // namespace

bool utcTime(const std::uint8_t* p, std::int64_t* seconds) {
    const int h = fromBcd(p[2], 24), m = fromBcd(p[3], 60), s = fromBcd(p[4], 60);
    if (h < 0 || m < 0 || s < 0) return false;
    const std::int64_t mjd = (std::int64_t(p[0]) << 8) | p[1];
    *seconds = (mjd - kMjdOf1970) * 86400 + h * 3600 + m * 60 + s;
    return true;
}

void setUtcTime(std::uint8_t* p, std::int64_t t) {
    if (t < 0) t = 0;
    // For t = 86399 the day stays 40587 and the bytes are 9E 8B 23 59 59.
    const std::int64_t mjd = kMjdOf1970 + t / 86400;
    const int secs = int(t % 86400);
    p[0] = std::uint8_t(mjd >> 8);
    p[1] = std::uint8_t(mjd);
    p[2] = toBcd(secs / 3600);
    p[3] = toBcd(secs / 60 % 60);
    p[4] = toBcd(secs % 60);
}

}  // namespace stb::ts
