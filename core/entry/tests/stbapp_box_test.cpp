// The box end to end, as a viewer meets it: the built stbapp started as a process on an
// installed box root of the generated air and driven only from outside, with keys into
// the remote's FIFO, pictures from stb-screen, files under the root and the exit status.
#include "stbapp_box.h"
#include "testing/recording_set.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace {

using namespace stb::test::box;
using stb::test::runProcess;

TEST_F(Stbapp, StartsOnLiveTvZapsByChannelKeysAndDigitsAndEndsWholeOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(start({"-debug", "2"}));
    ASSERT_TRUE(showing(1)) << err();
    // The core logs at the level given: its trace lines are there.
    EXPECT_NE(err().find("[TRC] "), std::string::npos) << err();
    EXPECT_NE(out().find("GUI width=1280 and height=720"), std::string::npos) << out();
    press("CHANNEL_UP");
    EXPECT_TRUE(showing(2));
    press("CHANNEL_UP");
    EXPECT_TRUE(showing(3));
    press("CHANNEL_DOWN");
    EXPECT_TRUE(showing(2));
    press("4");
    EXPECT_TRUE(showing(4));
    const std::string duringRun = readBoxFile("/tmp/ormel.test");
    EXPECT_EQ(terminate(), 255) << err();
    EXPECT_NE(out().find("valid termination signal"), std::string::npos);
    EXPECT_NE(out().find("APP DEALLOC DONE"), std::string::npos) << out();
    EXPECT_EQ(readBoxFile("/tmp/ormel.test"), "0\n") << "during the run: " << duringRun;
    expectEveryDatabaseWhole();
}

TEST_F(Stbapp, TheInformationBarAndTheMenuOpenOverLiveTvAndClose) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The bar the start shows hides by itself.
    ASSERT_TRUE(showing(1)) << err();
    EXPECT_TRUE(waitUntil([&] { return !barOver(1); }));
    press("INFO");
    EXPECT_TRUE(waitUntil([&] { return barOver(1); }));
    press("EXIT");
    EXPECT_TRUE(waitUntil([&] { return !barOver(1); }));
    // The menu covers the picture until EXIT closes it.
    press("MENU");
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() == 0; }));
    press("EXIT");
    EXPECT_TRUE(showing(1));
    EXPECT_EQ(terminate(), 255) << err();
}

TEST_F(Stbapp, StandbyDarkensTheScreenAndPowerOnBringsTheChannelBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showing(1)) << err();
    press("2");
    ASSERT_TRUE(showing(2));
    press("POWER");
    EXPECT_TRUE(dark());
    press("POWER");
    EXPECT_TRUE(showing(2));
    EXPECT_EQ(terminate(), 255) << err();
}

// Whatever moment the box dies at, a recording keeps what it wrote: its data plays to the
// last whole packet, its index lines point only into the data, its length file holds a
// number; and the channel list and the settings come back with the box.
TEST_F(Stbapp, KillNineWhileRecordingLosesNeitherTheRecordingNorTheChannelsNorTheSettings) {
    const std::string disk = plugDisk();
    ASSERT_FALSE(disk.empty());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showing(1)) << err();
    const std::string list = userList();
    ASSERT_FALSE(list.empty());
    press("3");
    ASSERT_TRUE(showing(3));
    press("RECORD");
    std::string ts;
    ASSERT_TRUE(waitUntil([&] {
        const auto found = filesOn(disk, "REC-", ".ts");
        if (found.size() != 1) return false;
        ts = found[0];
        // A few seconds in: enough pictures to see it play.
        return readFile(ts.substr(0, ts.size() - 3) + ".ndx").size() >= 10 * 37;
    })) << "no recording on " << disk << "\n" << err();
    // The zap stored its channel: what the box holds now must come back.
    const std::string settings = settingsStored();
    ASSERT_FALSE(settings.empty());
    killHard();

    const std::string base = ts.substr(0, ts.size() - 3);
    const uint64_t size = std::filesystem::file_size(ts);
    // Every whole index line is well formed and points into the data at a picture FFmpeg
    // finds there (only the last may be cut); the length file holds a number.
    EXPECT_EQ(stb::test::recordingSetFaults(base, false), "");

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(showing(3)) << "the stored channel; on screen: " << serviceOnScreen();
    EXPECT_EQ(userList(), list);
    EXPECT_EQ(settingsStored(), settings);
    EXPECT_EQ(std::filesystem::file_size(ts), size) << "the restart touched the recording";
    press("6");
    EXPECT_TRUE(showing(6));
    // The browser lists the recording first; chosen and played, its pictures are channel 3's.
    press("DIRECTORY");
    std::string seen;
    EXPECT_TRUE(reads("Recordings", &seen)) << seen;
    press("OK");
    press("OK");
    EXPECT_TRUE(showing(3)) << "the recording does not play; on screen: " << screenText();
    EXPECT_EQ(terminate(), 255) << err();
    EXPECT_EQ(userList(), list);
    expectEveryDatabaseWhole();
}

