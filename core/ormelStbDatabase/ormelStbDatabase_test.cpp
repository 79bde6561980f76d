// The channel reader over SQLite files on disk: the questions of the live path, another
// connection's write lock (waited out, and given up on when it is never released), and
// files that are missing, not databases or damaged.
#include "ormelStbDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "clock/clock.h"
#include "ormelStbException.h"
#include "coreHarness.h"
#include "testing/box_root_test.h"

namespace {

// The path as the box sees it. The reader is given this form, while calls made straight to SQLite
// or stat() need hostPath() around it.
constexpr const char* kPath = "/tmp/dvb_info.db";

// The reader's constructor's exception code, or 0 when it made a reader.
int openCode(const char* path, std::unique_ptr<COrmelStbDatabase>* out = nullptr) {
    try {
        auto db = std::make_unique<COrmelStbDatabase>(path);
        if (out) *out = std::move(db);
        return 0;
    } catch (COrmelStbException* e) {
        const int code = e->getCode();
        // The constructor throws by pointer, so the handler owns the exception and has to free it
        // once the code is copied out.
        delete e;
        return code;
    }
}

class ChannelReader : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // Written before the first SQL because SQLite makes a missing database file but not a
        // missing directory.
        writeBoxFile("/tmp/.keep", "");
        // The rows cover the misses as well as the hits: channel 3 has a NULL pcr_pid, channel 2
        // has no audio stream type, and both channels carry type 6, of which only PID 121 has the
        // AC-3 subtype.
        exec("CREATE TABLE kanalid (channel INTEGER PRIMARY KEY, Freq INTEGER, pcr_pid INTEGER, free_ca INTEGER,"
             " lcn INTEGER, serv_name TEXT);"
             "CREATE TABLE estreams (channel INTEGER, es_pid INTEGER, es_type INTEGER, es_subtype INTEGER,"
             " ca_pid INTEGER, ca_sysid INTEGER);"
             "INSERT INTO kanalid VALUES (1, 474000000, 101, 0, 1, 'Eins');"
             "INSERT INTO kanalid VALUES (2, 506000000, 201, 1, 2, 'Zwei');"
             "INSERT INTO kanalid VALUES (3, 578000000, NULL, 0, 3, 'Drei');"
             "INSERT INTO estreams VALUES (1, 110, 2, 0, 0, 0);"
             "INSERT INTO estreams VALUES (1, 120, 3, 0, 0, 0);"
             "INSERT INTO estreams VALUES (1, 121, 6, -2147483647, 0, 0);"  // AC-3 as private data
             "INSERT INTO estreams VALUES (2, 210, 27, 0, 1700, 2816);"
             "INSERT INTO estreams VALUES (2, 220, 6, 0, 1701, 2816);");  // teletext: private data
        // Opened after the tables are made, since the constructor refuses a missing file.
        ASSERT_EQ(openCode(kPath, &db), 0);
    }
    void TearDown() override {
        // Closes the reader's connection before the base class takes its turn at cleaning up.
        db.reset();
        BoxRootTest::TearDown();
    }
    void exec(const std::string& sql) {
        std::string error;
        EXPECT_TRUE(stb::coretest::execDatabase(kPath, sql, &error)) << error;
    }
    std::unique_ptr<COrmelStbDatabase> db;
};

