/*
 * Turns descriptor codes into Linux frontend values, prints those values as one line of text and
 * reads such a line back. The codes go through index tables into the struct that the formatter
 * prints; the parser is the way back and also the check a caller can run on a fresh text. It takes
 * a wider set of values than the tables yield, FEC_AUTO for one. Nothing is kept between calls,
 * and both functions that fill a struct zero it first, so a failure leaves no old values in it.
 */
#include "sdbl_tuner_params.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Labels and their order must agree with the parser's list. Widths are minimums: 490000000 has
// nine digits and gets one blank of padding, while a longer number makes the line longer.
const char kFormat[] = "Fr: %10d Bw: %2d CrH: %2d CrL: %2d Mod: %2d TrM: %2d Grd: %2d Hir: %2d";

// Maps a descriptor value through a table; false for a value beyond it.
template <size_t N>
bool map_field(int value, const int (&table)[N], int& out) {
    if (value < 0 || static_cast<size_t>(value) >= N) return false;
    out = table[value];
    return true;
}

}  // namespace

bool sdbl_descriptor_to_frontend(const TerrestrialDescriptorFields& d, dvb_frontend_parameters& p) {
    // In these tables the index is the descriptor code, so the order of the entries matters. Code
    // rate 1 gives FEC_2_3, whose Linux value is 2.
    static const int bandwidths[] = {BANDWIDTH_8_MHZ, BANDWIDTH_7_MHZ, BANDWIDTH_6_MHZ};
    static const int constellations[] = {QPSK, QAM_16, QAM_64};
    static const int code_rates[] = {FEC_1_2, FEC_2_3, FEC_3_4, FEC_5_6, FEC_7_8};
    static const int guards[] = {GUARD_INTERVAL_1_32, GUARD_INTERVAL_1_16, GUARD_INTERVAL_1_8, GUARD_INTERVAL_1_4};
    static const int modes[] = {TRANSMISSION_MODE_2K, TRANSMISSION_MODE_8K, TRANSMISSION_MODE_4K};
    static const int hierarchies[] = {HIERARCHY_NONE, HIERARCHY_1, HIERARCHY_2, HIERARCHY_4};

    std::memset(&p, 0, sizeof p);
    if (d.frequency_hz <= 0) return false;
    p.frequency = static_cast<__u32>(d.frequency_hz);
    p.inversion = INVERSION_OFF;
    int bw, hp, lp, mod, mode, guard, hier;
    // The chain stops at the first refused code and leaves the later variables unset; they are
    // read only once it has passed.
    if (!map_field(d.bandwidth, bandwidths, bw) || !map_field(d.constellation, constellations, mod) ||
        !map_field(d.code_rate_hp, code_rates, hp) || !map_field(d.code_rate_lp, code_rates, lp) ||
        !map_field(d.guard_interval, guards, guard) || !map_field(d.transmission_mode, modes, mode) ||
        d.hierarchy < 0)
        return false;
    // Masking leaves 0 to 3 and the table has four entries, so this call cannot fail. 6 & 3 is 2,
    // which gives HIERARCHY_2.
    map_field(d.hierarchy & 3, hierarchies, hier);
    p.u.ofdm.bandwidth = static_cast<fe_bandwidth_t>(bw);
    p.u.ofdm.code_rate_HP = static_cast<fe_code_rate_t>(hp);
    p.u.ofdm.code_rate_LP = static_cast<fe_code_rate_t>(lp);
    p.u.ofdm.constellation = static_cast<fe_modulation_t>(mod);
    p.u.ofdm.transmission_mode = static_cast<fe_transmit_mode_t>(mode);
    p.u.ofdm.guard_interval = static_cast<fe_guard_interval_t>(guard);
    p.u.ofdm.hierarchy_information = static_cast<fe_hierarchy_t>(hier);
    return true;
}

std::string sdbl_format_tuner_params(const dvb_frontend_parameters& p) {
    char text[128];
    std::snprintf(text, sizeof text, kFormat, static_cast<int>(p.frequency), static_cast<int>(p.u.ofdm.bandwidth),
                  static_cast<int>(p.u.ofdm.code_rate_HP), static_cast<int>(p.u.ofdm.code_rate_LP),
                  static_cast<int>(p.u.ofdm.constellation), static_cast<int>(p.u.ofdm.transmission_mode),
                  static_cast<int>(p.u.ofdm.guard_interval), static_cast<int>(p.u.ofdm.hierarchy_information));
    return text;
}

bool sdbl_parse_tuner_params(const std::string& text, dvb_frontend_parameters& p) {
    std::memset(&p, 0, sizeof p);
    // The eight fields in the order of the format, each a label, blanks and a number.
    static const char* const labels[] = {"Fr:", "Bw:", "CrH:", "CrL:", "Mod:", "TrM:", "Grd:", "Hir:"};
    int v[8];
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 8; ++i) {
        if (i > 0) {
            if (at == end || *at != ' ') return false;
            ++at;
        }
        const size_t n = std::strlen(labels[i]);
        if (static_cast<size_t>(end - at) < n || std::memcmp(at, labels[i], n) != 0) return false;
        at += n;
        // One blank is required and more are accepted, because the padding depends on the number's
        // width.
        if (at == end || *at != ' ') return false;
        while (at != end && *at == ' ') ++at;
        const std::from_chars_result r = std::from_chars(at, end, v[i]);
        // from_chars reports a number too large for int, such as 99999999999. It accepts a minus
        // sign, so negative values are left to the range check below.
        if (r.ec != std::errc() || r.ptr == at) return false;
        at = r.ptr;
    }
    if (at != end) return false;
    auto in = [](int x, int last) { return x >= 0 && x <= last; };
    if (v[0] <= 0 || !in(v[1], BANDWIDTH_1_712_MHZ) || !in(v[2], FEC_2_5) || !in(v[3], FEC_2_5) ||
        !in(v[4], QAM_4_NR) || !in(v[5], TRANSMISSION_MODE_C3780) || !in(v[6], GUARD_INTERVAL_PN945) ||
        !in(v[7], HIERARCHY_AUTO))
        return false;
    p.frequency = static_cast<__u32>(v[0]);
    p.inversion = INVERSION_OFF;
    p.u.ofdm.bandwidth = static_cast<fe_bandwidth_t>(v[1]);
    p.u.ofdm.code_rate_HP = static_cast<fe_code_rate_t>(v[2]);
    p.u.ofdm.code_rate_LP = static_cast<fe_code_rate_t>(v[3]);
    p.u.ofdm.constellation = static_cast<fe_modulation_t>(v[4]);
    p.u.ofdm.transmission_mode = static_cast<fe_transmit_mode_t>(v[5]);
    p.u.ofdm.guard_interval = static_cast<fe_guard_interval_t>(v[6]);
    p.u.ofdm.hierarchy_information = static_cast<fe_hierarchy_t>(v[7]);
    return true;
}
