/*
 * Runs the library on a manual clock for each test and reads back what it wrote as joined strings.
 * SetUp puts the clock in place before the library object is built; TearDown destroys that object
 * first, then checks the files and restores clock and verbosity. File queries go through
 * short-lived read-only connections, while libRows uses the library's own statement cache.
 */
#include "sdbl_test_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "boxroot/boxroot.h"
#include "sivra_trace.h"

namespace sdbl_test {

std::vector<std::string> queryFile(const std::string& hostFile, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(hostFile.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a connection that must be released; closing a
        // null one does nothing.
        sqlite3_close_v2(conn);
        ADD_FAILURE() << "cannot open " << hostFile;
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // Columns 1, NULL and 'x' give "1|NULL|x"; an empty text leaves nothing between
                // its bars.
                if (c) row += "|";
                const unsigned char* t = sqlite3_column_text(stmt, c);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(conn);
    return out;
}

std::string integrityCheck(const std::string& hostFile) {
    std::vector<std::string> r = queryFile(hostFile, "PRAGMA integrity_check;");
    std::string all;
    // A damaged file can answer with several rows, joined here by newlines; a failed query leaves
    // the result empty, which also differs from "ok".
    for (const std::string& line : r) all += (all.empty() ? "" : "\n") + line;
    return all;
}

void SdblTest::SetUp() {
    BoxRootTest::SetUp();
    previousVerbosity_ = verbosity_sivra.load();
    sivra_set_verbosity(0);
    clock = std::make_shared<stb::clock::ManualClock>();
    previousClock_ = stb::clock::setClock(clock);
    openDb();
}

void SdblTest::TearDown() {
    db.reset();
    // Every test leaves both files sound.
    for (const char* file : {kDbPath, kEpgPath}) {
        const std::string host = stb::boxroot::path(file);
        struct stat st;
        // A missing file is skipped because the read-only open cannot create it and would fail the
        // test.
        if (::stat(host.c_str(), &st) == 0 && st.st_size > 0) {
            EXPECT_EQ(integrityCheck(host), "ok") << file;
        }
    }
    stb::clock::setClock(previousClock_);
    sivra_set_verbosity(previousVerbosity_);
    BoxRootTest::TearDown();
}

void SdblTest::openDb() {
    // Without this reset, the new object would be constructed while the old one still had the
    // files open.
    db.reset();
    db = std::make_unique<Sdbl>(kDbPath);
}

std::vector<std::string> SdblTest::rows(const std::string& sql) const {
    return queryFile(stb::boxroot::path(kDbPath), sql);
}

std::vector<std::string> SdblTest::libRows(int adapter, const std::string& sql) {
    std::vector<std::string> out;
    CachedStmt q = db->sql_cache(false, adapter, sql.c_str());
    EXPECT_TRUE(q) << sql;
    // EXPECT_TRUE records a failure but carries on, so q is tested again before stepping.
    while (q && q.step() == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(q.get()); ++c) {
            if (c) row += "|";
            const unsigned char* t = sqlite3_column_text(q.get(), c);
            row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out.push_back(row);
    }
    return out;
}

long long SdblTest::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->wall().time_since_epoch()).count();
}

void SdblTest::advance(int seconds) { clock->setWall(clock->wall() + std::chrono::seconds(seconds)); }

}  // namespace sdbl_test
