/*
 * Runs the crash probe as a child process, lets it die of real faults and checks what the crash
 * handler printed and how the process ended. The expectations for each fault stand in one table;
 * crashProbe() starts the child, and backtraceLines() cuts the back-trace out of its output and
 * checks its shape, so the tests themselves look only at single entries. Three tests cover the
 * handler with a working, an absent and a silent addr2line. The others check the probe's command
 * line and call the text and number formatting directly, without a crash.
 */
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crash_texts.h"
#include "safe_output.h"
#include "testing/command_line_cases.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb;

struct CrashCase {
    const char* kind;
    // Compared as the start of the output, after three line ends.
    const char* signalLine;  // up to the address
    // Null when the handler is expected to print no reason line.
    const char* reason;
    const char* function;    // where the fault happens in the probe
};

// Only segv has a full address, since the probe writes to 0x10 itself; the others depend on where
// code and mapping were loaded, so their text stops at 0x.
const CrashCase kCrashes[] = {
    {"segv", "CRASH SIGSEGV: Segmentation Fault at address 0x10", "Specific reason: address not mapped to object",
     "writeToLowAddress"},
    {"fpe", "CRASH SIGFPE: Floating point exception at 0x", "Specific reason: integer divide by zero", "divideByZero"},
#if defined(__mips__)
    // A reserved instruction: the MIPS kernel gives no address and no POSIX code.
    {"ill", "CRASH SIGILL: Illegal Instruction at (nil)", nullptr, "illegalInstruction"},
#else
    {"ill", "CRASH SIGILL: Illegal Instruction at 0x", "Specific reason: illegal operand", "illegalInstruction"},
#endif
    {"bus", "CRASH SIGBUS: Bus Error (bad memory access) at 0x", "Specific reason: nonexistent physical address",
     "readBeyondTheFile"},
};

#if defined(__mips__)
// qemu-user delivers the divide-by-zero trap (teq ..., 7) as SIGTRAP, not SIGFPE.
constexpr bool kFpeTrapsUnderEmulator = true;
#else
// False here, so off MIPS the fpe case runs even under an emulator.
constexpr bool kFpeTrapsUnderEmulator = false;
#endif

// With addr2line empty the option is left out and the handler keeps its default path; otherwise
// option and path go together, as the probe takes them only as a pair.
test::ProcessResult crashProbe(const std::string& kind, const std::string& addr2line = "") {
    std::vector<std::string> argv{test::buildPath("core/crash/crash_probe"), kind};
    if (!addr2line.empty()) argv.insert(argv.end(), {"--addr2line", addr2line});
    return test::runProcess(argv, {}, "", 30000);
}

// Empty lines are kept, and callers count on it: the three line ends the handler prints first
// become indexes 0 to 2, the signal line is index 3 and a reason, if there is one, index 4.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The back-trace lines after "Crash backtrace with length of N:"; checks N and the numbering.
std::vector<std::string> backtraceLines(const std::string& out) {
    const auto all = lines(out);
    std::smatch m;
    const std::regex header("Crash backtrace with length of ([0-9]+):");
    for (size_t i = 0; i < all.size(); ++i) {
        // The whole line has to match, so other lines that merely mention a back-trace are passed
        // over.
        if (!std::regex_match(all[i], m, header)) continue;
        const int n = std::stoi(m[1]);
        EXPECT_GE(n, 2);
        // 16 is the handler's kDepth, the most entries it collects.
        EXPECT_LE(n, 16);
        EXPECT_EQ(all[i - 1], "") << "an empty line before the header";
        // Takes everything up to the end of the output. The trace is the last thing the handler
        // prints, so a stray line after it makes the size differ from N.
        std::vector<std::string> trace(all.begin() + long(i) + 1, all.end());
        EXPECT_EQ(trace.size(), size_t(n));
        for (int k = 0; k < n && k < int(trace.size()); ++k)
            EXPECT_EQ(trace[size_t(k)].rfind("#" + std::to_string(n - 1 - k) + "  ", 0), 0u) << trace[size_t(k)];
        // Entries stay in printed order, highest number first: with N = 3 they are #2, #1, #0, so
        // back() is entry 0.
        return trace;
    }
    ADD_FAILURE() << "no back-trace in:\n" << out;
    // The failure is already recorded here, so a caller that only loops over the result still
    // fails.
    return {};
}

