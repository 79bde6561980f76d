#pragma once
// The statement cache's entry and the handle through which a cached statement is used.

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

// Cached statements are kept for adapters 0..SDBL_MAX_ADAPTERS-1.
constexpr int SDBL_MAX_ADAPTERS = 3;

// Parameter kinds of a cached SQL text.
enum SqlParamKind { SQL_PARAM_INT = 1, SQL_PARAM_TEXT = 2 };

// One entry of the statement cache, keyed by its SQL text.
struct SQL_query {
    // The text exactly as the caller gave it, with "DVBNR" where the adapter number goes.
    std::string text;
    // One prepared statement per adapter, null until first used with that adapter.
    sqlite3_stmt* stmt[SDBL_MAX_ADAPTERS] = {};
    // One element per parameter in order: SQL_PARAM_INT for "$name", SQL_PARAM_TEXT for "@name".
    std::vector<int> param_kinds;
};

// A cached statement, bound and ready, held by one thread at a time.
//
// The handle owns the database object's statement lock: while it lives no other thread
// can use any cached statement or run a one-shot statement on the object's connection,
// so the connection's last row id and change count belong to the holder. Keep handles
// short-lived, never wait on another thread while holding one, and use one live handle
// per text and adapter (a second would reset the first one's statement). A thread may
// hold several handles (the lock is recursive). Destruction resets the statement.
class CachedStmt {
public:
    CachedStmt() = default;
    CachedStmt(std::unique_lock<std::recursive_mutex> lock, sqlite3_stmt* stmt, int run_rc)
        : lock_(std::move(lock)), stmt_(stmt), run_rc_(run_rc) {}
    CachedStmt(CachedStmt&& o) noexcept { *this = std::move(o); }
    CachedStmt& operator=(CachedStmt&& o) noexcept {
        if (this != &o) {
            release();
            lock_ = std::move(o.lock_);
            stmt_ = o.stmt_;
            run_rc_ = o.run_rc_;
            o.stmt_ = nullptr;
        }
        return *this;
    }
    CachedStmt(const CachedStmt&) = delete;
    CachedStmt& operator=(const CachedStmt&) = delete;
    ~CachedStmt() { release(); }

    // False when the statement could not be prepared or bound.
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // sqlite3_step; SQLITE_MISUSE on an empty handle.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
    // sqlite3_reset (the error of the last step, or 0); 0 on an empty handle.
    int reset() { return stmt_ ? sqlite3_reset(stmt_) : SQLITE_OK; }

    int column_int(int col) const { return sqlite3_column_int(stmt_, col); }
    long long column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    // The column as text; empty for NULL.
    std::string column_text(int col) const {
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }

    // Result of the step made by sql_cache(run = true): SQLITE_DONE, SQLITE_ROW or the error.
    int run_rc() const { return run_rc_; }

    // Resets the statement and gives up the lock now.
    void release() {
        if (stmt_) sqlite3_reset(stmt_);
        stmt_ = nullptr;
        if (lock_.owns_lock()) lock_.unlock();
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    sqlite3_stmt* stmt_ = nullptr;
    int run_rc_ = SQLITE_OK;
};
