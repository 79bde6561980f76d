// The schema of a fresh database and of its guide file, opening existing and unusable
// files, the guide file's name, re-opening, and the column checks.

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <sstream>

#include "boxroot/boxroot.h"
#include "sdbl_test_fixture.h"
#include "sivra_trace.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

using namespace sdbl_test;

namespace {

// One expected column. Name and type are written in lower case because tableInfo lowers them; the
// default must match exactly.
struct Col {
    const char* name;
    const char* type;
    const char* dflt;  // as PRAGMA table_info shows it; nullptr for none
};

// The columns of each table in their order, with types and defaults.
const std::vector<Col> kanalid_cols = {
    {"channel", "integer", nullptr}, {"revision", "float", "2.50"},    {"hf_conn", "int", "0"},
    {"dvb_type", "int", "0"},        {"freq", "int", "0"},             {"pat_prnr", "int", "0"},
    {"pmt_pid", "int", "0"},         {"network_id", "int", "0"},       {"orig_network_id", "int", "0"},
    {"tstream_id", "int", "0"},      {"lcn", "int", "65535"},          {"pcr_pid", "int", "0"},
    {"serv_name", "text", "''"},     {"serv_type", "int", "0"},        {"prov_name", "text", "''"},
    {"network_name", "text", "''"},  {"run_status", "int", "0"},       {"free_ca", "int", "0"},
    {"scan_state", "int", "0"},      {"row_status", "int", "0"},       {"modified", "int", "0"},
};
// The first column comes from CREATE and has no default, hence nullptr.
const std::vector<Col> kanalid_lang_cols = {
    {"source_oid", "int", nullptr}, {"lang", "text", "''"},         {"serv_name", "text", "''"},
    {"prov_name", "text", "''"},    {"network_name", "text", "''"},
};
const std::vector<Col> estreams_cols = {
    {"channel", "int", nullptr}, {"revision", "float", "2.50"}, {"es_pid", "int", "0"},
    {"es_type", "int", "0"},     {"es_subtype", "int", "0"},    {"codec", "text", "''"},
    {"languages", "text", "''"}, {"lang_codes", "text", "''"},  {"p1", "int", "0"},
    {"p2", "int", "0"},          {"ca_sysid", "int", "0"},      {"ca_pid", "int", "0"},
    {"row_status", "int", "0"},
};
const std::vector<Col> tuner_table_cols = {
    {"freq", "int", nullptr}, {"hf_conn", "int", "0"}, {"dvb_type", "int", "0"}, {"tuner_params", "text", "''"}};
// The rating is spelled out instead of using SDBL_ZERO_RATING, so a change of the home country
// shows up here.
const std::vector<Col> epglist_cols = {
    {"entry", "integer", nullptr},  {"channel", "int", "0"},          {"revision", "float", "2.50"},
    {"ymd_bcd", "int", "0"},        {"hms_bcd", "int", "0"},          {"start_epoch", "int", "0"},
    {"dur_bcd", "int", "0"},        {"dur_sec", "int", "0"},          {"content_id", "text", "'0.0.0.0'"},
    {"rating", "text", "'0@est'"},  {"run_status", "int", "0"},       {"free_ca", "int", "0"},
    {"ev_id", "int", "0"},          {"pat_prnr", "int", "0"},
};
const std::vector<Col> epglist_lang_cols = {
    {"source_oid", "int", nullptr}, {"lang", "text", "''"},     {"ev_name", "text", "''"},
    {"ev_desc", "text", "''"},      {"ext_desc", "text", "''"}, {"ext_list", "text", "''"},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Builds the same strings as tableInfo: {"freq", "int", "0"} becomes "freq|int|0", and a missing
// default becomes "NULL".
std::vector<std::string> expectedInfo(const std::vector<Col>& cols) {
    std::vector<std::string> out;
    for (const Col& c : cols) out.push_back(std::string(c.name) + "|" + c.type + "|" + (c.dflt ? c.dflt : "NULL"));
    return out;
}

// name|type|default of each column, as PRAGMA table_info reports them.
std::vector<std::string> tableInfo(const std::string& file, const std::string& table) {
    std::vector<std::string> out;
    // Splits at the second bar and lowers only the part before it. For "lcn|INT|65535" that bar is
    // at index 7, so "lcn|INT" is lowered and "|65535" stays as it is. A table that does not exist
    // yields no rows, so the result is empty.
    for (const std::string& r : queryFile(file, "SELECT name, type, dflt_value FROM pragma_table_info('" + table + "');"))
        out.push_back(lower(r.substr(0, r.find('|', r.find('|') + 1))) + r.substr(r.find('|', r.find('|') + 1)));
    return out;
}

// Reads the schema through the command line tool, one element per output line. The timeout lets
// the tool wait up to 30 seconds for a lock held by the open database object.
std::vector<std::string> schemaLines(const std::string& file) {
    stb::test::ProcessResult r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", file, ".schema"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// SQLite raises this counter when the schema changes, so equal values before and after show that
// no table or index was made.
int schemaVersion(const std::string& file) { return std::stoi(queryFile(file, "PRAGMA schema_version;").at(0)); }

// Descriptors of this process that are open on the file.
int openDescriptors(const std::string& file) {
    // The links in /proc show resolved paths, so the name is resolved too before comparing. A file
    // that does not exist gives -1, which differs from 0 for a file nobody has open.
    char real[PATH_MAX];
    if (!realpath(file.c_str(), real)) return -1;
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminator, so one byte is kept free for it.
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        // "." and ".." are folders, not links; readlink fails on them and they are skipped.
        if (len <= 0) continue;
        target[len] = 0;
        if (std::string(target) == real) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace

// Compares whole lists, so a missing, extra or misplaced column fails as well as a wrong type or
// default.
TEST_F(SdblTest, FreshDatabaseHasEveryTableWithItsColumnsInOrder) {
    const std::string main = hostPath(kDbPath), epg = hostPath(kEpgPath);
    EXPECT_EQ(tableInfo(main, "kanalid"), expectedInfo(kanalid_cols));
    EXPECT_EQ(tableInfo(main, "kanalid_lang"), expectedInfo(kanalid_lang_cols));
    EXPECT_EQ(tableInfo(main, "estreams"), expectedInfo(estreams_cols));
    EXPECT_EQ(tableInfo(main, "tuner_table"), expectedInfo(tuner_table_cols));
    EXPECT_EQ(tableInfo(epg, "epglist"), expectedInfo(epglist_cols));
    EXPECT_EQ(tableInfo(epg, "epglist_lang"), expectedInfo(epglist_lang_cols));
    // The guide tables live in the guide file only.
    EXPECT_TRUE(tableInfo(main, "epglist").empty());
    // The reverse holds too: the guide file has no channel table.
    EXPECT_TRUE(tableInfo(epg, "kanalid").empty());
}

TEST_F(SdblTest, AFreshDatabaseIsLaidOutWithoutAWarning) {
    // A box out of the factory: an empty channel file and no guide file; their missing
    // tables are made, and finding them missing is no failure to report.
    db.reset();
    // The object was closed first, so these files are no longer in use and the next open starts
    // from nothing.
    std::remove(hostPath(kEpgPath).c_str());
    std::remove(hostPath(kDbPath).c_str());
    // The library traces warnings at level 1 and errors at level 0, so this level must let both
    // through for the searches below to prove anything.
    sivra_set_verbosity(1);  // the box's own level
    ::testing::internal::CaptureStderr();
    openDb();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    // Silence alone could also mean that nothing was done, so the tables are checked as well.
    EXPECT_EQ(tableInfo(hostPath(kDbPath), "kanalid"), expectedInfo(kanalid_cols));
    EXPECT_EQ(tableInfo(hostPath(kEpgPath), "epglist"), expectedInfo(epglist_cols));
}

// Looks at the stored SQL text, which the column comparison above cannot see: indexes, checks and
// the quoting of names.
TEST_F(SdblTest, SqliteToolShowsTheTablesAndIndexes) {
    if (!stb::test::haveProgram("sqlite3")) GTEST_SKIP() << "no sqlite3 tool";
    const std::vector<std::string> main = schemaLines(hostPath(kDbPath));
    // The tool prints index statements as they were stored, so odd spacing such as the three
    // blanks before ON must match.
    const std::vector<std::string> main_indexes = {
        "CREATE UNIQUE INDEX kanalid_otsi_idx   ON kanalid (hf_conn, dvb_type, freq, pat_prnr);",
        "CREATE UNIQUE INDEX kanalid_lang_soid_lang_idx ON kanalid_lang (source_oid, lang);",
        "CREATE INDEX kanalid_lang_soid_idx ON kanalid_lang (source_oid);",
        "CREATE INDEX estreams_channel_idx   ON estreams (channel);",
        "CREATE INDEX estreams_estype_idx    ON estreams (es_type);",
        "CREATE INDEX estreams_essubtype_idx ON estreams (es_subtype);",
        "CREATE INDEX estreams_languages_idx ON estreams (languages);",
        "CREATE UNIQUE INDEX tuner_table_freq_idx ON tuner_table (freq ,hf_conn, dvb_type);",
    };
    for (const std::string& idx : main_indexes)
        EXPECT_NE(std::find(main.begin(), main.end(), idx), main.end()) << idx;
    // Tables, then exactly these indexes, and nothing else.
    int tables = 0, indexes = 0;
    for (const std::string& l : main) {
        // rfind with position 0 matches only at the start of the line.
        if (l.rfind("CREATE TABLE", 0) == 0) ++tables;
        if (l.find("INDEX") != std::string::npos) ++indexes;
    }
    // sqlite_sequence exists because kanalid uses autoincrement.
    EXPECT_EQ(tables, 5);  // the four tables and sqlite_sequence
    EXPECT_EQ(indexes, static_cast<int>(main_indexes.size()));
    auto starts = [&](const std::vector<std::string>& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // The name was created as a quoted string, and for such tables the tool prints IF NOT EXISTS;
    // tuner_table below is unquoted and prints plainly. Columns added by ALTER TABLE are appended
    // to the stored CREATE text, so they follow on the same line.
    EXPECT_TRUE(starts(main, "CREATE TABLE IF NOT EXISTS 'kanalid' (channel integer primary key autoincrement, "
                             "revision float DEFAULT 2.50, hf_conn int DEFAULT 0 CHECK"));
    EXPECT_TRUE(starts(main, "CREATE TABLE tuner_table (freq int, hf_conn int DEFAULT 0"));

    const std::vector<std::string> epg = schemaLines(hostPath(kEpgPath));
    for (const char* idx : {"CREATE INDEX epg_start_idx ON epglist (start_epoch);",
                            "CREATE INDEX epg_ch_idx ON epglist (channel);",
                            "CREATE UNIQUE INDEX epg_ch_start_idx ON epglist (channel, start_epoch);",
                            "CREATE UNIQUE INDEX epg_scanner_verify_idx ON epglist (channel, start_epoch, dur_sec);",
                            "CREATE UNIQUE INDEX epg_lang_soid_lang_idx ON epglist_lang (source_oid, lang);",
                            "CREATE INDEX epg_lang_soid_idx ON epglist_lang (source_oid);"})
        EXPECT_NE(std::find(epg.begin(), epg.end(), idx), epg.end()) << idx;
    // The blanks around the first column come from its declaration in the schema.
    EXPECT_TRUE(starts(epg, "CREATE TABLE epglist ( entry integer primary key autoincrement , channel int"));
}

TEST_F(SdblTest, GuideIsAttachedToTheLibrarysConnection) {
    // Starts at -1 so that a query which leaves n alone cannot pass for an empty table.
    int n = -1;
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT count(*) FROM epg_db.epglist;"), SQLITE_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db->epg_path(), kEpgPath);
}

// Opens and closes a complete pair of files once more and expects both schema counters to stand
// still.
TEST_F(SdblTest, AFileWithAllTablesIsOpenedWithoutAnyChange) {
    db.reset();
    const int before = schemaVersion(hostPath(kDbPath));
    const int before_epg = schemaVersion(hostPath(kEpgPath));
    openDb();
    // Closed before reading, so anything done on closing would be counted too.
    db.reset();
    EXPECT_EQ(schemaVersion(hostPath(kDbPath)), before);
    EXPECT_EQ(schemaVersion(hostPath(kEpgPath)), before_epg);
}

// Opening makes whole tables that are missing but does not add columns to one that exists, even if
// it has only two of them.
TEST_F(SdblTest, AnExistingTableWithFewerColumnsIsLeftAsItIs) {
    db.reset();
    // Clears what the fixture created, so the small table below is the only one in the file.
    stb::test::removeTree(hostPath("/tmp"));
    stb::test::makeParents(hostPath(kDbPath));
    {
        // Uses SQLite directly to make a file the library did not lay out, and closes it before
        // the library opens it.
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(hostPath(kDbPath).c_str(), &c), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(c, "CREATE TABLE kanalid (channel integer primary key, freq int);"
                                  "INSERT INTO kanalid VALUES (7, 506000000);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(c);
    }
    openDb();
    EXPECT_EQ(tableInfo(hostPath(kDbPath), "kanalid"),
              (std::vector<std::string>{"channel|integer|NULL", "freq|int|NULL"}));
    // The old row is still there with its number and frequency, so the table was not rebuilt.
    EXPECT_EQ(rows("SELECT channel, freq FROM kanalid;"), std::vector<std::string>{"7|506000000"});
    // The missing tables were made.
    EXPECT_EQ(tableInfo(hostPath(kDbPath), "estreams"), expectedInfo(estreams_cols));
}

// Puts junk in the channel file first and in the guide file second. Each time the constructor must
// throw and leave the junk byte for byte as it was.
TEST_F(SdblTest, AFileThatIsNotADatabaseIsRefusedAndKept) {
    db.reset();
    const std::string junk(3000, 'x');
    for (const char* file : {kDbPath, kEpgPath}) {
        // Emptied in each round, so only the file under test is bad: in the second round the
        // channel file is simply absent.
        stb::test::removeTree(hostPath("/tmp"));
        writeBoxFile(file, junk);
        // The channel path is passed in both rounds, because the guide's name is derived from it.
        EXPECT_THROW(Sdbl s(kDbPath), no_file_error) << file;
        EXPECT_EQ(readBoxFile(file), junk) << file;
    }
    // Leaves no junk file behind.
    stb::test::removeTree(hostPath("/tmp"));
}

TEST_F(SdblTest, AFolderThatCannotHoldTheFileThrows) {
    db.reset();
    try {
        // The folder does not exist, so SQLite cannot create the file in it.
        Sdbl s("/no/such/folder/dvb_info.db");
        // Reached only if the constructor returned. FAIL leaves the test without throwing, so the
        // handler below does not see it.
        FAIL() << "no exception";
    } catch (const no_file_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open file");
    }
}

// "_epg" goes before the last dot of the file name, or "_epg.db" goes at the end if it has none.
// In "/a.b/c" the dot belongs to the folder, giving "/a.b/c_epg.db"; in "/a.b/c.d.db" the last dot
// counts, giving "c.d_epg.db". No fixture is needed, as no file is opened.
TEST(SdblGuideName, OnlyADotOfTheLastComponentCounts) {
    EXPECT_EQ(Sdbl::mapto_epg_filename("/tmp/dvb_info.db"), "/tmp/dvb_info_epg.db");
    EXPECT_EQ(Sdbl::mapto_epg_filename("/a.b/c"), "/a.b/c_epg.db");
    EXPECT_EQ(Sdbl::mapto_epg_filename("/tmp/x"), "/tmp/x_epg.db");
    EXPECT_EQ(Sdbl::mapto_epg_filename("/dvbfiles/dvb_info.db"), "/dvbfiles/dvb_info_epg.db");
    EXPECT_EQ(Sdbl::mapto_epg_filename("/a.b/c.d.db"), "/a.b/c.d_epg.db");
    EXPECT_EQ(Sdbl::mapto_epg_filename("x"), "x_epg.db");
}

TEST_F(SdblTest, ReopeningClosesTheOldConnection) {
    const std::string file = hostPath(kDbPath);
    // The count is taken while the fixture's object is open and serves as the reference.
    const int before = openDescriptors(file);
    EXPECT_GE(before, 1);
    db->create_temp_tables(0);
    EXPECT_EQ(db->pat_for_network(0, 0, 0, 506000000, 1, 1, 100), 1);
    EXPECT_EQ(db->open_db(), 1);
    // A connection left open by open_db would raise this count above the first one.
    EXPECT_EQ(openDescriptors(file), before);
    // The new connection works; its scan tables are made again.
    db->create_temp_tables(0);
    // The service gets number 1 again, so the table is a new one and the earlier row went with the
    // old connection.
    EXPECT_EQ(db->pat_for_network(0, 0, 0, 506000000, 1, 1, 100), 1);
    // The attachment belongs to a connection as well, so the guide is attached here before it is
    // queried.
    EXPECT_TRUE(db->attach_epg_db());
    int n = -1;
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT count(*) FROM epg_db.epglist;"), SQLITE_OK);
    db->close_db();
    EXPECT_FALSE(db->db_opened());
    // After close_db no descriptor on the channel file may remain.
    EXPECT_EQ(openDescriptors(file), 0);
}

// Tries values on and just past the bounds, on the permanent table and on a scan table, which must
// carry the same checks.
TEST_F(SdblTest, ChecksRefuseValuesOutsideTheirRangesAndAdmitEveryValidOne) {
    db->create_temp_tables(0);
    // ok says whether the insert of this value has to succeed.
    struct Case {
        const char* column;
        long long value;
        bool ok;
    } cases[] = {
        {"hf_conn", 31, true},        {"hf_conn", 40, false},         {"dvb_type", 2, true},
        {"dvb_type", 3, false},       {"pat_prnr", 65535, true},      {"pat_prnr", 65536, false},
        {"pat_prnr", -1, false},      {"network_id", 65535, true},    {"orig_network_id", 65535, true},
        {"tstream_id", 65536, false}, {"lcn", 0, true},               {"pcr_pid", 8191, true},
        {"serv_type", 256, false},    {"free_ca", 1, true},           {"free_ca", 2, false},
        {"row_status", 255, true},    {"modified", -5, false},        {"scan_state", 256, false},
    };
    for (const std::string table : {"kanalid", "kanalid_scan_0"}) {
        // Goes up with each case so that pat_prnr differs. Otherwise kanalid's unique index could
        // refuse a row, and that would look like a failed check.
        int service = 1;
        for (const Case& c : cases) {
            const std::string col = c.column;
            // pat_prnr gets its own statement, since the general one already names that column and
            // would list it twice.
            const int rc = col == "pat_prnr"
                               ? db->sql_exec(db->db_handle(), "INSERT INTO " + table + " (freq, pat_prnr) VALUES (506000000, ?);",
                                              {c.value})
                               : db->sql_exec(db->db_handle(),
                                              "INSERT INTO " + table + " (freq, pat_prnr, " + col + ") VALUES (506000000, ?, ?);",
                                              {service, c.value});
            // A one-shot insert ends with SQLITE_DONE on success, so any other code counts as
            // refused.
            EXPECT_EQ(rc == SQLITE_DONE, c.ok) << table << "." << col << " = " << c.value << " rc " << rc;
            ++service;
        }
        // A row without a frequency (default 0) is refused.
        EXPECT_NE(db->sql_exec(db->db_handle(), "INSERT INTO " + table + " (pat_prnr) VALUES (999);"), SQLITE_DONE);
    }
    EXPECT_NE(db->sql_exec(db->db_handle(), "INSERT INTO estreams (channel, es_pid) VALUES (1, 65536);"), SQLITE_DONE);
    EXPECT_EQ(db->sql_exec(db->db_handle(), "INSERT INTO estreams (channel, es_pid) VALUES (1, 8191);"), SQLITE_DONE);
    EXPECT_NE(db->sql_exec(db->db_handle(), "INSERT INTO epg_db.epglist (channel, ev_id) VALUES (1, 65536);"),
              SQLITE_DONE);
    // The refused row before left nothing behind. This one has the same channel and default
    // start_epoch 0, and would otherwise break the unique index on that pair.
    EXPECT_EQ(db->sql_exec(db->db_handle(), "INSERT INTO epg_db.epglist (channel, ev_id, pat_prnr) VALUES (1, 65535, 65535);"),
              SQLITE_DONE);
    EXPECT_NE(db->sql_exec(db->db_handle(), "INSERT INTO epg_db.epglist (channel, start_epoch) VALUES (2, -1);"),
              SQLITE_DONE);
}

// Scan tables are temporary and thus private to one connection, so two objects on the same file do
// not see each other's scans.
TEST_F(SdblTest, ASecondObjectSeesNoScanTablesOfTheFirst) {
    db->create_temp_tables(1);
    EXPECT_EQ(db->pat_for_network(1, 0, 0, 506000000, 1, 1, 100), 1);
    // Opened while the first object is still alive and holds a recorded service.
    Sdbl other(kDbPath);
    EXPECT_FALSE(other.sql_row_exists("SELECT * FROM kanalid_scan_1;"));
    int n = -1;
    EXPECT_NE(other.sql_get_int(n, 0, "SELECT count(*) FROM kanalid_scan_1;"), SQLITE_OK);
    // The first object still has its table with one row, so opening the second did not disturb it.
    EXPECT_EQ(db->sql_get_int(n, 0, "SELECT count(*) FROM kanalid_scan_1;"), SQLITE_OK);
    EXPECT_EQ(n, 1);
}
