// The box end to end, as a viewer meets it: the built stbapp started as a process on an
// installed box root of the generated air and driven only from outside, with keys into
// the remote's FIFO, pictures from stb-screen, files under the root and the exit status.
#include "osd_recorder.h"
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

// A box out of the factory, as scripts/run lays it, goes through its first installation on
// the screen: the viewer answers the panel with the remote, the sweep finds every service
// of the air, the television services become the channel list in logical-number order
// and channel 1 plays. Then TEXT shows Deux Essai's teletext, Three Test's DVB subtitles (the viewer has them on) come over
// its picture, and TEXT says it has no teletext; a PIN set in the menu guards the
// installation. "-stresstest" alone runs the stress test 100 times.
TEST_F(Stbapp, AFreshBoxInstallsOnTheScreenShowsSubtitlesAndTakesAPinInTheMenu) {
    ASSERT_NO_FATAL_FAILURE(layFreshRoot());
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "UPDATE configuration SET prop_index=1, current_value='1' WHERE user=2 AND prop_id="
                  "(SELECT prop_id FROM settings WHERE prop_name='subtitleDisplay'); SELECT changes();"),
              "1");
    const size_t clockSetsBefore = clockSets().size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start({"-stresstest"}));
    std::string seen;
    ASSERT_TRUE(reads("Menu language", &seen)) << seen << err();
    EXPECT_NE(out().find("Stress test on, count 100"), std::string::npos) << out();
    // English, the antenna power as offered, all services (free-to-air ones would leave
    // out the scrambled one); the sweep starts, and the settings it asks meanwhile are
    // taken as offered.
    for (const char* key : {"OK", "OK", "DOWN", "OK"}) press(key);
    for (int step = 4; step <= 10; ++step) press("OK");
    // The network found is offered at the end, the generated one (on the cursor's colour:
    // read grey and inverted).
    ASSERT_TRUE(reads(networkName(), &seen, true)) << "the network found; on screen: " << seen;
    press("OK");
    ASSERT_TRUE(showing(1)) << "channel 1 after the installation; on screen: " << screenText();

    // The zone the air's TOT gives is installed as after the sweep-only installation, and
    // the information bar's clock shows that local time.
    std::string zone;
    EXPECT_TRUE(waitUntil([&] { return (zone = readBoxFile("/dvbfiles/localtime")).rfind("TZif", 0) == 0; }))
        << "no zone installed";
    EXPECT_TRUE(zone == readFile(installed() + "/dvbfiles/localtime")) << "not the sweep-only installation's zone";
    EXPECT_TRUE(barShowsLocalTime(1, clockSetsBefore, started, &seen)) << "the bar's clock is not " << seen;
    press("EXIT");

    // The sweep stored every service of the air with its logical number.
    std::vector<Listed> air = onAir();
    ASSERT_EQ(air.size(), 11u);
    std::sort(air.begin(), air.end(), [](const Listed& a, const Listed& b) { return a.program < b.program; });
    std::string airRows;
    for (const Listed& l : air) airRows += (airRows.empty() ? "" : "\n") + std::to_string(l.program) + "|" + std::to_string(l.lcn);
    EXPECT_EQ(sql("/tmp/dvb_info.db", "SELECT pat_prnr, lcn FROM kanalid ORDER BY pat_prnr;"), airRows);
    // The channel list: the television services, numbered by their logical numbers.
    std::sort(air.begin(), air.end(), [](const Listed& a, const Listed& b) { return a.lcn < b.lcn; });
    std::string list;
    for (const Listed& l : air)
        if (l.television) list += (list.empty() ? "" : "\n") + std::to_string(l.lcn) + "|" + l.name;
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "SELECT user_chno, serv_name FROM user_channels WHERE user=2 ORDER BY user_chno;"),
              list);
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "SELECT c.current_value FROM configuration c JOIN settings s ON s.prop_id=c.prop_id "
                  "WHERE s.prop_name='initialScan' AND c.user=2;"),
              "2");

    // Deux Essai's teletext: TEXT shows page 100 from the air (its header row reads 100),
    // not only the layer's own "Teletext page 100" while it waits.
    press("2");
    ASSERT_TRUE(showing(2));
    press("TEXT");
    EXPECT_TRUE(waitUntil([&] {
        seen = screenText();
        return seen.find("100") != std::string::npos && seen.find("Teletext") == std::string::npos;
    })) << "no teletext page came; on screen: " << seen;
    press("TEXT");
    // Three Test's DVB subtitles come over its picture; it has no teletext, and says so.
    press("3");
    ASSERT_TRUE(showing(3));
    EXPECT_TRUE(waitUntil([&] { return (seen = subtitleBand()).find("world") != std::string::npos; }))
        << "no subtitles; the band reads: " << seen;
    {
        // A notice, shown for three seconds: read on the OSD's pictures kept from the key on.
        OsdRecorder osd(rootDir());
        press("TEXT");
        EXPECT_TRUE(osd.reads("has no teletext", &seen, kHangMs)) << seen;
    }

    // A PIN set in the parental submenu (the fifth row of the main menu, open while no PIN
    // is set) guards the installation (the fourth): a wrong PIN opens nothing, the right
    // one opens it. The PIN is stored hashed, never as its digits.
    for (const char* key : {"EXIT", "MENU", "DOWN", "DOWN", "DOWN", "DOWN", "OK", "OK"}) press(key);
    EXPECT_TRUE(reads("Enter the new PIN", &seen)) << seen;
    for (const char* key : {"2", "5", "8", "0"}) press(key);
    EXPECT_TRUE(reads("again", &seen)) << seen;
    for (const char* key : {"2", "5", "8"}) press(key);
    {
        OsdRecorder osd(rootDir());
        press("0");
        EXPECT_TRUE(osd.reads("The PIN was changed", &seen, kHangMs)) << seen;
    }
    EXPECT_EQ(
        sql("/tmp/dvb_conf_1.0.db", "SELECT substr(current_value,1,3) FROM configuration WHERE user=2 AND prop_id=3;"),
        "$6$");
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "SELECT count(*) FROM configuration WHERE current_value LIKE '%2580%';"), "0");
    for (const char* key : {"EXIT", "EXIT", "MENU", "DOWN", "DOWN", "DOWN", "OK"}) press(key);
    EXPECT_TRUE(reads("Enter the PIN", &seen)) << seen;
    for (const char* key : {"1", "1", "1"}) press(key);
    {
        OsdRecorder osd(rootDir());
        press("1");
        EXPECT_TRUE(osd.reads("Wrong PIN", &seen, kHangMs)) << seen;
    }
    press("OK");
    EXPECT_TRUE(reads("Enter the PIN", &seen)) << seen;
    for (const char* key : {"2", "5", "8", "0"}) press(key);
    EXPECT_TRUE(waitUntil([&] {
        seen = screenText();
        seen.erase(std::remove(seen.begin(), seen.end(), ' '), seen.end());
        return seen.find(">Installation") != std::string::npos;
    })) << "the installation submenu does not open; on screen: " << seen;
    EXPECT_EQ(terminate(), 255) << err();
}

