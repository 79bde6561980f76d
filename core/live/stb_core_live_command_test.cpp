// stb-core-live as a program: what it refuses before the core starts, one box per root,
// and FFmpeg's messages in the box's log.
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <vector>

#include "boxLock.h"
#include "ffmpegBoxLog.h"
#include "ormelStbLog.h"
#include "sweep_databases.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

using stb::test::describe;
using stb::test::runProcess;

class StbCoreLive : public stb::test::BoxRootTest {
protected:
    stb::test::ProcessResult coreLive(std::vector<std::string> args) const {
        args.insert(args.begin(), STB_CORE_LIVE_BIN);
        return runProcess(args);
    }
};

TEST_F(StbCoreLive, RefusesWhatItCannotShowBeforeTheCoreStarts) {
    ASSERT_EQ("", stb::test::copySweptDatabases(rootDir()));
    const std::string root = rootDir();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // the beginning of each
    } cases[] = {
        {{"--help"}, 0, "Usage: stb-core-live --root DIR [--lcn N]\n", ""},
        {{}, 2, "", "stb-core-live: --root DIR is needed\n"},
        {{"--root", root, "--lcn", "abc"}, 2, "", "stb-core-live: --lcn abc: not a channel number (0..65535)\n"},
        {{"--root", root, "more"}, 2, "", "stb-core-live: more: unexpected argument\n"},
        {{"--root", root, "--lcn", "99"}, 2, "",
         "stb-core-live: --lcn 99: no channel 99 in " + root + "/tmp/dvb_info.db (it has 1 2 3 4 5 6 7 801 802 803 804)\n"},
    };
    for (const auto& c : cases) {
        const auto r = coreLive(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.exitStatus, c.status) << what << ": " << describe(r);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << ": " << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(r.out.find("showing"), std::string::npos) << what << ": the core showed a channel";
    }
}

TEST_F(StbCoreLive, OnAnUnsweptRootItSaysToSweepTheAirFirst) {
    const auto r = coreLive({"--root", rootDir()});
    EXPECT_EQ(r.exitStatus, 1) << describe(r);
    EXPECT_EQ(r.err, "stb-core-live: " + rootDir() +
                         "/tmp/dvb_info.db: unable to open database file; the root has no channel database yet: sweep "
                         "its air first (scripts/run, or build/silib/scan/sivra-scan --root " + rootDir() + ")\n");
}

TEST_F(StbCoreLive, ASecondBoxOnTheSameRootIsRefusedWithTheRunningBoxsPid) {
    ASSERT_EQ("", stb::test::copySweptDatabases(rootDir()));
    {
        BoxLock running;  // this process is the box on the root
        std::string why;
        ASSERT_TRUE(running.take(rootDir(), &why)) << why;
        const auto r = coreLive({"--root", rootDir(), "--lcn", "99"});
        EXPECT_EQ(r.exitStatus, 1) << describe(r);
        EXPECT_EQ(r.err, "stb-core-live: a box already runs on " + rootDir() + " (pid " + std::to_string(::getpid()) +
                             ", lock " + rootDir() + "/sim/box.lock): one box per root; end that one first or give "
                             "another root\n");
    }
    // Once that box ended the root is free again (here it goes on to the next check).
    auto r = coreLive({"--root", rootDir(), "--lcn", "99"});
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    // scripts/run's lock, taken in its shell and kept through exec into the box.
    // (A cross-built program runs under its emulator, which keeps the shell's process number.)
    std::vector<std::string> shell{"sh", "-c",
                                   "exec 9>>\"$0/sim/box.lock\" && flock -n 9 && echo $$ >\"$0/sim/box.lock\" && "
                                   "exec \"$@\" --root \"$0\" --lcn 99",
                                   rootDir()};
    for (const std::string& word : stb::test::withEmulator({STB_CORE_LIVE_BIN})) shell.push_back(word);
    r = runProcess(shell);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    EXPECT_EQ(r.err.find("already runs"), std::string::npos) << r.err;
}

// FFmpeg's messages come out as the box's log lines of the mapped level, whole, and only
// up to the level the log runs at.
TEST(FfmpegBoxLog, FfmpegsMessagesGoThroughTheBoxLogAtItsLevel) {
    const std::string all[] = {"fatal\n", "damaged 3\n", "a warning in pieces\n", "info\n"};
    const std::size_t shownAt[] = {1, 3, 4, 4};  // lines shown at box levels 0..3 (FFmpeg drops its debug)
    for (int level = 0; level <= COrmelStbLog::getMaxLevel(); ++level) {
        const auto r = stb::test::runInChild([level] {
            COrmelStbLog log;
            log.setLogLevel(level);
            routeFfmpegMessagesToTheBoxLog();
            av_log(nullptr, AV_LOG_FATAL, "fatal\n");
            av_log(nullptr, AV_LOG_ERROR, "damaged %d\n", 3);
            av_log(nullptr, AV_LOG_WARNING, "a warning ");
            av_log(nullptr, AV_LOG_WARNING, "in pieces\n");
            av_log(nullptr, AV_LOG_INFO, "info\n");
            av_log(nullptr, AV_LOG_DEBUG, "debug\n");
            return 0;
        });
        std::string want;
        for (std::size_t i = 0; i < shownAt[level]; ++i) want += all[i];
        EXPECT_EQ(r.out, want) << "box log level " << level;
        EXPECT_EQ(r.err, "") << "box log level " << level;
    }
    EXPECT_EQ(boxLevelOfFfmpegLevel(AV_LOG_PANIC), O_STB_LOG_ERR);
    EXPECT_EQ(boxLevelOfFfmpegLevel(AV_LOG_ERROR), O_STB_LOG_TRC);
    EXPECT_EQ(boxLevelOfFfmpegLevel(AV_LOG_VERBOSE), O_STB_LOG_DMP);
}

}  // namespace
