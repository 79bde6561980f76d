#include "testing/subprocess.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace stb::test {

namespace {

// Parent side of a started child: feeds input, drains both pipes, reaps with a limit.
ProcessResult collect(pid_t pid, int inFd, int outFd, int errFd, const std::string& input, int timeoutMs) {
    ProcessResult r;
    r.timeLimitMs = timeoutMs;
    size_t written = 0;
    if (inFd >= 0 && input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, n, int(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 || written == input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                (fd == outFd ? r.out : r.err).append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                (fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
    return r;
}

// A cross-built test starts the programs of its own build under the emulator it runs in
// (STB_TEST_EMULATOR, e.g. "qemu-mipsel -L SYSROOT"): the host kernel cannot run a MIPS
// program itself. Host programs (ffprobe, sqlite3, ...) still run natively.
bool isMipsProgram(const std::string& program) {
    if (program.find('/') == std::string::npos) return false;
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[20] = {};
    const bool got = ::read(fd, head, sizeof head) == ssize_t(sizeof head);
    ::close(fd);
    constexpr unsigned kElfMachineMips = 8;
    return got && std::memcmp(head, "\x7f" "ELF", 4) == 0 && unsigned(head[18] | head[19] << 8) == kElfMachineMips;
}

}  // namespace

constexpr int kEmulatedTimeFactor = 10;

std::vector<std::string> withEmulator(const std::vector<std::string>& argv) {
    const char* emulator = std::getenv("STB_TEST_EMULATOR");
    if (argv.empty() || !emulator || !*emulator || !isMipsProgram(argv[0])) return argv;
    std::vector<std::string> out;
    std::istringstream words(emulator);
    for (std::string w; words >> w;) out.push_back(w);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

ProcessResult runProcess(const std::vector<std::string>& programArgv, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs) {
    const std::vector<std::string> argv = withEmulator(programArgv);
    // An emulated program runs many times slower (floating point most of all).
    if (argv.size() != programArgv.size() && timeoutMs < INT32_MAX / kEmulatedTimeFactor) timeoutMs *= kEmulatedTimeFactor;
    int in[2], out[2], err[2];
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return collect(pid, in[1], out[0], err[0], input, timeoutMs);
}

std::string describe(const ProcessResult& r, int lastLines) {
    std::string text;
    if (r.timedOut) {
        text = "killed after the time limit of " + std::to_string(r.timeLimitMs) + " ms";
    } else if (r.termSignal) {
        const char* abbrev = sigabbrev_np(r.termSignal);
        text = "ended by signal " + std::to_string(r.termSignal) + " (" + (abbrev ? std::string("SIG") + abbrev + ": " : "") +
               strsignal(r.termSignal) + ")";
    } else if (r.exitStatus >= 0) {
        text = "exited with status " + std::to_string(r.exitStatus);
    } else {
        text = "not started";
    }
    // The tail of standard error: the last lines, whole.
    std::size_t from = r.err.size();
    if (from > 0 && r.err[from - 1] == '\n') --from;
    for (int n = 0; n < lastLines && from > 0; ++n) {
        const std::size_t nl = r.err.rfind('\n', from - 1);
        from = nl == std::string::npos ? 0 : nl;
        if (nl == std::string::npos) break;
    }
    if (from > 0) ++from;  // after the newline
    if (r.err.empty()) return text + "; nothing on its standard error";
    text += from > 0 ? "; the last lines of its standard error:\n" : "; its standard error:\n";
    text += r.err.substr(from);
    if (text.back() != '\n') text += '\n';
    return text;
}

bool underEmulator() {
    const char* emulator = std::getenv("STB_TEST_EMULATOR");
    return emulator && *emulator;
}

ProcessResult runInChild(const std::function<int()>& fn, int timeoutMs) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int rc = fn();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ::close(out[1]);
    ::close(err[1]);
    return collect(pid, -1, out[0], err[0], {}, timeoutMs);
}

}  // namespace stb::test