TEST(CrashHandler, RealFaultsPrintSignalReasonAndLocatedBacktraceThenExit255) {
    ASSERT_TRUE(test::haveProgram("/usr/bin/addr2line"));
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.kind);
        if (kFpeTrapsUnderEmulator && test::underEmulator() && std::string(c.kind) == "fpe") {
            std::printf("fpe skipped: qemu-user raises SIGTRAP for the divide-by-zero trap the box's kernel turns into SIGFPE\n");
            continue;
        }
        const auto r = crashProbe(c.kind);
        // The handler leaves through _exit(-1), so the child must show a normal exit with status
        // 255 and no signal.
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.exitStatus, 255);
        // rfind with position 0 can match only at the start, so 0 means that the output begins
        // with this text.
        EXPECT_EQ(r.out.rfind("\n\n\n" + std::string(c.signalLine), 0), 0u) << r.out;
        if (c.reason)
            EXPECT_NE(r.out.find("\n" + std::string(c.reason) + "\n"), std::string::npos) << r.out;
        else
            EXPECT_EQ(lines(r.out).at(4), "") << "no reason line:\n" << r.out;
        const auto trace = backtraceLines(r.out);
        ASSERT_FALSE(trace.empty());
        // Entry 0 is the faulting instruction, in the probe's function, located in its source.
        const std::regex located("#0  0x[0-9a-f]+ in .*" + std::string(c.function) + ".* at .*crash_probe\\.cpp:[0-9]+.*");
        EXPECT_TRUE(std::regex_match(trace.back(), located)) << trace.back();
        // Callers follow: crash() and main() are in the trace too.
        EXPECT_NE(r.out.find("(main+"), std::string::npos) << r.out;
        // Only for these two does the signal line carry the address of the instruction. For segv
        // and bus it is the data address that was touched, and ill on MIPS, the case without a
        // reason, prints (nil).
        if ((std::string(c.kind) == "ill" && c.reason) || std::string(c.kind) == "fpe") {
            // The signal line's address is the faulting instruction, entry 0.
            const std::string at = lines(r.out)[3].substr(lines(r.out)[3].rfind(" at ") + 4);
            // substr(4) skips "#0" and its two spaces. The extra character must be the space
            // before "in", so a longer address with the same first digits does not pass.
            EXPECT_EQ(trace.back().substr(4, at.size() + 1), at + " ") << r.out;
        }
    }
}

TEST(CrashHandler, WithoutAddr2lineTheBasicTraceFollows) {
    const auto r = crashProbe("segv", "/nonexistent/addr2line");
    EXPECT_EQ(r.exitStatus, 255);
    // The empty line between the two texts comes from the line end that opens the header.
    EXPECT_NE(r.out.find("\nNo /usr/bin/addr2line available, basic stacktrace follows:\n\nCrash backtrace with length of "),
              std::string::npos)
        << r.out;
    const auto trace = backtraceLines(r.out);
    // " in " is printed only for entries with a location; the basic line is the bare symbol text.
    for (const auto& l : trace) EXPECT_EQ(l.find(" in "), std::string::npos) << l;
    ASSERT_FALSE(trace.empty());
    // The form glibc gives a symbol: program(function+offset) and then the address in brackets,
    // with or without a space between.
    EXPECT_TRUE(std::regex_match(trace.back(), std::regex("#0  .*crash_probe\\(.*writeToLowAddress.*\\+0x[0-9a-f]+\\) ?\\[0x[0-9a-f]+\\]")))
        << trace.back();
}