// A box out of the factory through its first installation and a few minutes of use: its
// log holds no error line (nor the trace of every key, which is for "-debug"), in
// English; "Picture and sound" shows the values the box starts with (the 16:9 screen at
// 720p), and the version page the production date and serial number of the box's
// factory data and the date of the build.
TEST_F(Stbapp, AFreshBoxsFirstUseLogsNoErrorAndItsPagesTellWhatItIsAndDoes) {
    ASSERT_NO_FATAL_FAILURE(layFreshRoot());
    ASSERT_NO_FATAL_FAILURE(start());
    std::string seen;
    ASSERT_TRUE(reads("Menu language", &seen)) << seen << err();
    for (const char* key : {"OK", "OK", "DOWN", "OK"}) press(key);
    for (int step = 4; step <= 10; ++step) press("OK");
    ASSERT_TRUE(reads(networkName(), &seen, true)) << "the network found; on screen: " << seen;
    press("OK");
    ASSERT_TRUE(showing(1)) << "channel 1 after the installation; on screen: " << screenText();
    press("CHANNEL_UP");
    EXPECT_TRUE(showing(2));
    press("CHANNEL_DOWN");
    EXPECT_TRUE(showing(1));

    // Picture and sound (the second row of the main menu).
    for (const char* key : {"MENU", "DOWN", "OK"}) press(key);
    EXPECT_TRUE(reads("16:9", &seen)) << seen;
    EXPECT_TRUE(reads("720p", &seen)) << seen;
    EXPECT_EQ(seen.find("4:3"), std::string::npos) << seen;

    // The version page (System, the last row; its first row).
    const std::string factory = readBoxFile("/FactorySettings/production");
    const size_t at = factory.find("SERIAL_NR=ZX8735-");
    ASSERT_NE(at, std::string::npos) << factory;
    const std::string serialDigits = factory.substr(at + 17, 8);
    const std::time_t made = std::time_t(std::stoll(factory.substr(factory.find("MFDATE=") + 7)));
    std::tm madeTm{};
    gmtime_r(&made, &madeTm);
    press("EXIT");
    press("MENU");
    for (int row = 1; row <= 7; ++row) press("DOWN");
    for (const char* key : {"OK", "OK"}) press(key);
    EXPECT_TRUE(reads("Version information", &seen)) << seen;
    EXPECT_TRUE(reads(serialDigits, &seen)) << "the serial number " << serialDigits << "; on screen: " << seen;
    EXPECT_NE(seen.find(std::to_string(1900 + madeTm.tm_year)), std::string::npos) << seen;
    EXPECT_EQ(seen.find("1970"), std::string::npos) << "a date read from no variable; on screen: " << seen;
    press("EXIT");
    EXPECT_EQ(terminate(), 255) << err();

    const std::string log = out() + err();
    for (const char* wrong : {"[ERR]", "CRITICAL", "PREPARE FAILED", "Asking for the stored databases", "KEYP", "KEYR"})
        EXPECT_EQ(log.find(wrong), std::string::npos) << wrong << " in the log of a normal day:\n" << log;
    for (const char* notEnglish : {"veakoodiga", "vastuse", "eventi", "kxsu", "sassis", "Saime"})
        EXPECT_EQ(log.find(notEnglish), std::string::npos) << notEnglish;
}

