#pragma once
// Builds SI sections byte by byte for tests, with a correct length and CRC unless told.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sitest {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);
Bytes u16(unsigned v);
Bytes u24(unsigned v);
Bytes text(const std::string& s);
// A descriptor: tag, length, payload.
Bytes descriptor(uint8_t tag, const Bytes& payload);
// A 12-bit loop length (reserved bits set) followed by the loop.
Bytes loop(const Bytes& content);

// A long-form section with header, body and CRC-32.
Bytes long_section(uint8_t tid, uint16_t extension, uint8_t version, uint8_t section, uint8_t last,
                   const Bytes& body, bool current = true);
// A short section (no syntax indicator), with a CRC-32 when crc is set.
Bytes short_section(uint8_t tid, const Bytes& body, bool crc);

// Sections of common tables.
Bytes pat(uint16_t ts_id, std::initializer_list<std::pair<int, int>> programs, uint8_t section = 0,
          uint8_t last = 0, uint8_t version = 1);
struct Stream {
    uint8_t type;
    uint16_t pid;
    Bytes descriptors;
};
Bytes pmt(uint16_t program, uint16_t pcr_pid, const Bytes& program_descriptors, const std::vector<Stream>& streams,
          uint8_t version = 1);
struct Service {
    uint16_t id;
    Bytes descriptors;
    uint8_t running = 4;
};
Bytes sdt(uint16_t ts_id, uint16_t onid, const std::vector<Service>& services, uint8_t section = 0, uint8_t last = 0);
Bytes service_descriptor(uint8_t type, const std::string& provider, const std::string& name);
// A TOT at mjd/hms_bcd with the given descriptors.
Bytes tot(uint16_t mjd, uint32_t hms_bcd, const Bytes& descriptors);
// The 16-bit MJD and BCD hhmmss of a time in seconds since 1970.
void dvb_time(long long unix_seconds, uint16_t& mjd, uint32_t& hms_bcd);
// A local time offset descriptor entry (0x58): country, region, polarity, offset hh:mm.
Bytes local_time_offset(const std::string& country, int region, bool west, int hours, int minutes);

}  // namespace sitest
