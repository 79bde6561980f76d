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

namespace {

// The program's path as execvp would find it on PATH; the name itself when it is a path
// or when nothing on PATH is executable (exec then fails and says so).
std::string onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// This process's environment with the given "NAME=value" entries set over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& programArgv, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs) {
    std::vector<std::string> argv = withEmulator(programArgv);
    // An emulated program runs many times slower (floating point most of all).
    if (argv.size() != programArgv.size() && timeoutMs < INT32_MAX / kEmulatedTimeFactor) timeoutMs *= kEmulatedTimeFactor;
    if (argv.empty()) return {};
    // Everything the child needs is made here: the tests' processes have threads, and a
    // child forked from one may find the allocator's lock held by a thread that no longer
    // exists there, so between fork and exec it only calls what takes no lock.
    const std::string program = onPath(argv[0]);
    std::vector<std::string> environment = environmentWith(env);
    const std::vector<char*> args = pointersTo(argv);
    const std::vector<char*> envp = pointersTo(environment);
    const std::string execFailed = "exec " + argv[0] + ": ";
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(program.c_str(), args.data(), envp.data());
        const char* why = strerrordesc_np(errno);  // untranslated, so it takes no lock
        if (!why) why = "unknown error";
        [[maybe_unused]] ssize_t w = ::write(2, execFailed.data(), execFailed.size());
        w = ::write(2, why, std::strlen(why));
        w = ::write(2, "\n", 1);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return {};
    }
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
