// The guide and channel exports: what lands in "/dvbfiles", what never replaces a stored
// copy, and copies made while an engine writes, checked with the real sqlite3 tool.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "boxroot/boxroot.h"
#include "sdbl_test_fixture.h"
#include "testing/subprocess.h"

using namespace sdbl_test;
using Rows = std::vector<std::string>;

namespace {

// The guide tests also pass this channel file's path as the backup name; the export derives
// kStoredGuide from it.
constexpr const char* kStored = "/dvbfiles/dvb_info.db";
constexpr const char* kStoredGuide = "/dvbfiles/dvb_info_epg.db";
// Must match the temporary name used by the guide export, or the tests that put something in its
// way test nothing.
constexpr const char* kGuideTemp = "/dvbfiles/epg_export_tmp.db";

// Judges the exports from outside: the helpers look at the files with lstat, ls and the sqlite3
// program, not through the connection that wrote them.
class ExportTest : public SdblTest {
protected:
    void SetUp() override {
        SdblTest::SetUp();
        sc.channel = 3;
        sc.service_id = 0x201;
    }
    // Stores one event with an English name and otherwise empty texts. Every event gets id 1, so
    // tests tell them apart by start time. The text is added only for a positive entry, as it
    // refers to the event by that number.
    long addEvent(long start, int dur, const std::string& name) {
        const long entry = db->eit_for_service(0, 0, 634000000, sc.service_id, &sc, 0, 0, 0, start, dur, 0, 0, 1,
                                               nullptr, nullptr, false, false);
        if (entry > 0) db->insert_epglist_lang(entry, "eng", name, "", "", "");
        return entry;
    }
    bool exists(const std::string& box) const {
        struct stat st;
        // lstat sees the name itself, so even a dangling symbolic link counts as present.
        return ::lstat(hostPath(box).c_str(), &st) == 0;
    }
    ino_t inode(const std::string& box) const {
        struct stat st {};
        ::stat(hostPath(box).c_str(), &st);
        // Stays 0 when stat fails, because st starts zeroed.
        return st.st_ino;
    }
    // PRAGMA integrity_check of a file by the sqlite3 program.
    std::string sqlite3Tool(const std::string& box, const std::string& sql) const {
        // Read-only, so a check cannot alter the copy it judges; the timeout lets it wait up to 30
        // seconds for a lock.
        const stb::test::ProcessResult r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", "-readonly", hostPath(box), sql});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }
    Rows files(const std::string& folder) const {
        Rows names;
        // -A includes hidden names but not "." and "..", and ls sorts its output, so callers list
        // the expected names in order.
        const stb::test::ProcessResult r = stb::test::runProcess({"ls", "-A", hostPath(folder)});
        std::string line;
        for (char c : r.out) {
            if (c == '\n') {
                names.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return names;
    }

    SQL_cache sc;
};

}  // namespace

// With no name set the export returns before it prunes old events or opens a file.
TEST_F(ExportTest, WithoutATargetTheGuideExportWritesNothing) {
    addEvent(now(), 60, "Now");
    testing::internal::CaptureStderr();
    db->backup_database(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: Backup file name not set!"), std::string::npos);
    EXPECT_TRUE(files("/dvbfiles").empty());
}

TEST_F(ExportTest, TheGuideLandsBesideTheStoredChannelFileWithoutOldEvents) {
    const long t = now();
    // Starts 90000 s (25 hours) ago, beyond the 86400 s checked at the end, although it ended only
    // 82800 s (23 hours) ago.
    addEvent(t - 90000, 7200, "Two days' news");
    addEvent(t - 3600, 1800, "An hour ago");
    addEvent(t + 600, 1800, "Soon");
    db->set_backup_file_name(kStored);
    db->backup_database(false);
    // An exact listing also proves that the temporary file is gone.
    EXPECT_EQ(files("/dvbfiles"), Rows{"dvb_info_epg.db"});
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "SELECT l.ev_name FROM epglist e JOIN epglist_lang l ON l.source_oid = e.entry "
                                        "ORDER BY e.start_epoch;"),
              "An hour ago\nSoon\n");
    // The join above would hide texts whose event was removed; counting the text table alone
    // reveals them.
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "SELECT count(*) FROM epglist_lang;"), "2\n");
    // The old event also left the working guide.
    EXPECT_EQ(queryFile(stb::boxroot::path(kEpgPath), "SELECT count(*) FROM epglist WHERE start_epoch < " +
                                                          std::to_string(t - 86400) + ";"),
              Rows{"0"});
}

