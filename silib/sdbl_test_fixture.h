#pragma once
// Test fixture of the database layer: a fresh box root with "/tmp/dvb_info.db" opened by
// an Sdbl, a manual wall clock, helpers that read the files through connections of their
// own, and an integrity check of both files after every test.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "sdbl.h"
#include "testing/box_root_test.h"

namespace sdbl_test {

constexpr const char* kDbPath = "/tmp/dvb_info.db";
constexpr const char* kEpgPath = "/tmp/dvb_info_epg.db";

// Rows of a query as "a|b|c" strings (NULL as "NULL").
std::vector<std::string> queryFile(const std::string& hostFile, const std::string& sql);

// "ok" when the file passes PRAGMA integrity_check, else SQLite's answer.
std::string integrityCheck(const std::string& hostFile);

class SdblTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens (again) the Sdbl over "/tmp/dvb_info.db".
    void openDb();
    // Rows of a query on the channel file, through a connection of its own.
    std::vector<std::string> rows(const std::string& sql) const;
    // Rows of a query through the library's own connection (which alone sees the scan
    // tables); "DVBNR" stands for the adapter.
    std::vector<std::string> libRows(int adapter, const std::string& sql);
    // Current wall time of the manual clock in seconds.
    long long now() const;
    void advance(int seconds);

    std::unique_ptr<Sdbl> db;
    std::shared_ptr<stb::clock::ManualClock> clock;

private:
    std::shared_ptr<stb::clock::Clock> previousClock_;
    int previousVerbosity_ = 3;
};

}  // namespace sdbl_test
