// The statement cache: one prepared statement per SQL text and adapter, bound with fresh
// values on every use.

#include <chrono>
#include <cstring>

#include "clock/clock.h"
#include "sdbl.h"
#include "sivra_trace.h"

// Keeps SQL statements prepared and hands them out bound to fresh values. sql_cache takes
// query_mutex, has lookup_insert_sql_query find or add the entry for the text, and uses the
// statement in that adapter's slot; with_adapter puts the adapter number into the text just before
// it is prepared. The lock then moves into the returned CachedStmt, so the mutex is not released
// when sql_cache returns. Resetting and freeing walk the same list under the same mutex.
std::string Sdbl::with_adapter(const std::string& text, int adapter) {
    static const char word[] = "DVBNR";
    const std::string number = std::to_string(adapter);
    std::string out = text;
    // The search goes on behind the inserted number, so the replacement itself is not scanned
    // again.
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + number.size()))
        out.replace(at, sizeof word - 1, number);
    return out;
}

// Works on query_cache without locking, so the caller must hold query_mutex, as sql_cache does.
// The entry returned stays owned by the cache.
SQL_query* Sdbl::lookup_insert_sql_query(const char* text, int adapter) {
    if (adapter < 0 || adapter >= SDBL_MAX_ADAPTERS || !text) {
        sivra_trace(0, "ERROR: no cached statements for adapter %d\n", adapter);
        return nullptr;
    }
    if (!connection) {
        sivra_trace(0, "ERROR: statement on closed database: %s\n", text);
        return nullptr;
    }
    SQL_query* entry = nullptr;
    for (SQL_query* q : query_cache) {
        if (q->text == text) {
            entry = q;
            break;
        }
    }
    if (entry) {
        sivra_trace(4, "sql prepared cache hit %p", static_cast<void*>(entry));
        if (entry->stmt[adapter]) return entry;
    } else {
        sivra_trace(4, "SQL cache entry %d\n", static_cast<int>(query_cache.size()));
        entry = new SQL_query;
        entry->text = text;
        // Each marker character counts, even one inside a literal or a repeated name, so a text
        // should use every name once and keep both characters out of its literals.
        for (const char* c = text; *c; ++c) {
            if (*c == '$') entry->param_kinds.push_back(SQL_PARAM_INT);
            if (*c == '@') entry->param_kinds.push_back(SQL_PARAM_TEXT);
        }
        query_cache.push_back(entry);
    }
    // Also reached for a known entry whose slot is still null: another adapter's first use, or a
    // retry after a failed prepare.
    const std::string sql = with_adapter(entry->text, adapter);
    // SQLite reports OK but gives no statement for a text that is empty or only a comment, so the
    // pointer is checked too.
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &entry->stmt[adapter], nullptr) != SQLITE_OK ||
        !entry->stmt[adapter]) {
        sivra_trace(0, "ERROR: query %s prepare failed: %s", sql.c_str(), sqlite3_errmsg(connection));
        sqlite3_finalize(entry->stmt[adapter]);
        entry->stmt[adapter] = nullptr;
        return nullptr;
    }
    sivra_trace(4, "sql: %s\n", sql.c_str());
    return entry;
}

CachedStmt Sdbl::sql_cache(bool run, int adapter, const char* text, SqlArgs values) {
    std::unique_lock<std::recursive_mutex> lock(query_mutex);
    SQL_query* entry = lookup_insert_sql_query(text, adapter);
    if (!entry) {
        sivra_trace(0, "ERROR: sql_cache lookup failed for %s", text ? text : "(null)");
        return {};
    }
    sqlite3_stmt* stmt = entry->stmt[adapter];
    sivra_trace(4, "cache run for command %s\n", text);
    // sqlite3_reset repeats the error of the last step, so a bad code here tells of the previous
    // use and does not stop this one.
    int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) sivra_trace(1, "WARNING: Sqlite_reset for %s rc is %d\n", text, rc);

    // Both counts must agree: a "?" is counted by SQLite but has no entry in param_kinds, so such
    // a text is refused here.
    if (values.size() != entry->param_kinds.size() ||
        static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt)) {
        sivra_trace(0, "ERROR: %d values for %d parameters of %s\n", static_cast<int>(values.size()),
                    static_cast<int>(entry->param_kinds.size()), text);
        return {};
    }
    // SQLite numbers parameters from 1, param_kinds from 0.
    int i = 1;
    for (const SqlValue& v : values) {
        const int kind = entry->param_kinds[i - 1];
        if (kind == SQL_PARAM_INT)
            sivra_trace(4, "int%d: %lld ", i - 1, v.integer());
        // A value of the wrong kind is a caller's mistake: refuse it rather than convert.
        // A statement run here is done with its values before they go: its texts need no
        // copy (long guide texts would be copied once per event otherwise).
        rc = (v.is_text() == (kind == SQL_PARAM_TEXT)) ? v.bind(stmt, i, !run) : SQLITE_MISMATCH;
        if (rc != SQLITE_OK) {
            sivra_trace(0, "ERROR: Cannot bind arg nr %d type %d to %s, sql errmsg %s\n", i - 1, kind, text,
                        rc == SQLITE_MISMATCH ? "value of the other kind" : sqlite3_errmsg(connection));
            // Texts bound before the failing one were not copied, so they are dropped before the
            // caller's values go.
            if (run) sqlite3_clear_bindings(stmt);
            return {};
        }
        ++i;
    }
    sivra_trace(4, "\n");

    int run_rc = SQLITE_OK;
    if (run) {
        run_rc = sqlite3_step(stmt);
        if (run_rc == SQLITE_ROW || run_rc == SQLITE_DONE)
            sivra_trace(4, "SQL run status is %d\n", run_rc);
        else
            sivra_trace(0, "ERROR: Sqlite_step failed for %s , error %s\n", text, sqlite3_errmsg(connection));
        // Ends the execution at once, so a row found by a run statement can't be read afterwards;
        // only its code is passed on. A failed step's code comes back from the reset and is not
        // traced twice.
        rc = sqlite3_reset(stmt);
        if (rc != SQLITE_OK && rc != run_rc) sivra_trace(1, "WARNING: Sqlite_reset for %s rc is %d\n", text, rc);
        // No binding may point at the caller's texts once they go.
        if (!entry->param_kinds.empty()) sqlite3_clear_bindings(stmt);
    }
    return CachedStmt(std::move(lock), stmt, run_rc);
}

void Sdbl::check_cached_queries() {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    for (SQL_query* q : query_cache)
        for (sqlite3_stmt* s : q->stmt)
            if (s) sqlite3_reset(s);
}

// Must come before the connection is closed, since sqlite3_close refuses while statements remain.
// The mutex is recursive and does not keep out its own thread, so that thread must hold no
// CachedStmt here.
void Sdbl::free_prepared_queries() {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    for (SQL_query* q : query_cache) {
        for (sqlite3_stmt*& s : q->stmt) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        delete q;
    }
    query_cache.clear();
}

timespec Sdbl::realtime_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        stb::clock::boxClock().wall().time_since_epoch())
                        .count();
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// The nanosecond difference may be negative; the seconds term makes up for it.
int Sdbl::usec_to_now(const timespec& start) {
    const timespec now = realtime_now();
    const long long usec = static_cast<long long>(now.tv_sec - start.tv_sec) * 1000000 +
                           (static_cast<long long>(now.tv_nsec) - start.tv_nsec) / 1000;
    return static_cast<int>(usec);
}
