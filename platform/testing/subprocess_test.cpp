#include "testing/subprocess.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

using stb::test::runInChild;
using stb::test::runProcess;

TEST(Subprocess, RunsProgramsWithInputAndCollectsBothStreams) {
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
    auto slow = runProcess({"sleep", "5"}, {}, {}, 100);
    EXPECT_TRUE(slow.timedOut);
}
