#include "crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "crash_texts.h"
#include "mips_backtrace.h"
#include "safe_output.h"

extern char** environ;

namespace {

using stb::crash::SafeLine;

constexpr int kDepth = 16;               // entries of the back-trace
constexpr int kTextMax = 1024;           // a symbol text or an answer, with its end
constexpr int kAnswerTimeMs = 10000;     // for all of addr2line's answers together
constexpr const char* kDefaultAddr2line = "/usr/bin/addr2line";

// Prepared by setup_crash_handlers(), read by the handler.
char gAddr2line[256] = "/usr/bin/addr2line";
int gSymbolPipe[2] = {-1, -1};  // backtrace_symbols_fd writes a text here, the handler reads it back
std::uintptr_t gExeBase = 0, gExeStart = 0, gExeEnd = 0;  // where the executable is loaded

struct Entry {
    std::uintptr_t address = 0;
    char symbol[kTextMax] = {};
    char location[kTextMax] = {};
};

void print(const char* s) { SafeLine().text(s).writeTo(STDOUT_FILENO); }

// --- Preparation (normal context)

int findExecutable(dl_phdr_info* info, size_t, void*) {
    // The first object is the executable itself.
    gExeBase = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
        if (gExeStart == 0 || start < gExeStart) gExeStart = start;
        if (end > gExeEnd) gExeEnd = end;
    }
    return 1;
}

// --- The back-trace of the faulting thread

#if !defined(__mips__)
std::uintptr_t faultingPc(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}
#endif

int collectAddresses(Entry* entries, const void* context) {
    void* frames[kDepth + 8];
#if defined(__mips__)
    int n = sigbacktrace_mips32(frames, kDepth, context);
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) entries[i].address = std::uintptr_t(frames[i]);
    return n;
#else
    // The unwinder steps through the signal frame; what lies above the faulting pc is the
    // handler's own frames, dropped so that entry 0 is the pc as on the box.
    const int got = backtrace(frames, kDepth + 8);
    const std::uintptr_t pc = faultingPc(context);
    int first = 0;
    for (int i = 0; i < got; ++i)
        if (std::uintptr_t(frames[i]) == pc) {
            first = i;
            break;
        }
    int n = 0;
    if (first == 0 && pc != 0 && (got == 0 || std::uintptr_t(frames[0]) != pc)) entries[n++].address = pc;
    for (int i = first; i < got && n < kDepth; ++i) entries[n++].address = std::uintptr_t(frames[i]);
    return n;
#endif
}

// Reads what is waiting in fd up to a line end (dropped) into out, within the deadline.
// Returns the length, or -1 when nothing came.
int readLine(int fd, char* out, int cap, const timespec& deadline) {
    int len = 0;
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long leftMs = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        if (leftMs <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(leftMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        if (c == '\n') return len;
        if (len < cap - 1) out[len++] = c;
    }
    out[len] = '\0';
    return len > 0 ? len : -1;
}

void symbolText(Entry& e) {
    if (gSymbolPipe[1] < 0) return;
    void* address = reinterpret_cast<void*>(e.address);
    backtrace_symbols_fd(&address, 1, gSymbolPipe[1]);  // writes without allocating
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    if (readLine(gSymbolPipe[0], e.symbol, kTextMax, deadline) < 0) e.symbol[0] = '\0';
}

// --- addr2line

// The address addr2line is asked for: relative to the executable when it is position-
// independent, and inside the call instruction for return addresses.
std::uintptr_t lookupAddress(std::uintptr_t address, bool returnAddress) {
    if (returnAddress && address > 0) --address;
    if (address >= gExeStart && address < gExeEnd) address -= gExeBase;
    return address;
}

// Asks addr2line for every entry, last to first. False when it could not be started.
bool addLocations(Entry* entries, int n) {
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return false;
    exe[len] = '\0';
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return false;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const pid_t pid = _Fork();  // no atfork handlers: safe in a signal handler
    if (pid < 0) {
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        return false;
    }
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* argv[] = {gAddr2line, const_cast<char*>("-C"), const_cast<char*>("-e"), exe, nullptr};
        _exit(execve(gAddr2line, argv, environ));
    }
    close(toChild[0]);
    close(fromChild[1]);
    // A helper that died must not end us with SIGPIPE before the back-trace is out.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kAnswerTimeMs / 1000;
    for (int i = n - 1; i >= 0; --i) {
        SafeLine line;
        line.pointer(lookupAddress(entries[i].address, i > 0)).text("\n");
        if (write(toChild[1], line.data(), line.size()) != ssize_t(line.size())) continue;
        if (readLine(fromChild[0], entries[i].location, kTextMax, deadline) < 0) entries[i].location[0] = '\0';
    }
    close(toChild[1]);
    close(fromChild[0]);
    return true;
}

// --- The handler

void printSignal(int sig, const siginfo_t* info) {
    const char* prefix = stb::crash::signalLinePrefix(sig);
    if (!prefix) {
        print("Unknown signal in crash handler, aborting immediately!\n");
        _exit(-1);
    }
    SafeLine().text(prefix).pointer(std::uintptr_t(info ? info->si_addr : nullptr)).text("\n").writeTo(STDOUT_FILENO);
    if (const char* reason = info ? stb::crash::reasonText(sig, info->si_code) : nullptr)
        SafeLine().text(reason).text("\n").writeTo(STDOUT_FILENO);
}

void crashHandler(int sig, siginfo_t* info, void* context) {
    print("\n\n\n");
    printSignal(sig, info);

    static Entry entries[kDepth];  // one crash per process: the handler never returns
    const int n = context ? collectAddresses(entries, context) : 0;
    for (int i = 0; i < n; ++i) symbolText(entries[i]);

    if (access(gAddr2line, X_OK) != 0) {
        print("No /usr/bin/addr2line available, basic stacktrace follows:\n");
    } else if (!addLocations(entries, n)) {
        print("Executing /usr/bin/addr2line helper failed (do you have libbfd-2.17.so available on live system?), "
              "basic stacktrace follows:\n");
    }

    SafeLine().text("\nCrash backtrace with length of ").decimal(n).text(":\n").writeTo(STDOUT_FILENO);
    for (int i = n - 1; i >= 0; --i) {
        SafeLine line;
        line.text("#").decimal(i).text("  ");
        if (entries[i].location[0])
            line.pointer(entries[i].address).text(" in ").text(entries[i].symbol).text(" at ").text(entries[i].location);
        else
            line.text(entries[i].symbol);
        line.text("\n").writeTo(STDOUT_FILENO);
    }
    _exit(-1);
}

}  // namespace

void set_crash_addr2line_path(const char* path) {
    const char* p = path && *path ? path : kDefaultAddr2line;
    std::strncpy(gAddr2line, p, sizeof gAddr2line - 1);
    gAddr2line[sizeof gAddr2line - 1] = '\0';
}

void setup_crash_handlers() {
    // The first backtrace() loads the unwinder library, which a handler must not do.
    void* warm[2];
    backtrace(warm, 2);
    if (gSymbolPipe[0] < 0 && pipe2(gSymbolPipe, O_CLOEXEC) == 0) fcntl(gSymbolPipe[0], F_SETFL, O_NONBLOCK);
    if (gExeEnd == 0) dl_iterate_phdr(findExecutable, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = crashHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) sigaction(sig, &sa, nullptr);
}
