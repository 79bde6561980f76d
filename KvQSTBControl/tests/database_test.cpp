// The database object over a laid box root: statement access per thread, writes from
// the GUI thread and pool threads at once, the information database opened without
// being created, and recovery from damaged, full, emptied and incomplete databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>

#include "KvQSTBDatabaseErrors.h"
#include "KvQSTBStartCheck.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

namespace St = KvQSTBStatements;
using stb::test::DatabaseTest;

// Exercises the database object under threads, locks, damage and transactions. Small helpers each
// take a prepared statement through the same round: getPrepedQuery, binding where needed,
// executeQuery, and endQuery to give it back. A separate sqlite3 process cross-checks what landed
// in the files, and a raw SQLite connection holds locks from outside. Failures reach a recording
// host as counted restores and exits, which can arrive through the event loop, so several tests
// wait or process events before they read the counts.
std::string sql(const std::string& file, const std::string& query) {
    const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", file, query});
    return r.exitStatus == 0 ? r.out : "error: " + r.err;
}

// The lowest television service, read through the object on the calling thread.
int lowestChannel(KvQSTBDatabase* db, bool* ran = nullptr) {
    // Until endQuery, a second take of this statement on the same thread gets a copy, so it is
    // given back after a failed run too. A failed run and a result without rows both return -1;
    // ran tells them apart.
    QSqlQuery* q = db->getPrepedQuery(KvQSTBDatabase::DB_INFO, St::MinTvChannel);
    const bool ok = db->executeQuery(*q, "lowestChannel");
    if (ran) *ran = ok;
    const int channel = q->next() ? q->value(0).toInt() : -1;
    db->endQuery(*q, KvQSTBDatabase::DB_INFO);
    return channel;
}

int guideLanguages(KvQSTBDatabase* db, int channel) {
    // A failed statement yields no rows, so a failure also counts as 0 languages.
    QSqlQuery* q = db->getPrepedQuery(KvQSTBDatabase::DB_INFO, St::GuideLanguages);
    q->bindValue(":whereAbsChannel", channel);
    db->executeQuery(*q, "guideLanguages");
    int n = 0;
    while (q->next()) ++n;
    db->endQuery(*q, KvQSTBDatabase::DB_INFO);
    return n;
}

// Writes a text and index 1 to one user's row of a setting and returns whether the statement ran.
// The statement is given back either way, so a test can call this again after a lock made it fail.
bool writeSetting(KvQSTBDatabase* db, int user, int propId, const QString& value) {
    QSqlQuery* q = db->getPrepedQuery(KvQSTBDatabase::DB_CONF, St::SetPropertyValue);
    q->bindValue(":setPropCValue", value);
    q->bindValue(":setPropIndex", 1);
    q->bindValue(":wherePropId", propId);
    q->bindValue(":whereUserId", user);
    const bool ok = db->executeQuery(*q, "writeSetting");
    db->endQuery(*q, KvQSTBDatabase::DB_CONF);
    return ok;
}

TEST_F(DatabaseTest, StatementTakenTwiceOnOneThreadGivesACopy) {
    QSqlQuery* first = db->getPrepedQuery(KvQSTBDatabase::DB_INFO, St::MinTvChannel);
    QSqlQuery* copy = db->getPrepedQuery(KvQSTBDatabase::DB_INFO, St::MinTvChannel);
    EXPECT_NE(first, copy);
    EXPECT_EQ(copy->lastQuery(), QString(St::find(St::MinTvChannel)->text));
    EXPECT_TRUE(db->executeQuery(*copy, "copy"));
    EXPECT_TRUE(copy->next());
    db->endQuery(*copy, KvQSTBDatabase::DB_INFO);
    // Exactly one line is expected, for the one take that found the statement in use; the filter
    // text must match the logged wording letter for letter.
    EXPECT_TRUE(log().filter("WARINING QUERY was locked for SQLStatment=").size() == 1) << log().join("\n").toStdString();
    db->endQuery(*first, KvQSTBDatabase::DB_INFO);
    // Given back, the statement itself comes again.
    QSqlQuery* again = db->getPrepedQuery(KvQSTBDatabase::DB_INFO, St::MinTvChannel);
    EXPECT_EQ(again, first);
    db->endQuery(*again, KvQSTBDatabase::DB_INFO);
    EXPECT_GT(lowestChannel(db), 0);
}

