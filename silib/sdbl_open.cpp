// Construction, opening and closing of the database object.

#include <chrono>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_schema.h"
#include "sivra_trace.h"

namespace {
constexpr int kSqlTimeoutMs = 2000;
constexpr size_t kMaxPath = 255;
constexpr double kLibraryVersion = 2.5;
}  // namespace

// Opens the main database, creates its tables and the guide file, then attaches the EPG database.
// If one of these steps throws, ~Sdbl does not run because the object was never completed, so the
// catch block has to release the statements and the connection itself.
Sdbl::Sdbl(const char* given) {
    path = given ? given : "";
    // A null argument became an empty string above, so it is refused here too. A path of 255
    // characters passes, one of 256 does not.
    if (path.size() > kMaxPath || path.empty()) {
        sivra_trace(0, "ERROR: database path of %d characters refused\n", static_cast<int>(path.size()));
        throw no_file_error("Unable to open file");
    }
    epg_file = mapto_epg_filename(path);

    sivra_trace(3, "libsivra++: DVB-T SI parser, version %3.1f\n", kLibraryVersion);
    sivra_trace(4, "DEBUG issue, SQL_TIMEOUT is %d msec\n", kSqlTimeoutMs);
    sivra_trace(4, "Opening dvb info database in %s, len %d, out %s\n", given, static_cast<int>(path.size()),
                path.c_str());

    open_db();
    try {
        if (sqlite3_threadsafe() == 0)
            sivra_trace(0, "ERROR: SQLITE database compiled in single-threaded mode\n");
        else
            sivra_trace(2, "SQLITE library in thread-safe mode\n");
        epg_max_age = 86400;
        create_tables();
        create_guide_file();
        attach_epg_db();
    } catch (...) {
        free_prepared_queries();
        close_db();
        throw;
    }
    epg_cache_hits = 0;
    epg_cache_misses = 0;
    preferred_provider = "vesmar";
}

Sdbl::~Sdbl() {
    free_prepared_queries();
    if (connection) close_db();
}

// Settings such as synchronous and temp_store last only as long as the connection, so open_db
// applies them after each open. With journal_mode OFF there is no rollback journal, so callers
// cannot count on ROLLBACK.
void Sdbl::run_pragmas(sqlite3* db) {
    static const char* const pragmas[] = {
        "PRAGMA max_page_count=8000;", "PRAGMA temp_store = MEMORY;", "PRAGMA journal_mode = OFF;",
        "PRAGMA default_cache_size=64;", "PRAGMA synchronous = OFF;",
    };
    for (const char* p : pragmas) SDBL_CHECK_EXEC(sql_exec(db, p));
}

int Sdbl::open_db() {
    if (connection) {
        // Opening again replaces the connection: the old one (and the statements prepared
        // on it) would otherwise be lost without being closed.
        sivra_trace(0, "ERROR: sdbl: opening already opened database\n");
        free_prepared_queries();
        close_db();
    }
    sivra_trace(4, "Opendb ");
    const std::string host = stb::boxroot::path(path);
    {
        // The locks are taken in the same order as in close_db, open_mutex and then query_mutex;
        // the reverse order could deadlock. open_mutex is not recursive, so close_db must be
        // called outside this block.
        std::lock_guard<std::mutex> guard(open_mutex);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            sivra_trace(0, "ERROR: FLUSH: Cannot open database %s, error %s\n", host.c_str(),
                        db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            // SQLite can return a handle even when opening fails, and it must be closed. The
            // handle is null when SQLite could not allocate it, and closing null does nothing.
            sqlite3_close_v2(db);
            throw no_file_error("Unable to open file");
        }
        sqlite3_extended_result_codes(db, 1);
        std::lock_guard<std::recursive_mutex> lock(query_mutex);
        connection = db;
    }
    sqlite3_busy_timeout(connection, kSqlTimeoutMs);
    sivra_trace(4, "opendone\n");
    run_pragmas(connection);
    // SQLite opens lazily: a file that is there but is not a database shows only now.
    int rc = sql_exec(connection, "PRAGMA schema_version;");
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
        sivra_trace(0, "ERROR: FLUSH: Cannot open database %s, error %s\n", host.c_str(), sqlite3_errmsg(connection));
        close_db();
        throw no_file_error("Unable to open file");
    }
    return 1;
}

bool Sdbl::attach_epg_db() {
    const std::string host = stb::boxroot::path(epg_file);
    // The path is bound as a parameter, so quotes in it need no escaping. A failure gives false
    // and no exception, and the constructor goes on without the EPG schema.
    int rc = sql_exec(connection, "ATTACH DATABASE ? as " SDBL_EPG_SCHEMA ";", {host});
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        sivra_trace(0, "ERROR: Failed to attach epg database %s, rc = %d\n", host.c_str(), rc);
        return false;
    }
    return true;
}

void Sdbl::close_db() {
    if (!connection) {
        sivra_trace(0, "ERROR: Closing closed db");
        return;
    }
    sivra_trace(4, "Closing db ");
    std::lock_guard<std::mutex> guard(open_mutex);
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    // The cache's statements belong to this connection; they go first and quietly.
    free_prepared_queries();
    // Passing nullptr asks for the first remaining statement each time; passing s would use a
    // statement that was just finalized.
    while (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr)) {
        sivra_trace(1, "WARNING: Open statement in close db\n");
        sqlite3_finalize(s);
    }
    int rc;
    // The file name is null when the schema is not attached, as after a failed attach_epg_db, and
    // the detach is then skipped. Open statements could block a detach, so they are finalized
    // first.
    if (sqlite3_db_filename(connection, SDBL_EPG_SCHEMA)) {
        rc = sql_exec(connection, "DETACH DATABASE " SDBL_EPG_SCHEMA ";");
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            sivra_trace(0, "ERROR: Failed to detach epg info database, rc = %d\n", rc);
    }
    // sqlite3_close_v2 never leaves the handle open: with anything still pending it
    // becomes a zombie that SQLite frees when the last statement goes.
    for (int attempt = 0; attempt <= 5; ++attempt) {
        rc = sqlite3_close_v2(connection);
        if (rc == SQLITE_OK) break;
        sivra_trace(0, "ERROR: FLUSH: Cannot close database %s, error %s\n", path.c_str(), sqlite3_errmsg(connection));
        stb::clock::boxClock().sleepFor(std::chrono::milliseconds(10));
    }
    sivra_trace(4, "cldone\n");
    // Cleared even if the attempts above failed, because ~Sdbl and open_db take a non-null
    // connection as an open one.
    connection = nullptr;
}

// Makes no SQLite call; it just traces whether the connection is open.
void Sdbl::flush() {
    sivra_trace(3, "Flushing\n");
    if (!connection)
        sivra_trace(0, "ERROR: Flushing closed handle\n");
    else
        sivra_trace(4, "Fldone\n");
}

std::string Sdbl::mapto_epg_filename(const std::string& db_path) {
    const size_t slash = db_path.rfind('/');
    const size_t dot = db_path.rfind('.');
    // Only a dot in the last path component starts an extension ("/a.b/c" keeps "/a.b").
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // An extension is replaced, not kept: "/a.b/c.sqlite" gives "/a.b/c_epg.db". In "/a.b/c" the
    // last dot (2) lies before the last slash (4), so the whole path is kept and the result is
    // "/a.b/c_epg.db" again.
    return (has_ext ? db_path.substr(0, dot) : db_path) + "_epg" + ".db";
}
