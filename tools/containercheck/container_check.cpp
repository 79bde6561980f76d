/*
 * Hashes a firmware container in 128 KiB reads, takes the expected digest from the file beside it
 * and compares the two byte by byte. The container is hashed in full before the digest file is
 * opened, so an unreadable container ends the run with no verdict on standard output. Paths are
 * mapped through stb::boxroot::path only when opened; messages show them as given.
 */
#include "container_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "boxroot/boxroot.h"
#include "digest_file.h"
#include "sha1.h"

namespace {

constexpr std::size_t kReadBlock = 0x20000;
constexpr int kDigestBytes = 20;

// Hashes the whole container; false (reported) when it cannot be opened or read.
bool hashContainer(const char* container, unsigned char* buffer, unsigned char digest[kDigestBytes]) {
    const int fd = ::open(stb::boxroot::path(container).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(container);
        return false;
    }
    SHA1_State state;
    SHA1_Init(&state);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, kReadBlock);
        // A signal that arrives before any data is no failure: the same block is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A digest of part of the container would prove nothing.
            std::perror(container);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        // A read may return less than a full block; only the bytes received are hashed, so where
        // reads split does not change the digest.
        SHA1_Update(&state, buffer, std::size_t(got));
    }
    ::close(fd);
    SHA1_Final(digest, &state);
    return true;
}

std::string hex(const unsigned char digest[kDigestBytes]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < kDigestBytes; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: containercheck [-v] FILE\n"
                 "Compares the SHA-1 digest of the firmware container FILE with the one in the file\n"
                 "container.sha1sum beside it; -v adds every byte of both to a mismatch. Status: 0\n"
                 "equal, 255 different or unreadable, 253 a malformed digest file.\n");
}

}  // namespace

int containercheck_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    // The flag doubles as an index shift: "-v" moves the container from argv[1] to argv[2] and
    // raises the least argc from 2 to 3.
    const bool verbose = argc >= 2 && std::strcmp(argv[1], "-v") == 0;
    if (argc < 2 + int(verbose)) {  // further arguments are ignored
        std::fprintf(stderr, "containercheck: no container given\n");
        usage(stderr);
        return -1;
    }
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
    const char* container = argv[1 + int(verbose)];
    unsigned char computed[kDigestBytes], expected[kDigestBytes] = {};
    if (!hashContainer(container, buffer.get(), computed)) return -1;

    int count = kDigestBytes;
    // The count is in bytes, so 20 asks for 40 digits. A result of -1 or -3 is passed on and seen
    // as status 255 or 253.
    const int parsed = char2hexbuf(digest_path(container).c_str(), expected, &count);
    if (parsed != 0) {
        std::printf("signatures file parser error %d\n", parsed);
        return parsed;
    }
    for (int i = 0; i < kDigestBytes; ++i) {
        if (computed[i] == expected[i]) continue;
        std::printf("signature check failed: %s has SHA-1 %s, %s gives %s\n", container, hex(computed).c_str(),
                    digest_path(container).c_str(), hex(expected).c_str());
        if (verbose)  // each byte, computed = expected
            for (int j = 0; j < kDigestBytes; ++j) std::printf("%x = %x\n", computed[j], expected[j]);
        // The first differing byte settles it: both digests are printed whole, so returning here
        // keeps it to one message.
        return -1;
    }
    std::printf("shasum OK\n");
    return 0;
}
