#pragma once
// What a simulated device node is to the device port.
//
// A device registers an Opener for the box paths it serves. Each successful open makes
// a Handle; the port owns it until close(). A Handle hands out a real descriptor
// (eventfd, pipe, socketpair or a plain file) that the caller receives as the result of
// open(), so poll(), select() and Qt socket notifiers work on it unchanged: the device
// makes that descriptor readable when a read would not block.
//
// Threads: a Handle's calls may come from any thread, also at the same time (a reader
// blocked in poll while another thread issues ioctls); devices lock their own state.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace stb::simdev {

class Handle {
public:
    virtual ~Handle() = default;
    // The descriptor given to the caller; the handle closes it when destroyed.
    virtual int fd() const = 0;
    // Default: ENOTTY.
    virtual int ioctl(unsigned long request, void* arg);
    // Defaults: the calls on fd().
    virtual ssize_t read(void* buf, size_t n);
    virtual ssize_t write(const void* buf, size_t n);
    virtual void* mmap(void* addr, size_t len, int prot, int flags, off_t offset);
    virtual off_t lseek(off_t offset, int whence);
};

// Makes a handle for an open of boxPath with open(2) flags; on failure returns null with
// errno set (ENOENT for an absent device, EBUSY, ...).
using Opener = std::function<std::unique_ptr<Handle>(const std::string& boxPath, int flags)>;
using PathMatcher = std::function<bool(const std::string& boxPath)>;

// An owned descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A readiness signal on an eventfd: readable while set. set() and clear() are idempotent.
class ReadySignal {
public:
    ReadySignal();
    int fd() const { return fd_.get(); }
    void set();
    void clear();

private:
    UniqueFd fd_;
    bool isSet_ = false;
};

// A handle whose descriptor only signals readiness (for devices whose data lives in
// memory). Subclasses override read/write/ioctl.
class SignalHandle : public Handle {
public:
    int fd() const override { return ready_.fd(); }
    ssize_t read(void* buf, size_t n) override;
    ssize_t write(const void* buf, size_t n) override;
    void* mmap(void* addr, size_t len, int prot, int flags, off_t offset) override;
    off_t lseek(off_t offset, int whence) override;

protected:
    ReadySignal ready_;
};

}  // namespace stb::simdev
