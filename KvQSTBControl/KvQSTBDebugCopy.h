#pragma once
// The file steps of the debug export, on host paths. Each reports what went wrong in
// *why (naming the file) and returns false; nothing here runs a shell.
#include <QString>

namespace KvQSTBDebugCopy {

// Runs the sqlite3 tool on the database with "PRAGMA integrity_check(10);" and writes
// what it prints, its complaints included, into the report file (replaced).
bool integrityReport(const QString& database, const QString& report, QString* why);
// A consistent copy of an SQLite database (through SQLite, so a write in progress cannot
// tear it), replacing the target; a file SQLite cannot read is copied byte for byte, as
// the fault may be just that.
bool copyDatabase(const QString& database, const QString& target, QString* why);
// Blanks the parental PIN and the users' passwords in a copy of the configuration
// database and rebuilds the file so no old page keeps them.
bool blankSecrets(const QString& confCopy, QString* why);
// A byte copy, replacing the target.
bool copyFile(const QString& source, const QString& target, QString* why);
// Writes the text in UTF-8 and a line end (replaced).
bool writeText(const QString& file, const QString& text, QString* why);

}  // namespace KvQSTBDebugCopy