TEST_F(DatabaseTest, GuiAndPoolThreadsWriteAtOnceWithoutLoss) {
    // Each thread writes its own setting of the default user many times; every write
    // lands, none fails with a locked database.
    constexpr int kThreads = 6, kWrites = 40;
    std::atomic<int> failures{0};
    QList<QFuture<void>> work;
    // Starts at 1 because the GUI thread is writer 0: the pool writes settings 17 to 21 and the
    // loop below writes 16. The number t is captured by value since it changes with the loop; the
    // rest can be captured by reference because the futures are waited for before the locals go.
    for (int t = 1; t < kThreads; ++t)
        work.append(QtConcurrent::run([&, t] {
            for (int i = 0; i < kWrites; ++i)
                if (!writeSetting(db, 2, 16 + t, QString("t%1-%2").arg(t).arg(i))) ++failures;
            if (lowestChannel(db) <= 0) ++failures;
        }));
    for (int i = 0; i < kWrites; ++i)
        if (!writeSetting(db, 2, 16, QString("t0-%1").arg(i))) ++failures;
    for (auto& f : work) f.waitForFinished();
    EXPECT_EQ(failures.load(), 0) << log().join("\n").toStdString();
    QCoreApplication::processEvents();  // an exit asked for reaches the host
    EXPECT_EQ(host.exits, 0) << host.lastExitWhy.toStdString();
    // The 40 writes count from 0, so each setting must end at number 39; a lower one would mean
    // that a late write was lost.
    EXPECT_EQ(sql(hostPath("/tmp/dvb_conf_1.0.db"),
                  "SELECT group_concat(current_value) FROM (SELECT current_value FROM configuration WHERE user=2 AND "
                  "prop_id BETWEEN 16 AND 21 ORDER BY prop_id);"),
              "t0-39,t1-39,t2-39,t3-39,t4-39,t5-39\n");
    EXPECT_EQ(sql(hostPath("/tmp/dvb_conf_1.0.db"), "PRAGMA integrity_check;"), "ok\n");
    EXPECT_TRUE(log().filter("locked").isEmpty()) << log().join("\n").toStdString();
}

TEST_F(DatabaseTest, AWriteWaitsWhileAnotherThreadsTransactionKeepsWriting) {
    // A pool thread's transaction holds the write lock longer than a lock is waited for,
    // but it keeps landing writes: the database is not stuck, so the GUI thread's write
    // waits for its turn and lands; nothing ends the application.
    constexpr int kWrites = 80;  // 80 pauses of 300 ms: longer than any wait for a lock
    std::atomic<bool> began{false};
    std::atomic<int> failures{0};
    auto holder = QtConcurrent::run([&] {
        const bool ok = db->inConfTransaction([&] {
            for (int i = 0; i < kWrites; ++i) {
                const bool wrote = writeSetting(db, 2, 17, QString("held-%1").arg(i));
                // The first write takes the lock, so the flag is set after it. It is set even when
                // that write failed, or the waiting loop outside would never end.
                began.store(true);
                if (!wrote) return false;
                QThread::msleep(300);
            }
            return true;
        });
        if (!ok) ++failures;
    });
    while (!began.load()) QThread::msleep(10);
    EXPECT_TRUE(writeSetting(db, 2, 16, "waited")) << log().join("\n").toStdString();
    holder.waitForFinished();
    EXPECT_EQ(failures.load(), 0) << log().join("\n").toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(host.exits, 0) << host.lastExitWhy.toStdString();
    EXPECT_EQ(sql(hostPath("/tmp/dvb_conf_1.0.db"),
                  "SELECT group_concat(current_value) FROM (SELECT current_value FROM configuration WHERE user=2 AND "
                  "prop_id IN (16,17) ORDER BY prop_id);"),
              "waited,held-79\n");
}

TEST_F(DatabaseTest, MissingInformationDatabaseIsNotCreated) {
    std::filesystem::remove(hostPath("/tmp/dvb_info.db"));
    bool ran = true;
    EXPECT_EQ(lowestChannel(db, &ran), -1);
    EXPECT_FALSE(ran);
    // SQLite by default creates a missing file when it opens one; neither the database nor its
    // journal may appear here.
    EXPECT_FALSE(std::filesystem::exists(hostPath("/tmp/dvb_info.db")));
    EXPECT_FALSE(std::filesystem::exists(hostPath("/tmp/dvb_info.db-journal")));
}

