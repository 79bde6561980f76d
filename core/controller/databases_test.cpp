// Store and restore of the databases on real SQLite files.
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "boxroot/boxroot.h"
#include "core_test_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbDatabaseFiles.h"
#include "testing/subprocess.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using stb::coretest::readDatabase;
using stb::coretest::writeDatabase;
using Values = std::vector<std::string>;

// sqlite3, the system's own tool, looks at the file.
std::string integrityBySqlite3(const std::string& boxPath) {
    // The -cmd option runs before the statement, so the tool waits up to 30 seconds for a lock
    // held by another connection instead of failing at once. Only the first line is returned,
    // which is "ok" for a sound file.
    auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", stb::boxroot::path(boxPath), "PRAGMA integrity_check;"});
    return r.out.substr(0, r.out.find('\n'));
}

// A connection that stays open on a database, as the GUI's and the engine's do.
struct HeldConnection {
    explicit HeldConnection(const std::string& boxPath) {
        sqlite3_open(stb::boxroot::path(boxPath).c_str(), &db);
        sqlite3_busy_timeout(db, stb::coretest::kHangMs);  // never gives up on a loaded machine
    }
    ~HeldConnection() { sqlite3_close(db); }
    // Reads through the held connection, not a new one, so it shows what a program that keeps the
    // file open would see. A statement that cannot be prepared gives an empty list.
    Values values() {
        Values out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT v FROM t ORDER BY k", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        // Finalizing ends the read and gives up its lock; an open statement could keep the core
        // from writing the file. A null statement is allowed here.
        sqlite3_finalize(s);
        return out;
    }
    std::string integrity() {
        sqlite3_stmt* s = nullptr;
        std::string r;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            r = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return r;
    }
    sqlite3* db = nullptr;
};

class Databases : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The working database has to be there before the core starts. Tests that expect {"a",
        // "b"} rely on these rows.
        ASSERT_TRUE(writeDatabase("/tmp/dvb_conf_1.0.db", {"a", "b"}));
        ASSERT_EQ(harness.start(), 0);
    }
    // The mask travels in the immediate field and is used by the restore command: 1 selects the
    // configuration, 6 the information database and the guide. Returns the error code, 0 for
    // success.
    int answer(Cmd::Command code, int mask = 0) {
        COrmelStbShowChannelData r;
        r.setImmediate(mask);
        return ask(code, &r).errorCode;
    }
    bool exists(const std::string& boxPath) { return COrmelStbDatabaseFiles::exists(boxPath); }
};

TEST_F(Databases, StoreMakesSoundCopiesAndKeepsOneOldGeneration) {
    // Stays open during both stores, as a running GUI would keep it.
    HeldConnection gui("/tmp/dvb_conf_1.0.db");
    ASSERT_EQ(gui.values(), (Values{"a", "b"}));
    EXPECT_EQ(answer(Cmd::StoreConfigurationDatabase), 0);
    EXPECT_EQ(readDatabase("/dvbfiles/dvb_conf_1.0.db"), (Values{"a", "b"}));
    EXPECT_EQ(integrityBySqlite3("/dvbfiles/dvb_conf_1.0.db"), "ok");
    // One command stores two files: a copy of the configuration and the channel export as
    // dvb_info.db.
    EXPECT_EQ(integrityBySqlite3("/dvbfiles/dvb_info.db"), "ok");
    // Nothing was stored before, so there is no earlier copy to keep.
    EXPECT_FALSE(exists("/dvbfiles/dvb_conf_1.0.db.old"));
    EXPECT_FALSE(exists("/dvbfiles/dvb_info.db.old"));
    EXPECT_FALSE(exists("/dvbfiles/dvb_conf_1.0.db.tmp"));

    ASSERT_TRUE(writeDatabase("/tmp/dvb_conf_1.0.db", {"c"}));
    // The second store moves {"a", "b"} to the .old file and puts {"c"} in its place.
    EXPECT_EQ(answer(Cmd::StoreConfigurationDatabase), 0);
    EXPECT_EQ(readDatabase("/dvbfiles/dvb_conf_1.0.db"), (Values{"c"}));
    EXPECT_EQ(readDatabase("/dvbfiles/dvb_conf_1.0.db.old"), (Values{"a", "b"}));
    EXPECT_EQ(integrityBySqlite3("/dvbfiles/dvb_info.db.old"), "ok");
    EXPECT_FALSE(exists("/dvbfiles/dvb_info.db.tmp"));
}

