#pragma once
// A tool's answers to command lines (its usage and its refusals), checked case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace stb::test {

struct CommandLineCase {
    std::vector<std::string> args;
    int status;            // the exit status
    std::string out;       // how the standard output begins
    std::string errStart;  // how the standard error begins
};

// Runs the program with each case's arguments; one that succeeds writes no error.
inline void expectCommandLineAnswers(const std::string& program, const std::vector<CommandLineCase>& cases) {
    for (const CommandLineCase& c : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = runProcess(argv);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitStatus, c.status) << what << ": " << describe(r);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << ": " << r.out;
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << what << ": " << r.err;
        EXPECT_TRUE(c.status != 0 || r.err.empty()) << what << ": " << r.err;
    }
}

}  // namespace stb::test
