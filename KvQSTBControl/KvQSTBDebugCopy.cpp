/*
 * Puts files into one folder of a USB disk through a held directory descriptor, and produces the
 * integrity reports and database copies that go there. Folder::open() has to succeed first,
 * because the other steps resolve names against fd_. Content is gathered in a temporary file in
 * that folder, and commit() checks the target name and renames the file into place.
 * integrityReport() hands a child process's output to Folder::write(), while copyDatabase() lets
 * SQLite fill the temporary file by path and commits it itself. A failing step leaves its text in
 * *why, and errno is saved before cleanup calls that could overwrite it.
 */
#include "KvQSTBDebugCopy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace KvQSTBDebugCopy {

namespace {
constexpr int kToolBoundMs = 600000;  // only against a hung tool
constexpr qint64 kReportBytes = 1 << 20;  // far more than ten lines of findings
constexpr size_t kCopyBlock = 65536;

// Returns false so that a caller can set the message and leave in one statement; why may be null,
// which drops the text.
bool failed(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

QString errorText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
QByteArray bytes(const QString& name) { return QFile::encodeName(name); }

// Closes the handle on every return path. SQLite can hand out a handle even when opening fails,
// and sqlite3_close() accepts null, so no state needs a special case.
struct Db {
    sqlite3* h = nullptr;
    ~Db() { sqlite3_close(h); }
};

// Owns a descriptor until fd is set to -1, which is how Folder::open() passes its last one on to
// fd_.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool exec(sqlite3* h, const char* sql, const QString& file, QString* why) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    // The text is copied before err is freed. When SQLite gave no message of its own, the handle's
    // last error stands in.
    const QString text = file + ": " + QString::fromUtf8(err ? err : sqlite3_errmsg(h));
    sqlite3_free(err);
    return failed(why, text);
}

bool backup(sqlite3* to, sqlite3* from) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    // A step of -1 copies all remaining pages in one call, and anything but SQLITE_DONE, a busy
    // source included, is a failure. When init returned null, finish is a harmless no-op that
    // reports OK, so the test of b is what makes the result false.
    bool ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    if (sqlite3_backup_finish(b) != SQLITE_OK) ok = false;
    return ok;
}

// The parental PIN and the users' passwords blanked, and no freed page left that keeps them.
bool blankSecrets(sqlite3* h, const QString& file, QString* why) {
    // The order matters: secure_delete is on before the updates free any content, and VACUUM comes
    // last to rebuild the file without the old pages. The chain stops at the first failing
    // statement, a missing table for instance, and copyDatabase() then gives up the copy.
    return exec(h, "PRAGMA secure_delete=ON", file, why) &&
           exec(h,
                "UPDATE configuration SET current_value='' WHERE prop_id IN "
                "(SELECT prop_id FROM settings WHERE prop_name='parentCtrPwd')",
                file, why) &&
           exec(h, "UPDATE users SET pass=''", file, why) && exec(h, "VACUUM", file, why);
}

// The path of an open file, every link resolved.
QString realPathOf(int fd) {
    // readlink() adds no terminating zero, so the result is built from the returned length. An
    // empty string means failure, which Folder::open() turns into a refusal when it concerns the
    // mount point.
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return QString();
    return QFile::decodeName(QByteArray(target, int(n)));
}