// A box out of the factory: the channel database is the empty file start-up lays, the
// guide file is not there yet and nothing was ever stored. Reads find nothing and say so
// once, as the normal state it is: no critical line, no restore asked for. Once the core
// has laid its tables and the guide file, the same connections read them.
TEST_F(DatabaseTest, ABoxOutOfTheFactoryReadsNothingCalmlyUntilTheCoreLaysItsTables) {
    const std::string info = hostPath("/tmp/dvb_info.db"), guide = hostPath("/tmp/dvb_info_epg.db");
    // Read while the swept databases are still in place, to compare with once they are back.
    const int channel = lowestChannel(db);
    ASSERT_GT(channel, 0);
    delete db;  // the GUI starts on the fresh box
    namespace fs = std::filesystem;
    // The swept files are set aside and later serve as what the core lays; the stored copies are
    // removed so that there is nothing to restore from.
    for (const std::string& f : {info, guide}) fs::rename(f, f + ".swept");
    for (const char* stored : {"/dvbfiles/dvb_info.db", "/dvbfiles/dvb_info_epg.db"}) fs::remove(hostPath(stored));
    // Leaves a channel database without any table, while the guide file stays absent.
    ASSERT_EQ(sql(info, "VACUUM;"), "");
    db = KvQSTBDatabase::getInstance();
    db->setHost(&host);
    bool ran = true;
    EXPECT_EQ(lowestChannel(db, &ran), -1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(lowestChannel(db), -1);
    EXPECT_EQ(guideLanguages(db, channel), 0);
    waitFor([] { return true; });  // what the reads posted
    EXPECT_EQ(host.restores, 0) << "nothing to restore on a box never installed";
    EXPECT_EQ(host.exits, 0);
    EXPECT_TRUE(log().isEmpty()) << log().join("\n").toStdString();
    // The core's channel library lays the tables and the guide file.
    for (const std::string& f : {info, guide}) fs::copy_file(f + ".swept", f, fs::copy_options::overwrite_existing);
    // The same object reads the new files, without being deleted and built again.
    EXPECT_EQ(lowestChannel(db), channel);
    EXPECT_GT(guideLanguages(db, channel), 0);
    EXPECT_TRUE(log().isEmpty()) << log().join("\n").toStdString();
}

// Damage done to a file of the running box before a statement reads it.
struct Damage {
    const char* name;
    const char* file;  // box path
    std::function<void(const std::string& host)> apply;
};

// Opening for both reading and writing does not truncate the file, so the bytes around the patched
// one stay as they are.
void patchByte(const std::string& file, long offset, char value) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(value);
}

// Gives the file offset where a table's root b-tree page begins. Pages count from 1, so root page
// 5 with 4096-byte pages starts at (5 - 1) * 4096 = 16384. Page 1 opens with the 100-byte file
// header, so its b-tree part starts at 100. The first byte there is the page type, which is what
// the zeroing damage hits.
long rootPageOffset(const std::string& file, const std::string& table) {
    const int page = std::stoi(sql(file, "SELECT rootpage FROM sqlite_master WHERE name='" + table + "';"));
    const int size = std::stoi(sql(file, "PRAGMA page_size;"));
    return long(page - 1) * size + (page == 1 ? 100 : 0);
}

