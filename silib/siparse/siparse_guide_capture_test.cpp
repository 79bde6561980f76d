// The guide scan over a real capture: the Czech EIT played by the simulated air, read
// through Section_filter from the simulated demux as the engine's scan loop reads it,
// and stored by Siparse into the guide database. What lands there must be what the
// toolkit's dump of the same sections says.

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "guide_dump.h"
#include "siparse_test_fixture.h"
#include "sivra_trace.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
using namespace std::chrono_literals;
using guide_test::DumpedEvent;
using guide_test::DumpedText;

namespace {

constexpr int kFreq = 514000000;
// The capture's services; the types are spread over every television type.
constexpr int kServices[] = {257, 258, 259, 260, 264, 16641, 16642, 16643, 16644, 16645, 16646, 16647, 16648};
constexpr int kTvTypes[] = {0x01, 0x16, 0x19, 0x1F};

class GuideCaptureTest : public SiparseDbTest {
protected:
    void SetUp() override {
        SiparseDbTest::SetUp();
        dvb::setSpeed(0);
        dvb::setLooping(true);
        fe = dvb::layCaptureAndTune(0, kFreq, stb::test::testData("ts/cz-ct-eit.ts"));
        ASSERT_GE(fe, 0);
    }
    void TearDown() override {
        parser.reset();
        filters.reset();
        if (fe >= 0) stb::devport::close(fe);
        SiparseDbTest::TearDown();
    }

    // What the PAT phase merges into kanalid: the capture's services as television.
    void mergeServices() {
        int i = 0;
        for (int service : kServices) {
            ASSERT_EQ(db->sql_exec(db->db_handle(),
                                   "INSERT INTO kanalid (channel, freq, pat_prnr, pmt_pid, pcr_pid, serv_type, "
                                   "serv_name) VALUES (?, ?, ?, ?, ?, ?, ?);",
                                   {100 + i, kFreq, service, 0x100 + i, 0x200 + i, kTvTypes[i % 4],
                                    "Service " + std::to_string(service)}),
                      SQLITE_DONE);
            ++i;
        }
    }

    // The engine's guide phase on this thread: filter upkeep, a wait, every ready filter's
    // section to the parser, the service timers; until the guide scan rests.
    bool runGuideScan() {
        char buf[Section_filter::kSectionBufferSize];
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (parser->eit_scan_running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            clock->advance(50ms);
            filters->check_feed_activation();
            filters->recalculate_filters();
            if (filters->wait_for_data(200) > 0) {
                for (dvb_filter_desc* d : filters->flist()) {
                    const int n = filters->get_section_data(d, buf);
                    if (n > 0) parser->scan_assembled_section(buf, size_t(n), d->pid, d->freq, nullptr, SCAN_STATE_EIT);
                }
            }
            parser->check_eit_timers(kFreq);
        }
        return true;
    }

    std::vector<std::string> guide(const std::string& sql) {
        return sdbl_test::queryFile(stb::boxroot::path(sdbl_test::kEpgPath), sql);
    }

