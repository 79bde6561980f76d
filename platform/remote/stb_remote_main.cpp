// stb-remote: presses the box's remote-control keys, for a person or a script.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boxroot/boxroot.h"
#include "remote/remote_input.h"
#include "remote/remote_keys.h"

namespace {

// The stream is a parameter because --help prints this text as its result, on stdout with status
// 0, while a missing root or key prints it on stderr with status 2.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: stb-remote --root DIR KEY...\n"
                 "       stb-remote --list\n"
                 "Sends remote-control keys to the box running on the root DIR, through the FIFO\n"
                 "DIR/sim/remote/keys.\n"
                 "  KEY       a key name (OK, UP, 0, RED, VOLUME_UP, ...): pressed and released\n"
                 "  +KEY      pressed and held (it repeats) until -KEY\n"
                 "  -KEY      released\n"
                 "  ir:CODE   the key the infrared key table in force gives for CODE (hexadecimal)\n"
                 "  --list    prints the key names\n"
                 "Exit status: 0 sent, 1 no box reads the FIFO or it cannot be written, 2 bad arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // --help and --list act as soon as the loop meets them, so they need no --root and ignore
        // what follows them.
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--list") {
            for (const auto& k : stb::remote::keys()) std::printf("%s\n", k.name);
            return 0;
        }
        if (a == "--root") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "stb-remote: --root needs a folder\n");
                return 2;
            }
            // Steps past the folder so that the loop doesn't take it for a key. A second --root
            // replaces the first.
            root = argv[++i];
            continue;
        }
        // Two dashes with something after them mark an option. A single dash passes through,
        // because -KEY is a release.
        if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "stb-remote: unknown option %s\n", a.c_str());
            return 2;
        }
        commands.push_back(a);
    }
    if (root.empty() || commands.empty()) {
        std::fprintf(stderr, "stb-remote: %s\n", root.empty() ? "--root DIR is needed" : "no key given");
        usage(stderr);
        return 2;
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    // Every key is checked before anything is sent, so a bad one sends nothing.
    std::string text;
    for (const auto& c : commands) {
        // The parsed actions are dropped: parsing serves as a check here, and the FIFO gets the
        // commands as typed, so "+OK -OK" is sent as two lines.
        std::vector<stb::remote::Action> actions;
        std::string why;
        if (!stb::remote::parseCommand(c, &actions, &why)) {
            std::fprintf(stderr, "stb-remote: %s\n", why.c_str());
            return 2;
        }
        text += c + "\n";
    }
    const std::string fifo = stb::boxroot::path(stb::remote::fifoBoxPath());
    // Opening a FIFO for writing normally blocks until a reader opens it. With O_NONBLOCK it fails
    // at once with ENXIO instead.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "stb-remote: %s: %s\n", fifo.c_str(),
                     errno == ENXIO || errno == ENOENT ? "no box reads this FIFO" : std::strerror(errno));
        return 1;
    }
    // The keys go out in a single write. With a nonblocking descriptor a full pipe makes it fail
    // or stop short, and both end in status 1.
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (n != ssize_t(text.size())) {
        std::fprintf(stderr, "stb-remote: %s: cannot write the keys: %s\n", fifo.c_str(),
                     n < 0 ? std::strerror(errno) : "short write");
        return 1;
    }
    return 0;
}