class DatabaseRecoveryTest : public DatabaseTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DatabaseRecoveryTest, StoredCopiesComeBackAndReadAgain) {
    // Both values are taken from the undamaged files and must read the same after the restore.
    const int before = lowestChannel(db);
    ASSERT_GT(before, 0);
    const int languages = guideLanguages(db, before);
    ASSERT_GT(languages, 0);
    // The GUI starts again on the damaged file (a running connection may still answer
    // from its cache).
    delete db;
    GetParam().apply(hostPath(GetParam().file));
    db = KvQSTBDatabase::getInstance();
    db->setHost(&host);
    // Reads now fail; one restore is asked for however often they fail.
    lowestChannel(db);
    guideLanguages(db, before);
    guideLanguages(db, before);
    ASSERT_TRUE(waitFor([&] { return host.restores > 0; })) << log().join("\n").toStdString();
    EXPECT_EQ(host.restores, 1);
    EXPECT_EQ(host.exits, 0) << host.lastExitWhy.toStdString();
    // The connections are open on the copies: everything the copies held reads again.
    EXPECT_EQ(lowestChannel(db), before);
    EXPECT_EQ(guideLanguages(db, before), languages);
    std::vector<int> fromPool(1, 0);
    // Statements are held per thread, so the restored copies are read from a pool thread as well.
    // Waiting at once keeps the captured locals alive for it.
    QtConcurrent::run([&] { fromPool[0] = lowestChannel(db); }).waitForFinished();
    EXPECT_EQ(fromPool[0], before);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DatabaseRecoveryTest,
    ::testing::Values(
        Damage{"ZeroedLeafPageType", "/tmp/dvb_info.db",
               [](const std::string& f) { patchByte(f, rootPageOffset(f, "kanalid"), 0); }},
        Damage{"DamagedHeader", "/tmp/dvb_info.db",
               [](const std::string& f) {
                   // A SQLite file starts with a fixed 16-byte string; with that overwritten, it
                   // is no longer recognised as a database.
                   for (int i = 0; i < 16; ++i) patchByte(f, i, 'x');
               }},
        Damage{"EmptyFile", "/tmp/dvb_info.db", [](const std::string& f) { std::ofstream(f, std::ios::trunc); }},
        Damage{"GuideHeaderDamaged", "/tmp/dvb_info_epg.db",
               [](const std::string& f) {
                   for (int i = 0; i < 16; ++i) patchByte(f, i, 'x');
               }},
        Damage{"GuideTableMissing", "/tmp/dvb_info_epg.db",
               [](const std::string& f) { sql(f, "DROP TABLE epglist_lang;"); }},
        Damage{"ChannelTableMissing", "/tmp/dvb_info.db",
               [](const std::string& f) { sql(f, "DROP TABLE kanalid;"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseErrors, ClassifiedByResultCode) {
    using KvQSTBDatabaseErrors::Kind;
    // Extended result codes carry the primary code in their low byte: 267 = 256 + 11, 517 = 2 *
    // 256 + 5 and 2067 = 8 * 256 + 19, so they fall into the classes of 11, 5 and 19.
    const std::pair<const char*, Kind> cases[] = {
        {"11", Kind::Damaged},   {"267", Kind::Damaged}, {"26", Kind::Damaged}, {"13", Kind::Full},
        {"5", Kind::Busy},       {"517", Kind::Busy},    {"6", Kind::Busy},     {"19", Kind::Constraint},
        {"2067", Kind::Constraint}, {"1", Kind::Other},  {"", Kind::Other}};
    // The same message about a malformed image goes with each code, so Constraint for 19 shows
    // that the code decides and not the text.
    for (const auto& [code, kind] : cases)
        EXPECT_EQ(KvQSTBDatabaseErrors::classify(QSqlError("d", "database disk image is malformed",
                                                           QSqlError::StatementError, code)),
                  kind)
            << code;
    // A default-constructed error means no error, which is kept apart from Other, the class of an
    // error without a code.
    EXPECT_EQ(KvQSTBDatabaseErrors::classify(QSqlError()), Kind::None);
}

TEST_F(DatabaseTest, DamagedConfigurationDatabaseIsReported) {
    QString why;
    EXPECT_TRUE(db->checkConfigurationDatabase(&why)) << why.toStdString();
    // The damage is done beneath the living object, so the check has to see the file's present
    // state and not rest on its earlier good answer.
    for (int i = 0; i < 16; ++i) patchByte(hostPath("/tmp/dvb_conf_1.0.db"), i, 'x');
    EXPECT_FALSE(db->checkConfigurationDatabase(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(log().filter("/tmp/dvb_conf_1.0.db: configuration database unusable").isEmpty());
    // A statement on it ends the application with a failure code; nothing is restored.
    EXPECT_FALSE(writeSetting(db, 2, 40, "7"));
    ASSERT_TRUE(waitFor([&] { return host.exits > 0; }));
    EXPECT_EQ(host.lastExitCode, 1);
    EXPECT_EQ(host.restores, 0);
    std::filesystem::remove(hostPath("/tmp/dvb_conf_1.0.db"));
    EXPECT_FALSE(db->checkConfigurationDatabase(&why));
    EXPECT_EQ(why, "it is missing");
}

TEST_F(DatabaseTest, TheStartIsRefusedOnADamagedConfigurationDatabase) {
    // Captures what the start check writes: the temporary file is rewound after the check and its
    // first line, up to 511 characters, is handed back, or an empty text if nothing was written.
    auto run = [&](std::string& said) {
        std::FILE* err = std::tmpfile();
        const int code = checkConfigurationAtStart(*db, err);
        std::rewind(err);
        char line[512] = {};
        said = std::fgets(line, sizeof line, err) ? line : "";
        std::fclose(err);
        return code;
    };
    std::string said;
    EXPECT_EQ(run(said), 0);
    EXPECT_EQ(said, "");
    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    const Damage damages[] = {
        {"header", [&] { for (int i = 0; i < 16; ++i) patchByte(hostPath("/tmp/dvb_conf_1.0.db"), i, 'x'); }},
        {"empty file", [&] { std::filesystem::resize_file(hostPath("/tmp/dvb_conf_1.0.db"), 0); }},
        {"missing", [&] { std::filesystem::remove(hostPath("/tmp/dvb_conf_1.0.db")); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Undoes the damage of the round before, even a removed file. The 0 expected next shows
        // that the refusal after it comes from the new damage.
        std::filesystem::copy_file(hostPath("/FactorySettings/dvb_conf_1.0.db"), hostPath("/tmp/dvb_conf_1.0.db"),
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(run(said), 0);
        d.apply();
        EXPECT_EQ(run(said), kConfigurationUnusableExit);
        EXPECT_NE(said.find("/tmp/dvb_conf_1.0.db"), std::string::npos) << said;
        EXPECT_EQ(said.back(), '\n');
    }
}

TEST_F(DatabaseTest, LockHeldTooLongEndsTheApplicationWithFailure) {
    // This connection holds the exclusive lock without writing anything, unlike the pool
    // transaction that keeps landing writes, so the wait runs out and the write fails.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath("/tmp/dvb_conf_1.0.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(writeSetting(db, 2, 40, "9"));
    sqlite3_exec(raw, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    ASSERT_TRUE(waitFor([&] { return host.exits > 0; }));
    EXPECT_EQ(host.lastExitCode, 1);
    // Released, writes work again.
    EXPECT_TRUE(writeSetting(db, 2, 40, "9"));
}

TEST_F(DatabaseTest, ParentalPinStaysOutOfTheLog) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath("/tmp/dvb_conf_1.0.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock makes both writes fail, which brings failed statements into the log. Setting 3 is
    // the one whose value must not appear; finding "<hidden>" proves that a masked value was
    // logged and that the line was not merely left out.
    EXPECT_FALSE(writeSetting(db, 2, 3, "4711"));
    EXPECT_FALSE(writeSetting(db, 2, 40, "4712"));
    sqlite3_exec(raw, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    const QString all = log().join("\n");
    EXPECT_FALSE(all.contains("4711")) << all.toStdString();
    EXPECT_TRUE(all.contains("<hidden>")) << all.toStdString();
}

TEST_F(DatabaseTest, MovingAChannelOntoAListedOneIsRefusedAndLosesNothing) {
    const std::string conf = hostPath("/tmp/dvb_conf_1.0.db");
    // User 2 lists channels 10 and 11. Moving 10 to 11 would list 11 twice, so the statement fails
    // and both rows keep their channel and name.
    ASSERT_EQ(sql(conf, "INSERT INTO user_channels (user,user_chno,channel,serv_name) VALUES (2,1,10,'a'),(2,2,11,'b');"),
              "");
    QSqlQuery* q = db->getPrepedQuery(KvQSTBDatabase::DB_CONF, St::MoveUserChannel);
    q->bindValue(":setAbsChNo", 11);
    q->bindValue(":whereAbsChannel", 10);
    q->bindValue(":whereUserId", 2);
    EXPECT_FALSE(db->executeQuery(*q, "move"));
    db->endQuery(*q, KvQSTBDatabase::DB_CONF);
    EXPECT_EQ(sql(conf, "SELECT group_concat(channel || serv_name) FROM user_channels WHERE user=2;"), "10a,11b\n");
    EXPECT_EQ(host.exits, 0);
}

TEST_F(DatabaseTest, TransactionLandsWhollyOrNotAtAll) {
    const std::string conf = hostPath("/tmp/dvb_conf_1.0.db");
    // The write runs first and the body then returns false, so it has to be rolled back to the
    // shipped 50; the separate process sees just what was committed.
    EXPECT_FALSE(db->inConfTransaction([&] { return writeSetting(db, 2, 40, "1") && false; }));
    EXPECT_EQ(sql(conf, "SELECT current_value FROM configuration WHERE user=2 AND prop_id=40;"), "50\n");
    // The second write is tried only if the first succeeded, and a body returning true commits
    // both together.
    EXPECT_TRUE(db->inConfTransaction([&] { return writeSetting(db, 2, 40, "1") && writeSetting(db, 2, 50, "3"); }));
    EXPECT_EQ(sql(conf, "SELECT group_concat(current_value) FROM configuration WHERE user=2 AND prop_id IN (40,50);"),
              "1,3\n");
}

TEST_F(DatabaseTest, CloseRequestEndsTheThread) {
    db->start(QThread::LowPriority);
    // The close request is made once the thread is seen running; wait returns false if the thread
    // has not ended within 60 seconds.
    ASSERT_TRUE(waitFor([&] { return db->isRunning(); }));
    db->closeDBSystem();
    EXPECT_TRUE(db->wait(60000));
}

}  // namespace