    int fe = -1;
};

// An event of the guide: its service and time, and what it says.
struct StoredEvent {
    int event_id = 0, duration = 0, running = 0;
    long long entry = 0;
    std::vector<DumpedText> texts;
};
using Key = std::pair<int, long long>;  // service, start

std::map<Key, StoredEvent> read_guide(const std::string& file) {
    std::map<Key, StoredEvent> out;
    sqlite3* conn = nullptr;
    sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    // Texts hold "|" and newlines, so they are read column by column.
    sqlite3_prepare_v2(conn,
                       "SELECT e.pat_prnr, e.start_epoch, e.ev_id, e.dur_sec, e.run_status, e.entry, l.lang, "
                       "l.ev_name, l.ev_desc, l.ext_desc, l.ext_list FROM epglist e LEFT JOIN epglist_lang l ON "
                       "l.source_oid = e.entry ORDER BY e.entry, l.oid;",
                       -1, &q, nullptr);
    const auto text = [&](int c) {
        const unsigned char* t = sqlite3_column_text(q, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (q && sqlite3_step(q) == SQLITE_ROW) {
        StoredEvent& e = out[{sqlite3_column_int(q, 0), sqlite3_column_int64(q, 1)}];
        e.event_id = sqlite3_column_int(q, 2);
        e.duration = sqlite3_column_int(q, 3);
        e.running = sqlite3_column_int(q, 4);
        e.entry = sqlite3_column_int64(q, 5);
        if (sqlite3_column_type(q, 6) != SQLITE_NULL)
            e.texts.push_back(DumpedText{text(6), text(7), text(8), text(9), text(10)});
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(conn);
    return out;
}

bool overlaps(const DumpedEvent& a, long long start, int duration) {
    return a.start < start + duration && start < a.start + a.duration;
}

}  // namespace

TEST_F(GuideCaptureTest, TheCzechGuideLandsAsTheDumpShowsIt) {
    const std::vector<DumpedEvent> dumped = guide_test::read_guide_dump(stb::test::testData("ts/cz-ct-eit.tables.txt"));
    std::set<std::tuple<int, int, int>> distinct;
    for (const DumpedEvent& e : dumped) distinct.insert({e.table, e.service, e.event_id});
    ASSERT_EQ(distinct.size(), 608u) << "the capture's events, per table";

    // The first scan of the multiplex: the list loaded at the tune request is empty, the
    // services come with the merge just before the guide phase.
    parser->init_cache_list(kFreq, SCAN_STATE_EIT);
    ASSERT_TRUE(parser->cache_list.empty());
    mergeServices();
    sivra_set_verbosity(0);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    ASSERT_EQ(parser->cache_list.size(), std::size(kServices));
    ASSERT_TRUE(runGuideScan()) << "the guide scan did not come to rest, table " << std::hex << parser->current_eit_table();
    EXPECT_TRUE(parser->get_eit_info_available());
    // The services announce 0x50 as their last table: no filter waits for 0x51.
    EXPECT_EQ(parser->current_eit_table(), 0x50);
    for (int tid = 0x4E; tid <= 0x5F; ++tid) EXPECT_FALSE(filters->pid_tid_in_list(18, tid)) << tid;

    const std::map<Key, StoredEvent> stored = read_guide(stb::boxroot::path(sdbl_test::kEpgPath));

    // Events the broadcaster sends consistently (one time and id, overlapping no other
    // event of the service) are in the guide once, field by field as the dump has them.
    int compared = 0;
    std::set<Key> consistent;
    for (const DumpedEvent& e : dumped) {
        bool clean = true;
        for (const DumpedEvent& o : dumped) {
            if (o.service != e.service) continue;
            const bool same = o.start == e.start && o.duration == e.duration && o.event_id == e.event_id;
            if (!same && (o.event_id == e.event_id || overlaps(o, e.start, e.duration))) clean = false;
        }
        if (!clean || consistent.count({e.service, e.start})) continue;
        consistent.insert({e.service, e.start});
        SCOPED_TRACE("service " + std::to_string(e.service) + " event " + std::to_string(e.event_id));
        const auto it = stored.find({e.service, e.start});
        ASSERT_NE(it, stored.end());
        EXPECT_EQ(it->second.event_id, e.event_id);
        EXPECT_EQ(it->second.duration, e.duration);
        // Present/following and the schedule may describe one event differently: what was
        // stored first stays, and it is one of them.
        bool one_of = false;
        for (const DumpedEvent& o : dumped)
            if (o.service == e.service && o.start == e.start)
                one_of = one_of || (o.texts == it->second.texts && o.running == it->second.running);
        EXPECT_TRUE(one_of) << "name " << (it->second.texts.empty() ? "-" : it->second.texts[0].name);
        ++compared;
    }
    EXPECT_GT(compared, 500);

    // Nothing else is there: every row is an event of the capture, and the guide of each
    // service holds no two events at once.
    std::map<int, long long> end_of_previous;
    for (const auto& [key, ev] : stored) {
        bool known = false;
        for (const DumpedEvent& o : dumped)
            known = known || (o.service == key.first && o.start == key.second && o.duration == ev.duration &&
                              o.event_id == ev.event_id);
        EXPECT_TRUE(known) << key.first << " at " << key.second;
        if (end_of_previous.count(key.first)) {
            EXPECT_GE(key.second, end_of_previous[key.first]) << key.first;
        }
        end_of_previous[key.first] = key.second + ev.duration;
    }
    EXPECT_EQ(guide("SELECT count(*) FROM epglist_lang WHERE source_oid NOT IN (SELECT entry FROM epglist);"),
              std::vector<std::string>{"0"});

    // Scanning the multiplex again writes none of them anew: every repetition is known.
    // Only events the broadcaster contradicts itself on move.
    long long last_entry = 0;
    for (const auto& [key, ev] : stored) last_entry = std::max(last_entry, ev.entry);
    parser->reset_cache_list();
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    ASSERT_TRUE(runGuideScan());
    const std::map<Key, StoredEvent> again = read_guide(stb::boxroot::path(sdbl_test::kEpgPath));
    for (const Key& k : consistent) EXPECT_EQ(again.at(k).entry, stored.at(k).entry);
    for (const auto& [key, ev] : again)
        if (ev.entry > last_entry) {
            EXPECT_EQ(consistent.count(key), 0u) << key.first << " at " << key.second;
        }
}
