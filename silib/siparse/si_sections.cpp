#include "si_sections.h"

#include <cstdio>

#include "si_crc32.h"
#include "si_reader.h"

namespace {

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
    if (!r.ok() || r.remaining() < crc) {
        error = "section too short for its header and CRC";
        return false;
    }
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
    SiReader loop = r.sub(loop_size);
    while (loop.ok() && !loop.empty()) {
        Descriptor d;
        d.tag = loop.u8();
        const uint8_t n = loop.u8();
        const uint8_t* p = loop.bytes(n);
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

}  // namespace

bool ProgramAssociationSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    programs.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x00, 0x00, error_)) return false;
    SiReader body(data + at, n);
    if (n % 4) body.fail("program loop not a whole number of entries");
    while (body.ok() && !body.empty()) {
        PatProgram p;
        p.program_number = body.u16();
        p.pid = body.u16() & 0x1FFF;
        programs.push_back(p);
    }
    if (finish(body, error_, "PAT")) return true;
    programs.clear();
    return false;
}

bool ConditionalAccessSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    descriptors.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x01, 0x01, error_)) return false;
    SiReader body(data + at, n);
    read_descriptors(body, n, descriptors);
    if (finish(body, error_, "CAT")) return true;
    descriptors.clear();
    return false;
}

bool ProgramMapSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    descriptors.clear();
    streams.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x02, 0x02, error_)) return false;
    SiReader body(data + at, n);
    pcr_pid = body.u16() & 0x1FFF;
    read_descriptors(body, loop_length(body), descriptors);
    while (body.ok() && !body.empty()) {
        PmtStream s;
        s.stream_type = body.u8();
        s.pid = body.u16() & 0x1FFF;
        read_descriptors(body, loop_length(body), s.descriptors);
        if (body.ok()) streams.push_back(std::move(s));
    }
    if (finish(body, error_, "PMT")) return true;
    descriptors.clear();
    streams.clear();
    return false;
}

bool NetworkInformationSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    descriptors.clear();
    transport_streams.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x40, 0x41, error_)) return false;
    SiReader body(data + at, n);
    read_descriptors(body, loop_length(body), descriptors);
    SiReader loop = body.sub(loop_length(body));
    while (loop.ok() && !loop.empty()) {
        NitTransportStream ts;
        ts.transport_stream_id = loop.u16();
        ts.original_network_id = loop.u16();
        read_descriptors(loop, loop_length(loop), ts.descriptors);
        if (loop.ok()) transport_streams.push_back(std::move(ts));
    }
    if (finish(body, error_, "NIT")) return true;
    descriptors.clear();
    transport_streams.clear();
    return false;
}

bool ServiceDescriptionSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    services.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (header_.table_id != 0x42 && header_.table_id != 0x46) {
        error_ = "not an SDT";
        return false;
    }
    SiReader body(data + at, n);
    original_network_id = body.u16();
    body.skip(1);
    while (body.ok() && !body.empty()) {
        SdtService s;
        s.service_id = body.u16();
        const uint8_t eit = body.u8();
        s.eit_schedule = eit & 0x02;
        s.eit_present_following = eit & 0x01;
        const uint16_t w = body.u16();
        s.running_status = uint8_t(w >> 13);
        s.free_ca_mode = w & 0x1000;
        read_descriptors(body, w & 0x0FFF, s.descriptors);
        if (body.ok()) services.push_back(std::move(s));
    }
    if (finish(body, error_, "SDT")) return true;
    services.clear();
    return false;
}

bool EventInformationSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    events.clear();
    if (!open_section(data, size, Form::Long, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x4E, 0x6F, error_)) return false;
    SiReader body(data + at, n);
    transport_stream_id = body.u16();
    original_network_id = body.u16();
    segment_last_section_number = body.u8();
    last_table_id = body.u8();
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
    if (finish(body, error_, "EIT")) return true;
    events.clear();
    return false;
}

bool TimeAndDateSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    if (!open_section(data, size, Form::Short, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x70, 0x70, error_)) return false;
    SiReader body(data + at, n);
    utc_mjd = body.u16();
    utc_hms_bcd = body.u24();
    return finish(body, error_, "TDT");
}

bool TimeOffsetSection::parse(const uint8_t* data, size_t size) {
    size_t at = 0, n = 0;
    descriptors.clear();
    crc_ok = false;
    if (!open_section(data, size, Form::ShortWithCrc, header_, error_, at, n)) return false;
    if (!table_is(header_.table_id, 0x73, 0x73, error_)) return false;
    SiReader body(data + at, n);
    utc_mjd = body.u16();
    utc_hms_bcd = body.u24();
    read_descriptors(body, loop_length(body), descriptors);
    if (!finish(body, error_, "TOT")) {
        descriptors.clear();
        return false;
    }
    crc_ok = crc32_be(0xFFFFFFFF, data, unsigned(size)) == 0;
    return true;
}
