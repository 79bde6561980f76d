// The statement cache and the one-shot statements: adapters, parameter kinds, texts kept
// as given, failures, and two engines using the cached statements at once.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sdbl_test_fixture.h"
#include "sivra_trace.h"

using namespace sdbl_test;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {
// Drives Sdbl through the fixture's db and checks the outcome in three ways: return values, table
// rows read back with libRows or rows, and the error traces captured from stderr. Tests that write
// scan data call create_temp_tables for the adapter first. The last test runs two adapters in
// parallel threads and looks at the merged permanent tables only after both have ended.
constexpr int kFreq = 506000000;

// Advances by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int countOf(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}
}  // namespace

TEST_F(SdblTest, OneTextServesEachAdapterWithItsOwnScanTable) {
    db->create_temp_tables(0);
    db->create_temp_tables(1);
    EXPECT_EQ(db->pat_for_network(0, 0, 0, kFreq, 10, 1, 100), 1);
    EXPECT_EQ(db->pat_for_network(1, 0, 0, kFreq, 20, 2, 200), 1);
    // Channel numbers are counted per scan table: adapter 1 reaches 2 while adapter 0 still has a
    // single row.
    EXPECT_EQ(db->pat_for_network(1, 0, 0, kFreq, 21, 2, 201), 2);
    EXPECT_EQ(libRows(0, "SELECT channel, pat_prnr FROM kanalid_scan_DVBNR;"), std::vector<std::string>{"1|10"});
    EXPECT_EQ(libRows(1, "SELECT channel, pat_prnr FROM kanalid_scan_DVBNR;"),
              (std::vector<std::string>{"1|20", "2|21"}));
    // Cached statements exist for adapters 0..2 only.
    EXPECT_FALSE(db->sql_cache(false, 3, "SELECT 1;"));
    // 0 stands for failure here; the channels given out above begin at 1.
    EXPECT_EQ(db->pat_for_network(3, 0, 0, kFreq, 30, 3, 300), 0);
}

TEST_F(SdblTest, ShortTextsAreStoredAsGiven) {
    db->create_temp_tables(0);
    const int ch = db->pat_for_network(0, 0, 0, kFreq, 10, 1, 100);
    db->nit_for_network(0, 0, 0, kFreq, "network_id", 12);
    // Each name replaces the one before it in the same row, so exactly one row is expected every
    // time. The last name would break the statement if it were pasted into the SQL instead of
    // bound.
    for (const std::string name : {"", "A", "TV", "ERR", "Rai 'Uno'; DROP TABLE kanalid;--"}) {
        db->nit_network_name(0, 0, 0, kFreq, 12, name);
        EXPECT_EQ(libRows(0, "SELECT network_name FROM kanalid_scan_DVBNR;"), std::vector<std::string>{name});
    }
    db->nit_multilingual_network_name(0, 0, 0, kFreq, 12, "fi", "YL");
    // The trailing blank of the language must survive, as the expected "0 " shows.
    db->nit_multilingual_network_name(0, 0, 0, kFreq, 12, "0 ", "X");
    EXPECT_EQ(libRows(0, "SELECT source_oid, lang, network_name FROM kanalid_lang_scan_DVBNR ORDER BY oid;"),
              (std::vector<std::string>{std::to_string(ch) + "|fi|YL", std::to_string(ch) + "|0 |X"}));
    std::vector<PMT_subtxt_lang> none;
    db->pmt_for_service(0, ch, 101, 3, 0, "mp", "it", "", 0, 0, none);
    EXPECT_EQ(libRows(0, "SELECT codec, languages FROM estreams_scan_DVBNR;"), std::vector<std::string>{"mp|it"});
}

TEST_F(SdblTest, ValuesOfTheWrongKindOrNumberAreRefused) {
    // The markers give the kinds integer, then text. The refused calls below break this in turn: a
    // text for $freq, a number for @name, and one value too few.
    const char* text = "SELECT channel FROM kanalid WHERE freq = $freq AND serv_name = @name;";
    EXPECT_TRUE(db->sql_cache(false, 0, text, {kFreq, "x"}));
    EXPECT_FALSE(db->sql_cache(false, 0, text, {"506000000", "x"}));
    EXPECT_FALSE(db->sql_cache(false, 0, text, {kFreq, 7}));
    EXPECT_FALSE(db->sql_cache(false, 0, text, {kFreq}));
    int n = -1;
    // The one-shot call takes "?" parameters; with its value left out it reports SQLITE_RANGE and
    // leaves n alone.
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT count(*) FROM kanalid WHERE freq = ?;"), SQLITE_RANGE);
    EXPECT_EQ(n, -1);
}

