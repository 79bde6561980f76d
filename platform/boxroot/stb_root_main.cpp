// stb-root --root DIR: lays the folders of a fresh box under DIR.
#include <cstdio>
#include <cstring>
#include <string>

#include "boxroot/boxroot.h"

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
    return 0;
}
