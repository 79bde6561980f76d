#pragma once
// One box per root. A second box on the same root would take the remote's keys, the
// screen's VNC port and the databases from under the first, so the box holds the lock
// file "sim/box.lock" of its root (flock(2), released when the process ends, however it
// ends) with its process number in it. scripts/run takes the same lock in its shell before
// it sweeps and keeps it through exec into the box: a lock held under this very process
// number is already this process's.
//
// Threads: the program's main thread, before anything else uses the root.
#include <string>

class BoxLock {
public:
    BoxLock() = default;
    ~BoxLock();
    BoxLock(const BoxLock&) = delete;
    BoxLock& operator=(const BoxLock&) = delete;

    // Takes the lock of the box root root (a host folder). False with the reason in *why
    // when another box holds it (naming its process number) or the file cannot be made.
    bool take(const std::string& root, std::string* why);

    static std::string lockFile(const std::string& root) { return root + "/sim/box.lock"; }

private:
    int fd_ = -1;
};
