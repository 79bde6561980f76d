/*
 * Turns raw frontend register values into strength, BER quality and SNR figures through three
 * independent conversions that keep no state but one threshold table, built on the first BER
 * lookup that needs it.
 */
#include "tuner_figures.h"

#include <array>
#include <cmath>

int fe_strength_percent(std::uint16_t raw) {
    const int b = raw & 0xff;
    const int h = raw >> 8;
    if (b > 160) return 100;
    if (b >= 113) return (2 * b - 20) / 3;
    if (b >= 89) return (b + 92) / 3;
    if (b >= 11) return (2 * b + 844) / 17;
    return h > 108 ? 0 : (108 - h) / 2;
}

namespace {

// T(k) = 10^((k + 5) / 10) rounded, k = 0..44: 3, 4, 5, 6, 8, 10, 13, ... 63096, 79433.
const std::array<std::uint32_t, 45>& ber_thresholds() {
    static const std::array<std::uint32_t, 45> t = [] {
        std::array<std::uint32_t, 45> v{};
        for (int k = 0; k < 45; ++k) v[k] = std::uint32_t(std::lround(std::pow(10.0, (k + 5) / 10.0)));
        return v;
    }();
    return t;
}

}  // namespace

int fe_ber_quality(std::uint32_t count) {
    const std::uint32_t v = count == 0xffffffffu ? 89126u : count;
    switch (v) {
        case 0: return 100;
        case 1: return 99;
        case 2: return 95;
        case 3: return 91;
        default: break;
    }
    const auto& t = ber_thresholds();
    if (v <= t[44]) {
        // Each step costs two points: for a count of 5, T(1) = 4 < 5 <= T(2) = 5, so i is 1 and
        // the quality is 86.
        for (int i = 0; i < 44; ++i)
            if (t[i] < v && v <= t[i + 1]) return 88 - 2 * i;
        return 88;  // v = 3 < 4: not reached
    }
    return v <= 89125 ? 1 : 0;
}

float fe_snr_db(std::uint16_t raw, bool locked) {
    int x = 255 - (raw & 0xff);
    // Zero would send the logarithm to infinity; 1 caps the figure at about 24.07 dB.
    if (x == 0) x = 1;
    if (!locked) x = 255;
    return float(-10.0 * std::log10(double(x) / 255.0));
}
