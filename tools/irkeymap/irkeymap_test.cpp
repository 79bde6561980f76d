// irkeymap as a process, loading its tables into the stand-in remote-control driver.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>
#include <string>

#include "irinput/sim_irinput.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

namespace ir = stb::sim::irinput;

const std::string kList = "[KT5093|PHILIPS_0064|LMX7304SQ]\n\n";

class Irkeymap : public stb::test::BoxRootTest {
protected:
    static std::string program() { return stb::test::buildPath("tools/irkeymap/irkeymap"); }
    static stb::test::ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv);
    }
};

struct MapCase {
    const char* name;
    std::uint32_t code;  // a code of this map
    int key;             // the key it gives
    std::uint32_t foreign;  // a code of another map, which gives no key here
};

class IrkeymapMaps : public Irkeymap, public ::testing::WithParamInterface<MapCase> {};

TEST_P(IrkeymapMaps, LoadIntoTheDriver) {
    const MapCase& c = GetParam();
    const auto r = run({c.name});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, std::string("IR mappings set for ") + c.name + " \n");
    EXPECT_EQ(ir::keyFor(c.code), c.key);
    EXPECT_EQ(ir::keyFor(c.foreign), ir::kNoKey);

    const auto table = ir::table();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[47].irCode, ir::kEndCode);
    EXPECT_EQ(table[47].keyCode, 511u);
    for (std::size_t i = 48; i < table.size(); ++i) EXPECT_TRUE(table[i].irCode == 0 && table[i].keyCode == 0) << i;
    std::set<std::uint32_t> codes, keys;
    for (std::size_t i = 0; i < 47; ++i) {
        codes.insert(table[i].irCode);
        keys.insert(table[i].keyCode);
    }
    EXPECT_EQ(codes.size(), 47u);
    EXPECT_EQ(keys.size(), 47u);
    EXPECT_EQ(ir::producibleKeys().size(), 47u);
}

INSTANTIATE_TEST_SUITE_P(Maps, IrkeymapMaps,
                         ::testing::Values(MapCase{"KT5093", 0xE60845, KEY_TEXT, 0x300513},
                                           MapCase{"PHILIPS_0064", 0xE60845, KEY_DIRECTORY, 0x30055C},
                                           MapCase{"LMX7304SQ", 0x30055C, KEY_OK, 0xE60815}),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST_F(Irkeymap, RefusesUnknownNamesAndArgumentCounts) {
    for (const char* name : {"lmx7304sq", "KT", "", "KT5093 "}) {
        const auto r = run({name});
        EXPECT_EQ(r.exitStatus, 1) << name;
        EXPECT_EQ(r.out, std::string("Not supported mapping ") + name + ". Supported mappings are: " + kList);
    }
    auto r = run({});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, " " + program() + " " + kList);
    r = run({"KT5093", "LMX7304SQ"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(ir::loadCount(), 0);
}

TEST_F(Irkeymap, ATableTheDriverRefusesIsAFailureAndTheOldOneStays) {
    ASSERT_EQ(run({"KT5093"}).exitStatus, 0);
    ir::setRefusesTables(true);
    auto r = run({"PHILIPS_0064"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "IR mappings set for PHILIPS_0064 \n");
    EXPECT_EQ(r.err, "ioctl set protocol: Invalid argument\n");
    EXPECT_EQ(ir::keyFor(0xE60845), KEY_TEXT);

    ir::setAbsent(true);
    r = run({"LMX7304SQ"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "open RC protocol device: No such file or directory\n");
}

}  // namespace
