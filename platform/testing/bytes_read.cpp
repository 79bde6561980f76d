/*
 * Looks up the calling thread's own counters in procfs by its kernel thread id.
 */
#include "testing/bytes_read.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace stb::test {

std::int64_t bytesReadByThisThread() {
    std::ifstream io("/proc/self/task/" + std::to_string(long(::syscall(SYS_gettid))) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Reached when the file cannot be opened or lacks the key.
    return -1;
}

}  // namespace stb::test
