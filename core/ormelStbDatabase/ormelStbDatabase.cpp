/*
 * Answers questions about channels and their streams from the channel database, over one SQLite
 * connection that the constructor opens and the destructor closes. Fixed questions run through
 * runCached, which keeps a prepared statement per Slot; SQL text from the caller runs through
 * runFresh, which prepares it anew. Both step through stepBounded, which waits out short locks,
 * and most public questions add retry around that for longer ones. The connection is opened
 * without SQLite's mutex and the slots are shared, so two threads must not use one object at the
 * same time.
 */
#include "ormelStbDatabase.h"

#include <strings.h>

#include <chrono>
#include <cstring>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "ormelStbException.h"
#include "ormelStbLog.h"

namespace {

// The pause between two tries on a locked database, slept on the box's clock in the caller's
// thread.
constexpr auto kBusyWait = std::chrono::milliseconds(10);

// The two codes that may pass by waiting: a lock held through another connection, or a conflict
// inside this one or its shared cache. Other errors are not worth a second try.
bool busy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

void busyWait() { stb::clock::boxClock().sleepFor(kBusyWait); }

// An integrity check names what it checks; its answer is rows of findings, "ok" alone
// when there are none.
bool isIntegrityCheck(const char* sql) {
    while (*sql == ' ' || *sql == '\t' || *sql == '\n') ++sql;
    return strncasecmp(sql, "PRAGMA integrity_check", 22) == 0 || strncasecmp(sql, "PRAGMA quick_check", 18) == 0;
}

// What collectCheck gathers for sql_exec. `ok` starts false, so a check that returned no row at
// all counts as failed.
struct CheckAnswer {
    int rows = 0;
    bool ok = false;
    std::string first;
};

// Called by sqlite3_exec for each row. The first row decides `ok`, and a second one clears it
// whatever it says, because a clean answer is a single "ok". Returning anything but 0 would make
// sqlite3_exec stop with SQLITE_ABORT.
int collectCheck(void* data, int columns, char** values, char**) {
    auto* a = static_cast<CheckAnswer*>(data);
    const char* v = columns > 0 && values[0] ? values[0] : "";
    if (a->rows++ == 0) {
        a->first = v;
        a->ok = std::strcmp(v, "ok") == 0;
    } else {
        a->ok = false;
    }
    return 0;
}

}  // namespace

// Takes a box path, which stb::boxroot maps to the real file; path_ keeps the box's form for
// messages. The slots get only their SQL here and are prepared at first use. Throws kFailure when
// the file cannot be opened or is no usable database.
COrmelStbDatabase::COrmelStbDatabase(const char* path)
    : path_(path ? path : ""),
      stmt_get_stream_type_{nullptr, "stmt_get_stream_type",
                            "SELECT es_type FROM estreams WHERE channel = ? AND (es_type IN (?, ?, ?, ?, ?, ?))"},
      stmt_check_if_private_ac3_{nullptr, "stmt_check_if_private_ac3",
                                 "SELECT es_subtype FROM estreams WHERE channel = ? AND es_type = ? AND es_subtype = ?"},
      stmt_get_channel_pid_for_type_{nullptr, "stmt_get_channel_pid_for_type",
                                     "SELECT es_pid FROM estreams WHERE channel = ?  AND es_type = ?"},
      stmt_get_pcr_pid_for_channel_{nullptr, "stmt_get_pcr_pid_for_channel",
                                    "SELECT pcr_pid FROM kanalid WHERE channel = ?"},
      stmt_get_freq_for_channel_{nullptr, "stmt_get_freq_for_channel", "SELECT Freq FROM kanalid WHERE channel = ?"},
      stmt_get_free_ca_{nullptr, "stmt_get_free_ca", "SELECT free_ca FROM kanalid WHERE channel = ?"},
      stmt_get_ca_pid_{nullptr, "stmt_get_ca_pid", "SELECT ca_pid FROM estreams WHERE channel = ? AND es_pid = ?"},
      stmt_get_ca_sysid_{nullptr, "stmt_get_ca_sysid",
                         "SELECT ca_sysid FROM estreams WHERE channel = ? AND ca_pid = ?"} {
    ormelLog(O_STB_LOG_TRC, "COrmelStbDatabase(): open database %s\n", path_.c_str());
    const std::string file = stb::boxroot::path(path_);
    // The file is the library's: a missing one is not made here (an empty file would pass
    // for a database without channels, and an integrity check of it would answer "ok").
    int rc = sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // A file that is not a database opens; reading its schema tells. A lock held by a
        // writer is no reason to refuse.
        char* message = nullptr;
        // Starting as busy lets the loop make its first try, which is the one without a wait
        // before it.
        int check = SQLITE_BUSY;
        for (int i = 0; i < kAttempts && busy(check); ++i) {
            if (i > 0) busyWait();
            // Each sqlite3_exec may allocate a new message, so the one from the last try is freed
            // first.
            sqlite3_free(message);
            message = nullptr;
            check = sqlite3_exec(connection_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &message);
        }
        sqlite3_free(message);
        // Only these two codes refuse the file. If it is still locked after the last try the
        // object is built all the same, and the later questions do their own waiting.
        if (check == SQLITE_NOTADB || check == SQLITE_CORRUPT) rc = check;
    }
    if (rc != SQLITE_OK) {
        ormelLog(O_STB_LOG_ERR, "Cannot open database %s, error %s\n", file.c_str(),
                 connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(rc));
        // Closed by hand, because the destructor does not run for an object whose constructor
        // throws.
        sqlite3_close(connection_);
        connection_ = nullptr;
        ORMEL_THROW(kFailure);
    }
    char* message = nullptr;
    // SQLite then does not wait for the disk after a write: faster, but a power cut can damage the
    // file. A failure here is only logged, since the connection works without the setting.
    if (sqlite3_exec(connection_, "PRAGMA synchronous=OFF", nullptr, nullptr, &message) != SQLITE_OK)
        ormelLog(O_STB_LOG_ERR, "Cannot set synchronous into database - %s\n", message ? message : "");
    sqlite3_free(message);
}

