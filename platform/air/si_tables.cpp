/*
 * Encodes the network, its guide and its clock as complete MPEG and DVB sections, ready to be cut
 * into packets. Writer gathers big-endian fields and fills in lengths once their contents are
 * known, and longSection() wraps a finished body in its header and CRC. Event texts pass through
 * dvbText(), which puts the language's table selector before the converted bytes. eventLoop()
 * encodes events for both present/following and schedule tables. The functions keep no state
 * between calls, so equal input gives equal bytes.
 */
#include "air/si_tables.h"

#include <iconv.h>

#include <algorithm>

#include "ts/crc32.h"
#include "ts/dvb_time.h"

namespace stb::air {

namespace {

struct Writer {
    Bytes b;
    void u8(unsigned v) { b.push_back(std::uint8_t(v)); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u24(unsigned v) {
        u8(v >> 16);
        u16(v & 0xFFFF);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
    void str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    // Returns the position just after the length field, which is where the counted bytes begin.
    // Hand that value to close() once those bytes are written and before anything that must not be
    // counted.
    std::size_t mark() {  // a 12-bit length to fill in later (4 reserved bits set)
        u16(0xF000);
        return b.size();
    }
    // Sets the top four bits to ones again, so it does not suit fields that keep flags there;
    // sdtSection() and eventLoop() patch their lengths themselves for that reason.
    void close(std::size_t at) {
        const std::size_t len = b.size() - at;
        b[at - 2] = std::uint8_t(0xF0 | ((len >> 8) & 0x0F));
        b[at - 1] = std::uint8_t(len);
    }
};

// The length is a single byte, so a body over 255 bytes is cut, and the length and the copy use
// the same limit to stay consistent. Callers with long content must split it beforehand.
void descriptor(Writer& w, unsigned tag, const Bytes& body) {
    w.u8(tag);
    w.u8(unsigned(std::min<std::size_t>(body.size(), 255)));
    w.b.insert(w.b.end(), body.begin(), body.begin() + long(std::min<std::size_t>(body.size(), 255)));
}

// A long-form section: header, body, CRC.
Bytes longSection(unsigned tableId, unsigned idExt, unsigned version, unsigned number, unsigned last,
                  const Bytes& body, bool privateBit = true) {
    Writer w;
    w.u8(tableId);
    // Counts what follows the length field: five header bytes, the body and four CRC bytes. The
    // PAT of multiplex 1 has a 20-byte body, so the length is 29 and the field reads 0xB01D. The
    // length is OR-ed in below the flag bits, so a section must stay under 4096.
    const std::size_t len = 5 + body.size() + 4;
    w.u16(0x8000 | (privateBit ? 0x4000 : 0) | 0x3000 | unsigned(len));
    w.u16(idExt);
    // Two reserved bits, five bits of version, and the current/next flag set to say the table
    // applies now.
    w.u8(0xC0 | ((version & 0x1F) << 1) | 1);
    w.u8(number);
    w.u8(last);
    w.bytes(body);
    // The CRC covers everything from the table id on, so it has to be computed after the last body
    // byte is in place.
    const std::uint32_t crc = ts::crc32Mpeg(w.b.data(), w.b.size());
    w.u32(crc);
    return w.b;
}

std::string convert(const std::string& utf8, const std::string& to) {
    if (to == "UTF-8" || to == "ASCII") return utf8;
    // If iconv does not know the target, the text comes back unconverted.
    iconv_t cd = iconv_open(to.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) return utf8;
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv() lowers `ol` by the bytes it wrote, so the unused tail is what remains to be trimmed.
    out.resize(out.size() - ol);
    return out;
}

Bytes lang3(const std::string& l) {
    // The field is always three bytes: a shorter code is padded with spaces and a longer one is
    // cut.
    Bytes b(3, ' ');
    for (std::size_t i = 0; i < 3 && i < l.size(); ++i) b[i] = std::uint8_t(l[i]);
    return b;
}

// Holds for 0 to 99, one decimal digit per nibble: 45 becomes 0x45.
unsigned bcd(int v) { return unsigned((v / 10) << 4 | (v % 10)); }

Bytes eventLoop(const std::vector<AirEvent>& events, const AirService& s, bool pf, std::size_t from, std::size_t to,
                std::time_t now) {
    Writer w;
    for (std::size_t i = from; i < to; ++i) {
        const AirEvent& e = events[i];
        w.u16(e.eventId);
        w.bytes(mjdUtc(e.start));
        w.bytes(bcdDuration(e.durationSeconds));
        // Running status 4 is running and 1 is not running. Schedule entries get 0, undefined, and
        // so their `now` is not used.
        const unsigned running = pf ? (e.start <= now && now < e.start + e.durationSeconds ? 4 : 1) : 0;
        const std::size_t at = w.b.size();
        // Status and free_CA_mode share this word with the 12-bit length of the descriptor loop.
        // The length bits stay zero here so that it can be OR-ed in once the descriptors are
        // built.
        w.u16((running << 13) | (s.scrambled ? 0x1000 : 0));
        Writer d;
        Writer se;
        se.bytes(lang3(e.language));
        const Bytes name = dvbText(e.title, e.language), text = dvbText(e.shortText, e.language);
        se.u8(unsigned(name.size()));
        se.bytes(name);
        se.u8(unsigned(text.size()));
        se.bytes(text);
        descriptor(d, 0x4D, se.b);
        if (!e.extendedText.empty()) {
            // Split the text over as many extended event descriptors as it needs.
            const Bytes sel = dvbText("", e.language);
            const std::string body = convert(e.extendedText, charsetName(e.language));
            // Cut where a character starts, so that each piece decodes on its own.
            const std::size_t room = 255 - 6 - sel.size();
            const bool utf8 = charsetName(e.language) == "UTF-8";
            std::vector<std::pair<std::size_t, std::size_t>> pieces;
            for (std::size_t from = 0; from < body.size();) {
                std::size_t to = std::min(body.size(), from + room);
                while (utf8 && to < body.size() && to > from + 1 && (std::uint8_t(body[to]) & 0xC0) == 0x80) --to;
                pieces.emplace_back(from, to);
                from = to;
            }
            // Number and last number have four bits each, hence at most 16 descriptors; text
            // beyond them is dropped. Three pieces are numbered 0x02, 0x12 and 0x22.
            for (std::size_t p = 0; p < pieces.size() && p < 16; ++p) {
                Writer x;
                x.u8(unsigned((p << 4) | (std::min<std::size_t>(pieces.size(), 16) - 1)));
                x.bytes(lang3(e.language));
                x.u8(0);  // no items
                Bytes piece = sel;
                piece.insert(piece.end(), body.begin() + long(pieces[p].first), body.begin() + long(pieces[p].second));
                x.u8(unsigned(piece.size()));
                x.bytes(piece);
                descriptor(d, 0x4E, x.b);
            }
        }
        descriptor(d, 0x54, {e.content, 0x00});
        w.b[at] |= std::uint8_t((d.b.size() >> 8) & 0x0F);
        w.b[at + 1] = std::uint8_t(d.b.size());
        w.bytes(d.b);
    }
    return w.b;
}

}  // namespace

Bytes dvbText(const std::string& utf8, const std::string& language) {
    const std::string sel = charsetSelector(language);
    const std::string body = convert(utf8, charsetName(language));
    Bytes b(sel.begin(), sel.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// tdtSection() and totSection() count this field as five bytes: two for the date and three for the
// time in BCD.
Bytes mjdUtc(std::time_t t) {
    Bytes b(ts::kUtcTimeSize);
    ts::setUtcTime(b.data(), std::int64_t(t));
    return b;
}

// 5400 seconds become 01 30 00. Hours wrap at 100 because they have only two digits.
Bytes bcdDuration(int s) {
    return {std::uint8_t(bcd(s / 3600 % 100)), std::uint8_t(bcd(s / 60 % 60)), std::uint8_t(bcd(s % 60))};
}

Bytes patSection(const AirMux& mux, std::uint16_t nitPid) {
    Writer w;
    // Programme number 0 points to the NIT instead of a PMT. The 0xE000 here and below sets the
    // three reserved bits above a 13-bit PID.
    w.u16(0);
    w.u16(0xE000 | nitPid);
    for (const auto& s : mux.services) {
        w.u16(s.serviceId);
        w.u16(0xE000 | s.pmtPid);
    }
    return longSection(0x00, mux.tsid, 0, 0, 0, w.b, false);
}

Bytes pmtSection(const AirService& s, const std::vector<std::pair<std::uint16_t, Bytes>>& extra) {
    Writer w;
    w.u16(0xE000 | s.pcrPid);
    const std::size_t info = w.mark();
    // For Pay Cinq this is 0x0600 + 9 = 0x0609, written as 0xE6 0x09 at the end of the CA
    // descriptor. It sits in the programme-wide loop and so applies to all streams of the service.
    const unsigned ecm = s.pmtPid + 9u;
    if (s.scrambled) descriptor(w, 0x09, {0x0B, 0x00, std::uint8_t(0xE0 | (ecm >> 8)), std::uint8_t(ecm)});
    w.close(info);
    for (const auto& st : s.streams) {
        w.u8(st.streamType);
        w.u16(0xE000 | st.pid);
        const std::size_t es = w.mark();
        if (st.codec == "ac3") descriptor(w, 0x6A, {0x00});
        if (st.kind == StreamKind::Audio) {
            Bytes l = lang3(st.language);
            l.push_back(0);
            descriptor(w, 0x0A, l);
        }
        // `extra` holds finished descriptors, tag and length included, copied as they are to the
        // stream with that PID. Several for one PID keep their order, and one whose PID matches no
        // stream is left out.
        for (const auto& [pid, desc] : extra)
            if (pid == st.pid) w.bytes(desc);
        w.close(es);
    }
    return longSection(0x02, s.serviceId, 0, 0, 0, w.b, false);
}

Bytes sdtSection(const AirNetwork& n, const AirMux& mux, bool actual) {
    Writer w;
    w.u16(n.originalNetworkId);
    w.u8(0xFF);
    for (const auto& s : mux.services) {
        w.u16(s.serviceId);
        w.u8(0xFC | 0x02 | 0x01);  // EIT schedule and present/following
        const std::size_t at = w.mark();
        // Replaces the reserved bits that mark() set with status 4 and the scrambling flag: 0x80
        // for a clear service, 0x90 for a scrambled one. The length is added below with this upper
        // nibble kept.
        w.b[at - 2] = std::uint8_t((4 << 5) | (s.scrambled ? 0x10 : 0));  // running, free_CA_mode
        Writer d;
        d.u8(s.serviceType);
        // Passing "eng" means no selector and no conversion, so provider and service names must be
        // plain ASCII.
        const Bytes prov = dvbText(s.provider, "eng"), name = dvbText(s.name, "eng");
        d.u8(unsigned(prov.size()));
        d.bytes(prov);
        d.u8(unsigned(name.size()));
        d.bytes(name);
        descriptor(w, 0x48, d.b);
        const std::size_t len = w.b.size() - at;
        w.b[at - 2] = std::uint8_t((w.b[at - 2] & 0xF0) | ((len >> 8) & 0x0F));
        w.b[at - 1] = std::uint8_t(len);
    }
    return longSection(actual ? 0x42 : 0x46, mux.tsid, 0, 0, 0, w.b);
}

std::vector<Bytes> nitSections(const AirNetwork& n) {
    Writer w;
    const std::size_t nd = w.mark();
    const Bytes name(n.name.begin(), n.name.end());
    descriptor(w, 0x40, name);
    w.close(nd);
    // This length spans the entries of all multiplexes, while `td` inside covers the descriptors
    // of one. Each `td` must be closed before the next multiplex is written.
    const std::size_t loop = w.mark();
    for (const auto& m : n.muxes) {
        w.u16(m.tsid);
        w.u16(n.originalNetworkId);
        const std::size_t td = w.mark();
        Writer sl;
        for (const auto& s : m.services) {
            sl.u16(s.serviceId);
            sl.u8(s.serviceType);
        }
        descriptor(w, 0x41, sl.b);
        Writer t;
        // The descriptor counts in units of 10 Hz: 474 MHz is written as 47400000.
        t.u32(m.frequencyHz / 10);
        const unsigned bw = m.bandwidthHz == 8000000 ? 0 : m.bandwidthHz == 7000000 ? 1 : m.bandwidthHz == 6000000 ? 2 : 3;
        t.u8((bw << 5) | 0x10 | 0x08 | 0x04 | 0x03);  // priority HP, no time slicing, no MPE-FEC
        // Multiplex 1 gives 0x81 here (64-QAM, no hierarchy, rate 2/3) and 0x3A in the next byte.
        // The code rate is written for the low-priority stream as well.
        t.u8(unsigned(m.constellation << 6) | (0 << 3) | unsigned(m.codeRateHp));
        t.u8(unsigned(m.codeRateHp << 5) | unsigned(m.guardInterval << 3) | unsigned(m.transmissionMode << 1));
        t.u32(0xFFFFFFFF);
        descriptor(w, 0x5A, t.b);
        // A private descriptor takes its meaning from the specifier before it, so this must
        // precede the 0x83 descriptor in the same loop.
        descriptor(w, 0x5F, {0x00, 0x00, 0x00, 0x28});  // EACEM, for the channel numbers
        Writer lcn;
        for (const auto& s : m.services) {
            lcn.u16(s.serviceId);
            // The visible flag and five reserved bits leave ten for the number, which must stay
            // below 1024. 801 (0x321) becomes 0xFF21.
            lcn.u16(0x8000 | 0x7C00 | s.lcn);
        }
        descriptor(w, 0x83, lcn.b);
        w.close(td);
    }
    w.close(loop);
    return {longSection(0x40, n.networkId, 0, 0, 0, w.b)};
}

std::vector<Bytes> eitPresentFollowing(const AirNetwork& n, const AirMux& mux, const AirService& s, bool actual,
                                       const std::vector<AirEvent>& pf) {
    const unsigned tid = actual ? 0x4E : 0x4F;
    std::vector<Bytes> out;
    // Two sections always go out, 0 for the present event and 1 for the following. If an event is
    // missing its section is sent with an empty loop.
    for (unsigned k = 0; k < 2; ++k) {
        Writer w;
        w.u16(mux.tsid);
        w.u16(n.originalNetworkId);
        w.u8(1);  // segment_last_section_number
        w.u8(tid);
        // Taking the first event's own start as the time marks it as running and the later one as
        // not running, without needing the clock.
        const std::time_t now = pf.empty() ? 0 : pf[0].start;
        if (k < pf.size()) w.bytes(eventLoop(pf, s, true, k, k + 1, now));
        out.push_back(longSection(tid, s.serviceId, 0, k, 1, w.b));
    }
    return out;
}

std::vector<Bytes> eitSchedule(const AirNetwork& n, const AirMux& mux, const AirService& s,
                               const std::vector<AirEvent>& events, std::time_t day) {
    // Eight days make 64 segments. Each table holds 32 of them, or four days, so the tables are
    // 0x50 and 0x51.
    constexpr int kSegments = kGuideDays * 8;  // three hours each
    const unsigned lastTable = 0x50 + unsigned((kSegments - 1) / 32);
    // Sections wait here because their headers need numbers known only later: the last section of
    // the segment and of the whole table.
    struct Part {
        unsigned table, number, segmentLast;
        Bytes events;
    };
    std::vector<Part> parts;
    std::size_t i = 0;
    for (int seg = 0; seg < kSegments; ++seg) {
        const std::time_t segEnd = day + std::time_t(seg + 1) * 3 * 3600;
        // Each segment owns eight section numbers whether it fills them or not. Segment 35 goes
        // into table 0x51 from number 24, so the numbers in a table have gaps.
        const unsigned table = 0x50 + unsigned(seg / 32), first = unsigned(seg % 32) * 8;
        std::vector<Bytes> secs;
        Bytes cur;
        const std::size_t begin = parts.size();
        // `i` runs on across segments, so events must be sorted by start, and `day` must be the
        // midnight the guide begins at. An event belongs to the segment it starts in, even if it
        // ends in a later one.
        for (; i < events.size() && events[i].start < segEnd; ++i) {
            Bytes one = eventLoop(events, s, false, i, i + 1, 0);
            // 4000 bytes leave room for the headers and CRC within the 4096 bytes of an EIT
            // section. After seven full sections the rest goes into the eighth, the last number
            // the segment owns.
            if (cur.size() + one.size() > 4000 && secs.size() < 7) {
                secs.push_back(cur);
                cur.clear();
            }
            cur.insert(cur.end(), one.begin(), one.end());
        }
        secs.push_back(cur);  // an empty segment still has its one section
        for (std::size_t k = 0; k < secs.size(); ++k) parts.push_back({table, first + unsigned(k), 0, secs[k]});
        for (std::size_t k = begin; k < parts.size(); ++k) parts[k].segmentLast = first + unsigned(secs.size() - 1);
    }
    std::vector<Bytes> out;
    for (const auto& p : parts) {
        unsigned last = 0;
        for (const auto& q : parts)
            if (q.table == p.table) last = std::max(last, q.number);
        Writer w;
        w.u16(mux.tsid);
        w.u16(n.originalNetworkId);
        w.u8(p.segmentLast);
        w.u8(lastTable);
        w.bytes(p.events);
        out.push_back(longSection(p.table, s.serviceId, 0, p.number, last, w.b));
    }
    return out;
}

Bytes tdtSection(std::time_t utc) {
    Writer w;
    w.u8(0x70);
    // A short section: the syntax bit is clear, and there is neither an extended header nor a CRC.
    w.u16(0x7000 | 5);
    w.bytes(mjdUtc(utc));
    return w.b;
}

Bytes totSection(std::time_t utc, const std::vector<LocalTimeOffset>& offsets) {
    Writer d;
    for (const auto& o : offsets) {
        d.str(o.country.substr(0, 3));
        // One polarity bit serves both offsets and is taken from the current one; 0 means ahead of
        // UTC.
        d.u8(unsigned(o.region << 2) | 0x02 | (o.offsetMinutes < 0 ? 1 : 0));
        const int off = std::abs(o.offsetMinutes), next = std::abs(o.nextOffsetMinutes);
        d.u8(bcd(off / 60));
        d.u8(bcd(off % 60));
        d.bytes(mjdUtc(o.timeOfChange));
        d.u8(bcd(next / 60));
        d.u8(bcd(next % 60));
    }
    Writer w;
    w.u8(0x73);
    // Time, loop length, descriptor header, entries and CRC. Two countries at 13 bytes each make 5
    // + 2 + 2 + 26 + 4 = 39. Unlike the TDT, this section ends with a CRC although its syntax bit
    // is clear.
    const std::size_t len = 5 + 2 + 2 + d.b.size() + 4;
    w.u16(0x7000 | unsigned(len));
    w.bytes(mjdUtc(utc));
    w.u16(0xF000 | unsigned(2 + d.b.size()));
    w.u8(0x58);
    w.u8(unsigned(d.b.size()));
    w.bytes(d.b);
    w.u32(ts::crc32Mpeg(w.b.data(), w.b.size()));
    return w.b;
}

}  // namespace stb::air
