/*
 * Gives each test its own box root on the host's disk, with the file helpers that fill it. SetUp
 * saves the caller's STB_ROOT, makes and lays out a temporary folder and only then points the
 * variable at it; TearDown puts the old value back before the folder goes. The environment belongs
 * to the whole process, so tests that share a process must not run at the same time.
 */
#include "testing/box_root_test.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "boxroot/boxroot.h"

namespace stb::test {

std::string makeTempDir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    std::string buf = tmpl;
    // mkdtemp writes the chosen name over the X's in place, hence the writable buffer.
    if (!::mkdtemp(buf.data())) return {};
    return buf;
}

void removeTree(const std::string& dir) {
    // GoogleTest calls TearDown even after SetUp failed, when the root may still be empty.
    if (dir.empty() || dir == "/") return;
    ::nftw(
        dir.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; },
        64, FTW_DEPTH | FTW_PHYS);
}

bool makeParents(const std::string& hostPath) {
    // Starts past a leading slash and leaves out the last component: "/a/b/c.txt" makes "/a" and
    // "/a/b".
    for (size_t i = 1; i < hostPath.size(); ++i) {
        if (hostPath[i] != '/') continue;
        std::string part = hostPath.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string readFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // A missing file and an empty one both give an empty string.
    return ss.str();
}

bool writeFile(const std::string& hostPath, const std::string& content) {
    if (!makeParents(hostPath)) return false;
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
    return bool(out);
}

void BoxRootTest::SetUp() {
    if (const char* prev = std::getenv("STB_ROOT")) {
        hadPreviousRoot_ = true;
        previousRoot_ = prev;
    }
    root_ = makeTempDir("stbroot");
    ASSERT_FALSE(root_.empty()) << std::strerror(errno);
    ASSERT_TRUE(stb::boxroot::lay(root_)) << std::strerror(errno);
    ::setenv("STB_ROOT", root_.c_str(), 1);
}

void BoxRootTest::TearDown() {
    if (hadPreviousRoot_) ::setenv("STB_ROOT", previousRoot_.c_str(), 1);
    else ::unsetenv("STB_ROOT");
    if (!std::getenv("STB_KEEP_ROOT")) removeTree(root_);
}

std::string BoxRootTest::hostPath(const std::string& boxPath) const { return root_ + boxPath; }

std::string BoxRootTest::writeBoxFile(const std::string& boxPath, const std::string& content) const {
    const std::string p = hostPath(boxPath);
    // A failed write marks the test as failed but does not end it, and the path is still returned.
    EXPECT_TRUE(writeFile(p, content)) << p;
    return p;
}

std::string BoxRootTest::readBoxFile(const std::string& boxPath) const { return readFile(hostPath(boxPath)); }

}  // namespace stb::test
