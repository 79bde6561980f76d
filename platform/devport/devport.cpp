/*
 * Routes device calls either to a simulated device or to the kernel. open() makes the choice: a
 * real device node under the box root comes first, then a registered opener, then the plain host
 * path. Simulated handles are kept in a shared table under their descriptor; later calls look the
 * descriptor up there and go to the kernel when it is not found.
 */
#include "devport/devport.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "boxroot/boxroot.h"
#include "devport/default_devices.h"
#include "devport/device_registry.h"

namespace stb::devport {

namespace {

// Descriptors of simulated devices that are open now.
struct Port {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<simdev::Handle>> open;
};

// Never destroyed, since device threads may outlive main.
Port& port() {
    static Port* p = new Port();
    return *p;
}

// The opener of the simulated device for a box path, with the stand-in platform's
// devices registered on first use.
simdev::Opener simulatedOpener(const std::string& path) {
    static std::once_flag registered;
    std::call_once(registered, [] { registerDefaultDevices(); });
    return findDevice(path);
}

// Hands out a shared reference, so a close() on another thread cannot destroy the handle during a
// call, and a blocking device call does not hold the table's mutex.
std::shared_ptr<simdev::Handle> simHandle(int fd) {
    Port& p = port();
    std::lock_guard<std::mutex> g(p.mutex);
    auto it = p.open.find(fd);
    return it == p.open.end() ? nullptr : it->second;
}

bool isRealNode(const std::string& hostPath) {
    struct stat st {};
    // stat() follows symbolic links, so a link to a device node counts as real; a missing path
    // does not.
    return ::stat(hostPath.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

int open(const char* boxPath, int flags, mode_t mode) {
    if (!boxPath) {
        errno = EFAULT;
        return -1;
    }
    const std::string path = boxPath;
    const std::string host = boxroot::path(path);
    if (isRealNode(host)) return ::open(host.c_str(), flags | O_CLOEXEC, mode);

    simdev::Opener opener = simulatedOpener(path);
    if (!opener) return ::open(host.c_str(), flags | O_CLOEXEC, mode);

    // Cleared first so that an opener's own reason, such as ENOENT, can be told from none at all,
    // which becomes ENODEV.
    errno = 0;
    std::unique_ptr<simdev::Handle> h = opener(path, flags);
    if (!h) {
        if (errno == 0) errno = ENODEV;
        return -1;
    }
    const int fd = h->fd();
    if (fd < 0) {
        errno = EMFILE;
        return -1;
    }
    Port& p = port();
    std::lock_guard<std::mutex> g(p.mutex);
    p.open[fd] = std::shared_ptr<simdev::Handle>(std::move(h));
    return fd;
}

int close(int fd) {
    // Declared outside the locked block so that, if this is the last reference, the handle is
    // destroyed after the mutex is released.
    std::shared_ptr<simdev::Handle> h;
    {
        Port& p = port();
        std::lock_guard<std::mutex> g(p.mutex);
        auto it = p.open.find(fd);
        if (it != p.open.end()) {
            h = std::move(it->second);
            p.open.erase(it);
        }
    }
    if (h) return 0;  // the descriptor is closed when the last user lets go of the handle
    return ::close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (auto h = simHandle(fd)) return h->ioctl(request, arg);
    return ::ioctl(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
    if (auto h = simHandle(fd)) return h->read(buf, n);
    return ::read(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (auto h = simHandle(fd)) return h->write(buf, n);
    return ::write(fd, buf, n);
}

off_t lseek(int fd, off_t offset, int whence) {
    if (auto h = simHandle(fd)) return h->lseek(offset, whence);
    return ::lseek(fd, offset, whence);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    if (auto h = simHandle(fd)) return h->mmap(addr, len, prot, flags, offset);
    return ::mmap(addr, len, prot, flags, fd, offset);
}

int munmap(void* addr, size_t len) { return ::munmap(addr, len); }

int poll(pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); }

bool isSimulated(int fd) { return simHandle(fd) != nullptr; }

int openSimulatedCount() {
    Port& p = port();
    std::lock_guard<std::mutex> g(p.mutex);
    // A handle leaves this count as soon as close() removes it, even if a call on another thread
    // still holds it.
    return int(p.open.size());
}

}  // namespace stb::devport
