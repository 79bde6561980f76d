// libFuzzer target over the SI parser: one input is a PID (2 bytes, the top bits choose
// the scan phase and whether the rest is a descriptor) and a section, handed to Siparse
// as the scan loop would; every text it stores is checked to be valid UTF-8.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvb_text.h"
#include "sdbl.h"
#include "section_filter.h"
#include "si_sections.h"
#include "siparse.h"
#include "sivra_trace.h"
#include "utf8_text.h"

namespace {

constexpr int kFreq = 498000000;

// The parser and its database, made once: a box root of its own in a temporary folder.
struct Harness {
    Harness() {
        // Under TMPDIR when set, so that the run's caller can remove it.
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/si-fuzz-XXXXXX";
        char* dir = pattern.data();
        if (!mkdtemp(dir)) std::abort();
        setenv("STB_ROOT", dir, 1);
        const std::string tmp = std::string(dir) + "/tmp";
        mkdir(tmp.c_str(), 0755);
        sivra_set_verbosity(-1);
        db = new Sdbl("/tmp/dvb_info.db");
        db->create_temp_tables(0);
        filters = new Section_filter("/dev/dvb/adapter0/demux0");
        parser = new Siparse(filters, 0, 0, 0, db);
        text = new DvbTextConverter;
    }
    Sdbl* db;
    Section_filter* filters;
    Siparse* parser;
    DvbTextConverter* text;
    int runs = 0;
};

Harness& harness() {
    static Harness* h = new Harness;  // lives for the whole run
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Harness& h = harness();
    const int pid = (data[0] << 8 | data[1]) & 0x1FFF;
    const SCAN_STATE phase = (data[0] & 0x80) ? SCAN_STATE_PMT : SCAN_STATE_PAT;
    const uint8_t* body = data + 2;
    const size_t n = size - 2;

    if (data[0] & 0x40) {
        // The rest as one descriptor (tag, payload) of a PMT stream, an SDT service and a NIT.
        if (n < 1 || n > 256) return 0;
        Descriptor d;
        d.tag = body[0];
        d.data.assign(body + 1, body + n);
        h.parser->parse_descriptor_info(d, (data[0] & 0x20) ? -1 : 10);
        h.parser->parse_nit_descriptor_info(d, kFreq, 1, 1, 2, 3);
    } else {
        h.parser->scan_assembled_section(reinterpret_cast<const char*>(body), n, pid, kFreq, nullptr, phase);
    }
    std::string s(reinterpret_cast<const char*>(body), n);
    h.text->to_utf8(&s);
    if (!utf8_valid(s) || s.find('\0') != std::string::npos) std::abort();
    for (const EIT_lang& l : h.parser->epg_langs)
        if (!utf8_valid(l.name) || !utf8_valid(l.short_text) || !utf8_valid(l.ext_text) || !utf8_valid(l.ext_items))
            std::abort();

    // Keep the filter list and the scan tables small.
    h.filters->remove_all();
    if (++h.runs % 500 == 0) h.db->clear_temp_tables(0);
    return 0;
}
