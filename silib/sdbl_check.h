#pragma once
// Error traces of the database layer's callers: each names the operation and the source
// line of the statement that failed, and gives back the result so calls can be chained:
//   SDBL_CHECK_EXEC(sql_exec(...));
// The operation goes on after such a trace unless it decides otherwise.

#include <sqlite3.h>

#include "sivra_trace.h"

// A step result that is not an error: OK, a row, or done.
inline bool sdbl_step_ok(int rc) { return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE; }
// A write that failed for its file, not for a constraint of its row (full, busy, an I/O
// error): SQLite may have rolled back the rest of its transaction, and it may succeed
// another time.
inline bool sdbl_write_refused(int rc) {
    return !sdbl_step_ok(rc) && (rc & 0xFF) != SQLITE_CONSTRAINT;
}

inline int sdbl_check_exec(int rc, const char* fn, int line) {
    if (!sdbl_step_ok(rc)) sivra_trace(0, "ERROR: SQL_exec: %d @ %s line %d\n", rc, fn, line);
    return rc;
}
inline int sdbl_check_get_int(int rc, const char* fn, int line) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) sivra_trace(0, "ERROR: SQL_get_int: %d @ %s line %d\n", rc, fn, line);
    return rc;
}
inline int sdbl_check_get_txt(int rc, const char* fn, int line) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) sivra_trace(0, "ERROR: SQL_get_txt: %d @ %s, %d\n", rc, fn, line);
    return rc;
}
inline int sdbl_check_run(int rc, const char* fn, int line) {
    if (!sdbl_step_ok(rc)) sivra_trace(0, "ERROR: SQLite RUN rc %d at %s, %d\n", rc, fn, line);
    return rc;
}
inline int sdbl_check_reset(int rc, const char* fn, int line) {
    if (rc != SQLITE_OK) sivra_trace(0, "ERROR: SQLite reset rc %d at %s, %d\n", rc, fn, line);
    return rc;
}

#define SDBL_CHECK_EXEC(rc) sdbl_check_exec((rc), __func__, __LINE__)
#define SDBL_CHECK_GET_INT(rc) sdbl_check_get_int((rc), __func__, __LINE__)
#define SDBL_CHECK_GET_TXT(rc) sdbl_check_get_txt((rc), __func__, __LINE__)
#define SDBL_CHECK_RUN(rc) sdbl_check_run((rc), __func__, __LINE__)
#define SDBL_CHECK_RESET(rc) sdbl_check_reset((rc), __func__, __LINE__)
