// crash_probe KIND [--addr2line PATH]: installs the crash handler and dies of a real
// fault of the kind asked (segv, fpe, ill, bus), for the crash handler's tests.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_handler.h"

// The functions have external linkage and the program exports its symbols, so the
// symbol texts of the back-trace name them.
volatile int gSink;

__attribute__((noinline)) void writeToLowAddress() {
    volatile std::uintptr_t address = 0x10;  // opaque, so the compiler sees no fixed bad address
    *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero() {
    volatile int zero = 0;
    gSink = 7 / zero;
}

__attribute__((noinline)) void illegalInstruction() {
#if defined(__mips__)
    // MIPS traps __builtin_trap() as SIGTRAP; a reserved instruction is what raises
    // SIGILL there. Touching gSink gives the function the gp prologue the walk knows.
    gSink = 1;
    __asm__ volatile(".word 0x0000003f");  // SPECIAL function 63: reserved on MIPS32
#else
    __builtin_trap();
#endif
}

__attribute__((noinline)) void readBeyondTheFile() {
    char name[] = "/tmp/crash_probe_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::exit(3);
    ::unlink(name);
    // An empty file mapped a page long: touching the page has no file data behind it.
    auto* p = static_cast<volatile int*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (p == MAP_FAILED) std::exit(3);
    gSink = *p;
}

__attribute__((noinline)) void crash(const std::string& kind) {
    if (kind == "segv") writeToLowAddress();
    else if (kind == "fpe") divideByZero();
    else if (kind == "ill") illegalInstruction();
    else if (kind == "bus") readBeyondTheFile();
    gSink = 0;
}

constexpr const char* kUsage =
    "usage: crash_probe segv|fpe|ill|bus [--addr2line PATH]\n"
    "Installs the crash handler and dies of a real fault of that kind: segv writes to a low\n"
    "address, fpe divides by zero, ill runs an illegal instruction, bus reads a mapped page\n"
    "beyond the end of its file. --addr2line names the program that gives source lines.\n"
    "Exit status: 255 from the crash handler, 2 for a refused argument.\n";

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string kind = argv[1];
    if (kind != "segv" && kind != "fpe" && kind != "ill" && kind != "bus") {
        std::fprintf(stderr, "crash_probe: unknown fault kind \"%s\" (segv, fpe, ill or bus)\n", argv[1]);
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[2], "--addr2line") == 0) {
        set_crash_addr2line_path(argv[3]);
    } else if (argc != 2) {
        std::fprintf(stderr, "crash_probe: unexpected argument \"%s\" (only --addr2line PATH may follow)\n", argv[2]);
        return 2;
    }
    setup_crash_handlers();
    crash(kind);
    return 1;  // no fault happened
}
