#pragma once
// How the database object classifies a failed statement, by SQLite's result code (the
// primary code: the low byte of an extended one), never by message text.
#include <QSqlError>

namespace KvQSTBDatabaseErrors {

enum class Kind {
    None,        // no error
    Damaged,     // SQLITE_CORRUPT, SQLITE_NOTADB: the file is damaged
    Full,        // SQLITE_FULL: the disk or the page limit is full
    Busy,        // SQLITE_BUSY, SQLITE_LOCKED: another connection holds the lock; repeat
    Constraint,  // SQLITE_CONSTRAINT: the change would break a key; the caller is told
    Other,       // anything else (a missing table shows as this; the schema check decides)
};

// The primary SQLite result code of an error (0 when there is none or it has none).
int sqliteCode(const QSqlError& error);
Kind classify(const QSqlError& error);

}  // namespace KvQSTBDatabaseErrors
