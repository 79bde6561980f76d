// The scan-table writers the SI parser calls, the row editors and the channel queries.

#include <gtest/gtest.h>

#include "sdbl_test_fixture.h"

using namespace sdbl_test;
using Rows = std::vector<std::string>;

namespace {

// Table names carry this number, so the row editors below are given kanalid_scan_2, while the SQL
// passed to scanRows says kanalid_scan_DVBNR for the same table.
constexpr int kA = 2;  // adapter
constexpr int kFreq = 522000000;

class WritersTest : public SdblTest {
protected:
    // The base SetUp must come first because db is used right after it. Each test runs on its own
    // fixture object, so row numbering starts again at 1 in each of them.
    void SetUp() override {
        SdblTest::SetUp();
        db->create_temp_tables(kA);
    }
    Rows scanRows(const std::string& sql) { return libRows(kA, sql); }
};

}  // namespace

TEST_F(WritersTest, PatServicesGetTheScanTablesOwnIds) {
    // The return value is the channel id of the new scan row, which counts up from 1 in order of
    // insertion, and 0 stands for failure.
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 0x101, 7, 0x100), 1);
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 0x102, 7, 0x110), 2);
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 0x103, 7, 0x120), 3);
    // The ids are passed in hex and read back in decimal: service 0x102 is 258 and PMT PID 0x110
    // is 272. An lcn of 65535 is what a row holds until nit_lcn gives it a number.
    EXPECT_EQ(scanRows("SELECT channel, freq, pat_prnr, tstream_id, pmt_pid, lcn FROM kanalid_scan_DVBNR;"),
              (Rows{"1|522000000|257|7|256|65535", "2|522000000|258|7|272|65535", "3|522000000|259|7|288|65535"}));
    // An unknown service changes nothing.
    EXPECT_EQ(db->sdt_for_service(kA, 0, 0, kFreq, 0x999, 4, 1), 0);
    EXPECT_EQ(scanRows("SELECT count(*) FROM kanalid_scan_DVBNR WHERE run_status != 0 OR free_ca != 0;"), Rows{"0"});
    // The result is the channel id of the matching row, here 2 for service 0x102, and not a count
    // of changed rows.
    EXPECT_EQ(db->sdt_for_service(kA, 0, 0, kFreq, 0x102, 4, 1), 2);
    EXPECT_EQ(scanRows("SELECT channel, run_status, free_ca FROM kanalid_scan_DVBNR WHERE run_status != 0;"),
              Rows{"2|4|1"});
}

TEST_F(WritersTest, AFailedPatInsertIsReported) {
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 1, 7, 0x100), 1);
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, 0, 2, 7, 0x110), 0);          // no frequency: refused
    // Service ids are 16 bits wide, so 70000 lies above the largest possible value, 65535.
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 70000, 7, 0x110), 0);  // no service id
    // Getting 2 here shows that the two refused calls neither left a row behind nor used up an id.
    EXPECT_EQ(db->pat_for_network(kA, 0, 0, kFreq, 3, 7, 0x120), 2);
}

TEST_F(WritersTest, SubtitleLanguagesBecomeOneRowEach) {
    const int ch = db->pat_for_network(kA, 0, 0, kFreq, 1, 7, 0x100);
    // In the PAT state the channel is looked up in the scan table, and the PCR PID is stored there
    // in the same call: 0x1FF reads back as 511.
    EXPECT_EQ(db->pmt_channel_number(kA, 0, 0, kFreq, 1, 0x1FF, SCAN_STATE_PAT), ch);
    EXPECT_EQ(scanRows("SELECT pcr_pid FROM kanalid_scan_DVBNR;"), Rows{"511"});
    // The numbers in each entry are the stream subtype and then p1 and p2, so the "fin" entry ends
    // up as es_subtype 16, p1 2 and p2 3.
    std::vector<PMT_subtxt_lang> subs = {{"fin", 0x10, 2, 3}, {"swe", 0x20, 4, 5}};
    // The result is 1 for success although two rows are written. Each row takes its language and
    // subtype from its own entry, while the PID, the lang_codes text and the CA values are shared.
    EXPECT_EQ(db->pmt_for_service(kA, ch, 0x300, 6, 0, "", "", "fin swe", 0x0B00, 0x1500, subs), 1);
    // The call empties the list it is given, so a caller that still needs the entries must keep a
    // copy.
    EXPECT_TRUE(subs.empty());
    // With no subtitle entries the call writes a single row from its plain arguments, here the
    // video stream on PID 0x200, which is 512.
    std::vector<PMT_subtxt_lang> none;
    EXPECT_EQ(db->pmt_for_service(kA, ch, 0x200, 2, 0, "mpeg2", "", "", 0, 0, none), 1);
    // Ordering by oid gives insertion order, so the two subtitle rows precede the video row. In
    // decimal, 0x0B00 is 2816 and 0x1500 is 5376.
    EXPECT_EQ(scanRows("SELECT channel, es_pid, es_type, es_subtype, codec, languages, lang_codes, p1, p2, ca_sysid, "
                       "ca_pid FROM estreams_scan_DVBNR ORDER BY oid;"),
              (Rows{"1|768|6|16||fin|fin swe|2|3|2816|5376", "1|768|6|32||swe|fin swe|4|5|2816|5376",
                    "1|512|2|0|mpeg2|||0|0|0|0"}));
}

