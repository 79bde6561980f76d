/*
 * Lays captured transport streams into the folder sim/air below a root, one file per frequency
 * named by its Hz, and reads that folder back as a list of multiplexes with their services. A
 * command argument is split into file and frequency first; captures are then checked, joined by
 * frequency and written. Listing finds the files by the same naming rule and parses their PSI/SI
 * tables, and a separate step turns the result into text. The folder is the only link between
 * laying and listing, so the name format must stay the same on both sides. The synthetic network
 * is described from its own table, without the folder.
 */
#include "air/air_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "air/files.h"
#include "air/network_truth.h"
#include "dvb/air_file.h"
#include "dvb/sim_dvb.h"
#include "ts/byte_reader.h"
#include "ts/crc32.h"
#include "ts/section_assembler.h"
#include "ts/ts_packet.h"

namespace stb::air {

namespace {

bool looksLikeTs(const std::string& d) {
    for (std::size_t i = 0; i < std::min<std::size_t>(d.size(), 188); ++i)
        if (d[i] == 0x47 && i + 188 < d.size() && d[i + 188] == 0x47) return true;
    // Data shorter than two packets may have no second sync byte to compare, so one at the very
    // start is enough.
    return d.size() >= 188 && d.size() < 376 && d[0] == 0x47;
}

// Printable form of a DVB text (a leading character-table selector skipped).
std::string printable(const std::string& raw) {
    std::size_t at = 0;
    // Selector 0x10 is followed by two more bytes naming the table, so three are skipped; other
    // values below 0x20 stand alone. 0x10 0x00 0x02 "A" gives "A".
    if (!raw.empty() && std::uint8_t(raw[0]) < 0x20) at = std::uint8_t(raw[0]) == 0x10 ? 3 : 1;
    std::string out;
    for (std::size_t i = at; i < raw.size(); ++i) {
        const auto c = std::uint8_t(raw[i]);
        if (c >= 0x20 && c != 0x7F) out += char(c);
    }
    return out;
}

// Every complete, CRC-checked section of the PIDs wanted, first copy of each.
std::map<std::uint16_t, std::vector<std::string>> sections(const std::string& ts, const std::vector<std::uint16_t>& pids) {
    std::map<std::uint16_t, ts::SectionAssembler> asmb;
    // Indexing creates an empty assembler for the PID; packets whose PID has none are passed over
    // below.
    for (auto p : pids) asmb[p];
    std::map<std::uint16_t, std::vector<std::string>> out;
    for (std::size_t off = 0; off + 188 <= ts.size(); off += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + off);
        if (p[0] != 0x47) continue;
        auto it = asmb.find(ts::pid(p));
        if (it == asmb.end()) continue;
        it->second.push(p, [&](const std::uint8_t* s, std::size_t n) {
            // The top bit of the second byte marks sections that end in a CRC. Computed over the
            // whole section including that CRC, an intact one gives 0.
            if ((s[1] & 0x80) && ts::crc32Mpeg(s, n) != 0) return;
            std::string sec(reinterpret_cast<const char*>(s), n);
            auto& v = out[it->first];
            // Tables are repeated throughout a stream; keeping only differing sections means each
            // content is parsed once, in order of arrival.
            if (std::find(v.begin(), v.end(), sec) == v.end()) v.push_back(sec);
        });
    }
    return out;
}

// The payload between the 8 header bytes and the 4 CRC bytes of a long section: 20 bytes leave 8.
// A section under 12 bytes gives an empty reader. The reader points into s, so s must outlive it.
ts::ByteReader body(const std::string& s) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(s.data());
    return ts::ByteReader(d + 8, s.size() >= 12 ? s.size() - 12 : 0);
}

