// The debug export onto a USB disk: the folder, the integrity reports, the database copies
// (sound, without the PIN), the description stored as data, and USB paths and texts that a
// shell would have taken as commands.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <memory>

#include "KvQSTBDebugExport.h"
#include "clock/clock.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace fs = std::filesystem;

namespace {

// Saturday 2026-12-26 19:05 UTC.
constexpr long long kNow = 1798311900;

// Runs whole exports against a box directory tree with a fixed clock, then opens the resulting
// folder on the host to compare its files with their sources. handleDebugExport stops television
// and asks for a description; debugTitleInput takes the answer, does the export and brings the
// channel back. Most tests call the second step directly. The fixture gathers the exporter's
// signals in pinned, channels and hides, which keep growing over several exports within one test.
class DebugExportTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        // The folder name is built from local time, so the zone is fixed before anything is
        // exported.
        setenv("TZ", "UTC", 1);
        tzset();
        DatabaseTest::SetUp();
        clock = std::make_shared<stb::clock::ManualClock>(stb::clock::WallTime(std::chrono::seconds(kNow)));
        // setClock hands back the clock it replaces; TearDown needs it to undo the change for
        // later tests.
        old = stb::clock::setClock(clock);
        // The disk is asked for through this callback, so a test can change mounted between two
        // exports.
        exporter.setMountedUSB([this] { return mounted; });
        exporter.setCurrentChannel([] { return 7; });
        QObject::connect(&exporter, &KvQSTBDebugExport::globalNotifyMessage,
                         [this](const QString& t) { pinned << t; });
        QObject::connect(&exporter, &KvQSTBDebugExport::tunerChangeMainScreenChannel,
                         [this](int ch) { channels.push_back(ch); });
        QObject::connect(&exporter, &KvQSTBDebugExport::notifyHide, [this] { ++hides; });
        // The PIN, as the settings object stores it (whatever its form), and a user password.
        ASSERT_EQ(sql("/tmp/dvb_conf_1.0.db", "UPDATE configuration SET current_value='" + std::string(kSecret) +
                                                  "' WHERE prop_id=3; UPDATE users SET pass='" + kSecret +
                                                  "' WHERE user=2;"),
                  "");
        writeBoxFile("/var/log/messages", "Dec 26 19:00:00 box stbapp: started\n");
    }
    void TearDown() override {
        stb::clock::setClock(old);
        DatabaseTest::TearDown();
    }
    // On a host file; sql() on a box path.
    std::string sqlOn(const std::string& file, const std::string& q) {
        // The timeout lets sqlite3 wait up to 30 seconds for a lock. A failed query returns text
        // starting with "error: ", which can't be mistaken for an expected "" or "ok\n".
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", file, q});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    std::string sql(const std::string& boxPath, const std::string& q) { return sqlOn(hostPath(boxPath), q); }
    // A disk folder at that box path with the base folder the menu looks for.
    void disk(const std::string& boxPath) {
        mounted = QString::fromStdString(boxPath);
        // Only the base folder is made here; the dated folder below it is left to the export, so
        // its presence shows that an export ran.
        fs::create_directories(hostPath(boxPath + "/_ormelDebuggerit"));
    }
    // The name follows from kNow in UTC: 26 December 2026 at 19:05 gives 261226_1905. Change the
    // two together.
    std::string folder() const { return hostPath(mounted.toStdString() + "/_ormelDebuggerit/dbg_261226_1905"); }
    // An unusual string, so that a search through the raw bytes of a file can't hit it by chance.
    // It is pasted into SQL between single quotes and so must not contain one.
    static constexpr const char* kSecret = "pin$9731hash";

    std::shared_ptr<stb::clock::ManualClock> clock;
    std::shared_ptr<stb::clock::Clock> old;
    KvQSTBDebugExport exporter;
    QString mounted;
    QStringList pinned;
    std::vector<int> channels;
    int hides = 0;
};

