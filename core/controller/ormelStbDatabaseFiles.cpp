/*
 * Checks, copies and replaces SQLite files so that a failed step leaves the earlier stored copy
 * usable. Box paths are turned into host paths just before the system or SQLite call. A store
 * takes two calls in order: onlineCopy fills a temporary file from a checked source, then
 * storeGeneration flushes it and renames it over the stored copy. A restore needs only onlineCopy,
 * straight into the working database.
 */
#include "ormelStbDatabaseFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "boxroot/boxroot.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbUtilities.h"

namespace {

// SQLite's own locks: other connections hold them for a statement at a time.
constexpr int kBusyTimeoutMs = 2000;
// Bounds the backup loop's own sleeps: 200 rounds of 10 ms add up to about 2 s, on top of waits
// inside SQLite.
constexpr int kBusyRetries = 200;
constexpr int kBusyRetrySleepMs = 10;

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close(db);
    }
};

bool openDatabase(Connection& c, const std::string& boxPath, int flags) {
    // A failed open normally still leaves a handle in c.db, which supplies the message and is
    // closed by Connection.
    if (sqlite3_open_v2(stb::boxroot::path(boxPath).c_str(), &c.db, flags, nullptr) != SQLITE_OK) {
        ormelLog(O_STB_LOG_ERR, "database %s: cannot open: %s\n", boxPath.c_str(), c.db ? sqlite3_errmsg(c.db) : "?");
        return false;
    }
    sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
    return true;
}

bool integrityOk(sqlite3* db, const std::string& boxPath) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
        ormelLog(O_STB_LOG_ERR, "database %s: not a database: %s\n", boxPath.c_str(), sqlite3_errmsg(db));
        return false;
    }
    bool ok = false;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // A sound database gives exactly one row, "ok". A second row turns the result back to
        // false, and no row at all leaves it false.
        ok = rows == 0 && text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
        ++rows;
    }
    sqlite3_finalize(stmt);
    if (!ok) ormelLog(O_STB_LOG_ERR, "database %s: integrity check failed\n", boxPath.c_str());
    return ok;
}

bool syncPath(const std::string& hostPath, int flags) {
    const int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    // fsync flushes the file's data whoever wrote it, so a fresh read-only descriptor is enough.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string folderOf(const std::string& hostPath) {
    const auto slash = hostPath.rfind('/');
    // "/a/b.db" gives "/a", "/b.db" gives "/" (the slash itself is kept), and "b.db" gives ".".
    return slash == std::string::npos ? std::string(".") : hostPath.substr(0, slash == 0 ? 1 : slash);
}


}  // namespace

bool COrmelStbDatabaseFiles::exists(const std::string& path) {
    struct stat st {};
    return ::stat(stb::boxroot::path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool COrmelStbDatabaseFiles::removeFile(const std::string& path) {
    return ::unlink(stb::boxroot::path(path).c_str()) == 0 || errno == ENOENT;
}

bool COrmelStbDatabaseFiles::integrityOk(const std::string& path) {
    if (!exists(path)) return false;
    Connection c;
    return openDatabase(c, path, SQLITE_OPEN_READONLY) && ::integrityOk(c.db, path);
}

int COrmelStbDatabaseFiles::onlineCopy(const std::string& source, const std::string& target) {
    // A missing source must not be created by the open, and a damaged one must not
    // replace anything.
    if (!exists(source)) {
        ormelLog(O_STB_LOG_ERR, "database %s: missing\n", source.c_str());
        return O_STB_DATABASE_COPY_FAILURE;
    }
    Connection from;
    if (!openDatabase(from, source, SQLITE_OPEN_READONLY)) return O_STB_DATABASE_COPY_FAILURE;
    // One read transaction over the check and the copy: what was checked is what is
    // copied, and a busy writer is waited for (the backup itself would not wait for it).
    sqlite3_exec(from.db, "BEGIN", nullptr, nullptr, nullptr);
    // Declared after from, so it is destroyed first: the transaction ends before the connection
    // closes, on every return below.
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "END", nullptr, nullptr, nullptr); }
    } endRead{from.db};
    if (!::integrityOk(from.db, source)) return O_STB_DATABASE_COPY_FAILURE;
    Connection to;
    // Opened only after the check, so a damaged source does not even create the target.
    if (!openDatabase(to, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return O_STB_DATABASE_COPY_FAILURE;
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) {
        ormelLog(O_STB_LOG_ERR, "database %s: backup not possible: %s\n", target.c_str(), sqlite3_errmsg(to.db));
        return O_STB_DATABASE_COPY_FAILURE;
    }
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
        // -1 asks for all remaining pages in one step, so success shows as SQLITE_DONE, not
        // SQLITE_OK.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(kBusyRetrySleepMs);
    }
    const int finish = sqlite3_backup_finish(backup);
    // Both results count: when the retries run out, rc is still busy or locked, which finish does
    // not report as an error.
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
        ormelLog(O_STB_LOG_ERR, "database %s: copy from %s failed: %d %s\n", target.c_str(), source.c_str(), rc,
                 sqlite3_errmsg(to.db));
        return O_STB_DATABASE_COPY_FAILURE;
    }
    return 0;
}

int COrmelStbDatabaseFiles::storeGeneration(const std::string& temporary, const std::string& current,
                                            const std::string& old) {
    // The raw calls below need host paths, while exists() translates for itself and must get the
    // box path.
    const std::string tmpHost = stb::boxroot::path(temporary);
    const std::string curHost = stb::boxroot::path(current);
    const std::string oldHost = stb::boxroot::path(old);
    auto fail = [&](const char* why) {
        // Log before the unlink, which may overwrite errno.
        ormelLog(O_STB_LOG_ERR, "database %s: %s: %s\n", current.c_str(), why, std::strerror(errno));
        ::unlink(tmpHost.c_str());
        return O_STB_DATABASE_COPY_FAILURE;
    };
    // The data must be flushed before the rename, or a power cut could leave the stored name on an
    // incomplete file.
    if (!syncPath(tmpHost, O_RDONLY)) return fail("new copy not written");
    if (exists(current)) {
        // The current copy stays in place (a second name for it becomes ".old") until the
        // rename below replaces it in one step.
        if (::unlink(oldHost.c_str()) != 0 && errno != ENOENT) return fail("previous copy not removed");
        // File systems without hard links get a copy.
        if (::link(curHost.c_str(), oldHost.c_str()) != 0 && !COrmelStbUtilities::copyHostFile(curHost, oldHost))
            return fail("previous copy not kept");
    }
    if (::rename(tmpHost.c_str(), curHost.c_str()) != 0) return fail("new copy not put in place");
    // Names live in the folder, so the rename needs a flush of the folder as well as of the file.
    syncPath(folderOf(curHost), O_RDONLY | O_DIRECTORY);
    return 0;
}