TEST(CrashHandler, AHelperThatGivesNoAnswersLeavesTheBasicLines) {
    // An address-to-line program that exits at once: no locations, and no SIGPIPE death.
    const auto r = crashProbe(kFpeTrapsUnderEmulator && test::underEmulator() ? "segv" : "fpe", "/bin/false");
    // /bin/false is executable, so the handler does start it. Writing to its closed pipe would
    // raise SIGPIPE if the handler did not ignore that signal first.
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitStatus, 255);
    // Without an answer readLine() gives -1 and the location stays empty, which selects the basic
    // line.
    for (const auto& l : backtraceLines(r.out)) EXPECT_EQ(l.find(" at "), std::string::npos) << l;
}

// The probe's command line: --help prints the usage, what it cannot do is refused.
TEST(CrashProbe, HelpPrintsTheUsageAndAnUnknownKindIsRefused) {
    // Each row holds the arguments, the exit status, the text on standard output and the text on
    // standard error. Asking for help succeeds on standard output; giving no arguments prints the
    // same usage on standard error with status 2.
    test::expectCommandLineAnswers(test::buildPath("core/crash/crash_probe"), {
        {{"--help"}, 0, "usage: crash_probe segv|fpe|ill|bus [--addr2line PATH]\n", ""},
        {{}, 2, "", "usage: crash_probe segv|fpe|ill|bus [--addr2line PATH]\n"},
        {{"oops"}, 2, "", "crash_probe: unknown fault kind \"oops\" (segv, fpe, ill or bus)\n"},
        {{"segv", "--verbose"}, 2, "", "crash_probe: unexpected argument \"--verbose\" (only --addr2line PATH may follow)\n"},
    });
}

// Takes the last entry of each table, where a missing or swapped row would show, and then codes
// just outside: 3 for the two SIGSEGV texts, 0 below the first, 9 for the eight SIGFPE texts.
TEST(CrashTexts, ReasonsFollowThePosixCodes) {
    EXPECT_STREQ(crash::reasonText(SIGSEGV, SEGV_ACCERR), "Specific reason: invalid permissions for mapped object");
    EXPECT_STREQ(crash::reasonText(SIGILL, ILL_BADSTK), "Specific reason: internal stack error");
    EXPECT_STREQ(crash::reasonText(SIGFPE, FPE_FLTSUB), "Specific reason: subscript out of range");
    EXPECT_STREQ(crash::reasonText(SIGBUS, BUS_OBJERR), "Specific reason: object-specific hardware error");
    EXPECT_EQ(crash::reasonText(SIGSEGV, 3), nullptr);
    EXPECT_EQ(crash::reasonText(SIGILL, 0), nullptr);
    EXPECT_EQ(crash::reasonText(SIGFPE, 9), nullptr);
    // A signal without a prefix is what sends the handler to its "Unknown signal" exit.
    EXPECT_EQ(crash::signalLinePrefix(SIGUSR1), nullptr);
}

TEST(CrashTexts, SafeFormattingMatchesPrintf) {
    char expect[64];
    // A small value, one wider than 32 bits and one with all bits set. Where pointers have 32 bits
    // the second is cut to 0xbeefcafe, for both sides alike.
    for (std::uintptr_t v : {std::uintptr_t(0x10), std::uintptr_t(0xdeadbeefcafe), ~std::uintptr_t(0)}) {
        std::snprintf(expect, sizeof expect, "%p", reinterpret_cast<void*>(v));
        crash::SafeLine l;
        l.pointer(v);
        EXPECT_EQ(std::string(l.data(), l.size()), expect);
    }
    crash::SafeLine nil;
    // LLONG_MIN is the edge case: its positive counterpart does not fit in a long long, so
    // formatting by plain negation would overflow. A zero pointer must read (nil), as glibc's %p
    // prints it.
    nil.pointer(0).text(" ").decimal(0).text(" ").decimal(-42).text(" ").decimal(LLONG_MIN);
    EXPECT_EQ(std::string(nil.data(), nil.size()), "(nil) 0 -42 -9223372036854775808");
}

}  // namespace