TEST_F(ChannelReader, AnswersTheQuestionsOfTheLivePath) {
    // The column holds this subtype as a signed number: 0x80000001 is 2147483649, less 2^32 gives
    // -2147483647, the value inserted for PID 121.
    constexpr int kAc3 = int(0x80000001u);
    // One question with its expected answer; value is compared only when result is 0, so the rows
    // that fail just carry a 0 there.
    struct Case {
        const char* what;
        std::function<int(COrmelStbDatabase&, int&)> ask;
        int result;
        int value;  // when found
    } cases[] = {
        {"frequency", [](auto& d, int& v) { return d.sqlGetFreqForChannel(v, 2); }, 0, 506000000},
        {"frequency of no channel", [](auto& d, int& v) { return d.sqlGetFreqForChannel(v, 9); }, 101, 0},
        {"pcr", [](auto& d, int& v) { return d.sqlGetPcrPidForChannel(v, 1); }, 0, 101},
        {"pcr left empty", [](auto& d, int& v) { return d.sqlGetPcrPidForChannel(v, 3); }, 101, 0},
        {"video pid", [](auto& d, int& v) { return d.sqlGetChannelPidForType(v, 2, 27); }, 0, 210},
        {"no stream of that type", [](auto& d, int& v) { return d.sqlGetChannelPidForType(v, 2, 2); }, 101, 0},
        {"private AC-3", [](auto& d, int& v) { return d.sqlCheckIfPrivateAC3(v, 1, 6, kAc3); }, 0, kAc3},
        {"private data without AC-3", [](auto& d, int& v) { return d.sqlCheckIfPrivateAC3(v, 2, 6, kAc3); }, 101, 0},
        {"video type", [](auto& d, int& v) { return d.sqlGetStreamTypeForChannel(v, 2, 27, 16, 1, 2, 66, 66); }, 0, 27},
        {"audio type", [](auto& d, int& v) { return d.sqlGetStreamTypeForChannel(v, 1, 3, 4, 15, 17, 129, 129); }, 0, 3},
        {"no audio", [](auto& d, int& v) { return d.sqlGetStreamTypeForChannel(v, 2, 3, 4, 15, 17, 129, 129); }, 101, 0},
        {"integer of a query", [](auto& d, int& v) { return d.sqlGetInt(v, 0, "SELECT lcn FROM kanalid WHERE channel = 3"); }, 0, 3},
        {"integer of a text column", [](auto& d, int& v) { return d.sqlGetInt(v, 0, "SELECT serv_name FROM kanalid"); }, 125, 0},
        {"column past the row", [](auto& d, int& v) { return d.sqlGetInt(v, 1, "SELECT lcn FROM kanalid"); }, 125, 0},
        {"no row of a query", [](auto& d, int& v) { return d.sqlGetInt(v, 0, "SELECT lcn FROM kanalid WHERE 0"); }, 101, 0},
        {"query that does not prepare", [](auto& d, int& v) { return d.sqlGetInt(v, 0, "SELECT nothing FROM nowhere"); }, 125, 0},
    };
    // Twice: the second round reuses the kept statements.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            // No row expects -7, so finding it afterwards proves that a failed question left the
            // caller's variable alone.
            int value = -7;
            EXPECT_EQ(c.ask(*db, value), c.result) << c.what;
            EXPECT_EQ(value, c.result == 0 ? c.value : -7) << c.what << ": the value is set only when found";
        }
    std::string name;
    EXPECT_EQ(db->sqlGetText(name, 0, "SELECT serv_name FROM kanalid WHERE channel = 2"), 0);
    EXPECT_EQ(name, "Zwei");
    // lcn is an integer column, and the text question refuses it with 125 instead of converting
    // it; the name read before must survive.
    EXPECT_EQ(db->sqlGetText(name, 0, "SELECT lcn FROM kanalid WHERE channel = 2"), 125);
    EXPECT_EQ(name, "Zwei");
}

TEST_F(ChannelReader, TheTypeOfTheFirstRowOfSeveralMatches) {
    // Channel 1 now has two audio types that match, 3 and 4. The repeated 129 in the question only
    // fills the sixth place.
    exec("INSERT INTO estreams VALUES (1, 130, 4, 0, 0, 0);");
    int type = 0;
    ASSERT_EQ(db->sqlGetStreamTypeForChannel(type, 1, 3, 4, 15, 17, 129, 129), 0);
    int first = 0;
    // SQL promises no row order without ORDER BY, so the expected type is read with the same
    // condition rather than written down as 3.
    ASSERT_EQ(db->sqlGetInt(first, 0, "SELECT es_type FROM estreams WHERE channel = 1 AND (es_type IN (3, 4, 15, 17, 129, 129))"), 0);
    EXPECT_EQ(type, first);
}

