/*
 * Runs small shell commands and a forked function through the subprocess helpers, and checks what
 * comes back: streams, exit status, signal, time limit, and the text that describe makes of them.
 */
#include "testing/subprocess.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using stb::test::runInChild;
using stb::test::runProcess;

TEST(Subprocess, RunsProgramsWithInputAndCollectsBothStreams) {
    // cat ends only at the end of its input, so this also shows that the child's standard input is
    // closed once "hello" is written; left open, the run would last until the time limit.
    auto r = runProcess({"sh", "-c", "cat; echo oops >&2; exit 3"}, {}, "hello");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(Subprocess, ReportsSignalsAndTimeouts) {
    auto crashed = runInChild([] {
        std::raise(SIGABRT);
        return 0;
    });
    EXPECT_EQ(crashed.termSignal, SIGABRT);
    // A name without a slash is never taken for a MIPS program, so the 100 ms are not stretched
    // under the emulator.
    auto slow = runProcess({"sleep", "5"}, {}, {}, 100);
    EXPECT_TRUE(slow.timedOut);
}

// A failed expectation on a child says how it ended and what it said last.
TEST(Subprocess, DescribesHowAChildEndedWithTheLastLinesOfItsStandardError) {
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int timeoutMs;
        std::string says;
    } cases[] = {
        {"exit", {"sh", "-c", "echo why >&2; exit 3"}, 60000, "exited with status 3; its standard error:\nwhy\n"},
        {"signal", {"sh", "-c", "echo one >&2; echo two >&2; kill -SEGV $$"}, 60000,
         "ended by signal 11 (SIGSEGV: Segmentation fault); its standard error:\none\ntwo\n"},
        {"quiet signal", {"sh", "-c", "kill -KILL $$"}, 60000,
         "ended by signal 9 (SIGKILL: Killed); nothing on its standard error"},
        {"time limit", {"sh", "-c", "echo started >&2; exec sleep 30"}, 300,
         "killed after the time limit of 300 ms; its standard error:\nstarted\n"},
        {"long", {"sh", "-c", "seq 1 100 >&2; exit 1"}, 60000, ""},
    };
    for (const auto& c : cases) {
        const auto r = runProcess(c.argv, {}, {}, c.timeoutMs);
        // An empty text marks the long case, whose expected tail is built here: of 100 lines the
        // default of 20 leaves 81 to 100.
        if (c.says.empty()) {
            std::string tail = "exited with status 1; the last lines of its standard error:\n";
            for (int i = 81; i <= 100; ++i) tail += std::to_string(i) + "\n";
            EXPECT_EQ(stb::test::describe(r), tail) << c.name;
        } else {
            EXPECT_EQ(stb::test::describe(r), c.says) << c.name;
        }
    }
}
