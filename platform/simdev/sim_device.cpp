/*
 * Supplies the default behaviour of device handles: Handle forwards calls to its own descriptor,
 * while SignalHandle refuses them because its eventfd carries readiness and no data.
 */
#include "simdev/sim_device.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace stb::simdev {

int Handle::ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}
ssize_t Handle::read(void* buf, size_t n) { return ::read(fd(), buf, n); }
ssize_t Handle::write(const void* buf, size_t n) { return ::write(fd(), buf, n); }
void* Handle::mmap(void* addr, size_t len, int prot, int flags, off_t offset) {
    return ::mmap(addr, len, prot, flags, fd(), offset);
}
off_t Handle::lseek(off_t offset, int whence) { return ::lseek(fd(), offset, whence); }

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

ReadySignal::ReadySignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void ReadySignal::set() {
    // Keeps the eventfd's counter at 0 or 1. The flag follows only a complete 8-byte transfer, so
    // after a failure the next call tries again.
    if (isSet_) return;
    std::uint64_t one = 1;
    if (::write(fd_.get(), &one, sizeof one) == sizeof one) isSet_ = true;
}

void ReadySignal::clear() {
    if (!isSet_) return;
    std::uint64_t v;
    // Reading an eventfd in this mode returns the counter and zeroes it, which ends readability.
    if (::read(fd_.get(), &v, sizeof v) == sizeof v) isSet_ = false;
}

// The inherited read would drain the counter behind isSet_, and later set() calls would then do
// nothing.
ssize_t SignalHandle::read(void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t SignalHandle::write(const void*, size_t) {
    errno = EINVAL;
    return -1;
}
void* SignalHandle::mmap(void*, size_t, int, int, off_t) {
    errno = ENODEV;
    return MAP_FAILED;
}
off_t SignalHandle::lseek(off_t, int) {
    errno = ESPIPE;
    return -1;
}

}  // namespace stb::simdev