COrmelStbDatabase::~COrmelStbDatabase() {
    ormelLog(O_STB_LOG_TRC, "COrmelStbDatabase(): DELETE database=%p\n", static_cast<void*>(this));
    // The statements go before the connection, as sqlite3_close refuses and leaves it open while
    // one of them exists. A newly added slot has to join this list.
    for (Slot* s : {&stmt_get_stream_type_, &stmt_check_if_private_ac3_, &stmt_get_channel_pid_for_type_,
                    &stmt_get_pcr_pid_for_channel_, &stmt_get_freq_for_channel_, &stmt_get_free_ca_, &stmt_get_ca_pid_,
                    &stmt_get_ca_sysid_}) {
        if (s->stmt) sqlite3_finalize(s->stmt);
        s->stmt = nullptr;
    }
    int rc = SQLITE_OK;
    if (connection_) rc = sqlite3_close(connection_);
    connection_ = nullptr;
    ormelLog(O_STB_LOG_DMP, "COrmelStbDatabase(): DELETE EXIT database=%p rc=%d\n", static_cast<void*>(this), rc);
}

// ---------------------------------------------------------------------------------------
// One try

int COrmelStbDatabase::stepBounded(sqlite3_stmt* stmt) {
    // Takes at most kBusySteps steps while the database is locked. The reset between them starts
    // the statement afresh and keeps its bound values. The last code is returned even if it is
    // still a busy one, which retry() then handles.
    int rc = sqlite3_step(stmt);
    for (int i = 1; busy(rc) && i < kBusySteps; ++i) {
        busyWait();
        sqlite3_reset(stmt);
        rc = sqlite3_step(stmt);
    }
    return rc;
}

// Answers with the first column of the first row. `out` is written only when SQLITE_OK is
// returned; a NULL gives kNoRow, and otherwise SQLite's own code goes back to the caller.
int COrmelStbDatabase::runCached(Slot& slot, const int* args, int count, int& out) {
    if (!slot.stmt) {
        ormelLog(O_STB_LOG_TRC, "============================== Preparing new statement for %s\n", slot.name);
        const int rc = sqlite3_prepare_v2(connection_, slot.sql, -1, &slot.stmt, nullptr);
        if (rc != SQLITE_OK) {
            ormelLog(O_STB_LOG_ERR, "%s error %d: %s \n", slot.name, rc, sqlite3_errmsg(connection_));
            sqlite3_finalize(slot.stmt);
            // The slot stays empty after a failed prepare, so the next call tries to prepare it
            // again.
            slot.stmt = nullptr;
            return rc;
        }
    } else {
        ormelLog(O_STB_LOG_TRC, "============================== Reusing existing statement for %s\n", slot.name);
    }
    // SQLite refuses to bind values to a statement that is in the middle of a run. Parameters
    // count from 1, the array from 0.
    sqlite3_reset(slot.stmt);
    for (int i = 0; i < count; ++i) {
        const int rc = sqlite3_bind_int(slot.stmt, i + 1, args[i]);
        if (rc != SQLITE_OK) return rc;
    }
    const int rc = stepBounded(slot.stmt);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(slot.stmt);
        return rc;
    }
    // A value the scan left empty is no value.
    if (sqlite3_column_type(slot.stmt, 0) == SQLITE_NULL) {
        ormelLog(O_STB_LOG_INF, "%s: no value\n", slot.name);
        sqlite3_reset(slot.stmt);
        return kNoRow;
    }
    out = sqlite3_column_int(slot.stmt, 0);
    ormelLog(O_STB_LOG_INF, "%s: result=%d\n", slot.name, out);
    // A statement left on its row would keep its read lock and could hold up a writer, so every
    // way out after the step resets it. The value is copied before, as the row is gone afterwards.
    sqlite3_reset(slot.stmt);
    return SQLITE_OK;
}

