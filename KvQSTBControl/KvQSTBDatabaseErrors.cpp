/*
 * Reduces a Qt SQL error to SQLite's primary result code and sorts that code into the kinds of
 * failure callers treat differently.
 */
#include "KvQSTBDatabaseErrors.h"

namespace KvQSTBDatabaseErrors {

namespace {
constexpr int kError = 1, kBusy = 5, kLocked = 6, kCorrupt = 11, kFull = 13, kConstraint = 19, kNotADb = 26;
}

int sqliteCode(const QSqlError& error) {
    if (error.type() == QSqlError::NoError) return 0;
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // For example the extended code 2067 masks to 19, a constraint failure. Text that is no number
    // gives 0, which classify sorts as Other.
    return ok ? (code & 0xff) : 0;
}

Kind classify(const QSqlError& error) {
    if (error.type() == QSqlError::NoError) return Kind::None;
    switch (sqliteCode(error)) {
    case kCorrupt:
    case kNotADb: return Kind::Damaged;
    case kFull: return Kind::Full;
    case kBusy:
    case kLocked: return Kind::Busy;
    case kConstraint: return Kind::Constraint;
    case kError:
    default: return Kind::Other;
    }
}

}  // namespace KvQSTBDatabaseErrors
