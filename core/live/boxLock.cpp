/*
 * Takes an exclusive lock on the root's file without waiting, then writes the process number into
 * it for a refused taker to read. The descriptor stays open in the object, since closing it would
 * release a lock taken here.
 */
#include "boxLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The process number written in the lock file, or 0.
long holderOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

BoxLock::~BoxLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool BoxLock::take(const std::string& root, std::string* why) {
    const std::string file = lockFile(root);
    ::mkdir((root + "/sim").c_str(), 0755);
    // Opened without O_TRUNC: the lock is not held yet, and emptying the file would wipe the
    // holder's number.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (why) *why = file + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept now, as the read and close below may change errno.
        const int error = errno;
        const long holder = holderOf(fd);
        // flock conflicts between separate opens even within one process, so an inherited lock
        // refuses this descriptor too; only the number tells them apart.
        if (error == EWOULDBLOCK && holder == long(::getpid())) {
            fd_ = fd;  // scripts/run's lock, kept through exec into this process
            return true;
        }
        ::close(fd);
        if (why) {
            if (error != EWOULDBLOCK)
                *why = file + ": " + std::strerror(error);
            else
                *why = "a box already runs on " + root + " (pid " + std::to_string(holder) + ", lock " + file +
                       "): one box per root; end that one first or give another root";
        }
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        if (why) *why = file + ": cannot write the box's process number: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}