int COrmelStbDatabase::internalGetFreqForChannel(int& frequency, unsigned channel) {
    const int args[] = {int(channel)};
    return runCached(stmt_get_freq_for_channel_, args, 1, frequency);
}

int COrmelStbDatabase::internalGetPcrPidForChannel(int& pid, unsigned channel) {
    const int args[] = {int(channel)};
    return runCached(stmt_get_pcr_pid_for_channel_, args, 1, pid);
}

// The query has no ORDER BY: when a channel has several streams of the type, the first row SQLite
// delivers is taken.
int COrmelStbDatabase::internalGetChannelPidForType(int& pid, unsigned channel, int type) {
    const int args[] = {int(channel), type};
    return runCached(stmt_get_channel_pid_for_type_, args, 2, pid);
}

int COrmelStbDatabase::internalCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted) {
    const int args[] = {int(channel), type, wanted};
    return runCached(stmt_check_if_private_ac3_, args, 3, subType);
}

int COrmelStbDatabase::internalGetStreamTypeForChannel(int& type, unsigned channel, const int (&types)[6]) {
    // The order follows the question marks in the slot's SQL: the channel, then the six types. The
    // place of a type in the list gives it no preference.
    const int args[] = {int(channel), types[0], types[1], types[2], types[3], types[4], types[5]};
    return runCached(stmt_get_stream_type_, args, 7, type);
}

// Runs SQL text from the caller once and hands the row to `read` while it is still valid, before
// the statement is finalized. `read` is called only for a row whose `column` exists and holds
// exactly `wantedType`.
template <class Read>
int COrmelStbDatabase::runFresh(const char* what, int column, const char* sql, int wantedType, Read read) {
    if (!sql) return SQLITE_MISUSE;
    ormelLog(O_STB_LOG_DMP, "%s: %s\n", what, sql);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(connection_, sql, int(std::strlen(sql)), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        ormelLog(O_STB_LOG_ERR, "%s error %d: %s (%s)\n", what, rc, sqlite3_errmsg(connection_), sql);
        sqlite3_finalize(stmt);
        return rc;
    }
    rc = stepBounded(stmt);
    if (rc == SQLITE_ROW) {
        // SQLite would convert silently, text "12" to the number 12 for instance; here that is
        // refused. rc then stays SQLITE_ROW, so the caller sees that it is not SQLITE_OK, and the
        // value is left as it was.
        if (column >= 0 && column < sqlite3_column_count(stmt) && sqlite3_column_type(stmt, column) == wantedType) {
            read(stmt);
            rc = SQLITE_OK;
        } else {
            ormelLog(O_STB_LOG_ERR, "%s: no column %d of the wanted type in the row of %s\n", what, column, sql);
        }
    } else if (rc == SQLITE_DONE) {
        ormelLog(O_STB_LOG_INF, "%s: no row for %s\n", what, sql);
    } else {
        ormelLog(O_STB_LOG_ERR, "%s error %d: %s (%s)\n", what, rc, sqlite3_errmsg(connection_), sql);
    }
    sqlite3_finalize(stmt);
    ormelLog(O_STB_LOG_DMP, "%s EXIT rc=%d\n", what, rc);
    return rc;
}

// A single try that returns SQLite's codes; sqlGetInt is the same question with retries.
int COrmelStbDatabase::sqlGetInteger(int& value, int column, const char* sql) {
    return runFresh(__func__, column, sql, SQLITE_INTEGER,
                    [&](sqlite3_stmt* s) { value = sqlite3_column_int(s, column); });
}

int COrmelStbDatabase::sqlGetTextField(std::string& value, int column, const char* sql) {
    return runFresh(__func__, column, sql, SQLITE_TEXT, [&](sqlite3_stmt* s) {
        const unsigned char* text = sqlite3_column_text(s, column);
        // The length is asked after the text, so it is the byte count of that UTF-8 form, and a
        // zero byte inside the text does not cut it short.
        value.assign(text ? reinterpret_cast<const char*>(text) : "", size_t(sqlite3_column_bytes(s, column)));
    });
}

