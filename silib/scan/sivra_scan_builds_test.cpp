// The cross build's sivra-scan against the host build's: both sweep the same generated
// air in box roots of their own, and the databases they leave must hold the same rows.
// Left out of the comparison: the time a channel row was written (kanalid.modified) and
// the guide's row numbers, which follow the order sections happened to arrive in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "air/generator.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

constexpr std::time_t kAirTime = 1735689600;  // 2025-01-01 00:00 UTC
constexpr const char* kGuideRows =
    "SELECT e.channel, e.revision, e.ymd_bcd, e.hms_bcd, e.start_epoch, e.dur_bcd, e.dur_sec, e.content_id, "
    "e.rating, e.run_status, e.free_ca, e.ev_id, e.pat_prnr, l.lang, l.ev_name, l.ev_desc, l.ext_desc, l.ext_list "
    "FROM epglist e LEFT JOIN epglist_lang l ON l.source_oid = e.entry ORDER BY 1, 5, 12, 14;";

class SivraScanBuildsTest : public stb::test::BoxRootTest {
protected:
    std::string sqlite(const std::string& file, const std::string& command) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", file, command});
        EXPECT_EQ(r.exitStatus, 0) << file << ": " << r.err;
        return r.out;
    }
    // What the comparison looks at, of the databases under a box root.
    std::string contents(const std::string& root) {
        const std::string info = root + "/tmp/dvb_info.db", guide = root + "/tmp/dvb_info_epg.db";
        sqlite(info, "UPDATE kanalid SET modified = 0;");
        return sqlite(info, ".dump") + sqlite(guide, ".schema") + sqlite(guide, kGuideRows);
    }
};

TEST_F(SivraScanBuildsTest, TheHostBuildWritesTheSameDatabases) {
    const char* other = std::getenv("STB_HOST_BUILD_DIR");
    if (!other || !*other)
        GTEST_SKIP() << "no host build to compare with: STB_HOST_BUILD_DIR names one (scripts/cross test sets it)";
    const std::string otherScan = std::string(other) + "/silib/scan/sivra-scan";
    const std::string otherRootTool = std::string(other) + "/platform/boxroot/stb-root";
    ASSERT_TRUE(stb::test::haveProgram(otherScan)) << otherScan;
    ASSERT_TRUE(stb::test::haveProgram("sqlite3"));

    stb::air::GenerateOptions o;
    o.root = rootDir();
    o.now = kAirTime;
    o.captures = stb::test::testData("ts");
    std::string error;
    ASSERT_FALSE(stb::air::generate(o, &error).empty()) << error;
    const std::string otherRoot = hostPath("/tmp/host-build-root");
    ASSERT_EQ(stb::test::runProcess({otherRootTool, "--root", otherRoot}).exitStatus, 0);
    ASSERT_EQ(stb::test::runProcess({"cp", "-a", rootDir() + "/sim/air", otherRoot + "/sim/"}).exitStatus, 0);

    // A box clock slow enough for the emulated build to keep up with the air.
    // One engine sweeps the frequencies in order, so channels are numbered alike.
    const std::vector<std::string> args{"--speed", "10", "--engines", "1"};
    std::vector<std::string> ours{stb::test::buildPath("silib/scan/sivra-scan"), "--root", rootDir()};
    std::vector<std::string> theirs{otherScan, "--root", otherRoot};
    ours.insert(ours.end(), args.begin(), args.end());
    theirs.insert(theirs.end(), args.begin(), args.end());
    const auto a = stb::test::runProcess(ours, {}, {}, 300000);
    const auto b = stb::test::runProcess(theirs, {}, {}, 300000);
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    ASSERT_EQ(b.exitStatus, 0) << b.err;

    const std::string mine = contents(rootDir()), host = contents(otherRoot);
    EXPECT_NE(mine.find("INSERT INTO kanalid VALUES"), std::string::npos) << mine;
    EXPECT_GT(mine.size(), 100000u) << "the guide is missing";
    if (mine == host) return;
    // The lines of each that the other lacks, a few of them.
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.insert(l);
        return out;
    };
    const auto ourLines = lines(mine), hostLines = lines(host);
    std::vector<std::string> onlyOurs, onlyHost;
    std::set_difference(ourLines.begin(), ourLines.end(), hostLines.begin(), hostLines.end(), std::back_inserter(onlyOurs));
    std::set_difference(hostLines.begin(), hostLines.end(), ourLines.begin(), ourLines.end(), std::back_inserter(onlyHost));
    std::string report;
    for (std::size_t i = 0; i < onlyOurs.size() && i < 10; ++i) report += "this build only: " + onlyOurs[i] + "\n";
    for (std::size_t i = 0; i < onlyHost.size() && i < 10; ++i) report += "host build only: " + onlyHost[i] + "\n";
    ADD_FAILURE() << "the databases differ (" << onlyOurs.size() << " and " << onlyHost.size() << " lines):\n" << report;
}

}  // namespace
