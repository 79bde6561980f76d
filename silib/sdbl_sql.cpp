// One-shot statements: prepared, bound, stepped once and finalized on every path.

#include <memory>

#include "sdbl.h"
#include "sivra_trace.h"

namespace {

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Prepares sql on db and binds args. Returns the prepare result (SQLITE_RANGE when the
// number of values does not match the parameters, or a bind error).
int prepare_bound(sqlite3* db, const std::string& sql, SqlArgs args, StmtPtr& out) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    out.reset(raw);
    if (rc != SQLITE_OK) return rc;
    if (!raw) return SQLITE_MISUSE;  // an empty text
    if (sqlite3_bind_parameter_count(raw) != static_cast<int>(args.size())) {
        sivra_trace(0, "ERROR: %d values for %d parameters of %s\n", static_cast<int>(args.size()),
                    sqlite3_bind_parameter_count(raw), sql.c_str());
        return SQLITE_RANGE;
    }
    int i = 1;
    for (const SqlValue& v : args) {
        rc = v.bind(raw, i++);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace

int Sdbl::sql_exec(sqlite3* db, const std::string& sql, SqlArgs args) {
    std::unique_lock<std::recursive_mutex> lock(query_mutex, std::defer_lock);
    if (db == connection) lock.lock();
    sivra_trace(4, "sql_exec: %s\n", sql.c_str());
    StmtPtr stmt;
    int rc = prepare_bound(db, sql, args, stmt);
    if (rc != SQLITE_OK) {
        sivra_trace(1, "WARNING: SQL_execute/compile error RC=%d, %s, %s\n", rc, sql.c_str(), sqlite3_errmsg(db));
        return rc;
    }
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW)
        sivra_trace(4, "SQL_execute returns data, none used\n");
    else if (rc != SQLITE_DONE)
        sivra_trace(1, "WARNING: SQL_execute failed RC=%d %s, %s\n", rc, sql.c_str(), sqlite3_errmsg(db));
    return rc;
}

namespace {

// What sql_get_int and sql_get_txt differ in.
struct ColumnGet {
    const char* op;           // "SQL_get_int"
    int type;                 // SQLITE_INTEGER
    const char* type_name;    // "integer"
    const char* step_failed;  // trace of a failed step, with a number and SQLite's message
    bool step_rc_in_trace;    // the number is the step's result (else 1)
};

const ColumnGet get_int = {"SQL_get_int", SQLITE_INTEGER, "integer", "ERROR: SQL_get_int/execute failed to capture row %d: %s\n",
                           false};
const ColumnGet get_txt = {"SQL_get_txt", SQLITE_TEXT, "text", "ERROR: SQL_get_txt/execute error %d: %s\n", true};

// Runs sql and leaves stmt on its first row when column col has the wanted type.
// Returns SQLITE_OK (on the row), SQLITE_DONE (no row), the prepare error (-code), or 1.
int first_row_column(sqlite3* db, const ColumnGet& g, int col, const std::string& sql, SqlArgs args, StmtPtr& stmt) {
    int rc = prepare_bound(db, sql, args, stmt);
    if (rc != SQLITE_OK) {
        sivra_trace(0, "ERROR: %s/compile error %d: %s\n", g.op, rc, sqlite3_errmsg(db));
        sivra_trace(3, "%s\n", sql.c_str());
        return -rc;
    }
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return SQLITE_DONE;
    if (rc != SQLITE_ROW) {
        sivra_trace(0, g.step_failed, g.step_rc_in_trace ? rc : 1, sqlite3_errmsg(db));
        return 1;
    }
    const int count = sqlite3_column_count(stmt.get());
    if (col < 0 || col >= count) {
        sivra_trace(0, "ERROR: %s/execute col count %d less than required %d\n", g.op, count, col);
        return 1;
    }
    if (sqlite3_column_type(stmt.get(), col) != g.type) {
        sivra_trace(0, "ERROR: %s/execute col nr %d named %s is not %s\n", g.op, col,
                    sqlite3_column_name(stmt.get(), col), g.type_name);
        return 1;
    }
    return SQLITE_OK;
}

}  // namespace

int Sdbl::sql_get_int(int& out, int col, const std::string& sql, SqlArgs args) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    sivra_trace(4, "sql_get_int: %s\n", sql.c_str());
    StmtPtr stmt;
    const int rc = first_row_column(connection, get_int, col, sql, args, stmt);
    if (rc < 0) return -rc;  // the prepare error
    if (rc == SQLITE_OK) out = sqlite3_column_int(stmt.get(), col);
    return rc;
}

int Sdbl::sql_get_txt(std::string& out, int col, const std::string& sql, SqlArgs args) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    sivra_trace(4, "sql_get_txt: %s\n", sql.c_str());
    StmtPtr stmt;
    const int rc = first_row_column(connection, get_txt, col, sql, args, stmt);
    if (rc < 0) return 1;  // a prepare error
    if (rc == SQLITE_OK) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), col));
    return rc;
}

bool Sdbl::sql_row_exists(const std::string& sql, SqlArgs args) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    sivra_trace(4, "sql_row_exists: %s\n", sql.c_str());
    StmtPtr stmt;
    int rc = prepare_bound(connection, sql, args, stmt);
    if (rc != SQLITE_OK) {
        sivra_trace(0, "ERROR: SQL_row_exists/compile error %d: %s ", rc, sqlite3_errmsg(connection));
        return false;
    }
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) sivra_trace(0, "ERROR: SQL_row_exists/execute failed %d: %s", rc, sqlite3_errmsg(connection));
    return false;
}