// Over live TV the information bar, the two guides and the menu open and close; the two
// channel editors of the menu change the channel list the box stores and zaps through.
TEST_F(Stbapp, TheInformationBarTheGuidesTheMenuAndBothChannelEditorsWorkOverLiveTv) {
    const size_t clockSetsBefore = clockSets().size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    // The bar the start shows hides by itself.
    ASSERT_TRUE(showing(1)) << err();
    EXPECT_TRUE(waitUntil([&] { return !barOver(1); }));
    press("INFO");
    EXPECT_TRUE(waitUntil([&] { return barOver(1); }));
    // The sweep-only installation installed the zone the air's TOT gives: the bar's clock
    // shows that local time.
    EXPECT_EQ(readBoxFile("/dvbfiles/localtime").rfind("TZif", 0), 0u) << "no zone installed by the sweep";
    std::string clock;
    EXPECT_TRUE(barShowsLocalTime(1, clockSetsBefore, started, &clock)) << "the bar's clock is not " << clock;
    press("EXIT");
    EXPECT_TRUE(waitUntil([&] { return !barOver(1); }));
    // The menu covers the picture until EXIT closes it.
    press("MENU");
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() == 0; }));
    press("EXIT");
    EXPECT_TRUE(showing(1));

    // The grid (EPG) and the list guide (LIST) cover the picture and name the channel
    // watched (the others are drawn too dimly for the reader).
    std::string seen;
    for (const char* guide : {"EPG", "LIST"}) {
        SCOPED_TRACE(guide);
        press(guide);
        EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() == 0; }));
        EXPECT_TRUE(reads(nameOf(1), &seen)) << seen;
        press("EXIT");
        EXPECT_TRUE(showing(1));
    }

    // The channel list editor (Channels, its first row): channel 2 marked on the right and
    // taken out; left, the editor stores the list, and CHANNEL_UP goes from 1 to what was 3.
    const std::vector<std::string> before = rowsOf(storedList());
    ASSERT_GE(before.size(), 4u);
    for (const char* key : {"MENU", "DOWN", "DOWN", "OK", "OK"}) press(key);
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() == 0; })) << "the editor does not open";
    for (const char* key : {"CURSOR_RIGHT", "CURSOR_DOWN", "OK", "CURSOR_LEFT", "EXIT", "EXIT"}) press(key);
    std::vector<std::string> kept = before;
    kept.erase(kept.begin() + 1);
    std::string stored;
    EXPECT_TRUE(waitUntil([&] { return (stored = storedList()) == numbered(kept); })) << stored;
    EXPECT_TRUE(showing(1));
    press("CHANNEL_UP");
    EXPECT_TRUE(showing(3)) << "the zap after the channel list editor";

    // The parental editor (Channels, its second row; no PIN set, so open): the third
    // channel it offers marked and blocked leaves the list; from channel 1 CHANNEL_UP
    // goes to the one after it.
    press("CHANNEL_DOWN");
    ASSERT_TRUE(showing(1));
    for (const char* key : {"MENU", "DOWN", "DOWN", "OK", "DOWN", "OK"}) press(key);
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() == 0; })) << "the editor does not open";
    for (const char* key : {"DOWN", "DOWN", "OK", "RIGHT", "EXIT", "EXIT"}) press(key);
    std::string blocked;
    EXPECT_TRUE(waitUntil([&] {
        blocked = sql("/dvbfiles/dvb_conf_1.0.db", "SELECT serv_name FROM parental_channels WHERE user=2 AND is_blocked=1;");
        return std::find(kept.begin(), kept.end(), blocked) != kept.end();
    })) << "blocked: " << blocked;
    kept.erase(std::remove(kept.begin(), kept.end(), blocked), kept.end());
    EXPECT_TRUE(waitUntil([&] { return (stored = storedList()) == numbered(kept); })) << stored;
    ASSERT_GE(kept.size(), 2u);
    press("CHANNEL_UP");
    EXPECT_TRUE(showing(lcnOf(kept[1]))) << "the zap after the parental editor, to " << kept[1];
    EXPECT_EQ(terminate(), 255) << err();
}