// A failed prepare leaves the entry in the cache with a null slot, so each call prepares again and
// traces again: two calls, two error lines, whether run is set or not.
TEST_F(SdblTest, ATextThatCannotBePreparedFailsOnEveryCall) {
    const char* text = "SELECT x FROM no_such_table WHERE a = $a;";
    CaptureStderr();
    EXPECT_FALSE(db->sql_cache(false, 0, text, {1}));
    EXPECT_FALSE(db->sql_cache(true, 0, text, {1}));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(countOf(err, "ERROR: query SELECT x FROM no_such_table WHERE a = $a; prepare failed: no such table"), 2)
        << err;
    // Once the table exists the same text is prepared.
    EXPECT_EQ(db->sql_exec(db->db_handle(), "CREATE TABLE no_such_table (x int, a int);"), SQLITE_DONE);
    // The entry left by the failed calls is found again and now gets its statement.
    EXPECT_TRUE(db->sql_cache(true, 0, text, {1}));
}

TEST_F(SdblTest, OneShotQueriesAnswerAsDocumented) {
    int n = 42;
    // No row is SQLITE_DONE rather than an error, and the caller's 42 stays.
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT channel FROM kanalid WHERE freq = ?;", {kFreq}), SQLITE_DONE);
    EXPECT_EQ(n, 42);
    // A text result is not converted to an integer; sql_get_txt below refuses an integer in the
    // same way.
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT 'text';"), 1);
    EXPECT_EQ(db->sql_get_int(n, 1, "SELECT 5;"), 1);
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT 5;"), SQLITE_OK);
    EXPECT_EQ(n, 5);
    std::string t = "unchanged";
    EXPECT_EQ(db->sql_get_txt(t, 0, "SELECT 5;"), 1);
    EXPECT_EQ(db->sql_get_txt(t, 0, "SELECT ?;", {"it's"}), SQLITE_OK);
    EXPECT_EQ(t, "it's");
    EXPECT_EQ(db->sql_get_txt(t, 0, "SELECT nonsense FROM nowhere;"), 1);
    // The doubled quote is SQL's escape inside a literal, while the bound value has a single one;
    // both mean a'b.
    EXPECT_TRUE(db->sql_row_exists("SELECT 1 WHERE ? = 'a''b';", {"a'b"}));
    EXPECT_FALSE(db->sql_row_exists("SELECT 1 WHERE 0;"));
    // A text that does not parse gives the same answer as a query without rows.
    EXPECT_FALSE(db->sql_row_exists("SELEC 1;"));
}

TEST_F(SdblTest, MicrosecondsToNowCrossASecondBoundary) {
    // Now is 11.1 s and start 10.9 s: one second gives 1000000, the nanoseconds give (100000000 -
    // 900000000) / 1000 = -800000, together 200000.
    clock->setWall(stb::clock::WallTime(std::chrono::seconds(11) + std::chrono::milliseconds(100)));
    const timespec start{10, 900000000};
    EXPECT_EQ(Sdbl::usec_to_now(start), 200000);
    EXPECT_EQ(Sdbl::usec_to_now(Sdbl::realtime_now()), 0);
}

TEST(SdblText, AdapterNumberReplacesEveryDVBNR) {
    EXPECT_EQ(Sdbl::with_adapter("SELECT * FROM a_DVBNR, b_DVBNR;", 2), "SELECT * FROM a_2, b_2;");
    EXPECT_EQ(Sdbl::with_adapter("no word", 1), "no word");
}

