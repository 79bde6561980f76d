/*
 * Resolves test paths against folders that the environment can override and the build gives
 * defaults for, and looks programs up on PATH.
 */
#include "testing/test_data.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace stb::test {

namespace {
// A variable set to an empty string counts as unset.
std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}
}  // namespace

std::string testData(const std::string& relative) {
    return envOr("STB_TESTDATA", STB_TESTDATA_DEFAULT) + "/" + relative;
}

std::string buildPath(const std::string& relative) {
    return envOr("STB_BUILD_DIR", STB_BUILD_DIR_DEFAULT) + "/" + relative;
}

bool haveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const std::string path = envOr("PATH", "/usr/bin:/bin");
    size_t start = 0;
    // With "/usr/bin:/bin" the entries start at 0 and 9; the next start, 14, is past the size of
    // 13 and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace stb::test