// The box takes no power key while its power-down runs (the core stops its jobs and the
// databases are stored, which a loaded machine makes long): the second POWER waits for
// its end, which the LED of a board that has one shows going out.
TEST_F(Stbapp, StandbyDarkensTheScreenAndPowerOnBringsTheChannelBack) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"CONFIG_NAME=rqx518kwa"}));
    ASSERT_TRUE(showing(1)) << err();
    press("2");
    ASSERT_TRUE(showing(2));
    press("POWER");
    EXPECT_TRUE(dark());
    // (Out for a second: a key's blink puts it out for a moment.)
    const auto ledOut = [&] { return readBoxFile("/sim/gpio/pin36") == "1"; };
    EXPECT_TRUE(waitUntil([&] {
        if (!ledOut()) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return ledOut();
    })) << "the power-down did not end";
    press("POWER");
    EXPECT_TRUE(showing(2));
    EXPECT_EQ(terminate(), 255) << err();
}

// The channel a channel key moved to is the one the box comes back on, whether it was
// ended by SIGTERM or killed once the new channel shows.
TEST_F(Stbapp, TheChannelOfAChannelKeyComesBackAfterSigtermAndAfterKillNine) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showing(1)) << err();
    press("CHANNEL_UP");
    ASSERT_TRUE(showing(2));
    EXPECT_EQ(terminate(), 255) << err();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(showing(2)) << "after SIGTERM; on screen: " << serviceOnScreen();
    press("CHANNEL_UP");
    ASSERT_TRUE(showing(3));
    killHard();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(showing(3)) << "after kill -9; on screen: " << serviceOnScreen();
    EXPECT_EQ(terminate(), 255) << err();
    expectEveryDatabaseWhole();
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

