#pragma once
// The European terrestrial channel raster the scan sweeps: VHF E5..E12 (7 MHz apart,
// 177.5 to 226.5 MHz) and UHF E21..E69 (8 MHz apart, 474 to 858 MHz), and the band a
// DVB-T frequency must lie in.

#include <string>
#include <vector>

constexpr long long kBandLowHz = 174000000;   // VHF band III begins
constexpr long long kBandHighHz = 862000000;  // UHF band V ends

// The centre frequency (Hz) of E-channel ch, 0 for a number without one.
int e_channel_frequency(int ch);
// Every E-channel frequency, VHF first.
std::vector<int> e_channel_frequencies();

// Why text cannot be a frequency to scan (empty when it can, with *hz set): a whole
// number of Hz within the band; a number that reads as MHz is refused with the Hz it
// meant.
std::string frequency_refusal(const std::string& text, int* hz);
