/*
 * Computes channel frequencies from two linear formulas and vets typed ones, returning a reason or
 * setting *hz.
 */
#include "e_channels.h"

#include <cerrno>
#include <cstdlib>

int e_channel_frequency(int ch) {
    if (ch >= 5 && ch <= 12) return 142500000 + 7000000 * ch;
    if (ch >= 21 && ch <= 69) return 306000000 + 8000000 * ch;
    return 0;
}

std::vector<int> e_channel_frequencies() {
    std::vector<int> out;
    // Numbers 13 to 20 give 0 and drop out, leaving 8 + 49 = 57 entries.
    for (int ch = 5; ch <= 69; ++ch)
        if (const int f = e_channel_frequency(ch)) out.push_back(f);
    return out;
}

std::string frequency_refusal(const std::string& text, int* hz) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (text.empty() || end == s) return "not a number of Hz";
    const std::string unit = end;
    if (unit == "MHz" || unit == "mhz" || unit == "M") return "give the frequency in Hz";
    if (!unit.empty()) return "not a number of Hz";
    // Exponents pass: "474e6" is 474000000, while "474000000.5" changes in the cast and is
    // refused.
    if (errno || v != double((long long)v)) return "not a whole number of Hz";
    const long long n = (long long)v;
    // Precedes the band check, which would refuse "474" without the hint.
    if (n >= kBandLowHz / 1000000 && n <= kBandHighHz / 1000000)
        return "give the frequency in Hz (" + text + " MHz is " + std::to_string(n * 1000000) + ")";
    if (n < kBandLowHz || n > kBandHighHz) return "lies outside 174-862 MHz";
    *hz = int(n);
    return {};
}
