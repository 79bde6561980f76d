#include "testing/recording_set.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

// A recording longer than a looped air's pass: the times start again at each pass, and a
// pass that began before the recording covers times the last one did. The length counts
// every pass.
TEST(RecordingSet, TheLengthOfARecordingOverSeveralPassesOfALoopedAirCountsEachPass) {
    const std::string dir = stb::test::makeTempDir("stbrecset");
    ASSERT_FALSE(dir.empty());
    struct Cleanup {
        std::string d;
        ~Cleanup() { stb::test::removeTree(d); }
    } cleanup{dir};
    const std::string pass = dir + "/pass.ts";
    const auto made = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                             "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video", "-g",
                                             "12", "-f", "mpegts", pass},
                                            {}, {}, 600000);
    ASSERT_EQ(made.exitStatus, 0) << stb::test::describe(made);
    const std::string air = stb::test::readFile(pass);
    ASSERT_GT(air.size(), 188u * 100);
    // From a third into one pass, two whole passes, then half of the next: about 5.7 s.
    const std::size_t third = air.size() / 188 / 3 * 188;
    const std::string recording = air.substr(third) + air + air + air.substr(0, third + third / 376 * 188);
    const std::string base = dir + "/REC-Loop";
    ASSERT_TRUE(stb::test::writeFile(base + ".ts", recording));
    ASSERT_TRUE(stb::test::writeFile(base + ".ndx", ""));
    for (const auto& [length, right] : {std::pair<const char*, bool>{"6\n", true}, {"5\n", true}, {"10\n", false},
                                        {"1\n", false}}) {
        ASSERT_TRUE(stb::test::writeFile(base + ".len", length));
        const std::string faults = stb::test::recordingSetFaults(base, true);
        EXPECT_EQ(faults.find(".len gives") == std::string::npos, right) << length << faults;
    }
}

}  // namespace