// The parental time lock and the guide, one box for both: outside the allowed hours the
// start asks for the PIN (a wrong one puts the box into standby, leaving standby asks
// again, the right one gives the picture); EPG then opens the guide with the channels.
TEST_F(Stbapp, ThePinGuardsTheTimeLockAndTheGuideShowsTheChannels) {
    // Allowed for one minute half a day away; the PIN as an older menu stored it (the
    // box hashes it when it first reads it).
    const std::time_t away = std::time(nullptr) + 12 * 3600;
    char minute[8];
    std::strftime(minute, sizeof minute, "%H:%M", std::gmtime(&away));
    for (const auto& [prop, index, value] :
         {std::tuple<int, int, std::string>{5, 1, "1"}, {25, 0, minute}, {26, 0, minute}, {3, 0, "1234"}}) {
        const std::string set = index ? "prop_index=" + std::to_string(index) + ", " : std::string();
        EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "UPDATE configuration SET " + set + "current_value='" + value +
                                                  "' WHERE user=2 AND prop_id=" + std::to_string(prop) +
                                                  "; SELECT changes();"),
                  "1");
    }
    ASSERT_NO_FATAL_FAILURE(start());

    std::string seen;
    EXPECT_TRUE(reads("Enter the PIN", &seen)) << seen;
    EXPECT_EQ(
        sql("/tmp/dvb_conf_1.0.db", "SELECT substr(current_value,1,3) FROM configuration WHERE user=2 AND prop_id=3;"),
        "$6$");
    for (const char* key : {"0", "0", "0", "0", "OK"}) press(key);
    EXPECT_TRUE(dark()) << "a wrong PIN puts the box into standby";
    // The box takes POWER once its power-down is through: a viewer presses it again while
    // the screen stays dark.
    EXPECT_TRUE(waitUntil([&] {
        if ((seen = screenText()).find("Enter the PIN") != std::string::npos) return true;
        if (darkNow()) press("POWER");
        return false;
    })) << seen;
    for (const char* key : {"1", "2", "3", "4", "OK"}) press(key);
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() != 0; })) << screenText();

    press("EPG");
    EXPECT_TRUE(reads("Eins Test", &seen)) << seen;
    press("EXIT");
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() != 0; })) << screenText();
    EXPECT_EQ(terminate(), 255) << err();
}

TEST_F(Stbapp, AStandardDefinitionScreenGetsTheSmallGuiAndStoresItsMode) {
    ASSERT_NO_FATAL_FAILURE(start({"-debug"}, {"STB_DFB_MODE=720x576"}));
    ASSERT_TRUE(waitUntil([&] { return out().find("GUI width=") != std::string::npos; })) << err();
    EXPECT_NE(out().find("GUI width=720 and height=576"), std::string::npos) << out();
    EXPECT_NE(out().find("FrameBuffer w=720,h=576"), std::string::npos) << out();
    // "-debug" without a level is level 0: the core logs its errors only.
    // (once the core runs: its picture is on the screen)
    ASSERT_TRUE(waitUntil([&] { return serviceOnScreen() != 0; })) << err();
    EXPECT_EQ(err().find("[TRC] "), std::string::npos) << err();
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "SELECT c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                  "WHERE s.prop_name='screenRatio' AND c.user=2;"),
              "2");
    EXPECT_EQ(terminate(), 255) << err();
}

TEST_F(Stbapp, TestModeRunsTheDrawingBenchmarkAndEnds) {
    ASSERT_NO_FATAL_FAILURE(start({"-test"}));
    EXPECT_EQ(ended(), 0) << err();
    EXPECT_NE(err().find("RUNNING TESTS"), std::string::npos) << err();
    EXPECT_NE(err().find("single iteration"), std::string::npos) << err();
}

TEST_F(Stbapp, ACoreThatDoesNotStartEndsTheBoxWithItsCause) {
    // Without the channel database the tuners refuse to start.
    std::filesystem::remove(hostPath("/tmp/dvb_info.db"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ended(), 1);
    EXPECT_NE(err().find("stbapp: the core engine did not start"), std::string::npos) << err();
}

// The boot-loop handling runs before anything else, even before the GUI takes the screen:
// a box whose GUI cannot start (no such Qt platform) stops right after it, leaving the
// frame buffer as the restart picture left it.
TEST_F(Stbapp, TheRestartCountRebootsAndShowsTheRestartPicture) {
    struct Case {
        std::vector<std::string> args;
        bool reboot, picture;
    };
    const std::string blank = readBoxFile("/dev/fb0");
    for (const Case& c : {Case{{"-restartcount", "3", "10"}, true, true}, Case{{"-restartcount", "3", "100"}, false, false},
                          Case{{"-restartcount", "1"}, false, true}, Case{{"-restartcount", "1", "100"}, false, false},
                          Case{{"-restartcount"}, false, false}, Case{{}, false, false}}) {
        std::string name;
        for (const std::string& a : c.args) name += " " + a;
        SCOPED_TRACE(name);
        std::filesystem::remove(hostPath("/sim/system/reboot.log"));
        writeBoxFile("/dev/fb0", blank);
        ASSERT_NO_FATAL_FAILURE(start(c.args, {"QT_QPA_PLATFORM=nonesuch"}));
        EXPECT_NE(ended(), 0) << err();
        const std::string log = readBoxFile("/sim/system/reboot.log");
        EXPECT_EQ(log.find(" reboot") != std::string::npos, c.reboot) << log;
        EXPECT_EQ(readBoxFile("/dev/fb0") != blank, c.picture);
    }
}

TEST_F(Stbapp, AnUnusableConfigurationDatabaseStopsTheStartWithStatusThree) {
    writeBoxFile("/tmp/dvb_conf_1.0.db", "not a database");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ended(), 3) << err();
    EXPECT_NE(err().find("dvb_conf_1.0.db"), std::string::npos) << err();
}

TEST_F(Stbapp, HelpSaysHowToCallIt) {
    const auto r = runProcess({STBAPP_BIN, "--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("Usage: stbapp"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-restartcount"), std::string::npos);
}

}  // namespace
