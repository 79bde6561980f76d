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

// The names stand in the order of the rows of ir_mappings, since the program prints them in that
// order.
const std::string kList = "[KT5093|PHILIPS_0064|LMX7304SQ]\n\n";
// The index of a name here is also its column in KeyRow::codes.
const char* const kMapNames[3] = {"KT5093", "PHILIPS_0064", "LMX7304SQ"};

// The three maps as the remotes are documented: each key (name, Linux input code) with
// its code in KT5093, PHILIPS_0064 and LMX7304SQ; 0 where the map has no entry for it.
struct KeyRow {
    // Used only in failure messages; the comparison goes by keyCode.
    const char* key;
    std::uint32_t keyCode;
    // Zero can mean "no entry" because none of the maps uses it as a code.
    std::uint32_t codes[3];
};
// Written out apart from the program's own tables and with plain numbers for the key codes, so a
// slip in either place shows as a difference. The first two columns differ in two rows only:
// 0xE60845 stands under KEY_TEXT for KT5093 and under KEY_DIRECTORY for PHILIPS_0064.
const KeyRow kKeyRows[] = {
    {"KEY_1", 2, {0xE6081B, 0xE6081B, 0x300513}},
    {"KEY_2", 3, {0xE60817, 0xE60817, 0x300510}},
    {"KEY_3", 4, {0xE60813, 0xE60813, 0x300511}},
    {"KEY_4", 5, {0xE60858, 0xE60858, 0x30050F}},
    {"KEY_5", 6, {0xE60854, 0xE60854, 0x30050C}},
    {"KEY_6", 7, {0xE60850, 0xE60850, 0x30050D}},
    {"KEY_7", 8, {0xE60859, 0xE60859, 0x30050B}},
    {"KEY_8", 9, {0xE60855, 0xE60855, 0x300508}},
    {"KEY_9", 10, {0xE60851, 0xE60851, 0x300509}},
    {"KEY_0", 11, {0xE60856, 0xE60856, 0x300547}},
    {"KEY_BACKSPACE", 14, {0xE60852, 0xE60852, 0}},
    {"KEY_UP", 103, {0xE60814, 0xE60814, 0x300544}},
    {"KEY_PAGEUP", 104, {0, 0, 0x300506}},
    {"KEY_LEFT", 105, {0xE6081D, 0xE6081D, 0x30051C}},
    {"KEY_RIGHT", 106, {0xE60811, 0xE60811, 0x300548}},
    {"KEY_DOWN", 108, {0xE60816, 0xE60816, 0x30051D}},
    {"KEY_PAGEDOWN", 109, {0, 0, 0x300514}},
    {"KEY_MUTE", 113, {0xE6085E, 0xE6085E, 0x300507}},
    {"KEY_VOLUMEDOWN", 114, {0xE6085D, 0xE6085D, 0}},
    {"KEY_VOLUMEUP", 115, {0xE6085C, 0xE6085C, 0}},
    {"KEY_POWER", 116, {0xE60847, 0xE60847, 0x30051A}},
    {"KEY_STOP", 128, {0xE6081A, 0xE6081A, 0x300552}},
    {"KEY_MENU", 139, {0xE6081F, 0xE6081F, 0x30051F}},
    {"KEY_WWW", 150, {0xE60842, 0xE60842, 0}},
    {"KEY_BACK", 158, {0, 0, 0x300542}},
    {"KEY_FORWARD", 159, {0xE60818, 0xE60818, 0x300559}},
    {"KEY_PLAYPAUSE", 164, {0xE60819, 0xE60819, 0x300555}},
    {"KEY_RECORD", 167, {0, 0, 0x30051B}},
    {"KEY_REWIND", 168, {0xE6084B, 0xE6084B, 0x300519}},
    {"KEY_EXIT", 174, {0xE6081E, 0xE6081E, 0x30050A}},
    {"KEY_MEDIA", 226, {0xE60841, 0xE60841, 0}},
    {"KEY_OK", 352, {0xE60815, 0xE60815, 0x30055C}},
    {"KEY_GOTO", 354, {0xE60848, 0xE60848, 0}},
    {"KEY_INFO", 358, {0xE60812, 0xE60812, 0x300558}},
    {"KEY_FAVORITES", 364, {0xE6084C, 0xE6084C, 0x300551}},
    {"KEY_EPG", 365, {0, 0, 0x300549}},
    {"KEY_PVR", 366, {0, 0, 0x300504}},
    {"KEY_LANGUAGE", 368, {0, 0, 0x300512}},
    {"KEY_SUBTITLE", 370, {0xE6084E, 0xE6084E, 0x30054C}},
    {"KEY_KEYBOARD", 374, {0xE6085A, 0xE6085A, 0}},
    {"KEY_SCREEN", 375, {0xE6084A, 0xE6084A, 0}},
    {"KEY_VCR", 379, {0, 0, 0x30050E}},
    {"KEY_RADIO", 385, {0xE60840, 0xE60840, 0x300554}},
    {"KEY_PLAYER", 387, {0, 0, 0x300505}},
    {"KEY_TEXT", 388, {0xE60845, 0, 0x30055D}},
    {"KEY_AUDIO", 392, {0xE60844, 0xE60844, 0x300502}},
    {"KEY_VIDEO", 393, {0xE60846, 0xE60846, 0}},
    {"KEY_DIRECTORY", 394, {0, 0xE60845, 0x300545}},
    {"KEY_LIST", 395, {0xE60843, 0xE60843, 0x30054F}},
    {"KEY_CALENDAR", 397, {0, 0, 0x30051E}},
    {"KEY_RED", 398, {0xE6085F, 0xE6085F, 0x300550}},
    {"KEY_GREEN", 399, {0xE6085B, 0xE6085B, 0x300540}},
    {"KEY_YELLOW", 400, {0xE60857, 0xE60857, 0x30054D}},
    {"KEY_BLUE", 401, {0xE60853, 0xE60853, 0x300543}},
    {"KEY_CHANNELUP", 402, {0xE60849, 0xE60849, 0}},
    {"KEY_CHANNELDOWN", 403, {0xE6084D, 0xE6084D, 0}},
    {"KEY_FIRST", 404, {0xE6081C, 0xE6081C, 0x300515}},
    {"KEY_LAST", 405, {0xE60810, 0xE60810, 0x300553}},
};