// ---------------------------------------------------------------------------------------
// Questions with retries

template <class Op>
int COrmelStbDatabase::retry(const char* what, Op op) {
    // Repeats `op` while it answers busy, kAttempts times at most. A lock that clears by the
    // second try costs one 10 ms wait here, on top of those inside stepBounded.
    int rc = SQLITE_BUSY;
    int tries = 0;
    while (tries < kAttempts) {
        rc = op();
        ++tries;
        if (!busy(rc)) break;
        // No wait after the last try, as nothing would follow it.
        if (tries < kAttempts) busyWait();
    }
    ormelLog(O_STB_LOG_DMP, "%s: ======= TRIES %d ======\n", what, tries);
    // Callers tell three outcomes apart: a value, no value, or kFailure for everything else.
    // SQLite's exact code does not get past this point.
    if (rc == SQLITE_OK || rc == kNoRow) return rc;
    if (busy(rc)) ormelLog(O_STB_LOG_ERR, "%s: %s stays locked, given up\n", what, path_.c_str());
    return kFailure;
}

int COrmelStbDatabase::sqlGetFreqForChannel(int& frequency, unsigned channel) {
    return retry(__func__, [&] { return internalGetFreqForChannel(frequency, channel); });
}

int COrmelStbDatabase::sqlGetPcrPidForChannel(int& pid, unsigned channel) {
    return retry(__func__, [&] { return internalGetPcrPidForChannel(pid, channel); });
}

int COrmelStbDatabase::sqlGetChannelPidForType(int& pid, unsigned channel, int type) {
    return retry(__func__, [&] { return internalGetChannelPidForType(pid, channel, type); });
}

int COrmelStbDatabase::sqlCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted) {
    return retry(__func__, [&] { return internalCheckIfPrivateAC3(subType, channel, type, wanted); });
}

int COrmelStbDatabase::sqlGetStreamTypeForChannel(int& type, unsigned channel, int t1, int t2, int t3, int t4, int t5,
                                                  int t6) {
    const int types[6] = {t1, t2, t3, t4, t5, t6};
    return retry(__func__, [&] { return internalGetStreamTypeForChannel(type, channel, types); });
}

int COrmelStbDatabase::sqlGetFreeCaForChannel(int& caFree, unsigned channel) {
    const int args[] = {int(channel)};
    return retry(__func__, [&] { return runCached(stmt_get_free_ca_, args, 1, caFree); });
}

// Gives the ca_pid of one stream of the channel, the key that sqlGetCaSysIdForCaPid looks up next.
int COrmelStbDatabase::sqlGetCaPidForStream(int& caPid, unsigned channel, int pid) {
    const int args[] = {int(channel), pid};
    return retry(__func__, [&] { return runCached(stmt_get_ca_pid_, args, 2, caPid); });
}

int COrmelStbDatabase::sqlGetCaSysIdForCaPid(int& caSysId, unsigned channel, int caPid) {
    const int args[] = {int(channel), caPid};
    return retry(__func__, [&] { return runCached(stmt_get_ca_sysid_, args, 2, caSysId); });
}

int COrmelStbDatabase::sqlGetInt(int& value, int column, const char* sql) {
    return retry(__func__, [&] { return sqlGetInteger(value, column, sql); });
}

int COrmelStbDatabase::sqlGetText(std::string& value, int column, const char* sql) {
    return retry(__func__, [&] { return sqlGetTextField(value, column, sql); });
}

// Runs the text once, without retries, and returns SQLite's code rather than kFailure, so a caller
// can meet SQLITE_BUSY here. Rows are dropped unless the text is an integrity check.
int COrmelStbDatabase::sql_exec(const char* sql) {
    if (!sql) return SQLITE_MISUSE;
    const bool check = isIntegrityCheck(sql);
    CheckAnswer answer;
    char* message = nullptr;
    int rc = sqlite3_exec(connection_, sql, check ? collectCheck : nullptr, check ? &answer : nullptr, &message);
    if (rc != SQLITE_OK && message)
        ormelLog(O_STB_LOG_ERR, " COrmelStbDatabase::sql_exec() Sql_execute error %i : %s \n", rc, message);
    sqlite3_free(message);
    if (rc == SQLITE_OK && check && !answer.ok) {
        ormelLog(O_STB_LOG_ERR, " COrmelStbDatabase::sql_exec() %s: integrity check failed: %s\n", path_.c_str(),
                 answer.rows ? answer.first.c_str() : "no answer");
        rc = SQLITE_CORRUPT;
    }
    return rc;
}
