#include "boxroot/boxroot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace stb::boxroot {

namespace {
const char* const kFolders[] = {
    "/tmp", "/tmp/images", "/tmp/zoneinfo", "/dvbfiles", "/FactorySettings",
    "/media", "/media/automount_info", "/var/run", "/var/log", "/opt/zad/bin", "/dev",
    "/sim", "/sim/air", nullptr,
};

bool makeDirs(const std::string& dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (i < dir.size()) partial += dir[i];
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string root() {
    const char* env = std::getenv("STB_ROOT");
    std::string r = env ? env : "";
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r.empty() ? std::string("/") : r;
}

bool onBox() { return root() == "/"; }

std::string path(std::string_view boxPath) {
    if (boxPath.empty() || boxPath.front() != '/') return std::string(boxPath);
    const std::string r = root();
    if (r == "/") return std::string(boxPath);
    return r + std::string(boxPath);
}

const char* const* standardFolders() { return kFolders; }

bool lay(const std::string& dir) {
    if (!makeDirs(dir)) return false;
    for (const char* const* f = kFolders; *f; ++f)
        if (!makeDirs(dir + *f)) return false;
    return true;
}

}  // namespace stb::boxroot
