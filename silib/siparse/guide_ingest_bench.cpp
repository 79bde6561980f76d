// Guide ingest from the Czech capture: the EIT sections of cz-ct-eit.ts handed to Siparse
// table by table as the filters would pass them, into a fresh guide database on disk.
// Reports new events stored per second (first scan of the multiplex) beside what SQLite
// itself takes of the same rows into the same schema in one transaction, and events
// looked up per second when an unchanged carousel repeats (each section in the last
// version the capture holds).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boxroot/boxroot.h"
#include "sdbl.h"
#include "section_filter.h"
#include "siparse.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "ts/section_assembler.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFreq = 514000000;
constexpr int kRepeats = 20;
// The first scan and SQLite's own rate are each taken this many times, each first scan
// into a fresh guide, and the fastest counts: on a busy machine one run says little.
constexpr int kRuns = 7;
constexpr int kServices[] = {257, 258, 259, 260, 264, 16641, 16642, 16643, 16644, 16645, 16646, 16647, 16648};

std::vector<std::vector<char>> eit_sections(const std::string& file) {
    const std::string ts = stb::test::readFile(file);
    std::vector<std::vector<char>> out;
    stb::ts::SectionAssembler eit;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != 18) continue;
        eit.push(p, [&](const std::uint8_t* s, std::size_t n) { out.emplace_back(s, s + n); });
    }
    return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The last version of each section (table, service, section number) the capture holds, in
// capture order: the carousel as it repeats while nothing changes.
std::vector<std::vector<char>> last_versions(const std::vector<std::vector<char>>& sections) {
    std::map<long, size_t> last;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(sections[i].data());
        if (sections[i].size() < 8) continue;
        last[long(b[0]) << 24 | long(b[3]) << 16 | long(b[4]) << 8 | b[6]] = i;
    }
    std::vector<std::vector<char>> out;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(sections[i].data());
        if (sections[i].size() >= 8 && last[long(b[0]) << 24 | long(b[3]) << 16 | long(b[4]) << 8 | b[6]] == i)
            out.push_back(sections[i]);
    }
    return out;
}

