#pragma once
// Small helpers of the ICE layer's tests: what the process holds now, for leak checks.
#include <dirent.h>

#include <string>

namespace stb::icetest {

// Entries of a /proc folder of this process ("fd", "task").
inline int countEntries(const char* procFolder) {
    DIR* d = opendir((std::string("/proc/self/") + procFolder).c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - (std::string(procFolder) == "fd" ? 1 : 0);  // the folder's own descriptor
}

}  // namespace stb::icetest