TEST_F(ExportTest, LeftOversOfAnInterruptedExportGoFirst) {
    addEvent(now(), 60, "Now");
    // A temporary file and a journal from an export cut short: the journal would be
    // rolled into a new file of the same name.
    writeBoxFile(kGuideTemp, "half a database");
    writeBoxFile(std::string(kGuideTemp) + "-journal", "a journal of another file");
    // Does not begin with the temporary's name, so the prefix match has to spare it.
    writeBoxFile("/dvbfiles/unrelated.db", "kept");
    db->set_backup_file_name(kStored);
    db->backup_database(false);
    EXPECT_EQ(files("/dvbfiles"), (Rows{"dvb_info_epg.db", "unrelated.db"}));
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "SELECT ev_name FROM epglist_lang;"), "Now\n");
}

TEST_F(ExportTest, ANewCopyReplacesTheStoredOneWholeAndAFailedOneLeavesIt) {
    addEvent(now(), 60, "First");
    db->set_backup_file_name(kStored);
    db->backup_database(false);
    const std::string first = readBoxFile(kStoredGuide);
    ASSERT_FALSE(first.empty());
    const ino_t firstInode = inode(kStoredGuide);

    // The stored copy is replaced by a rename: it never disappears, and a reader that has
    // it open keeps reading the old copy whole.
    const int reader = ::open(hostPath(kStoredGuide).c_str(), O_RDONLY);
    // Checked before the watcher starts: a failed ASSERT returns from the test, and destroying a
    // joinable std::thread ends the process.
    ASSERT_GE(reader, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    // Polls without pause to catch even a brief gap in which the stored name is absent.
    std::thread watcher([&] {
        while (!stop) {
            if (!exists(kStoredGuide)) ++missing;
        }
    });
    for (int i = 0; i < 10; ++i) {
        // Starts lie 1000 to 10000 s ahead, so none is pruned as old; with "First" they make the
        // 11 events counted below.
        addEvent(now() + 1000 * (i + 1), 60, "Later " + std::to_string(i));
        db->backup_database(false);
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
    // The open reader keeps the first inode in use, so its number cannot be given to a later copy
    // and the comparison is sound.
    EXPECT_NE(inode(kStoredGuide), firstInode);
    std::string old(first.size(), '\0');
    // Reads through the descriptor opened before the ten exports, which still refers to the first
    // file although its name now leads to another.
    EXPECT_EQ(::pread(reader, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
    ::close(reader);
    EXPECT_EQ(old, first);
    EXPECT_EQ(sqlite3Tool(kStoredGuide, "SELECT count(*) FROM epglist;"), "11\n");

    // Something in the way of the temporary file: the export fails and the stored copy stays.
    const std::string before = readBoxFile(kStoredGuide);
    // unlink cannot remove a directory, so the clearing of left-overs fails and the exclusive
    // create then finds the name taken.
    ASSERT_EQ(::mkdir(hostPath(kGuideTemp).c_str(), 0755), 0);
    addEvent(now() + 50000, 60, "Not exported");
    testing::internal::CaptureStderr();
    db->backup_database(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: Cannot open export file in /dvbfiles/epg_export_tmp.db"),
              std::string::npos);
    EXPECT_EQ(readBoxFile(kStoredGuide), before);
}

TEST_F(ExportTest, AnExportMadeWhileAScanWritesIsSound) {
    db->set_backup_file_name(kStored);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // The scan thread of an engine storing guide events with texts, replacing some.
    std::thread scan([&] {
        // The thread has a cache of its own, with another channel than the fixture's sc.
        SQL_cache own;
        own.channel = 9;
        const long base = now();
        for (int i = 0; !stop; ++i) {
            bool changed = false, mismatch = false;
            // Starts repeat every 400 rounds but event ids every 1000, so i = 5 and i = 405 share
            // the start base + 300 with ids 5 and 405. That makes later rounds replace stored
            // events; the pair itself repeats after 2000 rounds.
            const int start = static_cast<int>(base + (i % 400) * 60);
            const int ev_id = i % 1000;
            // A true answer skips both the store and the count.
            if (db->lookup_epg_cache(&own.events, ev_id, start, 60, changed, mismatch)) continue;
            const long entry = db->eit_for_service(0, 0, 634000000, 0x301, &own, 0, 0, 0, start, 60, 0, 0, ev_id,
                                                   nullptr, nullptr, changed, mismatch);
            if (entry > 0)
                db->insert_epglist_lang(entry, "cze", "Event " + std::to_string(i), std::string(200, 'x'), "", "");
            ++written;
        }
    });
    while (written < 50) std::this_thread::yield();
    // The scan keeps writing during all five exports. Event and text are stored by separate calls,
    // so a copy may hold an event without its text; only the reverse is an error.
    for (int i = 0; i < 5; ++i) {
        db->backup_database(false);
        EXPECT_EQ(sqlite3Tool(kStoredGuide, "PRAGMA integrity_check;"), "ok\n") << i;
        // No text without its event, however the copy fell between the writes.
        EXPECT_EQ(sqlite3Tool(kStoredGuide,
                              "SELECT count(*) FROM epglist_lang WHERE source_oid NOT IN (SELECT entry FROM epglist);"),
                  "0\n");
    }
    stop = true;
    scan.join();
    // The wait above ends at 50, so a higher count shows that the scan went on after it.
    EXPECT_GT(written, 50);
}

TEST_F(ExportTest, TheChannelExportHoldsTheChannelTablesOnly) {
    // Creates the scan tables of adapter 0, so the table list below can show that they stay out of
    // the copy.
    db->create_temp_tables(0);
    ASSERT_EQ(db->sql_exec(db->db_handle(), "INSERT INTO kanalid (freq, pat_prnr, serv_name) VALUES (634000000, 1, 'CT 1');"),
              SQLITE_DONE);
    addEvent(now(), 60, "Guide stays out");
    // Not a database: the export must replace this file whole, without opening it as one.
    writeBoxFile(kStored, "the old stored copy");
    // Occupies the temporary's name; it has to be cleared before the exclusive create can succeed.
    writeBoxFile(std::string(kStored) + "_exp", "left over");
    db->backup_channel_database(kStored);
    EXPECT_EQ(files("/dvbfiles"), Rows{"dvb_info.db"});
    EXPECT_EQ(sqlite3Tool(kStored, "PRAGMA integrity_check;"), "ok\n");
    // The filter drops SQLite's internal tables, whose names begin with "sqlite".
    EXPECT_EQ(sqlite3Tool(kStored, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                                   "ORDER BY 1;"),
              "estreams\nkanalid\nkanalid_lang\ntuner_table\n");
    EXPECT_EQ(sqlite3Tool(kStored, "SELECT serv_name FROM kanalid;"), "CT 1\n");
}

TEST_F(ExportTest, AChannelExportThatCannotStartThrowsAndKeepsTheStoredCopy) {
    writeBoxFile(kStored, "the old stored copy");
    ASSERT_EQ(::mkdir(hostPath(std::string(kStored) + "_exp").c_str(), 0755), 0);
    // Unlike the guide export, which only traces and returns, this one throws when its temporary
    // cannot be opened.
    EXPECT_THROW(db->backup_channel_database(kStored), no_file_error);
    EXPECT_EQ(readBoxFile(kStored), "the old stored copy");
    // Clearing left-overs accepts a missing folder, so it is the create that fails here and leads
    // to the same exception.
    EXPECT_THROW(db->backup_channel_database("/no/such/folder/dvb_info.db"), no_file_error);
}
