// libFuzzer target over the SI parser: one input is a PID (2 bytes, the top bits choose
// the scan phase and whether the rest is a descriptor) and a section, handed to Siparse
// as the scan loop would. What reaches the database is checked: every text of the scan
// tables and of the guide is valid UTF-8 without NUL and no longer than a section's
// bytes can give.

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
// The longest text one section can give: 4096 bytes, each at most three in UTF-8.
constexpr size_t kMaxText = 3 * 4096;
// Television services of the frequency, so the guide scan stores events: the captures'
// (the seeds) and small numbers.
constexpr int kServices[] = {1, 2, 3, 4, 257, 258, 259, 260, 264, 3401, 3402, 3403, 16641, 16642, 16643, 16644};

// Aborts unless every column of every row of sql is a sound text (or a number).
void check_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (sqlite3_column_type(st, c) != SQLITE_TEXT) continue;
            const std::string t(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                size_t(sqlite3_column_bytes(st, c)));
            if (!utf8_valid(t) || t.find('\0') != std::string::npos || t.size() > kMaxText) std::abort();
        }
    sqlite3_finalize(st);
}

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
        for (int sid : kServices)
            db->sql_exec(db->db_handle(),
                         "INSERT INTO kanalid (freq, pat_prnr, pmt_pid, pcr_pid, serv_type) VALUES (?, ?, ?, 100, 1);",
                         {kFreq, sid, 0x100 + sid % 0x1000});
        filters = new Section_filter("/dev/dvb/adapter0/demux0");
        parser = new Siparse(filters, 0, 0, 0, db);
        parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
        text = new DvbTextConverter;
    }
    Sdbl* db;
    Section_filter* filters;
    Siparse* parser;
    DvbTextConverter* text;
    int runs = 0;
    long long last_entry = 0;  // guide entries up to this one were checked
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
    // What reached the database: the scan tables (emptied every 500 runs) and the guide
    // texts stored since the last look.
    sqlite3* conn = h.db->db_handle();
    check_texts(conn, "SELECT serv_name, prov_name, network_name FROM kanalid_scan_0;");
    check_texts(conn, "SELECT lang, serv_name, prov_name, network_name FROM kanalid_lang_scan_0;");
    check_texts(conn, "SELECT codec, languages, lang_codes FROM estreams_scan_0;");
    const std::string guide = "SELECT e.content_id, e.rating, l.lang, l.ev_name, l.ev_desc, l.ext_desc, l.ext_list "
                              "FROM epg_db.epglist e JOIN epg_db.epglist_lang l ON l.source_oid = e.entry WHERE "
                              "e.entry > " + std::to_string(h.last_entry) + ";";
    check_texts(conn, guide.c_str());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT max(entry) FROM epg_db.epglist;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        h.last_entry = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);

    // Keep the filter list and the scan tables small; the guide scan keeps taking tables.
    h.filters->remove_all();
    if (++h.runs % 500 == 0) h.db->clear_temp_tables(0);
    if (h.runs % 50 == 0) {
        h.parser->reset_cache_list();
        h.parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    }
    return 0;
}
