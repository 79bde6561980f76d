// The trace facility: whole lines only, and nothing beyond the verbosity.
#include <gtest/gtest.h>

#include <string>

#include "sivra_trace.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = verbosity_sivra.load(); }
    void TearDown() override { sivra_set_verbosity(before_); }
    int before_ = 0;
};

TEST_F(TraceTest, EveryTraceIsWholeLinesAndNoneBeyondTheVerbosity) {
    sivra_set_verbosity(2);
    CaptureStderr();
    sivra_trace(1, "WARNING: Starting sivra PAT/PMT");
    sivra_trace(1, "WARNING: FE quality lost\n");
    sivra_trace(3, "not at verbosity 2");
    sivra_trace(2, "%s", std::string(1000, 'x').c_str());  // longer than the small buffer
    sivra_trace(2, "%s", "");                              // nothing, not an empty line
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: Starting sivra PAT/PMT\nWARNING: FE quality lost\n" + std::string(1000, 'x') + "\n");
    sivra_set_verbosity(-1);
    CaptureStderr();
    sivra_trace(0, "ERROR: muted below 0\n");
    EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
