// stb-root --root DIR: lays the folders of a fresh box under DIR, with the box's factory
// files (the boot and restart pictures of "/FactorySettings") from the source tree.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "boxroot/boxroot.h"

#ifndef STB_ASSETS_DIR
#define STB_ASSETS_DIR "assets"
#endif

namespace fs = std::filesystem;

namespace {

// Copies the files of the asset folder's "FactorySettings" into the root's, keeping
// files already there (a person may have put their own pictures in).
bool layFactoryFiles(const std::string& dir) {
    const fs::path from = fs::path(STB_ASSETS_DIR) / "FactorySettings";
    const fs::path to = fs::path(dir) / "FactorySettings";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = to / entry.path().filename();
        if (fs::exists(target)) continue;
        if (!fs::copy_file(entry.path(), target, ec)) {
            std::fprintf(stderr, "stb-root: %s: %s\n", target.c_str(), ec.message().c_str());
            return false;
        }
    }
    if (ec) std::fprintf(stderr, "stb-root: %s: %s\n", from.c_str(), ec.message().c_str());
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: stb-root --root DIR\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: stb-root --root DIR\n");
        return 2;
    }
    if (!stb::boxroot::lay(dir)) {
        std::perror(dir.c_str());
        return 1;
    }
    return layFactoryFiles(dir) ? 0 : 1;
}
