/*
 * Finds the digest file beside a container and converts its leading hexadecimal text to bytes.
 * digest_path works on the path's text alone and touches no file; char2hexbuf opens the path it is
 * given, takes the digits in one read and converts them in pairs.
 */
#include "digest_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "boxroot/boxroot.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string digest_path(const std::string& container) {
    std::string dir = container;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const auto slash = dir.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
    } else {
        // "/box.img" leaves an empty text here, which becomes "/" below; "a//b" leaves "a/", whose
        // slash is then dropped.
        dir.erase(slash);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir.empty()) dir = "/";
    }
    return dir == "/" ? dir + DIGEST_FILE_NAME : dir + "/" + DIGEST_FILE_NAME;
}

int char2hexbuf(const char* path, unsigned char* out, int* count) {
    // The count comes in as capacity and goes out as bytes converted, so it is saved before being
    // cleared.
    const int capacity = *count;
    *count = 0;
    const int fd = ::open(stb::boxroot::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return DIGEST_NO_FILE;
    }
    const int want = capacity > 0 ? 2 * capacity : 0;
    std::vector<char> text(size_t(want) + 1);
    const ssize_t got = ::read(fd, text.data(), size_t(want));
    // Kept because close may overwrite errno before perror uses it.
    const int readError = errno;
    ::close(fd);
    if (got < 0) {  // a folder, say
        errno = readError;
        std::perror(path);
        return DIGEST_NO_FILE;
    }
    const auto malformed = [path, want] {
        std::fprintf(stderr, "%s: does not begin with %d hexadecimal digits\n", path, want);
        return DIGEST_MALFORMED;
    };
    if (got != want) return malformed();
    for (int i = 0; i < want; i += 2) {
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        // Pairs before the bad one stay in out and in the count.
        if (high < 0 || low < 0) return malformed();
        out[i / 2] = static_cast<unsigned char>(high << 4 | low);
        ++*count;
    }
    return 0;
}
