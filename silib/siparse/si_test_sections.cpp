/*
 * Builds PSI and SI sections as plain byte vectors from the inside out: numbers and strings become
 * bytes, descriptor and loop put a length taken from the content in front, and long_section or
 * short_section adds the header and CRC-32. The table builders lay out a body and hand it to one
 * of those two. There is no shared state, and sizes are not checked: a descriptor payload must fit
 * 255 bytes and a loop 4095.
 */
#include "si_test_sections.h"

#include "si_crc32.h"

namespace sitest {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes u16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes u24(unsigned v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes descriptor(uint8_t tag, const Bytes& payload) { return Bytes{tag, uint8_t(payload.size())} + payload; }

// The length is ORed into the low 12 bits below four set reserved bits, so 5 bytes of content give
// F0 05 in front.
Bytes loop(const Bytes& content) { return u16(0xF000 | unsigned(content.size())) + content; }

static void append_crc(Bytes& s) {
    // The CRC covers everything from the table id to the end of the body, so it must be appended
    // last, after the length is final.
    const uint32_t crc = crc32_be(0xFFFFFFFF, s.data(), s.size());
    s.push_back(uint8_t(crc >> 24));
    s.push_back(uint8_t(crc >> 16));
    s.push_back(uint8_t(crc >> 8));
    s.push_back(uint8_t(crc));
}

Bytes long_section(uint8_t tid, uint16_t extension, uint8_t version, uint8_t section, uint8_t last,
                   const Bytes& body, bool current) {
    // Counts what follows the length field: 5 remaining header bytes, the body and the 4 CRC
    // bytes. An empty body gives 9.
    const unsigned length = 5 + unsigned(body.size()) + 4;
    Bytes s{tid, uint8_t(0xB0 | (length >> 8 & 0x0F)), uint8_t(length)};
    s = s + u16(extension);
    // Two reserved bits, five version bits, then the current flag: version 1 and current give
    // 0xC3.
    s.push_back(uint8_t(0xC0 | (version & 0x1F) << 1 | (current ? 1 : 0)));
    s.push_back(section);
    s.push_back(last);
    s = s + body;
    append_crc(s);
    return s;
}

Bytes short_section(uint8_t tid, const Bytes& body, bool crc) {
    const unsigned length = unsigned(body.size()) + (crc ? 4 : 0);
    Bytes s{tid, uint8_t(0x70 | (length >> 8 & 0x0F)), uint8_t(length)};
    s = s + body;
    if (crc) append_crc(s);
    return s;
}

Bytes pat(uint16_t ts_id, std::initializer_list<std::pair<int, int>> programs, uint8_t section, uint8_t last,
          uint8_t version) {
    Bytes body;
    // Each pair is a program number and a PID of at most 13 bits; number 0 names the network PID
    // instead of a PMT PID.
    for (const auto& p : programs) body = body + u16(unsigned(p.first)) + u16(0xE000 | unsigned(p.second));
    return long_section(0x00, ts_id, version, section, last, body);
}

Bytes pmt(uint16_t program, uint16_t pcr_pid, const Bytes& program_descriptors, const std::vector<Stream>& streams,
          uint8_t version) {
    Bytes body = u16(0xE000 | pcr_pid) + loop(program_descriptors);
    for (const Stream& s : streams) body = body + Bytes{s.type} + u16(0xE000 | s.pid) + loop(s.descriptors);
    return long_section(0x02, program, version, 0, 0, body);
}

Bytes sdt(uint16_t ts_id, uint16_t onid, const std::vector<Service>& services, uint8_t section, uint8_t last) {
    Bytes body = u16(onid) + Bytes{0xFF};
    // 0xFC leaves both EIT flags clear. The running status takes the top three bits: 4 with 10
    // descriptor bytes gives 0x800A, scrambling bit clear.
    for (const Service& s : services)
        body = body + u16(s.id) + Bytes{0xFC} +
               u16(unsigned(s.running) << 13 | unsigned(s.descriptors.size())) + s.descriptors;
    return long_section(0x42, ts_id, 1, section, last, body);
}

Bytes service_descriptor(uint8_t type, const std::string& provider, const std::string& name) {
    return descriptor(0x48, Bytes{type, uint8_t(provider.size())} + text(provider) + Bytes{uint8_t(name.size())} +
                                text(name));
}

Bytes tot(uint16_t mjd, uint32_t hms_bcd, const Bytes& descriptors) {
    return short_section(0x73, u16(mjd) + u24(hms_bcd) + loop(descriptors), true);
}

void dvb_time(long long unix_seconds, uint16_t& mjd, uint32_t& hms_bcd) {
    const long long days = unix_seconds / 86400, secs = unix_seconds % 86400;
    // 40587 is the MJD of 1970-01-01. The cast wraps the day count, so 2038-04-23 (day 24949)
    // gives 0. Times before 1970 would give negative remainders and are not supported.
    mjd = uint16_t(days + 40587);
    const unsigned h = unsigned(secs / 3600), m = unsigned(secs / 60 % 60), s = unsigned(secs % 60);
    hms_bcd = (h / 10) << 20 | (h % 10) << 16 | (m / 10) << 12 | (m % 10) << 8 | (s / 10) << 4 | (s % 10);
}

Bytes local_time_offset(const std::string& country, int region, bool west, int hours, int minutes) {
    // One decimal digit per nibble, so 10 hours become 0x10.
    const uint8_t bcd_h = uint8_t((hours / 10) << 4 | hours % 10), bcd_m = uint8_t((minutes / 10) << 4 | minutes % 10);
    // The time of change is fixed at MJD 0xED5F, 01:00:00, and the next offset is zero. A
    // three-letter country keeps the entry at 13 bytes; tag and length are left to descriptor.
    return text(country) + Bytes{uint8_t(region << 2 | 0x02 | (west ? 1 : 0)), bcd_h, bcd_m} +
           Bytes{0xED, 0x5F, 0x01, 0x00, 0x00} + Bytes{0x00, 0x00};
}

}  // namespace sitest