TEST_F(DebugExportTest, ExportsTheDatabasesWithoutThePin) {
    disk("/media/disk1");
    // The spy records from its creation on, so it has to exist before the export asks for the
    // keyboard.
    QSignalSpy keyboard(&exporter, &KvQSTBDebugExport::showInputPanel);
    exporter.handleDebugExport();
    EXPECT_EQ(channels, std::vector<int>{0}) << "live television stops first";
    // The lines below index the first recorded signal, so the test must stop here if there is
    // none.
    ASSERT_EQ(keyboard.count(), 1);
    EXPECT_EQ(keyboard[0][1].toString(), "No debug description");
    // 1 and 10 are the action codes for confirming and going back; the same numbers return as the
    // second argument of debugTitleInput.
    EXPECT_EQ(keyboard[0][3].toInt(), 1);
    EXPECT_EQ(keyboard[0][4].toInt(), 10);
    exporter.debugTitleInput("Picture freezes on channel 3", 1);

    // The list covers both steps, since the first message comes from handleDebugExport. Its order
    // matters too: the integrity checks are announced before the copies.
    EXPECT_EQ(pinned, QStringList({"Opening input panel", "Checking integrity: epg DB", "Checking integrity: info DB",
                                   "Checking integrity: conf DB", "Copying info DB", "Copying conf DB",
                                   "Copying EPG DB", "Copying Log", "Restoring state..."}));
    EXPECT_EQ(channels, (std::vector<int>{0, 7}));
    // exportFolder gives the path as the box sees it, while folder() gives the same place on the
    // host.
    EXPECT_EQ(exporter.exportFolder().toStdString(), "/media/disk1/_ormelDebuggerit/dbg_261226_1905");
    const std::string f = folder();
    for (const char* report : {"epg_integrity.txt", "info_integrity.txt", "conf_integrity.txt"})
        EXPECT_EQ(stb::test::readFile(f + "/" + report), "ok\n") << report;
    EXPECT_EQ(stb::test::readFile(f + "/issue_name.txt"), "Picture freezes on channel 3\n");
    EXPECT_EQ(stb::test::readFile(f + "/messages"), "Dec 26 19:00:00 box stbapp: started\n");
    for (const char* copy : {"dvb_info.db", "dvb_conf_1.0.db", "dvb_info_epg.db"}) {
        EXPECT_EQ(sqlOn(f + "/" + copy, "PRAGMA integrity_check"), "ok\n") << copy;
        // An empty database would also pass the integrity check, so the number of schema entries
        // is compared with the source.
        EXPECT_EQ(sqlOn(f + "/" + copy, "SELECT count(*) FROM sqlite_master") ,
                  sql("/tmp/" + std::string(copy), "SELECT count(*) FROM sqlite_master"))
            << copy;
    }
    const std::string conf = f + "/dvb_conf_1.0.db";
    // The query asks for a PIN that is not blank, so no output means none is left. A query that
    // failed would return error text and fail the comparison.
    EXPECT_EQ(sqlOn(conf, "SELECT current_value FROM configuration WHERE prop_id=3 AND current_value<>''"), "");
    EXPECT_EQ(sqlOn(conf, "SELECT count(*) FROM users WHERE pass<>''"), "0\n");
    // SQLite can leave old values in unused parts of a file after an update. The queries above
    // would not see them, hence the search through the raw bytes.
    EXPECT_EQ(stb::test::readFile(conf).find(kSecret), std::string::npos) << "not even in a freed page";
    EXPECT_NE(stb::test::readFile(hostPath("/tmp/dvb_conf_1.0.db")).find(kSecret), std::string::npos)
        << "the box keeps its own PIN";
    // Blanking the PIN must not cost other data: the text table keeps its full row count.
    EXPECT_EQ(sqlOn(conf, "SELECT count(*) FROM language_items"), sql("/tmp/dvb_conf_1.0.db", "SELECT count(*) FROM language_items"));
}

