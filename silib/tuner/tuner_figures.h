#pragma once
// The frontend's raw register values turned into the figures the engine reports.
// Pure functions; any thread.

#include <cstdint>

// Signal strength in percent from FE_READ_SIGNAL_STRENGTH (low byte b, high byte h):
// above 160 100; 113..160 (2b-20)/3; 89..112 (b+92)/3; 11..88 (2b+844)/17; 0..10 (108-h)/2,
// which this scale does not define for h above 108: it gives 0 then.
int fe_strength_percent(std::uint16_t raw);

// BER quality 0..100 from the FE_READ_BER count: 0 100, 1 99, 2 95, 3 91; 4..79433 88-2i
// for the step i with T(i) < v <= T(i+1), T(k) = round(10^((k+5)/10)); 79434..89125 1;
// above 0; 0xffffffff counts as 89126.
int fe_ber_quality(std::uint32_t count);

// SNR in dB from FE_READ_SNR: x = 255 - (r & 0xff) (1 when 0), 255 without full lock;
// -10 log10(x/255).
float fe_snr_db(std::uint16_t raw, bool locked);
