// Guide ingest from the Czech capture: the EIT sections of cz-ct-eit.ts handed to Siparse
// table by table as the filters would pass them, into a fresh guide database on disk.
// Reports new events stored per second (first scan of the multiplex) and events looked
// up per second when the carousel repeats (every event already cached).

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

}  // namespace

int main() {
    const std::string root = stb::test::makeTempDir("guidebench");
    ::setenv("STB_ROOT", root.c_str(), 1);
    stb::boxroot::lay(root);
    sivra_set_verbosity(-1);
    const auto sections = eit_sections(stb::test::testData("ts/cz-ct-eit.ts"));

    auto db = std::make_unique<Sdbl>("/tmp/dvb_info.db");
    const int services[] = {257, 258, 259, 260, 264, 16641, 16642, 16643, 16644, 16645, 16646, 16647, 16648};
    for (int s : services)
        db->sql_exec(db->db_handle(), "INSERT INTO kanalid (freq, pat_prnr, pcr_pid, serv_type) VALUES (?, ?, 1, 1);",
                     {kFreq, s});
    Section_filter filters("/dev/dvb/adapter0/demux0");
    Siparse parser(&filters, 0, 0, 0, db.get());

    // First scan: the carousel runs until the guide scan rests.
    parser.start_eit_scan(kFreq, SCAN_STATE_EIT);
    auto t0 = Clock::now();
    long long handed = 0;
    for (int pass = 0; parser.eit_scan_running() && pass < 100; ++pass)
        for (const auto& s : sections) {
            if (static_cast<unsigned char>(s[0]) != parser.eit_table) continue;
            parser.scan_assembled_section(s.data(), s.size(), 18, kFreq, nullptr, SCAN_STATE_EIT);
            ++handed;
        }
    const double first = seconds_since(t0);
    const int stored = parser.get_eit_stored();

    // Repetitions: every event is known.
    long long events = 0;
    for (const auto& s : sections) {
        EventInformationSection e;
        if (e.parse(reinterpret_cast<const uint8_t*>(s.data()), s.size())) events += static_cast<long long>(e.events.size());
    }
    parser.reset_cache_list();
    t0 = Clock::now();
    long long looked_up = 0;
    for (int i = 0; i < kRepeats; ++i) {
        parser.start_eit_scan(kFreq, SCAN_STATE_EIT);
        for (const auto& s : sections) {
            parser.eit_table = static_cast<unsigned char>(s[0]);  // every table, as filtered in turn
            parser.scan_assembled_section(s.data(), s.size(), 18, kFreq, nullptr, SCAN_STATE_EIT);
        }
        looked_up += events;
    }
    const double repeat = seconds_since(t0);

    std::printf("EIT sections in the capture: %zu (%lld events)\n", sections.size(), events);
    std::printf("first scan: %d events stored from %lld sections in %.3f s: %.0f events/s\n", stored, handed, first,
                stored / first);
    std::printf("carousel repeats: %lld events in %.3f s: %.0f events/s (%d stored anew)\n", looked_up, repeat,
                looked_up / repeat, parser.get_eit_stored() - stored);
    db.reset();
    stb::test::removeTree(root);
    return 0;
}
