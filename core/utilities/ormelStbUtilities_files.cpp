// File tests, the counter-file writer, database file copies and external programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boxroot/boxroot.h"
#include "ormelStbLog.h"
#include "ormelStbUtilities.h"
#include "system/system_command.h"

namespace {

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Follows symbolic links, since it uses stat, and counts whatever is not a folder as a file,
// device nodes included. Any stat failure gives false, not just a missing path.
bool isFile(const std::string& boxPath) {
    struct stat st {};
    return !boxPath.empty() && ::stat(stb::boxroot::path(boxPath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. A return of 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= w;
    }
    return true;
}


}  // namespace

bool COrmelStbUtilities::copyHostFile(const std::string& src, const std::string& dst) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // The temporary file lies in the folder of dst because rename can replace a file in one step
    // only within one file system. For dst "/tmp/old.db" in process 42 it is "/tmp/old.db.copy42".
    const std::string tmp = dst + ".copy" + std::to_string(::getpid());
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        const ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        ok = got > 0 && writeAll(out, buf, got);
    }
    ::close(in);
    if (out >= 0) {
        // The data is flushed before the rename, so the final name is not given to content that
        // failed to reach the device. fsync and close stand left of && so that they run even when
        // the copy has already failed.
        ok = ::fsync(out) == 0 && ok;
        ok = ::close(out) == 0 && ok;
    }
    if (ok) ok = ::rename(tmp.c_str(), dst.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool COrmelStbUtilities::fileExists(const std::string& path) { return isFile(path); }

bool COrmelStbUtilities::filePathExists(const std::string& folder, const std::string& name) {
    return !folder.empty() && !name.empty() && isFile(joinPath(folder, name));
}

std::int64_t COrmelStbUtilities::getFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(stb::boxroot::path(path).c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

bool COrmelStbUtilities::getFileExtension(const std::string& name, std::string& ext, int maximum) {
    if (name.size() < 2 || name.back() == '.') return false;
    const auto dot = name.rfind('.');
    const std::string found = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // The sign test must come first: -1 turned into size_t would be a huge limit. ext is assigned
    // only after it, so a refused name leaves it unchanged.
    if (maximum < 0 || found.size() > size_t(maximum)) return false;
    ext = found;
    return true;
}

int COrmelStbUtilities::valueToFile(const std::string& path, long value) {
    ormelLog(O_STB_LOG_INF, "valueToFile() filename=%s value=%ld\n", path.c_str(), value);
    // Without O_TRUNC old bytes stay behind the new ones: writing -7 over "12345\n" leaves
    // "-7\n45\n", whose first line is the value.
    const int fd = ::open(stb::boxroot::path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", value);
    ssize_t written;
    do {
        written = ::pwrite(fd, text, size_t(n), 0);
    } while (written < 0 && errno == EINTR);
    if (written > 0) ::fsync(fd);
    ::close(fd);
    return written > 0 ? 0 : -1;
}

int COrmelStbUtilities::makeDataBaseCopy(const std::string& srcFolder, const std::string& srcName,
                                         const std::string& dstFolder, const std::string& dstName) {
    const bool ok = copyHostFile(stb::boxroot::path(joinPath(srcFolder, srcName)),
                             stb::boxroot::path(joinPath(dstFolder, dstName)));
    return ok ? 0 : kCopyFailed;
}

int COrmelStbUtilities::moveDataBaseCopy(const std::string& srcFolder, const std::string& srcName,
                                         const std::string& dstFolder, const std::string& dstName) {
    const std::string src = stb::boxroot::path(joinPath(srcFolder, srcName));
    const std::string dst = stb::boxroot::path(joinPath(dstFolder, dstName));
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) return 0;
    // rename replaces an existing target in one step. The next test reads the errno it leaves, so
    // no other call may come between them.
    if (::rename(src.c_str(), dst.c_str()) == 0) return 0;
    // Another file system: copy, and drop the source only once the target is complete.
    if (errno == EXDEV && copyHostFile(src, dst) && ::unlink(src.c_str()) == 0) return 0;
    return kCopyFailed;
}

int COrmelStbUtilities::launchSystemCommand(const std::vector<std::string>& argv) {
    std::string text;
    // The joined text serves the log only; run gets the separate arguments, so blanks inside one
    // do not split it.
    for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
    ormelLog(O_STB_LOG_INF, "launchSystemCommand(): launch %s\n", text.c_str());
    return stb::system::run(argv);
}

int COrmelStbUtilities::systemSync() {
    ::sync();
    return 0;
}

int COrmelStbUtilities::copyMessagesLog(const std::string& folder, const std::string& name) {
    const int rc = makeDataBaseCopy("/var/log", "messages", folder, name);
    // Runs after a failed copy too; the result is still that of the copy.
    systemSync();
    return rc;
}