// Each run starts the built program as a process of its own; its effect is then looked up in the
// simulated driver through the ir functions.
class Irkeymap : public stb::test::BoxRootTest {
protected:
    static std::string program() { return stb::test::buildPath("tools/irkeymap/irkeymap"); }
    // args leaves out the program's name. It is put in front here as argv[0], which the usage line
    // prints back.
    static stb::test::ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv);
    }
};

// Each map, loaded into the driver, holds exactly the documented entries: every code
// gives its key, and no other entry is there.
TEST_F(Irkeymap, EveryMapHoldsTheDocumentedKeys) {
    // The maps are loaded one after another with no reset between them, so each has to replace the
    // one before completely; a key left over would make the sets differ.
    for (int map = 0; map < 3; ++map) {
        const auto r = run({kMapNames[map]});
        ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
        std::set<std::pair<std::uint32_t, std::uint32_t>> expected, loaded;
        for (const KeyRow& row : kKeyRows) {
            if (row.codes[map] == 0) continue;
            expected.insert({row.codes[map], row.keyCode});
            // Asks the driver for the key of a code, while the sets below compare the raw slots.
            // The sets also catch an entry that no row lists.
            EXPECT_EQ(ir::keyFor(row.codes[map]), int(row.keyCode)) << kMapNames[map] << " " << row.key;
        }
        const auto table = ir::table();
        for (const auto& slot : table) {
            // Only the entries before the end entry belong to the map; the slots behind it are
            // checked in LoadIntoTheDriver.
            if (slot.irCode == ir::kEndCode) break;
            loaded.insert({slot.irCode, slot.keyCode});
        }
        // Checks the rows above as well: a row forgotten or entered twice would give a size other
        // than 47.
        EXPECT_EQ(expected.size(), 47u) << kMapNames[map];
        EXPECT_EQ(loaded, expected) << kMapNames[map];
    }
}