// A box with a front display (that board's configuration) and a plugged disk: a
// time-shift (PVR) writes its file on the disk while the channel stays on screen, STOP
// ends it; standby darkens the screen, the front display shows "----" and the LED goes out
// (lit again with the picture). Killed while its power-down stores the databases, the box leaves whole
// stored copies and comes back with its settings and channels. "-stresstest 0" runs the
// stress test 100 times, "-stresstest 7" seven.
TEST_F(Stbapp, TimeShiftStandbyAndAKillInThePowerDownsStoreLoseNothing) {
    const std::string disk = plugDisk();
    ASSERT_FALSE(disk.empty());
    const std::vector<std::string> board = {"CONFIG_NAME=rqx518kwa"};
    ASSERT_NO_FATAL_FAILURE(start({"-stresstest", "0"}, board));
    ASSERT_TRUE(showing(1)) << err();
    EXPECT_NE(out().find("Stress test on, count 100"), std::string::npos) << out();
    // The front display shows the clock while live TV plays.
    EXPECT_TRUE(waitUntil([&] {
        const std::string t = readBoxFile("/sim/fp_led/text");
        return t.size() >= 5 && t[2] == ':';
    })) << readBoxFile("/sim/fp_led/history");
    // That board's LED is on GPIO pin 36, lit at level 0 (keys blink it for a moment).
    const auto ledLit = [&] { return readBoxFile("/sim/gpio/pin36") == "0"; };
    EXPECT_TRUE(waitUntil(ledLit)) << "the LED is not lit on live TV";

    press("2");
    ASSERT_TRUE(showing(2));
    press("PVR");
    std::string shift;
    EXPECT_TRUE(waitUntil([&] {
        const auto found = filesOn(disk, "TSH-", ".ts");
        if (found.size() != 1) return false;
        shift = found[0];
        return std::filesystem::file_size(shift) > 200000;
    })) << "no time-shift on " << disk << "\n" << err();
    EXPECT_TRUE(showing(2)) << "the time-shift shows the channel";
    press("STOP");
    // The time-shift's file stops growing; live TV goes on.
    if (!shift.empty()) {
        uintmax_t last = 0;
        EXPECT_TRUE(waitUntil([&] {
            const uintmax_t now = std::filesystem::file_size(shift);
            const bool still = now == last;
            last = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return still;
        }));
    }
    EXPECT_TRUE(showing(2));

    const std::string list = userList();
    ASSERT_FALSE(list.empty());
    // What the box holds on live TV must come back with it.
    const std::string settings = settingsStored();
    const std::string stored = hostPath("/dvbfiles/dvb_conf_1.0.db");
    const auto before = std::filesystem::last_write_time(stored);
    const size_t shown = readBoxFile("/sim/fp_led/history").size();
    press("POWER");
    EXPECT_TRUE(dark()) << "standby";
    EXPECT_TRUE(waitUntil([&] { return readBoxFile("/sim/fp_led/history").find("----\n", shown) != std::string::npos; }))
        << readBoxFile("/sim/fp_led/history");
    EXPECT_TRUE(waitUntil([&] { return readBoxFile("/sim/gpio/pin36") == "1"; })) << "the LED stays lit in standby";
    // The power-down stores the configuration: a temporary copy becomes the stored one.
    // The box dies as soon as that is seen (or once it is through, where it was quicker).
    bool caught = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 100; ++i) {
                if (std::filesystem::exists(stored + ".tmp")) return caught = true;
                std::error_code ignored;
                if (std::filesystem::last_write_time(stored, ignored) != before) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        }))
        << "the power-down stored nothing";
    killHard();
    SCOPED_TRACE(caught ? "killed in the store" : "killed after the store");
    // What is stored is whole and holds the channel list.
    expectEveryDatabaseWhole();
    EXPECT_EQ(sql("/dvbfiles/dvb_conf_1.0.db",
                  "SELECT user_chno, channel FROM user_channels WHERE user=2 ORDER BY user_chno;"),
              list);

    ASSERT_NO_FATAL_FAILURE(start({"-stresstest", "7"}, board));
    // It comes back as it went, in standby: POWER brings channel 2 back, and with it the
    // settings as they were on live TV.
    // (The box takes POWER once its power-down is through: pressed while the screen stays
    // dark, again, but not while the picture comes back.)
    EXPECT_TRUE(waitUntil([&] {
        if (serviceOnScreen() == 2) return true;
        if (!darkNow()) return false;
        press("POWER");
        waitUntil([&] { return !darkNow(); }, 10000);
        return false;
    })) << err();
    EXPECT_TRUE(waitUntil(ledLit)) << "power-on does not light the LED";
    EXPECT_NE(out().find("Stress test on, count 7"), std::string::npos) << out();
    EXPECT_EQ(userList(), list);
    // (power-on stores its state once the picture is back)
    std::string now;
    EXPECT_TRUE(waitUntil([&] { return (now = settingsStored()) == settings; })) << now << "\nnot\n" << settings;
    EXPECT_EQ(terminate(), 255) << err();
    expectEveryDatabaseWhole();
}

