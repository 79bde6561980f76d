// stb-air and the generated network, checked with ffprobe and an independent walker.
#include <fcntl.h>
#include <iconv.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "air/network_truth.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "dvb/ts_walker.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace air = stb::air;
using stb::test::Section;

namespace {

// 2037-03-28 12:00 UTC, a day before summer time: after the software's build (stb-air
// refuses an earlier network clock) and before 32-bit time ends.
constexpr std::time_t kNow = 2121854400;
const std::string kStbAir = stb::test::buildPath("platform/air/stb-air");

// Reads two bytes, high byte first, with no range check, so the caller keeps at + 1 inside the
// section. Where the top bits are flags the caller masks them off, as with & 0x0FFF for the 12-bit
// lengths.
std::uint32_t u16(const Section& s, std::size_t at) { return (std::uint32_t(s[at]) << 8) | s[at + 1]; }

// Takes the five-byte DVB time: a 16-bit Modified Julian Date, then hours, minutes and seconds in
// BCD. MJD 40587 is 1970-01-01, so the difference is days since the epoch. kNow is coded FE 79 12
// 00 00: day 65145 - 40587 = 24558, times 86400, plus 12 hours gives 2121854400.
std::time_t mjdTime(const std::uint8_t* p) {
    const int mjd = (p[0] << 8) | p[1];
    auto bcd = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return std::time_t(mjd - 40587) * 86400 + bcd(p[2]) * 3600 + bcd(p[3]) * 60 + bcd(p[4]);
}

// Three BCD bytes of hours, minutes and seconds: 01 30 00 gives 5400.
int bcdSeconds(const std::uint8_t* p) {
    auto bcd = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return bcd(p[0]) * 3600 + bcd(p[1]) * 60 + bcd(p[2]);
}

// DVB text to UTF-8, for the tables the generator uses.
std::string text(const std::uint8_t* p, std::size_t n) {
    std::string from = "ISO-8859-1";  // the default table agrees with it on ASCII
    // Counts the selector bytes that name the character table and are not part of the text: one
    // for 0x15 and 0x0B, three for 0x10, whose third byte is the ISO-8859 part number. 10 00 02
    // selects ISO-8859-2.
    std::size_t skip = 0;
    if (n && p[0] == 0x15) from = "UTF-8", skip = 1;
    else if (n && p[0] == 0x0B) from = "ISO-8859-15", skip = 1;
    else if (n >= 3 && p[0] == 0x10) from = "ISO-8859-" + std::to_string(p[2]), skip = 3;
    std::string in(reinterpret_cast<const char*>(p + skip), n - skip);
    if (from == "UTF-8") return in;
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    // Room for four UTF-8 bytes per input byte. iconv lowers ol by what it writes, so the resize
    // below cuts the string to the converted length.
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Runs the stb-air program against the fixture's box root. The tests compare the files it lays
// with air::syntheticNetwork() and air::guide(), which give the expected values.
class AirTest : public stb::test::BoxRootTest {
protected:
    // Takes the arguments by value, so the program's path can be put in front of them.
    stb::test::ProcessResult stbAir(std::vector<std::string> args) {
        args.insert(args.begin(), kStbAir);
        return stb::test::runProcess(args, {"STB_TESTDATA=" + stb::test::testData("")});
    }
    // The time is fixed at kNow and the seed defaults to 7. A test that recomputes the guide must
    // pass that same pair, or its titles and times will not match the file.
    void generate(unsigned seed = 7) {
        const auto r = stbAir({"--root", rootDir(), "--generate", "--seed", std::to_string(seed), "--time",
                               std::to_string(kNow)});
        ASSERT_EQ(0, r.exitStatus) << r.err;
    }
    // A multiplex file is named after its frequency in Hz, for example 474000000.ts.
    std::string muxFile(const air::AirMux& m) { return rootDir() + "/sim/air/" + std::to_string(m.frequencyHz) + ".ts"; }
};

// Lists each multiplex twice with ffprobe, once for programs and once for streams, then looks for
// the expected text in the two outputs. The match depends on the order in which ffprobe prints its
// fields.
TEST_F(AirTest, GeneratedMultiplexesListTheServicesNamesPidsAndLanguagesAsked) {
    generate();
    for (const auto& m : air::syntheticNetwork().muxes) {
        const std::string file = muxFile(m);
        const auto programs = stb::test::runProcess(
            {"ffprobe", "-v", "error", "-show_entries",
             "program=program_id,pmt_pid,pcr_pid:program_tags=service_name,service_provider", "-of", "compact=p=0",
             file});
        ASSERT_EQ(0, programs.exitStatus) << programs.err;
        const auto streams = stb::test::runProcess(
            {"ffprobe", "-v", "error", "-show_entries", "stream=id,codec_name,width,height:stream_tags=language", "-of",
             "compact=p=0", file});
        ASSERT_EQ(0, streams.exitStatus) << streams.err;
        // id -> its attributes, merged over the program and stream listings.
        std::map<std::string, std::string> rows;
        // Walks the output line by line. A last line without a newline sets from to the size,
        // which ends the loop.
        std::size_t from = 0;
        while (from < streams.out.size()) {
            const std::size_t end = streams.out.find('\n', from);
            const std::string line = streams.out.substr(from, end - from);
            from = end == std::string::npos ? streams.out.size() : end + 1;
            // From "codec_name=mp2|id=0x66" this takes "0x66": at + 3 steps over "id=" and keeps
            // the 0x. When the id is the last field, find gives npos and substr runs to the end of
            // the line.
            const auto at = line.find("id=0x");
            if (at == std::string::npos) continue;
            const std::string id = line.substr(at + 3, line.find('|', at) - at - 3);
            // The bars at both ends let a search for "|codec_name=mp2|" match a first or last
            // field too, and keep a codec name from matching as part of a longer one.
            rows[id] += "|" + line + "|";
        }
        for (const auto& s : m.services) {
            const std::string line = "program_id=" + std::to_string(s.serviceId) + "|pmt_pid=" +
                                     std::to_string(s.pmtPid) + "|pcr_pid=" + std::to_string(s.pcrPid) +
                                     "|tag:service_name=" + s.name + "|tag:service_provider=" + s.provider;
            EXPECT_NE(std::string::npos, programs.out.find(line)) << line << "\n" << programs.out;
            for (const auto& st : s.streams) {
                char id[16];
                // Lower-case hex without padding, the form of the keys cut from ffprobe's output:
                // PID 101 becomes 0x65.
                std::snprintf(id, sizeof id, "0x%x", st.pid);
                // Checked before rows[id], which would otherwise insert an empty row and hide that
                // the stream is missing.
                ASSERT_TRUE(rows.count(id)) << id << "\n" << streams.out;
                const std::string& row = rows[id];
                EXPECT_NE(std::string::npos, row.find("|codec_name=" + st.codec + "|")) << row;
                if (!st.language.empty()) {
                    EXPECT_NE(std::string::npos, row.find("tag:language=" + st.language)) << row;
                }
                if (st.kind == air::StreamKind::Video) {
                    EXPECT_NE(std::string::npos, row.find("width=" + std::to_string(s.width) + "|height=" +
                                                          std::to_string(s.height)))
                        << row;
                }
            }
        }
    }
}

// One file is enough here, because its tables describe the whole network: the NIT lists every
// multiplex, and the SDT comes both for this multiplex and for the others.
TEST_F(AirTest, NitSdtAndTotDecodeToTheNetworksDefinition) {
    generate();
    const auto& net = air::syntheticNetwork();
    const auto& mux = net.muxes.front();
    const auto w = stb::test::walkFile(muxFile(mux), {0x10, 0x11, 0x14}, {});

    // NIT: name, and per multiplex the delivery descriptor, the service list and the LCNs.
    const Section& nit = w.sections.at(0x10).front();
    // Table id 0x40 is the NIT of the network being received; its id stands in bytes 3 and 4.
    ASSERT_EQ(0x40, nit[0]);
    EXPECT_EQ(net.networkId, u16(nit, 3));
    // Bytes 8 and 9 hold the length of the network descriptors, which therefore begin at byte 10.
    // The first must be the network name descriptor, tag 0x40: tag, length, then the name.
    std::size_t at = 10;
    const std::size_t netLen = u16(nit, 8) & 0x0FFF;
    ASSERT_EQ(0x40, nit[at]);
    EXPECT_EQ(net.name, std::string(nit.begin() + long(at + 2), nit.begin() + long(at + 2 + nit[at + 1])));
    at += netLen;
    // The two bytes after the network descriptors give the length of the multiplex loop. With 12
    // bytes of descriptors the length is at 22, the loop starts at 24 and ends at 24 plus that
    // length.
    const std::size_t loopEnd = at + 2 + (u16(nit, at) & 0x0FFF);
    at += 2;
    std::set<std::uint16_t> seen;
    while (at < loopEnd) {
        const std::uint16_t tsid = std::uint16_t(u16(nit, at));
        // An entry is the transport stream id, the original network id and a descriptor length,
        // two bytes each, followed by the descriptors.
        const std::size_t end = at + 6 + (u16(nit, at + 4) & 0x0FFF);
        const air::AirMux* m = nullptr;
        for (const auto& x : net.muxes)
            if (x.tsid == tsid) m = &x;
        // Stops at a multiplex the definition does not have, since the checks below read through
        // m.
        ASSERT_TRUE(m) << tsid;
        seen.insert(tsid);
        EXPECT_EQ(net.originalNetworkId, u16(nit, at + 2));
        std::map<std::uint16_t, int> lcns;
        bool delivery = false;
        // Each descriptor is a tag, a length and that many bytes, so the step is 2 plus the
        // length; p points at the body.
        for (std::size_t d = at + 6; d < end; d += 2 + nit[d + 1]) {
            const std::uint8_t* p = nit.data() + d + 2;
            // Tag 0x5A is the terrestrial delivery system descriptor.
            if (nit[d] == 0x5A) {
                delivery = true;
                // The frequency is coded in units of 10 Hz: 474 MHz is stored as 47400000.
                const std::uint32_t f = (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]) * 10u;
                EXPECT_EQ(m->frequencyHz, f);
                // The top three bits are the bandwidth: 0 stands for 8 MHz and 1 for 7 MHz.
                EXPECT_EQ(m->bandwidthHz == 7000000 ? 1 : 0, p[4] >> 5);
                // The constellation is the top two bits of p[5]. In p[6] the guard interval is
                // bits 4-3 and the transmission mode bits 2-1.
                EXPECT_EQ(m->constellation, p[5] >> 6);
                EXPECT_EQ(m->guardInterval, (p[6] >> 3) & 3);
                EXPECT_EQ(m->transmissionMode, (p[6] >> 1) & 3);
            }
            // Four bytes per service: its id, then a logical channel number of ten bits whose
            // upper two share a byte with flags. FC 65 gives (FC & 3) << 8 | 65, which is channel
            // 101.
            if (nit[d] == 0x83)
                for (int k = 0; k < nit[d + 1]; k += 4) lcns[std::uint16_t(p[k] << 8 | p[k + 1])] = (p[k + 2] & 3) << 8 | p[k + 3];
        }
        EXPECT_TRUE(delivery);
        // A service the descriptor left out reads as 0 from the map, so it fails against a nonzero
        // channel number.
        for (const auto& s : m->services) EXPECT_EQ(int(s.lcn), lcns[s.serviceId]) << s.serviceId;
        at = end;
    }
    // The set holds each id once and unknown ids have failed above, so equal sizes mean that every
    // multiplex was listed.
    EXPECT_EQ(net.muxes.size(), seen.size());

    // SDT actual and other: every service of the network, the scrambled one marked.
    std::map<std::uint16_t, std::pair<int, int>> sdt;  // sid -> (type, free_CA_mode)
    std::set<int> tables;
    for (const auto& s : w.sections.at(0x11)) {
        tables.insert(s[0]);
        // Services start at byte 11, after the eight-byte header, the original network id and a
        // reserved byte. After the last service i is at the four CRC bytes, so i + 4 equals the
        // size and the loop ends.
        for (std::size_t i = 11; i + 4 < s.size();) {
            const std::uint16_t sid = std::uint16_t(u16(s, i));
            // The byte at i + 3 holds three bits of running status, then free_CA_mode in bit 4,
            // then the top of the 12-bit descriptor length.
            const int freeCa = (s[i + 3] >> 4) & 1;
            const std::size_t len = u16(s, i + 3) & 0x0FFF;
            sdt[sid] = {s[i + 7], freeCa};  // first descriptor: the service descriptor
            i += 5 + len;
        }
    }
    // 0x42 is the SDT of the multiplex itself, 0x46 that of the others; both must be there and
    // nothing else.
    EXPECT_EQ((std::set<int>{0x42, 0x46}), tables);
    for (const auto& m : net.muxes)
        for (const auto& s : m.services) {
            // Must come before the lookups below, which would insert (0, 0) for a missing service.
            ASSERT_TRUE(sdt.count(s.serviceId)) << s.serviceId;
            EXPECT_EQ(s.serviceType, sdt[s.serviceId].first);
            EXPECT_EQ(s.scrambled ? 1 : 0, sdt[s.serviceId].second);
        }

    // TDT/TOT: the time asked for, and the local time offsets.
    const auto offsets = air::localTimeOffsets(kNow);
    int tots = 0;
    for (const auto& s : w.sections.at(0x14)) {
        // Both tables carry the UTC time straight after their three-byte header.
        const std::time_t t = mjdTime(s.data() + 3);
        // The carried clock runs on during the pass, so a time may be later than kNow but has to
        // stay within the pass.
        EXPECT_GE(t, kNow);
        EXPECT_LT(t, kNow + air::kPassSeconds);
        // Only the TOT, table 0x73, has descriptors; the TDT ends after the time.
        if (s[0] != 0x73) continue;
        ++tots;
        // Three header bytes, five of time and two of descriptor length put the tag at byte 10.
        // 0x58 is the local time offset descriptor, and its entries start at byte 12.
        ASSERT_EQ(0x58, s[10]);
        const std::uint8_t* d = s.data() + 12;
        // An entry is 13 bytes: country (3), region and sign (1), offset (2), time of change (5),
        // next offset (2). Offsets are BCD hours and minutes, so 01 00 is 60 minutes.
        for (std::size_t k = 0; k < offsets.size(); ++k, d += 13) {
            EXPECT_EQ(offsets[k].country, std::string(reinterpret_cast<const char*>(d), 3));
            EXPECT_EQ(offsets[k].offsetMinutes, ((d[4] >> 4) * 10 + (d[4] & 15)) * 60 + (d[5] >> 4) * 10 + (d[5] & 15));
            EXPECT_EQ(offsets[k].timeOfChange, mjdTime(d + 6));
            EXPECT_EQ(offsets[k].nextOffsetMinutes, ((d[11] >> 4) * 10 + (d[11] & 15)) * 60 + (d[12] >> 4) * 10 + (d[12] & 15));
        }
    }
    // One TOT for each second of the pass.
    EXPECT_EQ(air::kPassSeconds, tots);
    EXPECT_EQ(60, offsets[0].offsetMinutes);  // 2037-03-28: winter time, summer time next
    EXPECT_EQ(120, offsets[0].nextOffsetMinutes);
    EXPECT_EQ(std::time_t(2121901200), offsets[0].timeOfChange);  // 2037-03-29 01:00 UTC
}

// Checks lead bytes and their continuation bytes, which is enough to notice a character cut in
// two. It does not look for overlong forms.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = std::uint8_t(s[i]);
        // The lead byte gives the length: C3 shifted right by 5 is 6, so two bytes. A continuation
        // byte in lead position fits no case and gets 0, which fails.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((std::uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// One EIT event, with its start in UTC seconds and its duration in seconds. The extended text is
// joined from all of the event's descriptors.
struct DecodedEvent {
    std::uint16_t id;
    std::time_t start;
    int duration;
    std::string title, shortText, extended;
};

// Decodes the events of one EIT section. The section must be complete with its CRC: the unsigned
// size() - 4 would wrap on anything shorter than four bytes.
std::vector<DecodedEvent> events(const Section& s) {
    std::vector<DecodedEvent> out;
    // Events follow a 14-byte header. Each has 12 fixed bytes: id (2), start (5), duration (3),
    // and flags with the descriptor length (2).
    for (std::size_t i = 14; i + 12 <= s.size() - 4;) {
        DecodedEvent e;
        e.id = std::uint16_t(u16(s, i));
        e.start = mjdTime(s.data() + i + 2);
        e.duration = bcdSeconds(s.data() + i + 7);
        const std::size_t len = u16(s, i + 10) & 0x0FFF;
        for (std::size_t d = i + 12; d < i + 12 + len; d += 2 + s[d + 1]) {
            const std::uint8_t* p = s.data() + d + 2;
            // Short event descriptor: three bytes of language, the title's length in p[3], the
            // title, then the text's length and the text. With a 5-byte title the text length is
            // p[9] and the text starts at p + 10.
            if (s[d] == 0x4D) {
                e.title = text(p + 4, p[3]);
                e.shortText = text(p + 5 + p[3], p[4 + p[3]]);
            } else if (s[d] == 0x4E) {
                // Extended event descriptor: descriptor numbers, language, then p[4] bytes of
                // items, which are stepped over to reach the text.
                const std::uint8_t items = p[4];
                const std::string piece = text(p + 6 + items, p[5 + items]);
                // Each piece is checked by itself, because a character split between two
                // descriptors would look whole again once the pieces are joined.
                EXPECT_TRUE(validUtf8(piece)) << piece;
                e.extended += piece;
            }
        }
        out.push_back(e);
        i += 12 + len;
    }
    return out;
}

// Rebuilds the guide from the EIT of two multiplexes and compares it event by event with
// air::guide() for the same seed and time.
TEST_F(AirTest, EitCarriesEightDaysOfTheGuideWithItsTexts) {
    generate();
    const auto& net = air::syntheticNetwork();
    for (const auto& mux : {net.muxes[0], net.muxes[1]}) {
        const auto w = stb::test::walkFile(muxFile(mux), {0x12}, {});
        // Keyed by service and event id, so an event in a repeated section counts once and the
        // sizes can be compared with the guide's.
        std::map<std::uint16_t, std::map<std::uint16_t, DecodedEvent>> schedule, pf;
        std::set<std::uint16_t> otherPf;
        for (const auto& s : w.sections.at(0x12)) {
            const std::uint16_t sid = std::uint16_t(u16(s, 3));
            // 0x4F is present/following for other multiplexes and 0x4E for this one. The schedule
            // uses 0x50 and 0x51, as one schedule table covers four days and the guide covers
            // eight.
            if (s[0] == 0x4F) otherPf.insert(sid);
            if (s[0] == 0x4E)
                for (const auto& e : events(s)) pf[sid][e.id] = e;
            if (s[0] == 0x50 || s[0] == 0x51)
                for (const auto& e : events(s)) schedule[sid][e.id] = e;
        }
        for (const auto& svc : mux.services) {
            const auto truth = air::guide(svc, 7, kNow);
            // Names each missing event first; the size check below would only show two counts.
            for (const auto& t : truth)
                if (!schedule[svc.serviceId].count(t.eventId))
                    ADD_FAILURE() << "missing " << svc.serviceId << " event " << t.eventId << " at " << t.start;
            ASSERT_EQ(truth.size(), schedule[svc.serviceId].size()) << svc.serviceId;
            // The guide starts at UTC midnight of the current day, not at the current time: for
            // kNow that is 2121811200, twelve hours earlier.
            EXPECT_EQ(kNow - kNow % 86400, truth.front().start);
            EXPECT_EQ(kNow - kNow % 86400 + 8 * 86400, truth.back().start + truth.back().durationSeconds);
            bool extended = false;
            for (const auto& t : truth) {
                const auto& e = schedule[svc.serviceId][t.eventId];
                EXPECT_EQ(t.start, e.start);
                EXPECT_EQ(t.durationSeconds, e.duration);
                EXPECT_EQ(t.title, e.title);
                EXPECT_EQ(t.shortText, e.shortText);
                EXPECT_EQ(t.extendedText, e.extended) << t.eventId;
                // A descriptor body holds at most 255 bytes, and six of them go to numbers,
                // language and lengths. Text of more than 250 bytes therefore cannot fit in one.
                extended = extended || t.extendedText.size() > 250;
            }
            EXPECT_TRUE(extended) << "some text needs two extended event descriptors";
            const auto now = air::presentFollowing(svc, 7, kNow);
            ASSERT_EQ(2u, now.size());
            EXPECT_EQ(now[0].title, pf[svc.serviceId][now[0].eventId].title);
            EXPECT_EQ(now[1].title, pf[svc.serviceId][now[1].eventId].title);
        }
        // This multiplex must also carry present/following for the services of all the others.
        for (const auto& m : net.muxes) {
            if (m.tsid == mux.tsid) continue;
            for (const auto& svc : m.services) EXPECT_TRUE(otherPf.count(svc.serviceId)) << svc.serviceId;
        }
    }
    // Non-ASCII text in several DVB tables.
    const auto deu = air::guide(*air::findService(101), 7, kNow);
    const auto fra = air::guide(*air::findService(102), 7, kNow);
    auto any = [](const std::vector<air::AirEvent>& v, const char* needle) {
        for (const auto& e : v)
            if (e.title.find(needle) != std::string::npos || e.extendedText.find(needle) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(any(deu, "ü") || any(deu, "ä") || any(deu, "ß"));
    EXPECT_TRUE(any(fra, "é") || any(fra, "œ"));
}

// The runs write to the same path, so the first result is kept in memory. Two runs with seed 3
// must agree byte for byte, and seed 4 must differ.
TEST_F(AirTest, GenerationIsDeterministicForASeed) {
    generate(3);
    const auto& m = air::syntheticNetwork().muxes.front();
    const std::string first = stb::test::readFile(muxFile(m));
    generate(3);
    EXPECT_TRUE(first == stb::test::readFile(muxFile(m)));
    generate(4);
    EXPECT_FALSE(first == stb::test::readFile(muxFile(m)));
    // Guards the comparisons above, which two empty files would pass.
    EXPECT_GT(first.size(), 100000u);
}

// The two captures for 530 MHz are given with another frequency between them: the result must
// still be the first followed by the second, byte for byte.
TEST_F(AirTest, CapturesAreLaidAndJoinedOnTheirFrequencies) {
    const std::string a = stb::test::testData("ts/uk-tdt-tot-1.ts"), b = stb::test::testData("ts/uk-tdt-tot-2.ts");
    const std::string it = stb::test::testData("ts/it-rai-mux-498mhz.ts");
    auto r = stbAir({"--root", rootDir(), "--capture", a + "@530000000", "--capture", it + "@498000000", "--capture",
                     b + "@530000000"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(stb::test::readFile(a) + stb::test::readFile(b) == readBoxFile("/sim/air/530000000.ts"));
    EXPECT_TRUE(stb::test::readFile(it) == readBoxFile("/sim/air/498000000.ts"));

    r = stbAir({"--root", rootDir(), "--list"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("498000000 Hz")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("tsid 18432")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("service  3401")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("lcn    1")) << r.out;

    // Bad arguments leave the air as it was.
    const std::string txt = stb::test::testData("ts/README.md");
    // In turn: a file that is no transport stream, 100 MHz, which is below the accepted band, an
    // empty frequency, and one that is not a number.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--capture", txt + "@530000000"},
                                                                  {"--capture", it + "@100000000"},
                                                                  {"--capture", it + "@"},
                                                                  {"--capture", it + "@5x"}}) {
        std::vector<std::string> args{"--root", rootDir()};
        args.insert(args.end(), bad.begin(), bad.end());
        r = stbAir(args);
        EXPECT_NE(0, r.exitStatus) << bad[1];
        EXPECT_FALSE(r.err.empty());
    }
    // The first bad argument aimed at this frequency, so its earlier content must still be there.
    EXPECT_TRUE(stb::test::readFile(a) + stb::test::readFile(b) == readBoxFile("/sim/air/530000000.ts"));
}

TEST_F(AirTest, AGeneratedMultiplexPlaysOnASimulatedTuner) {
    generate();
    const auto& mux = air::syntheticNetwork().muxes.back();  // the VHF one
    stb::sim::dvb::setSpeed(0);
    stb::sim::dvb::setLooping(false);
    // The filter is set before the tuner is, so that it is already running when the multiplex
    // starts to play.
    const int dmx = stb::devport::open("/dev/dvb/adapter0/demux0", O_RDWR | O_NONBLOCK);
    dmx_sct_filter_params p{};
    p.pid = 0x10;
    // Matches on the table id alone: the mask bytes left at zero exclude the other positions from
    // the comparison.
    p.filter.filter[0] = 0x40;
    p.filter.mask[0] = 0xFF;
    p.flags = DMX_IMMEDIATE_START | DMX_CHECK_CRC;
    ASSERT_EQ(0, stb::devport::ioctl(dmx, DMX_SET_FILTER, &p));
    const int fe = stb::devport::open("/dev/dvb/adapter0/frontend0", O_RDWR);
    dvb_frontend_parameters fp{};
    fp.frequency = mux.frequencyHz;
    fp.u.ofdm.bandwidth = BANDWIDTH_7_MHZ;
    ASSERT_EQ(0, stb::devport::ioctl(fe, FE_SET_FRONTEND, &fp));
    // The wait has to come before the read: the demux is open non-blocking, so a read with no
    // section ready would fail at once.
    ASSERT_TRUE(stb::sim::dvb::waitForPasses(0, 1, std::chrono::seconds(20)));
    std::uint8_t buf[4096];
    const ssize_t n = stb::devport::read(dmx, buf, sizeof buf);
    ASSERT_GT(n, 12);
    EXPECT_EQ(0x40, buf[0]);
    EXPECT_EQ(air::syntheticNetwork().networkId, (buf[3] << 8) | buf[4]);
    stb::devport::close(dmx);
    stb::devport::close(fe);
}

TEST_F(AirTest, NetworkDefinitionIsPrintedAndUsesRealChannels) {
    const auto r = stbAir({"--network"});
    ASSERT_EQ(0, r.exitStatus);
    for (const auto& m : air::syntheticNetwork().muxes) {
        EXPECT_EQ(air::eChannelFrequency(m.eChannel), m.frequencyHz);
        // Below 300 MHz lie the VHF channels, 7 MHz wide; the UHF ones are 8 MHz wide.
        EXPECT_EQ(m.frequencyHz < 300000000 ? 7000000u : 8000000u, m.bandwidthHz);
        EXPECT_NE(std::string::npos, r.out.find(std::to_string(m.frequencyHz) + " Hz")) << r.out;
        for (const auto& s : m.services) EXPECT_NE(std::string::npos, r.out.find("\"" + s.name + "\""));
    }
    // UHF channels are 8 MHz apart: channel 69 is 474 + 48 * 8 = 858 MHz. Channel 13 lies between
    // the VHF and UHF ranges and gives 0, the answer for no channel.
    EXPECT_EQ(474000000u, air::eChannelFrequency(21));
    EXPECT_EQ(858000000u, air::eChannelFrequency(69));
    EXPECT_EQ(177500000u, air::eChannelFrequency(5));
    EXPECT_EQ(0u, air::eChannelFrequency(13));
}

}  // namespace

namespace {

// A network clock before the build would have the box refuse every TOT of it: refused at
// once, in one line, and nothing is laid.
TEST_F(AirTest, ANetworkClockBeforeTheBuildIsRefusedInOneLine) {
    const auto r = stbAir({"--root", rootDir(), "--generate", "--time", "1700000000"});
    EXPECT_EQ(r.exitStatus, 2) << stb::test::describe(r);
    // rfind with position 0 tests for a prefix. The text stops at the bracket because the build
    // time after it changes.
    EXPECT_EQ(r.err.rfind("stb-air: --time 1700000000 (2023-11-14 22:13:20 UTC) is before this software was built (", 0),
              0u)
        << r.err;
    // A single newline also shows that the usage text is not printed for this refusal.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(::access((rootDir() + "/sim/air/474000000.ts").c_str(), F_OK), 0) << "nothing laid";
}

TEST_F(AirTest, TheCommandLineSaysWhatItRefusesAndHelpIsNoError) {
    // Asked-for help goes to standard output with status 0; the refusals below print usage on
    // standard error with status 2.
    auto r = stbAir({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("usage: stb-air --root DIR --capture", 0), 0u) << r.out;
    const struct {
        std::vector<std::string> args;
        std::string first;  // the first line on standard error
    } refused[] = {
        {{"--root", rootDir(), "--seed", "x", "--generate"}, "stb-air: --seed needs a whole number from 0 to 4294967295"},
        {{"--root", rootDir(), "--frobnicate"}, "stb-air: unknown argument --frobnicate"},
        {{"--generate"}, "stb-air: --root DIR is missing"},
        {{"--root", rootDir()}, "stb-air: nothing to do: give --capture, --generate or --list"},
    };
    for (const auto& c : refused) {
        r = stbAir(c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.first;
        // Only the first line is compared whole, as the usage text that follows it is looked for
        // separately.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first);
        EXPECT_NE(r.err.find("usage: stb-air"), std::string::npos);
    }
}

}  // namespace