// SQLite's own rate: the stored events and their texts, read back from the guide file,
// written into a new file with the guide's schema and settings in one transaction.
// Events per second.
double raw_sqlite_rate(sqlite3* guide_conn, const std::string& file) {
    std::vector<std::string> schema;
    std::vector<std::vector<std::string>> events, texts;
    auto read = [&](const char* sql, std::vector<std::vector<std::string>>* rows, std::vector<std::string>* one) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(guide_conn, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                r.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            if (one) one->push_back(r[0]);
            if (rows) rows->push_back(r);
        }
        sqlite3_finalize(st);
    };
    read("SELECT sql FROM epg_db.sqlite_master WHERE sql NOT NULL AND name NOT LIKE 'sqlite_%';", nullptr, &schema);
    read("SELECT * FROM epg_db.epglist;", &events, nullptr);
    read("SELECT * FROM epg_db.epglist_lang;", &texts, nullptr);
    if (events.empty()) return 0;

    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA journal_mode = OFF; PRAGMA synchronous = 0;", nullptr, nullptr, nullptr);
    for (const std::string& sql : schema) sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    auto insert = [&](const char* table, const std::vector<std::vector<std::string>>& rows) {
        std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
        for (size_t c = 0; c < rows[0].size(); ++c) sql += c ? ",?" : "?";
        sql += ");";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
        for (const auto& r : rows) {
            for (size_t c = 0; c < r.size(); ++c) sqlite3_bind_text(st, int(c + 1), r[c].c_str(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    };
    const auto t0 = Clock::now();
    sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
    insert("epglist", events);
    if (!texts.empty()) insert("epglist_lang", texts);
    sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
    const double took = seconds_since(t0);
    sqlite3_close(raw);
    return double(events.size()) / took;
}

// One guide scan of the multiplex: the carousel's sections handed over table by table, as
// the filters pass them, until the scan rests. With db, in the engine's bursts of
// sections waiting in the filters (one guide transaction per burst), as when the parser
// is slower than the air. The sections (or, with count_events, the events they hold)
// handed.
long long guide_scan(Siparse& parser, const std::vector<std::vector<char>>& sections, Sdbl* db,
                     bool count_events = false) {
    parser.start_eit_scan(kFreq, SCAN_STATE_EIT);
    long long handed = 0;
    int in_burst = 0;
    std::unique_ptr<Sdbl::GuideBatch> burst;
    for (int pass = 0; parser.eit_scan_running() && pass < 100; ++pass)
        for (const auto& s : sections) {
            if (static_cast<unsigned char>(s[0]) != parser.current_eit_table()) continue;
            if (db && !burst) burst = std::make_unique<Sdbl::GuideBatch>(db);
            parser.scan_assembled_section(s.data(), s.size(), 18, kFreq, nullptr, SCAN_STATE_EIT);
            if (burst && ++in_burst == Sdbl::kGuideBurstSections) {
                burst.reset();
                in_burst = 0;
            }
            if (!count_events) {
                ++handed;
                continue;
            }
            EventInformationSection e;
            if (e.parse(reinterpret_cast<const uint8_t*>(s.data()), s.size()))
                handed += static_cast<long long>(e.events.size());
        }
    return handed;
}

// A box root with a fresh guide database and a parser on it; the capture's services
// are in kanalid as television.
struct Guide {
    std::string root;
    std::unique_ptr<Sdbl> db;
    std::unique_ptr<Section_filter> filters;
    std::unique_ptr<Siparse> parser;

    Guide() : root(stb::test::makeTempDir("guidebench")) {
        ::setenv("STB_ROOT", root.c_str(), 1);
        stb::boxroot::lay(root);
        db = std::make_unique<Sdbl>("/tmp/dvb_info.db");
        for (int s : kServices)
            db->sql_exec(db->db_handle(),
                         "INSERT INTO kanalid (freq, pat_prnr, pcr_pid, serv_type) VALUES (?, ?, 1, 1);", {kFreq, s});
        filters = std::make_unique<Section_filter>("/dev/dvb/adapter0/demux0");
        parser = std::make_unique<Siparse>(filters.get(), 0, 0, 0, db.get());
    }
    ~Guide() {
        parser.reset();
        filters.reset();
        db.reset();
        stb::test::removeTree(root);
    }
};

}  // namespace

int main() {
    sivra_set_verbosity(-1);
    const auto sections = eit_sections(stb::test::testData("ts/cz-ct-eit.ts"));

    // First scan: the carousel runs until the guide scan rests.
    std::unique_ptr<Guide> guide;
    long long handed = 0;
    int stored = 0;
    double first = 0, cold = 0;
    for (int run = 0; run < kRuns; ++run) {
        guide.reset();
        guide = std::make_unique<Guide>();
        const auto t0 = Clock::now();
        handed = guide_scan(*guide->parser, sections, guide->db.get());
        const double took = seconds_since(t0);
        if (run == 0) cold = took;
        if (run == 0 || took < first) first = took;
        stored = guide->parser->get_eit_stored();
    }
    Siparse& parser = *guide->parser;
    Sdbl* db = guide->db.get();

    double raw = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string file = guide->root + "/raw_guide.db";
        ::unlink(file.c_str());
        raw = std::max(raw, raw_sqlite_rate(db->db_handle(), file));
    }

    // Repetitions of the carousel as it stands: every event is known.
    long long events = 0;
    for (const auto& s : sections) {
        EventInformationSection e;
        if (e.parse(reinterpret_cast<const uint8_t*>(s.data()), s.size())) events += static_cast<long long>(e.events.size());
    }
    const auto carousel = last_versions(sections);
    parser.reset_cache_list();
    guide_scan(parser, carousel, db);  // the last versions taken once
    const int before_repeats = parser.get_eit_stored();
    const auto t0 = Clock::now();
    long long looked_up = 0;
    for (int i = 0; i < kRepeats; ++i) {
        parser.reset_cache_list();
        looked_up += guide_scan(parser, carousel, db, true);
    }
    const double repeat = seconds_since(t0);

    std::printf("EIT sections in the capture: %zu (%lld events)\n", sections.size(), events);
    std::printf("first scan: %d events stored from %lld sections in %.3f s: %.0f events/s (fastest of %d fresh guides; "
                "the first, in a cold process: %.3f s)\n",
                stored, handed, first, stored / first, kRuns, cold);
    std::printf("SQLite alone, the same rows in one transaction: %.0f events/s (fastest of %d); the first scan reaches "
                "%.2f of it\n",
                raw, kRuns, raw > 0 ? stored / first / raw : 0.0);
    std::printf("carousel repeats: %lld events in %.3f s: %.0f events/s (%d stored anew)\n", looked_up, repeat,
                looked_up / repeat, parser.get_eit_stored() - before_repeats);
    return 0;
}