// The parental time lock and the guide, one box for both: outside the allowed hours the
// start asks for the PIN (a wrong one puts the box into standby, leaving standby asks
// again, the right one gives the picture); EPG then opens the guide with the channels,
// and RECORD on the show running sets a timer recording: the timer is offered at once,
// OK starts it, and it records the channel onto the plugged disk until STOP.
TEST_F(Stbapp, ThePinGuardsTheTimeLockAndTheGuideShowsTheChannelsAndSetsATimedRecording) {
    const std::string disk = plugDisk();
    ASSERT_FALSE(disk.empty());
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
    // The fourth digit ends the entry, as OK would: an OK after it reaches what is under
    // the panel (live TV opens its list guide on OK).
    for (const char* key : {"0", "0", "0", "0"}) press(key);
    EXPECT_TRUE(dark()) << "a wrong PIN puts the box into standby";
    // The box takes POWER once its power-down is through: a viewer presses it again while
    // the screen stays dark.
    EXPECT_TRUE(waitUntil([&] {
        if ((seen = screenText()).find("Enter the PIN") != std::string::npos) return true;
        if (darkNow()) press("POWER");
        return false;
    })) << seen;
    for (const char* key : {"1", "2", "3", "4"}) press(key);
    int watched = 0;
    EXPECT_TRUE(waitUntil([&] { return (watched = serviceOnScreen()) != 0; })) << screenText();

    press("EPG");
    EXPECT_TRUE(reads("Eins Test", &seen)) << seen;
    // From the channels to their shows; the first is the one running.
    press("CURSOR_RIGHT");
    press("RECORD");
    // The offer is OK'd by the viewer; left unanswered it takes OK by itself after 8 s.
    // An OK after that reaches the guide's show list, where it takes the task off again,
    // so it is pressed only while the offer surely stands: read off a shot begun within
    // 4 s of RECORD (reading may take seconds on a loaded machine) and not yet taken.
    const auto recordPressed = std::chrono::steady_clock::now();
    auto shotBegun = recordPressed;
    const bool offered = waitUntil(
        [&] {
            shotBegun = std::chrono::steady_clock::now();
            return screenText().find("A timer starts now") != std::string::npos;
        },
        8000);
    if (offered && shotBegun - recordPressed < std::chrono::seconds(4) &&
        sql("/tmp/dvb_conf_1.0.db", "SELECT status FROM timed_tasks;") == "0")
        press("OK");
    std::string ts;
    EXPECT_TRUE(waitUntil([&] {
        const auto found = filesOn(disk, "REC-", ".ts");
        if (found.size() != 1) return false;
        ts = found[0];
        return readFile(ts.substr(0, ts.size() - 3) + ".ndx").size() >= 10 * 37;
    })) << "no timed recording on " << disk << "\n" << err();
    EXPECT_TRUE(showing(watched)) << "the recording shows its channel";
    // It runs as the scheduler's task, not as a recording of the RECORD key.
    std::string tasks;
    EXPECT_TRUE(waitUntil([&] { return (tasks = sql("/tmp/dvb_conf_1.0.db", "SELECT task, status FROM timed_tasks;")) == "2|1"; }))
        << tasks;
    press("STOP");
    // The recording's file stops growing; live TV goes on.
    if (!ts.empty()) {
        uintmax_t last = 0;
        EXPECT_TRUE(waitUntil([&] {
            const uintmax_t now = std::filesystem::file_size(ts);
            const bool still = now == last;
            last = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return still;
        }));
    }
    EXPECT_TRUE(waitUntil([&] { return serviceOnScreen() != 0; })) << screenText();
    EXPECT_EQ(terminate(), 255) << err();
    if (!ts.empty()) {
        EXPECT_EQ(stb::test::recordingSetFaults(ts.substr(0, ts.size() - 3), true), "");
    }
}

