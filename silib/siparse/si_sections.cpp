/*
 * Turns a whole SI section into a record in three stages: framing, table id, then body.
 * parse_section() drives them: open_section() checks the byte count and header and finds the body,
 * table_is() checks the id, and the record's lambda reads the body through one SiReader before
 * finish() demands that nothing is left. The lambdas return nothing; they report trouble through
 * the reader's failure state, which nested loop readers share. Records with lists empty them
 * before parsing and again on failure, so entries read before the damage do not survive.
 */
#include "si_sections.h"

#include <algorithm>
#include <cstdio>

#include "si_crc32.h"
#include "si_reader.h"

namespace {

// Long has the syntax indicator, five more header bytes and a CRC. The short forms have neither
// indicator nor extra bytes, but ShortWithCrc still ends in four CRC bytes.
enum class Form { Long, Short, ShortWithCrc };

std::string format(const char* fmt, size_t a, size_t b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Checks the section's framing and reads its header. On success body_at/body_size give
// the bytes after the header and before the CRC.
bool open_section(const uint8_t* data, size_t size, Form form, SectionHeader& h, std::string& error,
                  size_t& body_at, size_t& body_size) {
    SiReader r(data, size);
    h.table_id = r.u8();
    const uint16_t flags_length = r.u16();
    if (!r.ok()) {
        error = "section shorter than its header";
        return false;
    }
    h.syntax_indicator = flags_length & 0x8000;
    h.section_length = flags_length & 0x0FFF;
    // The length field does not count the three bytes read so far: a TDT with length 5 must be 8
    // bytes long.
    if (size != size_t(h.section_length) + 3) {
        error = format("byte count %zu is not the header length %zu + 3", size, h.section_length);
        return false;
    }
    const bool want_syntax = form == Form::Long;
    if (h.syntax_indicator != want_syntax) {
        error = want_syntax ? "section without the syntax indicator" : "short section with the syntax indicator";
        return false;
    }
    const size_t crc = form == Form::Short ? 0 : 4;
    if (form == Form::Long) {
        h.table_id_extension = r.u16();
        const uint8_t v = r.u8();
        h.version = (v >> 1) & 0x1F;
        h.current_next = v & 1;
        h.section_number = r.u8();
        h.last_section_number = r.u8();
    }
    // Keeps the subtraction for body_size from going below zero. A long section needs a header
    // length of at least 9: five header bytes and four CRC bytes.
    if (!r.ok() || r.remaining() < crc) {
        error = "section too short for its header and CRC";
        return false;
    }
    // Short sections pass because both numbers stay at their default 0.
    if (h.section_number > h.last_section_number) {
        error = format("section number %zu above the last section number %zu", h.section_number,
                       h.last_section_number);
        return false;
    }
    body_at = r.offset();
    body_size = r.remaining() - crc;
    return true;
}

// Reads a descriptor loop of loop_size bytes.
void read_descriptors(SiReader& r, size_t loop_size, DescriptorList& out) {
    // Cutting the loop off moves r past it at once, and a descriptor that overruns the loop fails
    // r too, so callers need to check only r.
    SiReader loop = r.sub(loop_size);
    // Room for descriptors of about 16 bytes: growing one at a time moves every
    // descriptor read so far, once per guide event.
    out.reserve(out.size() + std::min<size_t>(loop_size / 16 + 1, 64));
    while (loop.ok() && !loop.empty()) {
        Descriptor d;
        d.tag = loop.u8();
        const uint8_t n = loop.u8();
        const uint8_t* p = loop.bytes(n);
        // p is null only on a short read; a descriptor of length 0 gets a valid pointer and is
        // kept with empty data.
        if (!p) break;
        d.data.assign(p, p + n);
        out.push_back(std::move(d));
    }
}

// A 12-bit loop length after 4 reserved bits.
size_t loop_length(SiReader& r) { return r.u16() & 0x0FFF; }

// Finishes a parse: the reader must have consumed the body exactly.
bool finish(SiReader& body, std::string& error, const char* what) {
    if (body.ok() && !body.empty()) body.fail("bytes left over after the last loop");
    if (body.ok()) return true;
    error = std::string(what) + ": " + body.error();
    return false;
}

bool table_is(uint8_t tid, uint8_t lo, uint8_t hi, std::string& error) {
    if (tid >= lo && tid <= hi) return true;
    error = format("table id 0x%02zx not 0x%02zx", tid, lo);
    return false;
}

// Opens the section, checks its table id, hands its body to read and checks that the
// body was read exactly.
template <class Read>
bool parse_section(const uint8_t* data, size_t size, Form form, uint8_t tid_lo, uint8_t tid_hi, const char* name,
                   SectionHeader& h, std::string& error, Read&& read) {
    size_t at = 0, n = 0;
    // h is filled before the later checks, so a section refused for its table id still leaves its
    // header readable, and read may consult it.
    if (!open_section(data, size, form, h, error, at, n)) return false;
    if (!table_is(h.table_id, tid_lo, tid_hi, error)) return false;
    SiReader body(data + at, n);
    read(body);
    return finish(body, error, name);
}

}  // namespace

bool ProgramAssociationSection::parse(const uint8_t* data, size_t size) {
    programs.clear();
    const bool ok = parse_section(data, size, Form::Long, 0x00, 0x00, "PAT", header_, error_, [&](SiReader& body) {
        // A body of 5 bytes leaves remainder 1 and is refused before an entry is stored. Past this
        // check each pass can read its four bytes without a test.
        if (body.remaining() % 4) body.fail("program loop not a whole number of entries");
        while (body.ok() && !body.empty()) {
            PatProgram p;
            p.program_number = body.u16();
            p.pid = body.u16() & 0x1FFF;
            programs.push_back(p);
        }
    });
    if (!ok) programs.clear();
    return ok;
}

bool ConditionalAccessSection::parse(const uint8_t* data, size_t size) {
    descriptors.clear();
    // The CAT body is a single descriptor loop without a length field of its own, so all that
    // remains is the loop.
    const bool ok = parse_section(data, size, Form::Long, 0x01, 0x01, "CAT", header_, error_,
                                  [&](SiReader& body) { read_descriptors(body, body.remaining(), descriptors); });
    if (!ok) descriptors.clear();
    return ok;
}

bool ProgramMapSection::parse(const uint8_t* data, size_t size) {
    descriptors.clear();
    streams.clear();
    const bool ok = parse_section(data, size, Form::Long, 0x02, 0x02, "PMT", header_, error_, [&](SiReader& body) {
        pcr_pid = body.u16() & 0x1FFF;
        read_descriptors(body, loop_length(body), descriptors);
        while (body.ok() && !body.empty()) {
            PmtStream s;
            s.stream_type = body.u8();
            s.pid = body.u16() & 0x1FFF;
            read_descriptors(body, loop_length(body), s.descriptors);
            if (body.ok()) streams.push_back(std::move(s));
        }
    });
    if (!ok) {
        descriptors.clear();
        streams.clear();
    }
    return ok;
}

bool NetworkInformationSection::parse(const uint8_t* data, size_t size) {
    descriptors.clear();
    transport_streams.clear();
    const bool ok = parse_section(data, size, Form::Long, 0x40, 0x41, "NIT", header_, error_, [&](SiReader& body) {
        read_descriptors(body, loop_length(body), descriptors);
        SiReader loop = body.sub(loop_length(body));
        // Bytes beyond this loop stay in body, where finish() refuses them.
        while (loop.ok() && !loop.empty()) {
            NitTransportStream ts;
            ts.transport_stream_id = loop.u16();
            ts.original_network_id = loop.u16();
            read_descriptors(loop, loop_length(loop), ts.descriptors);
            if (loop.ok()) transport_streams.push_back(std::move(ts));
        }
    });
    if (!ok) {
        descriptors.clear();
        transport_streams.clear();
    }
    return ok;
}

bool ServiceDescriptionSection::parse(const uint8_t* data, size_t size) {
    services.clear();
    const bool ok = parse_section(data, size, Form::Long, 0x42, 0x46, "SDT", header_, error_, [&](SiReader& body) {
        // The accepted range also lets 0x43 to 0x45 through, so they are turned away here; the
        // failed reader then yields zeros and the loop below does not run.
        if (header_.table_id != 0x42 && header_.table_id != 0x46) body.fail("not an SDT");
        original_network_id = body.u16();
        body.skip(1);
        while (body.ok() && !body.empty()) {
            SdtService s;
            s.service_id = body.u16();
            const uint8_t eit = body.u8();
            s.eit_schedule = eit & 0x02;
            s.eit_present_following = eit & 0x01;
            // One word holds three fields: 0x8040 is running status 4, free_ca_mode false and a
            // descriptor loop of 64 bytes.
            const uint16_t w = body.u16();
            s.running_status = uint8_t(w >> 13);
            s.free_ca_mode = w & 0x1000;
            read_descriptors(body, w & 0x0FFF, s.descriptors);
            if (body.ok()) services.push_back(std::move(s));
        }
    });
    if (!ok) services.clear();
    return ok;
}

bool EventInformationSection::parse(const uint8_t* data, size_t size) {
    events.clear();
    const bool ok = parse_section(data, size, Form::Long, 0x4E, 0x6F, "EIT", header_, error_, [&](SiReader& body) {
        transport_stream_id = body.u16();
        original_network_id = body.u16();
        segment_last_section_number = body.u8();
        last_table_id = body.u8();
        // Each event has 12 fixed bytes before its descriptors; a section with no events is valid
        // and leaves the list empty.
        while (body.ok() && !body.empty()) {
            EitEvent e;
            e.event_id = body.u16();
            e.start_mjd = body.u16();
            e.start_hms_bcd = body.u24();
            e.duration_bcd = body.u24();
            const uint16_t w = body.u16();
            e.running_status = uint8_t(w >> 13);
            e.free_ca_mode = w & 0x1000;
            read_descriptors(body, w & 0x0FFF, e.descriptors);
            if (body.ok()) events.push_back(std::move(e));
        }
    });
    if (!ok) events.clear();
    return ok;
}

bool TimeAndDateSection::parse(const uint8_t* data, size_t size) {
    // The body must be exactly 5 bytes. The fields are written before finish() judges that, so
    // they count only when parse returns true.
    return parse_section(data, size, Form::Short, 0x70, 0x70, "TDT", header_, error_, [&](SiReader& body) {
        utc_mjd = body.u16();
        utc_hms_bcd = body.u24();
    });
}

bool TimeOffsetSection::parse(const uint8_t* data, size_t size) {
    descriptors.clear();
    // Cleared first so that a refused section cannot keep the answer of an earlier parse.
    crc_ok = false;
    const bool ok = parse_section(data, size, Form::ShortWithCrc, 0x73, 0x73, "TOT", header_, error_,
                                  [&](SiReader& body) {
                                      utc_mjd = body.u16();
                                      utc_hms_bcd = body.u24();
                                      read_descriptors(body, loop_length(body), descriptors);
                                  });
    if (!ok) {
        descriptors.clear();
        return false;
    }
    // Running the CRC over the section including its stored CRC gives 0 when they agree. A
    // mismatch does not refuse the section, so callers must look at crc_ok.
    crc_ok = crc32_be(0xFFFFFFFF, data, size) == 0;
    return true;
}
