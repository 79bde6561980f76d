// The sivra-scan command, run as a program over box roots laid from the generator and
// from a capture; the databases it leaves are read with sqlite3.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "air/generator.h"
#include "air/network_truth.h"
#include "sivra_sweep.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

namespace air = stb::air;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class SivraScanTest : public stb::test::BoxRootTest {
protected:
    // env: extra NAME=VALUE settings of the scan's environment.
    stb::test::ProcessResult scan(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{stb::test::buildPath("silib/scan/sivra-scan"), "--root", rootDir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv, env, {}, 300000);
    }
    std::string sql(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_info.db"), query});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }
};

TEST(SweepFrequencies, FiftySevenEChannels) {
    const std::vector<int> f = default_sweep_frequencies();
    ASSERT_EQ(f.size(), 57u);
    EXPECT_EQ(f.front(), 177500000);
    EXPECT_EQ(f[7], 226500000);
    EXPECT_EQ(f[8], 474000000);
    EXPECT_EQ(f.back(), 858000000);
    for (std::size_t i = 1; i < f.size(); ++i) EXPECT_EQ(f[i] - f[i - 1], i == 8 ? 247500000 : i < 8 ? 7000000 : 8000000);
}

TEST_F(SivraScanTest, SweepOfTheGeneratedNetworkFindsEveryMultiplex) {
    air::GenerateOptions o;
    o.root = rootDir();
    o.now = std::time(nullptr);
    o.captures = stb::test::testData("ts");
    std::string error;
    ASSERT_FALSE(air::generate(o, &error).empty()) << error;

    // The air as fast as the scan takes it, on a box clock ten times faster: the scan's
    // windows of box time stay far beyond what a busy machine delays it by (emulated, the
    // scan keeps up only at a quarter of that).
    const auto r = scan({"--speed", stb::test::underEmulator() ? "2.5" : "10"}, {"STB_AIR_SPEED=full"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto out = lines(r.out);
    const std::vector<int> sweep = default_sweep_frequencies();
    ASSERT_EQ(out.size(), sweep.size()) << r.out;
    int found = 0;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const air::AirMux* mux = nullptr;
        for (const auto& m : air::syntheticNetwork().muxes)
            if (int(m.frequencyHz) == sweep[i]) mux = &m;
        const std::string head = std::to_string(sweep[i]) + (mux ? " 0 " : " -1 ");
        EXPECT_EQ(out[i].rfind(head, 0), 0u) << out[i];
        if (mux) {
            ++found;
            EXPECT_NE(out[i].find(" " + std::to_string(mux->services.size()) + " services"), std::string::npos)
                << out[i];
        }
    }
    EXPECT_EQ(found, 4);
    // The network's time offset (Germany's and France's) became the box's zone: the
    // generated network is the one the library prefers, no option names it.
    const auto zone = stb::test::runProcess({"date", "+%z"}, {"TZ=:" + hostPath("/dvbfiles/localtime")});
    EXPECT_TRUE(zone.out == "+0100\n" || zone.out == "+0200\n") << zone.out << zone.err;
    // While a guide was awaited the scan said what for.
    EXPECT_NE(r.err.find("474000000: waiting for the guide: table 0x"), std::string::npos) << r.err;
    // The channel database of the whole network with its numbers; and its guide.
    EXPECT_EQ(sql("SELECT group_concat(lcn) FROM (SELECT lcn FROM kanalid ORDER BY lcn);"),
              "1,2,3,4,5,6,7,801,802,803,804\n");
    EXPECT_EQ(sql("SELECT count(DISTINCT freq) FROM tuner_table;"), "4\n");
    const auto g = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_info_epg.db"), "SELECT count(*) > 1000 FROM epglist;"});
    EXPECT_EQ(g.out, "1\n") << g.err;
}

TEST_F(SivraScanTest, CapturedMultiplexOnTheFrequenciesGiven) {
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/air/stb-air"), "--root", rootDir(),
                                             "--capture", stb::test::testData("ts/it-rai-mux-498mhz.ts") + "@498000000"});
    ASSERT_EQ(laid.exitStatus, 0) << laid.err;
    // The whole 20 Mbit/s multiplex played as fast as the scan takes it, on a slow box
    // clock: the scan's windows of box time stay far beyond what parsing it costs.
    const auto r = scan({"--speed", "2", "--engines", "1", "--pf-only", "498000000", "506000000"},
                        {"STB_AIR_SPEED=full"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0].rfind("498000000 0 8 services", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("506000000 -1 no lock", 0), 0u) << out[1];
    EXPECT_EQ(sql("SELECT serv_name FROM kanalid WHERE lcn = 1;"), "Rai 1\n");
}

TEST_F(SivraScanTest, EngineThatCannotRunExitsNonZero) {
    // No air at all: said once, nothing swept.
    auto r = scan({});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("/sim/air: no multiplex in the air to sweep"), std::string::npos) << r.err;