// The order of the passes matters. The PAT gives the stream id and the PMT PIDs, which a second
// scan of the data needs; the SDT adds names and may add services. The NIT comes last because it
// is matched against the stream id and the services found so far.
void readMux(const std::string& data, ListedMux& m) {
    auto base = sections(data, {0x00, 0x10, 0x11});
    std::map<std::uint16_t, ListedService> byId;
    for (const auto& pat : base[0x00]) {
        if (std::uint8_t(pat[0]) != 0x00) continue;
        m.tsid = (std::uint8_t(pat[3]) << 8) | std::uint8_t(pat[4]);
        auto r = body(pat);
        while (r.ok() && r.left() >= 4) {
            const std::uint16_t prog = std::uint16_t(r.u16());
            const std::uint16_t pid = std::uint16_t(r.u16() & 0x1FFF);
            // Program 0 points to the network PID and is no service.
            if (prog) byId[prog].serviceId = prog, byId[prog].pmtPid = pid;
        }
    }
    std::vector<std::uint16_t> pmts;
    for (auto& [id, s] : byId) pmts.push_back(s.pmtPid);
    auto pmtSecs = sections(data, pmts);
    for (auto& [id, s] : byId)
        for (const auto& pmt : pmtSecs[s.pmtPid]) {
            // Several programs may share one PMT PID, so the program number in bytes 3 and 4 must
            // match as well as the table id.
            if (std::uint8_t(pmt[0]) != 0x02 || ((std::uint8_t(pmt[3]) << 8) | std::uint8_t(pmt[4])) != id) continue;
            auto r = body(pmt);
            r.u16();
            // The PCR PID was passed over above; the low 12 bits here are the length of the
            // program descriptors, which are skipped too.
            r.skip(r.u16() & 0x0FFF);
            while (r.ok() && r.left() >= 5) {
                const std::uint8_t type = std::uint8_t(r.u8());
                const std::uint16_t pid = std::uint16_t(r.u16() & 0x1FFF);
                r.skip(r.u16() & 0x0FFF);
                if (r.ok()) s.streams.emplace_back(pid, type);
            }
            // Only the first matching PMT is used; a further version would append its streams to
            // the same list.
            break;
        }
    for (const auto& sdt : base[0x11]) {
        if (std::uint8_t(sdt[0]) != 0x42) continue;
        auto r = body(sdt);
        r.u16();
        r.u8();
        while (r.ok() && r.left() >= 5) {
            const std::uint16_t id = std::uint16_t(r.u16());
            r.u8();
            // The upper four bits hold running status and the scrambling flag, the lower twelve
            // the length of the descriptors. The sub-reader keeps their parsing apart from the
            // next service entry.
            auto d = r.sub(r.u16() & 0x0FFF);
            while (d.ok() && d.left() >= 2) {
                const unsigned tag = d.u8();
                auto x = d.sub(d.u8());
                if (tag != 0x48 || !d.ok()) continue;
                // Indexing adds a service that the PAT did not name. Its PMT was not looked up, so
                // it is listed without streams.
                ListedService& s = byId[id];
                s.serviceId = id;
                s.serviceType = int(x.u8());
                // Provider and name each follow their own length byte, so the reads must stay in
                // this order.
                s.provider = printable(x.bytes(x.u8()));
                s.name = printable(x.bytes(x.u8()));
            }
        }
    }
    for (const auto& nit : base[0x10]) {
        if (std::uint8_t(nit[0]) != 0x40) continue;
        auto r = body(nit);
        // Network descriptors come first and are skipped; the loop over transport streams follows,
        // with its own 12-bit length.
        r.skip(r.u16() & 0x0FFF);
        auto loop = r.sub(r.u16() & 0x0FFF);
        while (loop.ok() && loop.left() >= 6) {
            const int tsid = int(loop.u16());
            loop.u16();
            auto d = loop.sub(loop.u16() & 0x0FFF);
            while (d.ok() && d.left() >= 2) {
                const unsigned tag = d.u8();
                auto x = d.sub(d.u8());
                // A NIT also describes other multiplexes, so channel numbers are taken only from
                // the entry with this stream id.
                if (tag != 0x83 || tsid != m.tsid) continue;
                while (x.ok() && x.left() >= 4) {
                    const std::uint16_t id = std::uint16_t(x.u16());
                    // The number is in the low ten bits: 0xFC05 gives 5.
                    const int lcn = int(x.u16() & 0x03FF);
                    auto it = byId.find(id);
                    // Uses find, not indexing, so that a channel number alone does not create a
                    // service.
                    if (x.ok() && it != byId.end()) it->second.lcn = lcn;
                }
            }
        }
    }
    for (auto& [id, s] : byId) m.services.push_back(s);
}

}  // namespace

bool parseCapture(const std::string& arg, Capture* out, std::string* error) {
    const auto at = arg.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == arg.size()) {
        *error = "expected FILE.ts@HZ, got \"" + arg + "\"";
        return false;
    }
    const std::string hz = arg.substr(at + 1);
    // Digits only and at most ten of them, so stoull below cannot throw; the test above has ruled
    // out an empty text. out is not touched before both tests pass.
    if (hz.size() > 10 || hz.find_first_not_of("0123456789") != std::string::npos) {
        *error = "not a frequency in Hz: \"" + hz + "\"";
        return false;
    }
    out->file = arg.substr(0, at);
    out->frequencyHz = std::uint32_t(std::stoull(hz));
    return true;
}

// Every capture is checked before the folder is made or a file written, so a bad one changes
// nothing on disk. Captures of one frequency are joined in the order given. An empty result with
// error set means failure; without captures the result is empty too, but error is left alone.
std::vector<std::string> layCaptures(const std::string& root, const std::vector<Capture>& captures, std::string* error) {
    std::map<std::uint32_t, std::string> joined;
    for (const auto& c : captures) {
        if (c.frequencyHz < sim::dvb::kFrequencyMin || c.frequencyHz > sim::dvb::kFrequencyMax) {
            *error = std::to_string(c.frequencyHz) + " Hz lies outside 174-862 MHz";
            return {};
        }
        const std::string data = readWholeFile(c.file);
        if (data.empty() || !looksLikeTs(data)) {
            *error = c.file + ": not a transport stream";
            return {};
        }
        // 400 bytes are cut to 376, two packets.
        joined[c.frequencyHz] += data.substr(0, data.size() / 188 * 188);  // whole packets, so joins stay aligned
    }
    const std::string dir = root + "/sim/air";
    if (!makeFolders(dir)) {
        *error = dir + ": " + std::strerror(errno);
        return {};
    }
    std::vector<std::string> written;
    for (const auto& [hz, data] : joined) {
        const std::string path = dir + "/" + std::to_string(hz) + ".ts";
        if (!writeWholeFile(path, data)) {
            *error = path + ": " + std::strerror(errno);
            return {};
        }
        written.push_back(path);
    }
    return written;
}