TEST_F(DebugExportTest, HostilePathsAndTextsStayData) {
    // A disk whose path, and a description, would each run a command through a shell.
    const std::string path = "/media/disk it's \"x\"; touch USBPWNED; $(touch SUBPWNED) `touch BQPWNED`";
    disk(path);
    const QString text = "a \"quote\"; touch TXTPWNED; $(reboot) `id` 'x' \\ & | > out";
    exporter.debugTitleInput(text, 1);
    const std::string f = folder();
    // The text has to arrive byte for byte, with quotes, backslash and redirection sign, followed
    // by one line end.
    EXPECT_EQ(stb::test::readFile(f + "/issue_name.txt"), text.toStdString() + "\n");
    EXPECT_EQ(stb::test::readFile(f + "/conf_integrity.txt"), "ok\n");
    EXPECT_EQ(sqlOn(f + "/dvb_info.db", "PRAGMA integrity_check"), "ok\n");
    // Each name is a file that one of the embedded commands would create; "out" would come from
    // the redirection at the end of the description.
    for (const char* stray : {"USBPWNED", "SUBPWNED", "BQPWNED", "TXTPWNED", "out"}) {
        // Relative names would land in the working directory of whatever ran them, so the likely
        // places are searched.
        for (const std::string& dir : {rootDir(), fs::current_path().string(), hostPath("/media")})
            EXPECT_FALSE(fs::exists(dir + "/" + stray)) << dir << "/" << stray;
    }
}

TEST_F(DebugExportTest, BackAnswerNoBaseAndTheSameMinute) {
    disk("/media/disk1");
    // Action 10 means back, so the text is ignored and no folder appears. The channel list holds
    // just 7, because handleDebugExport, which sends the 0, was not called.
    exporter.debugTitleInput("No debug description", 10);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(channels, std::vector<int>{7});
    EXPECT_EQ(hides, 1);

    // Empty description: a full export with a line end alone.
    exporter.debugTitleInput("", 1);
    EXPECT_EQ(stb::test::readFile(folder() + "/issue_name.txt"), "\n");
    // A second export in the same minute replaces what the first wrote.
    exporter.debugTitleInput("second", 1);
    EXPECT_EQ(stb::test::readFile(folder() + "/issue_name.txt"), "second\n");
    // The database copies of the previous export were already there, so this also covers writing
    // over them.
    EXPECT_EQ(sqlOn(folder() + "/dvb_conf_1.0.db", "PRAGMA integrity_check"), "ok\n");

    // A disk without the base folder: nothing is written, the channel comes back.
    mounted = "/media/disk2";
    // Made directly, because disk() would add the base folder that must be absent here.
    fs::create_directories(hostPath("/media/disk2"));
    // The earlier answers each left a 7 in the list; clearing it ties the check below to this
    // export.
    channels.clear();
    exporter.debugTitleInput("x", 1);
    EXPECT_TRUE(fs::is_empty(hostPath("/media/disk2")));
    EXPECT_EQ(channels, std::vector<int>{7});
}

TEST_F(DebugExportTest, DamagedDatabasesAreReportedAndCopiedAsTheyAre) {
    disk("/media/disk1");
    const std::string garbage = "this is no database, only what was left of one\n";
    writeBoxFile("/tmp/dvb_info_epg.db", garbage);
    exporter.debugTitleInput("guide broken", 1);
    const std::string f = folder();
    EXPECT_EQ(stb::test::readFile(f + "/dvb_info_epg.db"), garbage) << "the damaged file itself, for the diagnosis";
    const std::string report = stb::test::readFile(f + "/epg_integrity.txt");
    EXPECT_NE(report, "ok\n");
    // The report carries SQLite's own error message, so the reader learns why the check failed.
    EXPECT_NE(report.find("not a database"), std::string::npos) << report;
    EXPECT_EQ(sqlOn(f + "/dvb_info.db", "PRAGMA integrity_check"), "ok\n") << "the others are exported all the same";

    // A configuration database that cannot be read cannot have its PIN blanked: no copy.
    writeBoxFile("/tmp/dvb_conf_1.0.db", std::string("SQLite format 3") + '\0' + kSecret + std::string(5000, 'x'));
    // The file starts with the 16-byte SQLite header, 15 characters and a zero byte, followed by
    // the PIN and filler. Copying it unchanged, as was done for the guide, would put the PIN on
    // the disk.
    exporter.debugTitleInput("conf broken", 1);
    // The clock stands still, so this export uses the same folder as the one before. A
    // configuration copy left there by the earlier export has to be gone as well.
    EXPECT_FALSE(fs::exists(f + "/dvb_conf_1.0.db"));
    EXPECT_EQ(stb::test::readFile(f + "/issue_name.txt"), "conf broken\n");
}

}  // namespace