    // A channel file that is no database.
    writeBoxFile("/sim/air/474000000.ts", "");
    writeBoxFile("/tmp/dvb_info.db", std::string(4096, 'x'));
    r = scan({"474000000"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("sivra-scan: /tmp/dvb_info.db"), std::string::npos) << r.err;
    EXPECT_EQ(readBoxFile("/tmp/dvb_info.db"), std::string(4096, 'x'));

    // No adapter with a frontend.
    ::unlink(hostPath("/tmp/dvb_info.db").c_str());
    for (int a = 0; a < 4; ++a) writeBoxFile("/sim/dvb/adapter" + std::to_string(a) + "/absent", "");
    r = scan({"474000000"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("no adapter has a frontend"), std::string::npos) << r.err;
}

TEST_F(SivraScanTest, EveryRefusedArgumentSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string why;
    };
    const Case cases[] = {
        {{"--speed", "0"}, "sivra-scan: --speed 0: not a speed"},
        {{"--speed", "fast"}, "sivra-scan: --speed fast: not a speed"},
        {{"--speed"}, "sivra-scan: --speed: needs a value"},
        {{"--engines", "9"}, "sivra-scan: --engines 9: not a number of engines (1 to 3"},
        {{"--guide-seconds", "-1"}, "sivra-scan: --guide-seconds -1: not a number of seconds"},
        {{"--lock-wait", "1s"}, "sivra-scan: --lock-wait 1s: not a number of milliseconds"},
        {{"--verbosity", "9"}, "sivra-scan: --verbosity 9: not a verbosity"},
        {{"474MHz"}, "sivra-scan: 474MHz: give the frequency in Hz"},
        {{"474"}, "sivra-scan: 474: give the frequency in Hz (474 MHz is 474000000)"},
        {{"100000000"}, "sivra-scan: 100000000: lies outside 174-862 MHz"},
        {{"900000000"}, "sivra-scan: 900000000: lies outside 174-862 MHz"},
        {{"474000000.5"}, "sivra-scan: 474000000.5: not a whole number of Hz"},
        {{"E21"}, "sivra-scan: E21: not a number of Hz"},
        {{"--frobnicate"}, "sivra-scan: --frobnicate: unknown option"},
    };
    for (const Case& c : cases) {
        const auto r = scan(c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.args[0];
        EXPECT_EQ(r.err.rfind(c.why, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: sivra-scan"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto no_root = stb::test::runProcess({stb::test::buildPath("silib/scan/sivra-scan"), "474000000"});
    EXPECT_EQ(no_root.exitStatus, 2);
    EXPECT_EQ(no_root.err.rfind("sivra-scan: --root: the box root to sweep is missing\n", 0), 0u) << no_root.err;
    const auto help = stb::test::runProcess({stb::test::buildPath("silib/scan/sivra-scan"), "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("usage: sivra-scan --root DIR", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST_F(SivraScanTest, ABadScanSpeedOfTheRunScriptIsRefused) {
    for (const char* speed : {"fast", "0", "-2", "1e9"}) {
        const auto r = stb::test::runProcess({stb::test::testData("../scripts/run.d/start"), rootDir()},
                                             {std::string("STB_SCAN_SPEED=") + speed});
        EXPECT_EQ(r.exitStatus, 2) << speed;
        EXPECT_NE(r.err.find(std::string("STB_SCAN_SPEED=") + speed + ": not a speed"), std::string::npos) << r.err;
    }
}

}  // namespace