// Two engines scan and merge at once: the adapter-0 statements of the permanent tables
// and the tuning table are shared, each scan table is the engine's own.
TEST_F(SdblTest, TwoThreadsUseTheCachedStatementsAtOnce) {
    constexpr int kMuxes = 25, kServices = 6;
    db->create_temp_tables(0);
    db->create_temp_tables(1);
    std::vector<PMT_subtxt_lang> none;
    // One slot per thread, so counting needs no lock; the slots are read after the joins.
    int bad_results[2] = {0, 0};
    auto engine = [&](int adapter) {
        for (int m = 0; m < kMuxes; ++m) {
            // Keeps the adapters' frequencies apart: adapter 0 covers 474 to 666 MHz, adapter 1
            // covers 674 to 866 MHz, in steps of 8 MHz.
            const int freq = 474000000 + (adapter * kMuxes + m) * 8000000;
            const int tsid = adapter * 1000 + m;
            // Empties this adapter's scan tables, so each merge takes in the six services of one
            // frequency only.
            db->clear_temp_tables(adapter);
            for (int s = 1; s <= kServices; ++s) {
                // The PIDs are derived from s, which is also pat_prnr; the join at the end uses
                // this to tell whose stream a row is.
                db->pat_for_network(adapter, 0, 0, freq, s, tsid, 100 + s);
                const int ch = db->pmt_channel_number(adapter, 0, 0, freq, s, 200 + s, SCAN_STATE_PAT);
                std::vector<PMT_subtxt_lang> subs = {{"ita", 0x10, 1, 2}, {"eng", 0x10, 3, 4}};
                db->pmt_for_service(adapter, ch, 200 + s, 2, 0, "mpeg2", "", "", 0, 0, none);
                db->pmt_for_service(adapter, ch, 300 + s, 6, 0x10, "", "", "", 0, 0, subs);
            }
            db->nit_for_network(adapter, 0, 0, freq, "network_id", 0x3001);
            db->nit_for_network(adapter, 0, 0, freq, "orig_network_id", 0x22D4, tsid);
            db->terrestrial_tuner_info(0, 0, freq, 0, 2, 0, 1, 1, 3, 1);
            // Reads the tuning data back at once, while the other thread may be writing its own
            // rows to the same table.
            dvb_frontend_parameters p;
            if (!db->fill_frontend_control(0, 0, freq, &p) || p.frequency != static_cast<__u32>(freq))
                ++bad_results[adapter];
            if (db->update_master_scan_data(adapter, 0, 0, freq, SCAN_STATE_PAT) != 0x22) ++bad_results[adapter];
        }
        db->clear_temp_tables(adapter);
    };
    // Starts before the threads and ends after the joins, so the traces of both engines are
    // captured.
    CaptureStderr();
    std::thread a(engine, 0), b(engine, 1);
    a.join();
    b.join();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(bad_results[0], 0);
    EXPECT_EQ(bad_results[1], 0);
    const int mux_count = 2 * kMuxes;
    // 2 * 25 frequencies with 6 services each give 300 channels, so the row expected is
    // "300|50|0|0".
    EXPECT_EQ(rows("SELECT count(*), count(DISTINCT freq), min(row_status), max(row_status) FROM kanalid;"),
              std::vector<std::string>{std::to_string(mux_count * kServices) + "|" + std::to_string(mux_count) +
                                       "|0|0"});
    // Every channel has its own three streams (one video, two subtitle languages).
    EXPECT_EQ(rows("SELECT count(*) FROM (SELECT k.channel FROM kanalid k JOIN estreams e ON e.channel = k.channel "
                   "WHERE e.es_pid IN (200 + k.pat_prnr, 300 + k.pat_prnr) GROUP BY k.channel HAVING count(*) = 3);"),
              std::vector<std::string>{std::to_string(mux_count * kServices)});
    // 300 channels with three streams make 900. Together with the join above, this rules out stray
    // or doubled streams.
    EXPECT_EQ(rows("SELECT count(*) FROM estreams;"), std::vector<std::string>{std::to_string(mux_count * kServices * 3)});
    EXPECT_EQ(rows("SELECT count(*) FROM tuner_table;"), std::vector<std::string>{std::to_string(mux_count)});
    // 8916 is 0x22D4 and 12289 is 0x3001, the ids set by the engines; all 300 channels must carry
    // both.
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid WHERE orig_network_id = 8916 AND network_id = 12289;"),
              std::vector<std::string>{std::to_string(mux_count * kServices)});
}
