#pragma once
// Encoders of the PSI/SI sections the generator sends: PAT, PMT, SDT, NIT, EIT, TDT and
// TOT, with the descriptors the synthetic network uses. Each returns whole sections
// with their CRC.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "air/network_truth.h"

namespace stb::air {

using Bytes = std::vector<std::uint8_t>;

// DVB text: selector for the language's table, then the text converted to it.
Bytes dvbText(const std::string& utf8, const std::string& language);
// MJD date and BCD time (5 bytes).
Bytes mjdUtc(std::time_t t);
// BCD hours, minutes, seconds (3 bytes).
Bytes bcdDuration(int seconds);

Bytes patSection(const AirMux& mux, std::uint16_t nitPid = 0x0010);
// `extraStreams`: descriptors copied from a capture, per PID (teletext, subtitles).
Bytes pmtSection(const AirService& s, const std::vector<std::pair<std::uint16_t, Bytes>>& extraStreams);
// SDT actual (0x42) or other (0x46) of a multiplex.
Bytes sdtSection(const AirNetwork& n, const AirMux& mux, bool actual);
std::vector<Bytes> nitSections(const AirNetwork& n);
// EIT present/following (0x4E actual, 0x4F other): two sections.
std::vector<Bytes> eitPresentFollowing(const AirNetwork& n, const AirMux& mux, const AirService& s, bool actual,
                                       const std::vector<AirEvent>& pf);
// EIT schedule actual (0x50.., 3-hour segments from 00:00 UTC of `day`).
std::vector<Bytes> eitSchedule(const AirNetwork& n, const AirMux& mux, const AirService& s,
                               const std::vector<AirEvent>& events, std::time_t day);
Bytes tdtSection(std::time_t utc);
Bytes totSection(std::time_t utc, const std::vector<LocalTimeOffset>& offsets);

}  // namespace stb::air
