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
    stb::test::ProcessResult scan(const std::vector<std::string>& args) {
        std::vector<std::string> argv{stb::test::buildPath("silib/scan/sivra-scan"), "--root", rootDir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv, {}, {}, 120000);
    }
    std::string sql(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", hostPath("/tmp/dvb_info.db"), query});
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

    const auto r = scan({"--speed", "50"});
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
    // The channel database of the whole network with its numbers; and its guide.
    EXPECT_EQ(sql("SELECT group_concat(lcn) FROM (SELECT lcn FROM kanalid ORDER BY lcn);"),
              "1,2,3,4,5,6,7,801,802,803,804\n");
    EXPECT_EQ(sql("SELECT count(DISTINCT freq) FROM tuner_table;"), "4\n");
    const auto g = stb::test::runProcess({"sqlite3", hostPath("/tmp/dvb_info_epg.db"), "SELECT count(*) > 1000 FROM epglist;"});
    EXPECT_EQ(g.out, "1\n") << g.err;
}

TEST_F(SivraScanTest, CapturedMultiplexOnTheFrequenciesGiven) {
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/air/stb-air"), "--root", rootDir(),
                                             "--capture", stb::test::testData("ts/it-rai-mux-498mhz.ts") + "@498000000"});
    ASSERT_EQ(laid.exitStatus, 0) << laid.err;
    const auto r = scan({"--speed", "8", "--engines", "1", "--pf-only", "498000000", "506000000"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0].rfind("498000000 0 8 services", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("506000000 -1 no lock", 0), 0u) << out[1];
    EXPECT_EQ(sql("SELECT serv_name FROM kanalid WHERE lcn = 1;"), "Rai 1\n");
}

TEST_F(SivraScanTest, EngineThatCannotRunExitsNonZero) {
    // A channel file that is no database.
    writeBoxFile("/tmp/dvb_info.db", std::string(4096, 'x'));
    auto r = scan({"474000000"});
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

TEST_F(SivraScanTest, BadArgumentsAreRefused) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--speed", "0"}, {"--engines", "9"},
                                                  {"474MHz"}, {"--frobnicate"}}) {
        EXPECT_EQ(scan(args).exitStatus, 2) << args[0];
    }
    EXPECT_EQ(stb::test::runProcess({stb::test::buildPath("silib/scan/sivra-scan"), "474000000"}).exitStatus, 2);
}

}  // namespace