// Another connection holds the file's write lock: the reader waits it out while it lasts
// a while, and gives up with 125 (and reads again afterwards) when it is never released.
class LockedChannelReader : public ChannelReader {
protected:
    // Takes the exclusive lock on a connection of its own; released by release().
    void lock() {
        ASSERT_EQ(sqlite3_open(hostPath(kPath).c_str(), &holder_), SQLITE_OK);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first
        // statement that touches the file, and the reader would not be held up.
        ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release() {
        // Makes a second call harmless: the tests release the lock themselves and TearDown() calls
        // this again.
        if (!holder_) return;
        sqlite3_exec(holder_, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(holder_);
        holder_ = nullptr;
    }
    void TearDown() override {
        // Also ends the lock when a test stopped early at a failed assertion, before the base
        // class closes the reader.
        release();
        ChannelReader::TearDown();
    }
    // Not null exactly while a holder connection is open. It has no lock of its own, so a thread
    // that calls release() must be joined before TearDown() looks at it.
    sqlite3* holder_ = nullptr;
};

TEST_F(LockedChannelReader, ALockThatEndsIsWaitedOut) {
    lock();
    // Holds back the writer's 300 ms until the main thread is about to ask, so a slow thread start
    // cannot use up the time.
    std::atomic<bool> asked{false};
    std::thread writer([&] {
        while (!asked.load()) std::this_thread::yield();
        // A few hundred milliseconds of the reader's steps, far inside its bound of
        // kAttempts x kBusySteps x 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release();
    });
    int frequency = 0;
    asked.store(true);
    const int r = db->sqlGetFreqForChannel(frequency, 1);
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // process.
    writer.join();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(frequency, 474000000);
}

// At the real pace one question could wait 51 x 100 x 10 ms, about 51 s of box time, and this test
// asks two.
TEST_F(LockedChannelReader, ALockThatNeverEndsIsGivenUp) {
    // The waits are on the box clock: run it fast so the bound comes soon.
    auto previous = stb::clock::setClock(std::make_shared<stb::clock::ScaledClock>(5000));
    lock();
    int frequency = -7, pid = -7;
    EXPECT_EQ(db->sqlGetFreqForChannel(frequency, 1), 125);
    // A second question with a statement of its own, so giving up is shown for more than one kept
    // statement.
    EXPECT_EQ(db->sqlGetChannelPidForType(pid, 2, 27), 125);
    EXPECT_EQ(frequency, -7);
    release();
    // The old clock is back before the next reads, which must succeed with the same reader and the
    // statements that had just failed.
    stb::clock::setClock(previous);
    EXPECT_EQ(db->sqlGetFreqForChannel(frequency, 1), 0);
    EXPECT_EQ(frequency, 474000000);
    EXPECT_EQ(db->sqlGetChannelPidForType(pid, 2, 27), 0);
    EXPECT_EQ(pid, 210);
}

// Starts from the bare box root with no channel database, so each test makes the file it needs, or
// none.
class DamagedChannelFile : public stb::test::BoxRootTest {};

TEST_F(DamagedChannelFile, AMissingFileIsRefusedAndNotMade) {
    EXPECT_EQ(openCode(kPath), 125);
    // SQLite's default open creates a missing file, so a refusal alone would not show that nothing
    // was left behind.
    struct stat st {};
    EXPECT_NE(stat(hostPath(kPath).c_str(), &st), 0) << "the reader made the missing file";
}

TEST_F(DamagedChannelFile, AFileThatIsNoDatabaseIsRefused) {
    // SQLite looks at a file's header only on the first read, not on open, so getting 125 from the
    // constructor means it has read the file.
    writeBoxFile(kPath, std::string(8192, 'x'));
    EXPECT_EQ(openCode(kPath), 125);
    EXPECT_EQ(readBoxFile(kPath), std::string(8192, 'x')) << "the file was changed";
}

TEST_F(DamagedChannelFile, TheIntegrityCheckTellsADamagedFile) {
    writeBoxFile("/tmp/.keep", "");
    {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(hostPath(kPath).c_str(), &c), SQLITE_OK);
        // The page size counts only if set before the first table is made. With 1024-byte pages,
        // 2000 rows and an index, the file reaches well past the part overwritten below.
        std::string sql = "PRAGMA page_size=1024; CREATE TABLE kanalid (channel INTEGER PRIMARY KEY, serv_name TEXT);"
                          "CREATE INDEX byname ON kanalid(serv_name); BEGIN;";
        for (int i = 1; i <= 2000; ++i)
            sql += "INSERT INTO kanalid VALUES (" + std::to_string(i) + ", 'service number " + std::to_string(i) + "');";
        sql += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(c);
    }
    std::unique_ptr<COrmelStbDatabase> db;
    ASSERT_EQ(openCode(kPath, &db), 0);
    EXPECT_EQ(db->sql_exec("PRAGMA integrity_check; "), SQLITE_OK);
    // The old connection may have pages cached; closing it makes the next check read the damaged
    // file afresh.
    db.reset();
    {
        // Pages in the middle of the file overwritten (the header and the schema stay).
        std::fstream f(hostPath(kPath), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 20480 is the start of page 21, and 6 KB of junk covers pages 21 to 26. Page 1,
        // with the header, is untouched.
        f.seekp(20 * 1024);
        const std::string junk(6 * 1024, '\x5a');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // Opening still succeeds, so only the check below can tell the damage.
    ASSERT_EQ(openCode(kPath, &db), 0);
    // SQLite reports integrity problems as result rows and not as an error code, so this passes
    // only if sql_exec() looks at the answer's text.
    EXPECT_NE(db->sql_exec("PRAGMA integrity_check; "), SQLITE_OK);
}

}  // namespace