TEST_F(Databases, StoreWhileTheGuiWritesGivesAConsistentCopy) {
    // One flag ends the writer; the counter lets the test wait until commits are really happening.
    std::atomic<bool> writing{true};
    std::atomic<int> committed{0};
    std::thread gui([&] {
        HeldConnection c("/tmp/dvb_conf_1.0.db");
        // Commits without waiting for the disk: on a machine busy with I/O a writer that
        // commits without a pause would otherwise hold the file locked for most of the
        // time, longer than a store waits for it.
        sqlite3_exec(c.db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(c.db, "INSERT INTO t(v) VALUES(?)", -1, &s, nullptr);
        for (int i = 0; writing.load(); ++i) {
            sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr);
            // Rows come in pairs within one transaction: a torn copy would hold an odd count.
            for (int k = 0; k < 2; ++k) {
                // SQLITE_TRANSIENT makes SQLite copy the text; the temporary string is gone before
                // sqlite3_step() runs.
                sqlite3_bind_text(s, 1, ("row" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(s);
                // A statement must be reset before it can be bound and run again.
                sqlite3_reset(s);
            }
            sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
            ++committed;
            // Leaves a gap between transactions in which the store can get its lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sqlite3_finalize(s);
    });
    while (committed.load() < 10) std::this_thread::yield();
    // The writer keeps committing during all three stores.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answer(Cmd::StoreConfigurationDatabase), 0);
    writing.store(false);
    gui.join();
    EXPECT_EQ(integrityBySqlite3("/dvbfiles/dvb_conf_1.0.db"), "ok");
    const size_t rows = readDatabase("/dvbfiles/dvb_conf_1.0.db").size();
    // The two starting rows plus at least ten commits of two rows each: 2 + 20 = 22.
    EXPECT_GE(rows, 2u + 20u);
    EXPECT_EQ(rows % 2, 0u);
}

TEST_F(Databases, AFailedStoreLeavesTheStoredCopiesInPlace) {
    ASSERT_TRUE(writeDatabase("/dvbfiles/dvb_conf_1.0.db", {"stored"}));
    ASSERT_TRUE(writeDatabase("/dvbfiles/dvb_info.db", {"stored info"}));
    // With the working file gone the copy cannot be made. The store must find that out before it
    // renames the stored copy to .old.
    std::remove(hostPath("/tmp/dvb_conf_1.0.db").c_str());
    EXPECT_EQ(answer(Cmd::StoreConfigurationDatabase), 120);
    EXPECT_EQ(readDatabase("/dvbfiles/dvb_conf_1.0.db"), (Values{"stored"}));
    EXPECT_FALSE(exists("/dvbfiles/dvb_conf_1.0.db.old"));

    // The channel export fails (it throws, or it leaves something that is no database):
    // the stored information copy stays and no temporary file is left.
    ASSERT_TRUE(writeDatabase("/tmp/dvb_conf_1.0.db", {"a"}));
    for (long mode : {1L, 2L}) {
        SCOPED_TRACE(mode);
        fakes().setValue("sivra.export_channel_db", mode);
        EXPECT_EQ(answer(Cmd::StoreConfigurationDatabase), 120);
        EXPECT_EQ(readDatabase("/dvbfiles/dvb_info.db"), (Values{"stored info"}));
        EXPECT_FALSE(exists("/dvbfiles/dvb_info.db.tmp"));
        EXPECT_FALSE(exists("/dvbfiles/dvb_info.db.old"));
    }
}

TEST_F(Databases, RestoreReachesConnectionsThatHoldTheWorkingFileOpen) {
    ASSERT_TRUE(writeDatabase("/dvbfiles/dvb_conf_1.0.db", {"then", "before"}));
    HeldConnection gui("/tmp/dvb_conf_1.0.db");
    // This first read makes the connection really use the file, so the later read tests a
    // connection that has already seen the old contents.
    ASSERT_EQ(gui.values(), (Values{"a", "b"}));
    EXPECT_EQ(answer(Cmd::RestoreToPreviousDatabases, 1), 0);
    // The same connection sees the restored rows, so the restore has to write into the existing
    // file. A new file renamed over it would leave this connection on the old one.
    EXPECT_EQ(gui.values(), (Values{"then", "before"}));
    EXPECT_EQ(gui.integrity(), "ok");
    EXPECT_EQ(integrityBySqlite3("/tmp/dvb_conf_1.0.db"), "ok");
    // The scanning is stopped for the copy and started again.
    EXPECT_LT(fakes().indexOf("jobs.stopSIvraScan"), fakes().indexOf("jobs.restartSIvraScan"));
}

TEST_F(Databases, RestoreOfInformationAndGuide) {
    ASSERT_TRUE(writeDatabase("/dvbfiles/dvb_info.db", {"channels"}));
    // No guide is stored under /dvbfiles in this test, so the restore falls back on the factory
    // copy.
    ASSERT_TRUE(writeDatabase("/FactorySettings/dvb_info_epg.db", {"guide"}));
    HeldConnection engine("/tmp/dvb_info.db");
    // 6 leaves the configuration database alone.
    EXPECT_EQ(answer(Cmd::RestoreToPreviousDatabases, 6), 0);
    EXPECT_EQ(engine.values(), (Values{"channels"}));
    EXPECT_EQ(readDatabase("/tmp/dvb_info_epg.db"), (Values{"guide"}));
    EXPECT_EQ(integrityBySqlite3("/tmp/dvb_info.db"), "ok");
}

TEST_F(Databases, RestoreStopsAtTheFirstFailureAndRestartsScanning) {
    // The guide could be restored, so its absence afterwards shows that the restore stopped
    // earlier.
    ASSERT_TRUE(writeDatabase("/FactorySettings/dvb_info_epg.db", {"guide"}));
    fakes().clearCalls();
    EXPECT_EQ(answer(Cmd::RestoreToPreviousDatabases, 6), 120);  // no stored information copy
    EXPECT_FALSE(exists("/tmp/dvb_info_epg.db"));                 // the guide was not tried
    EXPECT_TRUE(fakes().called("jobs.restartSIvraScan"));

    // A damaged stored copy replaces nothing.
    writeBoxFile("/dvbfiles/dvb_conf_1.0.db", std::string(4096, 'x'));
    // 4096 bytes of "x" are no SQLite file, and this must be noticed before the working database
    // is overwritten.
    EXPECT_EQ(answer(Cmd::RestoreToPreviousDatabases, 1), 120);
    EXPECT_EQ(readDatabase("/tmp/dvb_conf_1.0.db"), (Values{"a", "b"}));

    // An empty selection copies nothing and counts as success, even with the damaged copy still
    // there.
    EXPECT_EQ(answer(Cmd::RestoreToPreviousDatabases, 0), 0);
}

TEST_F(Databases, FactoryResetDeletesTheStoredCopies) {
    EXPECT_EQ(answer(Cmd::RestoreFactorySettings), 0);  // nothing there: still OK
    for (const char* f : {"/dvbfiles/dvb_conf_1.0.db.old", "/dvbfiles/dvb_conf_1.0.db", "/dvbfiles/dvb_info.db",
                          "/dvbfiles/dvb_info.db.old", "/dvbfiles/dvb_info_epg.db", "/dvbfiles/resolution"})
        writeBoxFile(f, "x");
    // The factory guide lies outside /dvbfiles and has to survive, as later restores fall back on
    // it.
    writeBoxFile("/FactorySettings/dvb_info_epg.db", "factory");
    EXPECT_EQ(answer(Cmd::RestoreFactorySettings), 0);
    for (const char* f : {"/dvbfiles/dvb_conf_1.0.db.old", "/dvbfiles/dvb_conf_1.0.db", "/dvbfiles/dvb_info.db",
                          "/dvbfiles/dvb_info.db.old", "/dvbfiles/dvb_info_epg.db", "/dvbfiles/resolution"})
        EXPECT_FALSE(exists(f)) << f;
    EXPECT_TRUE(exists("/FactorySettings/dvb_info_epg.db"));
    // Unlike a restore of earlier databases, a factory reset stops the scanning and leaves it off.
    EXPECT_FALSE(fakes().called("jobs.restartSIvraScan"));
}

}  // namespace