std::vector<ListedMux> listAir(const std::string& root) {
    std::vector<ListedMux> out;
    const std::string dir = root + "/sim/air";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Four characters are the least that leave a digit before ".ts". Names that are not plain
        // numbers, such as the ".signal" files, are passed over.
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".ts") != 0) continue;
        const std::string digits = name.substr(0, name.size() - 3);
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        ListedMux m;
        m.frequencyHz = std::uint32_t(std::stoull(digits));
        m.file = dir + "/" + name;
        out.push_back(m);
    }
    ::closedir(d);
    // readdir gives no useful order, so the list is sorted by frequency.
    std::sort(out.begin(), out.end(), [](const ListedMux& a, const ListedMux& b) { return a.frequencyHz < b.frequencyHz; });
    for (auto& m : out) {
        const std::string data = readWholeFile(m.file);
        m.bytes = data.size();
        m.hasSignalFile = ::access((dir + "/" + std::to_string(m.frequencyHz) + ".signal").c_str(), F_OK) == 0;
        sim::dvb::AirFile f;
        // When the file cannot be opened this way, duration and pacing keep their initial values,
        // but its tables are still read.
        if (f.open(m.file, sim::dvb::kDefaultBitrate, nullptr)) {
            m.seconds = double(f.passDuration()) / 1e9;
            m.pacedByPcr = f.pacedByPcr();
        }
        readMux(data, m);
    }
    return out;
}

std::string describeAir(const std::vector<ListedMux>& muxes) {
    std::ostringstream o;
    if (muxes.empty()) o << "the air is empty\n";
    char line[256];
    for (const auto& m : muxes) {
        std::snprintf(line, sizeof line, "%u Hz  %s  %.1f MB  %.2f s%s%s  tsid %d\n", m.frequencyHz,
                      m.file.substr(m.file.rfind('/') + 1).c_str(), double(m.bytes) / 1e6, m.seconds,
                      m.pacedByPcr ? " (PCR)" : " (fixed rate)", m.hasSignalFile ? "  signal file" : "", m.tsid);
        o << line;
        for (const auto& s : m.services) {
            // A negative service type is printed as 0x00, since the field is shown as unsigned
            // hex.
            std::snprintf(line, sizeof line, "  service %5u  type 0x%02x  lcn %4d  pmt 0x%04x  %s / %s  streams:",
                          s.serviceId, unsigned(s.serviceType < 0 ? 0 : s.serviceType), s.lcn, s.pmtPid,
                          s.name.c_str(), s.provider.c_str());
            o << line;
            for (const auto& [pid, type] : s.streams) {
                // PID 0x101 with type 0x1b prints as " 0x0101/0x1b".
                std::snprintf(line, sizeof line, " 0x%04x/0x%02x", pid, type);
                o << line;
            }
            o << "\n";
        }
    }
    return o.str();
}

std::string describeNetwork() {
    const AirNetwork& n = syntheticNetwork();
    std::ostringstream o;
    char line[256];
    std::snprintf(line, sizeof line, "network \"%s\"  network_id 0x%04x  original_network_id 0x%04x\n", n.name.c_str(),
                  n.networkId, n.originalNetworkId);
    o << line;
    for (const auto& m : n.muxes) {
        // The bandwidth is divided down to whole MHz: 8000000 prints as 8.
        std::snprintf(line, sizeof line, "E%d  %u Hz  %u MHz wide  tsid %u\n", m.eChannel, m.frequencyHz,
                      m.bandwidthHz / 1000000, m.tsid);
        o << line;
        for (const auto& s : m.services) {
            std::snprintf(line, sizeof line, "  lcn %3u  service %u \"%s\"  type 0x%02x%s  pmt 0x%04x  pcr 0x%04x:",
                          s.lcn, s.serviceId, s.name.c_str(), s.serviceType, s.scrambled ? " scrambled" : "", s.pmtPid,
                          s.pcrPid);
            o << line;
            for (const auto& st : s.streams) {
                o << " " << st.codec;
                // The language is optional: codec "x" on PID 0x101 prints "x(eng)@0x0101" with
                // language "eng" and "x@0x0101" without.
                if (!st.language.empty()) o << "(" << st.language << ")";
                std::snprintf(line, sizeof line, "@0x%04x", st.pid);
                o << line;
            }
            o << "\n";
        }
    }
    return o.str();
}

}  // namespace stb::air