TEST_F(WritersTest, APmtScanOfAKnownMultiplexUsesTheChannelIds) {
    ASSERT_EQ(db->sql_exec(db->db_handle(), "INSERT INTO kanalid (channel, freq, pat_prnr, pcr_pid) VALUES (41, ?, 5, 300);",
                           {kFreq}),
              SQLITE_DONE);
    // In the PMT state the id comes from kanalid, so the result is 41 and not a scan row number.
    // The PCR PID passed in, 0x222, is not stored: the row keeps 300, as checked below.
    EXPECT_EQ(db->pmt_channel_number(kA, 0, 0, kFreq, 5, 0x222, SCAN_STATE_PMT), 41);
    // An unknown service gives 0 in this state too, and no row is created for it in either table.
    EXPECT_EQ(db->pmt_channel_number(kA, 0, 0, kFreq, 6, 0x222, SCAN_STATE_PMT), 0);
    EXPECT_EQ(rows("SELECT channel, pcr_pid FROM kanalid;"), Rows{"41|300"});
    EXPECT_EQ(scanRows("SELECT count(*) FROM kanalid_scan_DVBNR;"), Rows{"0"});
}

TEST_F(WritersTest, NetworkIdsGoToTheMultiplexAndItsOwnTransportStream) {
    db->pat_for_network(kA, 0, 0, kFreq, 1, 7, 0x100);
    db->pat_for_network(kA, 0, 0, kFreq, 2, 7, 0x110);
    db->pat_for_network(kA, 0, 0, kFreq + 8000000, 9, 8, 0x100);  // another multiplex
    // One call covers both services on this frequency, yet the result is 1: it signals success and
    // does not count rows.
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq, "network_id", 0x20F5), 1);
    // The NIT's transport stream loop: only the entry of this stream (7) applies here.
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq, "orig_network_id", 0x20F5, 7), 1);
    // Stream 8 does exist, but on the other frequency. Both the frequency and the stream must
    // match, so nothing is written.
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq, "orig_network_id", 0x1111, 8), 0);
    EXPECT_EQ(scanRows("SELECT pat_prnr, network_id, orig_network_id FROM kanalid_scan_DVBNR ORDER BY 1;"),
              (Rows{"1|8437|8437", "2|8437|8437", "9|0|0"}));
    // Values no scan row has, and names that are not these columns.
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq + 1, "network_id", 5), 0);
    // serv_name is a real column of the scan table, but this writer accepts only the network id
    // columns.
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq, "serv_name", 5), 0);
    EXPECT_EQ(db->nit_for_network(kA, 0, 0, kFreq, "network_id = 1; DROP TABLE kanalid; --", 5), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{"0"});
    // The LCN of a service, on whichever frequency it was scanned.
    EXPECT_TRUE(db->nit_lcn(kA, 0, 0, 7, 0x20F5, 2, 12));
    EXPECT_EQ(scanRows("SELECT pat_prnr, lcn FROM kanalid_scan_DVBNR ORDER BY 1;"),
              (Rows{"1|65535", "2|12", "9|65535"}));
}

TEST_F(WritersTest, AMultilingualNetworkNameIsOneRowPerLanguage) {
    const int ch = db->pat_for_network(kA, 0, 0, kFreq, 1, 7, 0x100);
    db->nit_for_network(kA, 0, 0, kFreq, "network_id", 0x3001);
    db->nit_multilingual_network_name(kA, 0, 0, kFreq, 0x3001, "eng", "Net A");
    // A second name in the same language replaces the first, so "eng" keeps one row, holding "Net
    // B".
    db->nit_multilingual_network_name(kA, 0, 0, kFreq, 0x3001, "eng", "Net B");
    db->nit_multilingual_network_name(kA, 0, 0, kFreq, 0x3001, "fin", "Verkko");
    // No scan row carries network 0x9999, so this name has nothing to attach to and is dropped.
    db->nit_multilingual_network_name(kA, 0, 0, kFreq, 0x9999, "swe", "Other");
    EXPECT_EQ(scanRows("SELECT source_oid, lang, network_name FROM kanalid_lang_scan_DVBNR ORDER BY lang;"),
              (Rows{std::to_string(ch) + "|eng|Net B", std::to_string(ch) + "|fin|Verkko"}));
}

