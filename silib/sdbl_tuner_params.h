#pragma once
// The tuning parameters of a DVB-T multiplex as kept in tuner_table: Linux DVB (v3) OFDM
// values in one line of text per frequency, and their conversion from the fields of a
// terrestrial delivery system descriptor.

#include <linux/dvb/frontend.h>

#include <string>

// Descriptor fields as the NIT carries them.
struct TerrestrialDescriptorFields {
    int frequency_hz;  // centre frequency in Hz (the descriptor's value times 10)
    int bandwidth;     // 0 8 MHz, 1 7 MHz, 2 6 MHz
    int constellation;  // 0 QPSK, 1 16-QAM, 2 64-QAM
    int hierarchy;     // hierarchy_information; its interleaver bit is dropped
    int code_rate_hp;  // 0 1/2, 1 2/3, 2 3/4, 3 5/6, 4 7/8
    int code_rate_lp;
    int guard_interval;     // 0 1/32, 1 1/16, 2 1/8, 3 1/4
    int transmission_mode;  // 0 2k, 1 8k, 2 4k
};

// Converts descriptor fields to frontend parameters; false when a field has a value the
// descriptor reserves (p is then not to be used).
bool sdbl_descriptor_to_frontend(const TerrestrialDescriptorFields& d, dvb_frontend_parameters& p);

// The tuner_params text of p: "Fr: %10d Bw: %2d CrH: %2d CrL: %2d Mod: %2d TrM: %2d Grd: %2d Hir: %2d".
std::string sdbl_format_tuner_params(const dvb_frontend_parameters& p);

// Reads a tuner_params text into p (inversion off). The text comes from a database file,
// so it must match the format exactly and every value must be one the Linux DVB
// interface knows; false otherwise.
bool sdbl_parse_tuner_params(const std::string& text, dvb_frontend_parameters& p);