// write() may take only part of the data, so the loop moves on by what was accepted. On false,
// errno still holds the cause for the caller's message.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// A new file with a name of its own in the folder: its descriptor, and its name.
int createTemporary(int folder, QByteArray* name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = ".dbg-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        // O_EXCL makes the call fail on any existing entry, a link included, so the descriptor
        // belongs to a file created here. Only that collision is tried again with another name;
        // other errors return at once with errno set.
        const int fd = ::openat(folder, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Runs the program (searched on PATH, no shell) with stdin from /dev/null and stdout and
// stderr merged into *out, which keeps the first kReportBytes. posix_spawn rather than
// QProcess: Qt 5.15 forks with clone(CLONE_PIDFD) wherever waitid() knows pidfds, and where
// that clone is refused (qemu-user stands for the box so) QProcess starts nothing at all.
bool runTool(const std::vector<QByteArray>& argv, QByteArray* out, const QString& about, QString* why) {
    const QString tool = QString::fromLocal8Bit(argv[0]);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return failed(why, about + ": " + tool + ": " + errorText(errno));
    Fd readEnd, writeEnd;
    readEnd.fd = pipeFds[0];
    writeEnd.fd = pipeFds[1];
    std::vector<char*> args;
    // args points into argv's byte arrays, which have to stay alive until the spawn call; the list
    // ends with a null pointer, as exec requires.
    for (const QByteArray& a : argv) args.push_back(const_cast<char*>(a.constData()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec, but the duplicates made on 1 and 2 are not, so the tool
    // keeps just those two for its output.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp() returns the error number itself, so the message uses that value and not
    // errno.
    if (spawned != 0) return failed(why, about + ": " + tool + ": " + errorText(spawned));
    ::close(writeEnd.fd);
    // The parent's write end has to be closed, or read() would never report the end of output once
    // the tool exits. The -1 keeps the destructor from closing that number a second time.
    writeEnd.fd = -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kToolBoundMs);
    bool hung = false;
    char block[4096];
    for (;;) {
        // The time left is worked out anew in each round, so a tool that keeps printing cannot
        // extend the limit. A poll() timeout loops back here and ends as hung.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(readEnd.fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Read on past the bound all the same: a tool that fills the pipe would never end.
        out->append(block, int(std::min<qint64>(n, kReportBytes - out->size())));
    }
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    // The child is waited for after a kill too, so it does not remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) return failed(why, about + ": " + tool + " did not finish");
    // Any exit code counts as success; only death by a signal is an error. Complaints that come
    // with a nonzero code therefore still reach the report.
    if (!WIFEXITED(status)) return failed(why, about + ": " + tool + " crashed");
    return true;
}
}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

bool Folder::open(const QString& mountPoint, const QStringList& levels, QString* why) {
    // path_ is set before the first check and grows with each level, so messages can name the
    // place even when opening fails.
    path_ = mountPoint;
    if (mountPoint.isEmpty()) return failed(why, QStringLiteral("no USB disk"));
    Fd at;
    // O_NOFOLLOW covers only the last component of the mount point; links in earlier components
    // are followed, which is why the prefix test below compares resolved paths.
    at.fd = ::open(bytes(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at.fd < 0) return failed(why, mountPoint + ": " + errorText(errno));
    const QString top = realPathOf(at.fd);
    for (int i = 0; i < levels.size(); ++i) {
        const QByteArray name = bytes(levels[i]);
        path_ += QLatin1Char('/') + levels[i];
        // A slash or ".." inside one level would let a single openat() cross several folders or
        // climb out, so each level has to be a plain name.
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
            return failed(why, path_ + ": not a folder name");
        // Only the last level is created. With levels {"a", "b"}, a missing "a" fails in openat(),
        // while a missing "b" is made and an existing one is accepted through EEXIST.
        if (i == levels.size() - 1 && ::mkdirat(at.fd, name.constData(), 0755) != 0 && errno != EEXIST)
            return failed(why, path_ + ": " + errorText(errno));
        const int next = ::openat(at.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        if (next < 0) {
            struct stat st {};
            // This lookup only serves the message: the open has already failed, and its errno is
            // kept in e because fstatat() may change it.
            if (::fstatat(at.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return failed(why, path_ + ": a symbolic link, refused");
            return failed(why, path_ + ": " + errorText(e));
        }
        ::close(at.fd);
        at.fd = next;
    }
    realPath_ = realPathOf(at.fd);
    // The added slash makes the match end at a folder boundary: with top "/mnt/usb", "/mnt/usb2/x"
    // does not pass. An empty levels list is refused as well, since the real path then equals top.
    if (top.isEmpty() || !realPath_.startsWith(top + QLatin1Char('/')))
        return failed(why, path_ + ": lies outside the disk (" + realPath_ + "), refused");
    // Ownership moves to fd_ only after all checks. On every earlier return the local Fd closes
    // the descriptor and isOpen() stays false.
    fd_ = at.fd;
    at.fd = -1;
    return true;
}

bool Folder::refusedAt(const QString& name, QString* why) const {
    const QByteArray n = bytes(name);
    // True means refused, the reverse of the other methods; failed() returns false, hence the
    // negation.
    if (n.isEmpty() || n.contains('/') || n == "." || n == "..") return !failed(why, path_ + "/" + name + ": not a file name");
    struct stat st {};
    if (::fstatat(fd_, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // nothing there yet
    if (S_ISREG(st.st_mode)) return false;
    const QString what = S_ISLNK(st.st_mode) ? QStringLiteral("a symbolic link") : QStringLiteral("not a regular file");
    return !failed(why, path_ + "/" + name + ": " + what + ", refused");
}

bool Folder::write(const QString& name, const QByteArray& content, QString* why) const {
    if (fd_ < 0) return failed(why, path_ + ": not open");
    if (refusedAt(name, why)) return false;
    QByteArray temp;
    Fd f;
    f.fd = createTemporary(fd_, &temp);
    if (f.fd < 0) return failed(why, path_ + ": " + errorText(errno));
    // The data is flushed before commit() renames the file, so the final name is not given to
    // content that is still unwritten.
    if (!writeAll(f.fd, content.constData(), size_t(content.size())) || ::fsync(f.fd) != 0) {
        const int e = errno;
        ::unlinkat(fd_, temp.constData(), 0);
        return failed(why, path_ + "/" + name + ": " + errorText(e));
    }
    // commit() cuts this path back to its last component, and it removes the temporary file itself
    // when it fails.
    return commit(realPath_ + "/" + QFile::decodeName(temp), name, why);
}

bool Folder::copy(const QString& source, const QString& name, QString* why) const {
    Fd in;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test then
    // rejects it. Links are followed here, unlike on the disk side.
    in.fd = ::open(bytes(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return failed(why, source + ": " + errorText(errno));
    if (!S_ISREG(st.st_mode)) return failed(why, source + ": not a regular file");
    if (fd_ < 0) return failed(why, path_ + ": not open");
    if (refusedAt(name, why)) return false;
    QByteArray temp;
    Fd out;
    out.fd = createTemporary(fd_, &temp);
    if (out.fd < 0) return failed(why, path_ + ": " + errorText(errno));
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        const bool ok = n > 0 && writeAll(out.fd, block.data(), size_t(n));
        if (!ok) {
            // A negative n means that reading failed, so the source is named; otherwise the write
            // failed and the target is named.
            const QString text = (n < 0 ? source : path_ + "/" + name) + ": " + errorText(errno);
            ::unlinkat(fd_, temp.constData(), 0);
            return failed(why, text);
        }
    }
    if (::fsync(out.fd) != 0) {
        const int e = errno;
        ::unlinkat(fd_, temp.constData(), 0);
        return failed(why, path_ + "/" + name + ": " + errorText(e));
    }
    return commit(realPath_ + "/" + QFile::decodeName(temp), name, why);
}

QString Folder::startFile(QString* why) const {
    QByteArray temp;
    Fd f;
    if (fd_ < 0) {
        failed(why, path_ + ": not open");
        return QString();
    }
    f.fd = createTemporary(fd_, &temp);
    if (f.fd < 0) {
        failed(why, path_ + ": " + errorText(errno));
        return QString();
    }
    // The descriptor closes on return, and the empty file stays behind under its temporary name.
    // The caller has to end with commit() or discard() to get rid of that name.
    return realPath_ + "/" + QFile::decodeName(temp);
}

bool Folder::commit(const QString& file, const QString& name, QString* why) const {
    const QByteArray temp = bytes(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1));
    // The name is checked again right before the rename, since the entry may have changed while
    // the content was being written.
    if (refusedAt(name, why)) {
        ::unlinkat(fd_, temp.constData(), 0);
        return false;
    }
    // Both names are relative to fd_, so the rename stays inside the opened folder whatever path
    // the caller passed in.
    if (::renameat(fd_, temp.constData(), fd_, bytes(name).constData()) != 0) {
        const int e = errno;
        ::unlinkat(fd_, temp.constData(), 0);
        return failed(why, path_ + "/" + name + ": " + errorText(e));
    }
    ::fsync(fd_);
    return true;
}

void Folder::discard(const QString& file) const {
    if (fd_ >= 0) ::unlinkat(fd_, bytes(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1)).constData(), 0);
}

void Folder::remove(const QString& name) const {
    struct stat st {};
    const QByteArray n = bytes(name);
    // Links, folders and special files are left in place, because the lookup does not follow links
    // and only a regular file is unlinked.
    if (fd_ >= 0 && ::fstatat(fd_, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(fd_, n.constData(), 0);
}

bool integrityReport(const QString& database, const Folder& folder, const QString& name, QString* why) {
    QByteArray report;
    if (!runTool({"sqlite3", bytes(database), "PRAGMA integrity_check(10);"}, &report, database, why)) return false;
    return folder.write(name, report, why);
}

bool copyDatabase(const QString& database, const Folder& folder, const QString& name, bool blank, QString* why) {
    if (!QFile::exists(database)) return failed(why, database + ": missing");
    Db src, mem;
    // Opening does not yet read the content, so a file that is no database usually passes here and
    // fails later in backup().
    bool readable =
        sqlite3_open_v2(bytes(database).constData(), &src.h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    // Waits up to five seconds for another connection's lock instead of failing at once.
    if (readable) sqlite3_busy_timeout(src.h, 5000);
    sqlite3* from = src.h;
    QString blankWhy = database + ": not a database that can be read";
    if (readable && blank) {
        // The secrets never reach the disk: blanked in memory, then copied out.
        readable = sqlite3_open_v2(":memory:", &mem.h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                   backup(mem.h, src.h) && blankSecrets(mem.h, database, &blankWhy);
        from = mem.h;
    }
    if (readable) {
        const QString temp = folder.startFile(why);
        if (temp.isEmpty()) return false;
        Db dst;
        // startFile() has already created the file, so SQLITE_OPEN_CREATE is not needed. Turning
        // the journal off keeps SQLite from putting a side file next to it; a half-written copy is
        // simply discarded.
        const bool ok =
            sqlite3_open_v2(bytes(temp).constData(), &dst.h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            exec(dst.h, "PRAGMA journal_mode=OFF", temp, why) && backup(dst.h, from);
        // The handle is closed before the file is renamed or removed, and the null keeps the
        // destructor from closing it again.
        sqlite3_close(dst.h);
        dst.h = nullptr;
        if (ok) return folder.commit(temp, name, why);
        folder.discard(temp);
    }
    if (blank) {
        // A copy whose PIN could not be blanked does not leave the box, nor does an
        // earlier export's copy stay under its name.
        folder.remove(name);
        return failed(why, blankWhy);
    }
    // Reached without blanking when SQLite could not open the source or could not complete the
    // copy. A garbage file, for instance, fails in backup(), its temporary file is discarded, and
    // its raw bytes are copied here.
    return folder.copy(database, name, why);
}

bool writeText(const Folder& folder, const QString& name, const QString& text, QString* why) {
    return folder.write(name, text.toUtf8() + '\n', why);
}

}  // namespace KvQSTBDebugCopy
