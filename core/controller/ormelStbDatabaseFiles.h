#pragma once
// Database files kept safe across power cycles. Copies go through SQLite's online backup,
// so a copy of a database that others are writing is consistent, and a copy into a
// working database that others hold open reaches them through SQLite's own locking (they
// see the new content on their next statement) instead of a file replaced under them.
// Stored copies are written to a temporary file and renamed into place, so a stored copy
// exists at every moment and the previous one becomes ".old" only once the new one is
// complete.
//
// Every path is a box path. Calls block on SQLite's locks (bounded) and the file system;
// any thread, one call per file at a time.
#include <string>

class COrmelStbDatabaseFiles {
public:
    // "PRAGMA integrity_check" of the file answers "ok". False for a missing file.
    static bool integrityOk(const std::string& path);
    // Copies the whole of source (checked first, never created) into target (created when
    // missing). 0, or 120 with target unchanged.
    static int onlineCopy(const std::string& source, const std::string& target);
    // Makes the complete file temporary the stored copy current: current (when it exists)
    // becomes old, then temporary is renamed onto current. 0, or 120 (temporary removed).
    static int storeGeneration(const std::string& temporary, const std::string& current, const std::string& old);
    // Removes a file; a missing file is no failure. True when it is gone.
    static bool removeFile(const std::string& path);
    static bool exists(const std::string& path);
};