// A disk plugged while live TV plays opens the media choice, and each kind opens its
// browser: a video plays (its navy picture on the screen); PLAYER brings the choice back,
// and a picture shows (orange on the screen).
TEST_F(Stbapp, APluggedDiskOpensTheMediaBrowserAndPlaysAVideoAndShowsAPicture) {
    const std::string source = rootDir() + "/usb-source";
    std::filesystem::create_directories(source);
    for (const std::vector<std::string>& make :
         {std::vector<std::string>{"-f", "lavfi", "-i", "color=c=0x000080:size=320x240:rate=25:duration=60", "-f", "lavfi",
                                   "-i", "sine=frequency=440:duration=60", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                                   source + "/Ferien.mp4"},
          {"-f", "lavfi", "-i", "color=c=0xff8000:size=640x360", "-frames:v", "1", source + "/Sonne.png"},
          // A tone above every one the air's services carry, so its sound is told apart.
          {"-f", "lavfi", "-i", "sine=frequency=1500:duration=60", "-c:a", "libmp3lame", "-b:a", "128k",
           source + "/Lied.mp3"}}) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), make.begin(), make.end());
        const auto made = runProcess(argv, {}, {}, 600000);
        ASSERT_EQ(made.exitStatus, 0) << stb::test::describe(made);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showing(1)) << err();
    ASSERT_FALSE(plugDisk().empty());
    std::string seen;
    // The choice: recordings, music, videos, pictures (the last two named alike in the
    // box's languages).
    ASSERT_TRUE(reads("Videos", &seen)) << "no media choice for the new disk; on screen: " << seen;
    for (const char* key : {"DOWN", "DOWN", "OK"}) press(key);
    ASSERT_TRUE(reads("Ferien", &seen)) << seen;
    press("OK");
    press("OK");  // the first operation: play
    EXPECT_TRUE(centreShows(0, 0, 128)) << "the video's picture; on screen: " << screenText();
    press("STOP");
    EXPECT_TRUE(showing(1)) << "live television after the video; on screen: " << screenText();

    press("PLAYER");
    ASSERT_TRUE(reads("Videos", &seen)) << seen;
    for (const char* key : {"DOWN", "OK"}) press(key);
    ASSERT_TRUE(reads("Lied", &seen)) << seen;
    press("OK");
    press("OK");  // the first operation: play
    EXPECT_TRUE(soundOf(1500)) << "the MP3's tone in the sound output; " << err();
    press("STOP");
    EXPECT_TRUE(showing(1)) << "live television after the music; on screen: " << screenText();

    press("PLAYER");
    ASSERT_TRUE(reads("Videos", &seen, true)) << seen;
    for (const char* key : {"DOWN", "DOWN", "DOWN", "OK"}) press(key);
    ASSERT_TRUE(reads("Sonne", &seen, true)) << seen;
    press("OK");
    press("OK");  // show the picture
    EXPECT_TRUE(centreShows(255, 128, 0)) << "the picture; on screen: " << screenText();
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
    EXPECT_EQ(ended(), 0) << err() << "\nits standard output:\n" << out();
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
