/*
 * Splits a file of 188-byte transport packets into sections and raw packets per PID, and builds
 * such packets and sections in memory. Reading gathers payload into one unit per PID, and cuts
 * that unit into sections when the next unit start arrives or the file ends. Writing goes the
 * other way: makeSection frames a body, TsWriter::sections lays sections end to end behind pointer
 * fields, and TsWriter::packet adds the header and keeps a continuity counter per PID.
 */
#include "dvb/ts_walker.h"

#include <fstream>
#include <iterator>
#include <set>

namespace stb::test {

namespace {
// Bitwise CRC-32, most significant bit first, starting from all ones with no final inversion. Run
// over a section that already ends in its CRC, it gives 0.
std::uint32_t crc(const std::uint8_t* d, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= std::uint32_t(d[i]) << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    }
    return c;
}

// Stops at table id 0xFF, which is stuffing, and at a section whose stated length runs past the
// unit, so no partial section is stored.
void cutUnit(const std::vector<std::uint8_t>& unit, std::vector<Section>& out) {
    std::size_t at = 0;
    while (at + 3 <= unit.size() && unit[at] != 0xFF) {
        // The length field counts the bytes after itself: 0xB0 0x13 gives 19, plus the 3 header
        // bytes, 22 in all.
        const std::size_t len = 3 + (((unit[at + 1] & 0x0F) << 8) | unit[at + 2]);
        if (len > 4096 || at + len > unit.size()) break;
        out.emplace_back(unit.begin() + long(at), unit.begin() + long(at + len));
        at += len;
    }
}
}  // namespace

WalkedStream walkFile(const std::string& path, const std::vector<int>& sectionPids, const std::vector<int>& packetPids) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::set<int> secSet(sectionPids.begin(), sectionPids.end()), pktSet(packetPids.begin(), packetPids.end());
    // Kept per PID across packets. open means a unit start has been seen, so bytes may be
    // collected; cc is -1 until the first payload packet.
    struct Unit {
        std::vector<std::uint8_t> bytes;
        bool open = false;
        int cc = -1;
    };
    std::map<int, Unit> units;
    WalkedStream w;
    for (std::size_t off = 0; off + 188 <= all.size(); off += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(all.data() + off);
        if (p[0] != 0x47) continue;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        // Taken before the error and continuity checks, so damaged and repeated packets are listed
        // too.
        if (pktSet.count(pid)) w.packets[pid].append(all, off, 188);
        if (!secSet.count(pid) || (p[1] & 0x80)) continue;
        const int afc = (p[3] >> 4) & 3;
        if (!(afc & 1)) continue;
        std::size_t start = 4;
        bool disc = false;
        if (afc & 2) {
            disc = p[4] > 0 && (p[5] & 0x80);
            // The adaptation length does not count its own byte: with p[4] = 7 the payload starts
            // at byte 12.
            start = 5 + p[4];
        }
        if (start >= 188) continue;
        Unit& u = units[pid];
        const int cc = p[3] & 0x0F;
        // An equal counter marks a repeated packet, which is skipped; a gap drops the unit until
        // the next start. 15 is followed by 0. A signalled discontinuity bypasses both tests.
        if (u.cc >= 0 && !disc) {
            if (cc == u.cc) continue;
            if (cc != ((u.cc + 1) & 0x0F)) {
                u.bytes.clear();
                u.open = false;
            }
        }
        u.cc = cc;
        const std::uint8_t* pay = p + start;
        const std::size_t n = 188 - start;
        if (p[1] & 0x40) {
            const std::size_t ptr = pay[0];
            if (ptr + 1 > n) {
                u.bytes.clear();
                u.open = false;
                continue;
            }
            // The ptr bytes after the pointer field finish the previous unit. Without an open unit
            // their beginning was missed, so they are dropped.
            if (u.open) {
                u.bytes.insert(u.bytes.end(), pay + 1, pay + 1 + ptr);
                cutUnit(u.bytes, w.sections[pid]);
            }
            u.bytes.assign(pay + 1 + ptr, pay + n);
            u.open = true;
        } else if (u.open) {
            u.bytes.insert(u.bytes.end(), pay, pay + n);
        }
    }
    // No further unit start closes the last unit of each PID, so it is cut here.
    for (auto& [pid, u] : units)
        if (u.open) cutUnit(u.bytes, w.sections[pid]);
    return w;
}

void TsWriter::packet(int pid, bool unitStart, const std::vector<std::uint8_t>& payload, int cc) {
    std::string p(188, '\xFF');
    int& counter = cc_[pid];
    // A given cc also moves the counter: after cc = 5 the next packet without one gets 6.
    const int c = cc >= 0 ? cc : counter;
    counter = (c + 1) & 0x0F;
    p[0] = 0x47;
    p[1] = char((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = char(pid & 0xFF);
    p[3] = char(0x10 | c);
    for (std::size_t i = 0; i < payload.size() && i < 184; ++i) p[4 + i] = char(payload[i]);
    data_ += p;
}

void TsWriter::sections(int pid, const std::vector<Section>& secs) {
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> starts;
    for (const auto& s : secs) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    // Sections of 200 and 50 bytes: the first packet has pointer 0 and 183 bytes; the second has
    // pointer 17, the 17 bytes left, then the second section, and 0xFF from packet() fills the
    // rest.
    std::size_t at = 0, next = 0;
    while (at < stream.size()) {
        while (next < starts.size() && starts[next] < at) ++next;
        std::vector<std::uint8_t> pay;
        const bool start = next < starts.size() && starts[next] < at + 183;
        if (start) pay.push_back(std::uint8_t(starts[next] - at));
        const std::size_t room = 184 - pay.size();
        const std::size_t k = std::min(room, stream.size() - at);
        pay.insert(pay.end(), stream.begin() + long(at), stream.begin() + long(at + k));
        packet(pid, start, pay);
        at += k;
    }
}

Section makeSection(int tableId, int idExt, int sectionNumber, const std::vector<std::uint8_t>& body, bool syntax) {
    Section s;
    s.push_back(std::uint8_t(tableId));
    if (!syntax) {
        const std::size_t len = body.size();
        s.push_back(std::uint8_t(0x70 | (len >> 8)));
        s.push_back(std::uint8_t(len));
        s.insert(s.end(), body.begin(), body.end());
        return s;
    }
    // Five header bytes follow the length field and four CRC bytes close the section, so a 10-byte
    // body gives 19. The field has 12 bits, so len must stay below 4096.
    const std::size_t len = 5 + body.size() + 4;
    s.push_back(std::uint8_t(0xB0 | (len >> 8)));
    s.push_back(std::uint8_t(len));
    s.push_back(std::uint8_t(idExt >> 8));
    s.push_back(std::uint8_t(idExt));
    s.push_back(0xC1);
    s.push_back(std::uint8_t(sectionNumber));
    s.push_back(std::uint8_t(sectionNumber));
    s.insert(s.end(), body.begin(), body.end());
    const std::uint32_t c = crc(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(std::uint8_t(c >> (8 * i)));
    return s;
}

}  // namespace stb::test
