#pragma once
// Runs a real program (no shell) and collects what it printed, for tests that need
// process boundaries: crash handlers, exit statuses, peer tools such as sqlite3 or ffprobe.
#include <functional>
#include <string>
#include <vector>

namespace stb::test {

struct ProcessResult {
    int exitStatus = -1;   // exit status when it exited, else -1
    int termSignal = 0;    // signal that ended it, else 0
    bool timedOut = false; // killed after the time limit
    int timeLimitMs = 0;   // the time limit it ran under
    std::string out;       // standard output
    std::string err;       // standard error
};

// How the process ended, for a failed expectation: "exited with status N", "ended by
// signal N (SIGSEGV: Segmentation fault)" or "killed after the time limit of N ms", then
// the last lines of its standard error (at most lastLines), so that a child that died
// leaves more than "exitStatus is -1".
std::string describe(const ProcessResult& r, int lastLines = 20);

// argv[0] is searched on PATH. env entries ("NAME=value") are added to the environment.
// A MIPS program given by path runs under STB_TEST_EMULATOR when that is set (the cross
// build's tests under qemu-user), with ten times the time limit.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = {}, int timeoutMs = 60000);

// argv as it is to be started: with the emulator's words in front for a MIPS program
// under STB_TEST_EMULATOR, else as it is. For tests that start programs themselves.
std::vector<std::string> withEmulator(const std::vector<std::string>& argv);

// True when this test runs under the cross build's emulator (STB_TEST_EMULATOR is set),
// for the few cases qemu-user cannot show as the box would.
bool underEmulator();

// Runs fn in a forked child and returns how the child ended and what it printed; the
// child exits with fn's return value. For code that must crash or exit the process.
ProcessResult runInChild(const std::function<int()>& fn, int timeoutMs = 60000);

}  // namespace stb::test