TEST_F(WritersTest, RowEditorsBindTheirValuesAndRefuseOtherNames) {
    const std::string table = "kanalid_scan_" + std::to_string(kA);
    const std::string lang = "kanalid_lang_scan_" + std::to_string(kA);
    const int ch = db->pat_for_network(kA, 0, 0, kFreq, 1, 7, 0x100);
    // The quotes and the trailing dashes must come back unchanged, which holds only if the text is
    // bound as a value and not pasted into the statement.
    EXPECT_EQ(db->modify_table_oid(ch, table, "serv_name", "Yle TV1 'x' \"y\"; --"), SQLITE_DONE);
    EXPECT_EQ(db->append_table_oid(ch, table, "serv_name", " HD"), SQLITE_DONE);
    EXPECT_EQ(db->modify_table_oid(ch, table, "serv_type", 0x19), SQLITE_DONE);
    EXPECT_EQ(scanRows("SELECT serv_name, serv_type FROM kanalid_scan_DVBNR;"), Rows{"Yle TV1 'x' \"y\"; -- HD|25"});

    // Appending does not create a missing language row. SQLITE_DONE says that the statement ran,
    // not that it changed something.
    EXPECT_EQ(db->append_lang_table_oid(ch, lang, "fin", "serv_name", "x"), SQLITE_DONE);
    EXPECT_EQ(scanRows("SELECT count(*) FROM kanalid_lang_scan_DVBNR;"), Rows{"0"});
    // Modifying does create the row when the language is new, and the next call updates that same
    // row instead of adding another.
    EXPECT_EQ(db->modify_lang_table_oid(ch, lang, "fin", "serv_name", "Yle"), SQLITE_DONE);
    EXPECT_EQ(db->modify_lang_table_oid(ch, lang, "fin", "serv_name", "Yle TV1"), SQLITE_DONE);
    EXPECT_EQ(db->append_lang_table_oid(ch, lang, "fin", "serv_name", " HD"), SQLITE_DONE);
    EXPECT_EQ(db->modify_lang_table_oid(ch, lang, "swe", "prov_name", "Yle"), SQLITE_DONE);
    EXPECT_EQ(scanRows("SELECT lang, serv_name, prov_name FROM kanalid_lang_scan_DVBNR ORDER BY lang;"),
              (Rows{"fin|Yle TV1 HD|", "swe||Yle"}));

    // Table and column names cannot be bound as SQL parameters, so they are checked before use. A
    // name that is not a plain identifier, or that starts with a digit like "1serv", gives
    // SQLITE_MISUSE.
    EXPECT_EQ(db->modify_table_oid(ch, "kanalid; DROP TABLE kanalid", "serv_name", "x"), SQLITE_MISUSE);
    EXPECT_EQ(db->modify_table_oid(ch, table, "serv_name = 'x' --", 1), SQLITE_MISUSE);
    EXPECT_EQ(db->modify_lang_table_oid(ch, lang, "fin", "1serv", "x"), SQLITE_MISUSE);
    // The count can only be read if kanalid still exists, so this also shows that the refused text
    // was never run.
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{"0"});
}

TEST_F(WritersTest, ChannelQueriesAnswerFromTheChannelTables) {
    ASSERT_EQ(db->sql_exec(db->db_handle(),
                           "INSERT INTO kanalid (channel, freq, pat_prnr, serv_name) VALUES (3, ?, 17, 'TV');", {kFreq}),
              SQLITE_DONE);
    // Only stream 101 qualifies for channel 3: stream 100 has no CA system, 102 has a system but a
    // CA PID of 0, and 103 belongs to channel 4.
    ASSERT_EQ(db->sql_exec(db->db_handle(),
                           "INSERT INTO estreams (channel, es_pid, ca_sysid, ca_pid) VALUES (3, 100, 0, 0), "
                           "(3, 101, 2816, 1500), (3, 102, 2816, 0), (4, 103, 2816, 1501);"),
              SQLITE_DONE);
    EXPECT_EQ(db->get_serv_name(0, 0, kFreq, 17), "TV");
    // A missing service gives an empty name, while the numeric lookups below answer -1.
    EXPECT_EQ(db->get_serv_name(0, 0, kFreq, 18), "");
    EXPECT_EQ(db->get_pat_prnr(3, kFreq), 17);
    EXPECT_EQ(db->get_pat_prnr(3, kFreq + 1), -1);
    EXPECT_EQ(db->get_freq(3), kFreq);
    EXPECT_EQ(db->get_freq(5), -1);
    std::vector<CA_pid> pids;
    db->fill_pids_for_channel(3, pids);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids[0].es_pid, 101);
    EXPECT_EQ(pids[0].ca_sysid, 2816);
    EXPECT_EQ(pids[0].ca_pid, 1500);
    EXPECT_EQ(pids[0].spare, 0);
}