TEST_F(Irkeymap, HelpPrintsTheUsageAndTheMaps) {
    const auto r = run({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "usage: irkeymap NAME\nLoads the infrared key map NAME into /dev/input/protocol. Maps: " + kList);
}

// One map with a code that tells it from the others and a code it must not know.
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
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(r.out, std::string("IR mappings set for ") + c.name + " \n");
    EXPECT_EQ(ir::keyFor(c.code), c.key);
    // Shows that the table holds this map alone and not a mixture of several.
    EXPECT_EQ(ir::keyFor(c.foreign), ir::kNoKey);

    const auto table = ir::table();
    ASSERT_EQ(table.size(), 256u);
    // The keys fill slots 0 to 46, so the end entry is in slot 47.
    EXPECT_EQ(table[47].irCode, ir::kEndCode);
    EXPECT_EQ(table[47].keyCode, 511u);
    // The driver takes all 256 slots, so the unused ones must be zero and not leftover memory.
    for (std::size_t i = 48; i < table.size(); ++i) EXPECT_TRUE(table[i].irCode == 0 && table[i].keyCode == 0) << i;
    std::set<std::uint32_t> codes, keys;
    for (std::size_t i = 0; i < 47; ++i) {
        codes.insert(table[i].irCode);
        keys.insert(table[i].keyCode);
    }
    // A set drops repeats, so 47 here means that no code occurs twice; the next check says the
    // same of the keys.
    EXPECT_EQ(codes.size(), 47u);
    EXPECT_EQ(keys.size(), 47u);
    // The driver's own view agrees: every one of the 47 entries yields a different key.
    EXPECT_EQ(ir::producibleKeys().size(), 47u);
}

// 0xE60845 is the one code whose key differs between KT5093 and PHILIPS_0064, so it proves which
// of the two was loaded. The foreign codes come from the other address: 0x300513 is KEY_1 in
// LMX7304SQ, and 0xE60815 is KEY_OK in the first two maps.
INSTANTIATE_TEST_SUITE_P(Maps, IrkeymapMaps,
                         ::testing::Values(MapCase{"KT5093", 0xE60845, KEY_TEXT, 0x300513},
                                           MapCase{"PHILIPS_0064", 0xE60845, KEY_DIRECTORY, 0x30055C},
                                           MapCase{"LMX7304SQ", 0x30055C, KEY_OK, 0xE60815}),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST_F(Irkeymap, RefusesUnknownNamesAndArgumentCounts) {
    // Wrong case, a mere beginning, an empty name and a trailing space: only the exact whole name
    // is accepted.
    for (const char* name : {"lmx7304sq", "KT", "", "KT5093 "}) {
        const auto r = run({name});
        EXPECT_EQ(r.exitStatus, 1) << name;
        EXPECT_EQ(r.out, std::string("Not supported mapping ") + name + ". Supported mappings are: " + kList);
    }
    auto r = run({});
    EXPECT_EQ(r.exitStatus, 1);
    // With no name given the program prints its own path and the list, not the "Not supported"
    // text.
    EXPECT_EQ(r.out, " " + program() + " " + kList);
    r = run({"KT5093", "LMX7304SQ"});
    EXPECT_EQ(r.exitStatus, 1);
    // None of the refused runs above got as far as loading a table.
    EXPECT_EQ(ir::loadCount(), 0);
}

TEST_F(Irkeymap, ATableTheDriverRefusesIsAFailureAndTheOldOneStays) {
    // Puts a known table in force, so that the refusal below has something to leave in place.
    ASSERT_EQ(run({"KT5093"}).exitStatus, 0);
    ir::setRefusesTables(true);
    auto r = run({"PHILIPS_0064"});
    EXPECT_EQ(r.exitStatus, 1);
    // The announcement comes before the ioctl, so it is printed although the table is refused.
    EXPECT_EQ(r.out, "IR mappings set for PHILIPS_0064 \n");
    EXPECT_EQ(r.err, "ioctl set protocol: Invalid argument\n");
    // Had the second map been taken, this code would give KEY_DIRECTORY.
    EXPECT_EQ(ir::keyFor(0xE60845), KEY_TEXT);

    // Refusal is still switched on, but the run now ends at the open, so the message is that of
    // the missing device.
    ir::setAbsent(true);
    r = run({"LMX7304SQ"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "open RC protocol device: No such file or directory\n");
}

}  // namespace
