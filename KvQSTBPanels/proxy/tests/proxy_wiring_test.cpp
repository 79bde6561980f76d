// The product wired as start-up wires it (KvQSTBWiring), on the fake core link: every
// registration point is set by the product's own objects, and what used to reach
// nothing now reaches the product: the settings object's current channel, the
// database's restore requests, the stored OSD transparency and the framework's exit,
// the scheduler's recordings on a mounted disk, the media select panel, the nightly
// reboot in standby on the canvas key clock, the debug export, the installation panel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KvQApplication.h"
#include "KvQBoxTimer.h"
#include "KvQDataTimeProvider.h"
#include "KvQGUIHost.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDebugExport.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSystemAccess.h"
#include "KvQSTBUsbEvents.h"
#include "inputPanel/KvQInputPanel.h"
#include "proxy_scheduler_wait.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Friday 2026-12-25 20:00:00 UTC; the tests run in UTC.
constexpr qint64 kFriday20h = 1798228800;
constexpr int kPlayerKey = 0xF031, kRecordKey = 0xF056, kExitKey = 0xF062;

class Wired : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ProxyTest::SetUp();
        clock_->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h)));
        KvQDataTimeProvider::getInstance()->blockSignals(true);
        system.setCommandRunner([this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return 0;
        });
    }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;  // waits for its writes
        ProxyTest::TearDown();
        KvQDataTimeProvider::getInstance()->blockSignals(false);
    }
    void wire() { ASSERT_NO_FATAL_FAILURE(makeWiredProxy(false, &bars, &lists)); }
    // A disk from the automounter's stand-in, as a plain folder; its box path.
    std::string plug() {
        const std::string stick = rootDir() + "/stick";
        ::mkdir(stick.c_str(), 0755);
        const auto r = usb({"plug", stick, "--size", "4G"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }
    void unplug() {
        const auto r = usb({"unplug"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    }
    stb::test::ProcessResult usb(std::vector<std::string> args) {
        args.insert(args.begin(), {STB_USB_TOOL, "--root", rootDir()});
        return stb::test::runProcess(args, {"STB_USB_NO_MOUNT=1"});
    }
    std::string sql(const std::string& boxPath, const std::string& q) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath(boxPath), q});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }

    stb::test::StandInPlayBarMaker bars{proxy};
    stb::test::StandInSelectMaker lists;
    std::vector<std::vector<std::string>> commands;  // what the settings object ran
};

TEST_F(Wired, TheWiringSetsEveryRegistrationPointAndWithdrawsThem) {
    KvQSTBDatabase* database = KvQSTBDatabase::getInstance();
    EXPECT_EQ(KvQSTBTunerStateAccess::current, nullptr);
    EXPECT_EQ(KvQGUIHost::settings(), nullptr);
    EXPECT_EQ(KvQSTBProxy::hooks, nullptr);
    EXPECT_EQ(database->host(), nullptr);
    wire();

    KvQSTBSystemAccess* settingsObject = &wiring->settings();
    EXPECT_EQ(KvQSTBSettingsAccess::settings, settingsObject);
    EXPECT_EQ(&settingsObject->system(), &system);
    ASSERT_NE(KvQSTBTunerStateAccess::current, nullptr);
    EXPECT_EQ(KvQSTBTunerStateAccess::current->absChannel(), tuner->absChannel);
    EXPECT_EQ(KvQGUIHost::settings(), settingsObject);
    EXPECT_NE(KvQGUIHost::control(), nullptr);  // the front's own
    EXPECT_EQ(KvQSTBProxy::hooks, &wiring->tasks());
    EXPECT_EQ(KvQSTBProxy::panelMaker, &bars);
    EXPECT_EQ(KvQSTBProxy::selectMaker, &lists);
    EXPECT_EQ(database->host(), front);
    EXPECT_EQ(settingsObject->proxy(), proxy);
    EXPECT_NE(wiring->tasks().usbEvents(), nullptr);

    delete canvas;  // the tree with the proxy
    canvas = nullptr;
    wiring.reset();
    EXPECT_EQ(KvQSTBSettingsAccess::settings, nullptr);
    EXPECT_EQ(KvQSTBTunerStateAccess::current, nullptr);
    EXPECT_EQ(KvQGUIHost::settings(), nullptr);
    EXPECT_EQ(KvQSTBProxy::hooks, nullptr);
    EXPECT_EQ(KvQSTBProxy::panelMaker, nullptr);
    EXPECT_EQ(KvQSTBProxy::selectMaker, nullptr);
    EXPECT_EQ(database->host(), nullptr);
}

TEST_F(Wired, AChangedAudioLanguageRechecksTheChannelOnScreen) {
    wire();
    tuner->setUserChannelNo(2);
    const int channel = tuner->absChannel;
    ASSERT_GT(channel, 0);
    tuner->audioPID = -1;  // any resolved PID is a change
    system.setDataByName(KvQSTBSystem::AudioLanguageP1, QStringLiteral("3"));
    const auto rechecks = sent(Cmd::RestartAudio);
    ASSERT_EQ(rechecks.size(), 1u);
    EXPECT_EQ(rechecks[0].channel, channel);
    // The stored user channel moves the channel selection.
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "UPDATE configuration SET current_value='3' WHERE user=2 AND prop_id="
                  "(SELECT prop_id FROM settings WHERE prop_name='userChannelNo');"),
              "");
    EXPECT_EQ(db->getInDBUserChannelNo(), 3);
    EXPECT_EQ(tuner->userChannel, 3);
}

TEST_F(Wired, AChangedSubtitleSettingResolvesTheChannelOnScreen) {
    wire();
    system.curSubtitleDisplay = 1;
    int user = 1;
    for (; user < 40 && db->getResolvedSubtitlePID(absOf(user)).isEmpty(); ++user) {
    }
    ASSERT_LT(user, 40) << "no channel of the air has subtitles to show";
    tuner->setUserChannelNo(user);
    QSignalSpy closes(&system, &KvQSTBSystem::closeSubtitlePID);
    QSignalSpy opens(&system, &KvQSTBSystem::openSubtitlePID);
    QSignalSpy pages(&system, &KvQSTBSystem::showSubtitlePage);
    system.setDataByName(KvQSTBSystem::SubtitleDisplay, QStringLiteral("1"));
    EXPECT_EQ(closes.count(), 0);
    EXPECT_EQ(opens.count() + pages.count(), 1);
}

TEST_F(Wired, ADamagedGuideIsRestoredThroughTheCore) {
    wire();
    // The guide file is overwritten under the open connections (its change counter too, so
    // no cached page answers).
    {
        std::fstream f(hostPath("/tmp/dvb_info_epg.db"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.good());
        const std::string junk(100, 'x');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    db->getEPGLangCodes(absOf(1));
    ASSERT_TRUE(waitFor([&] { return !sent(Cmd::RestoreToPreviousDatabases).empty(); }))
        << log->lines().join(QLatin1Char('\n'));
    EXPECT_EQ(sent(Cmd::RestoreToPreviousDatabases)[0].immediate, 6);
}

TEST_F(Wired, TheStoredTransparencyIsAppliedAtTheFirstPaint) {
    ASSERT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "UPDATE configuration SET prop_index=3 WHERE prop_id="
                  "(SELECT prop_id FROM settings WHERE prop_name='OSDTransparency');"),
              "");
    wire();
    EXPECT_EQ(system.curOSDTransparency, 3);
    paint();
    ASSERT_FALSE(link->opacities.empty());
    EXPECT_EQ(link->opacities.front(), 191);
}

TEST_F(Wired, TheFrameworksExitEndsThroughTheSettingsObject) {
    wire();
    KvQGUIHost::systemExit(3);
    EXPECT_EQ(exits, std::vector<int>{3});
    EXPECT_TRUE(link->closed);  // the proxy quit: the core link was stopped
}

TEST_F(Wired, TheInstallationPanelLiesUnderTheApplicationRoot) {
    wire();
    auto* install = new stb::test::StandInPanel("install");
    proxy->installPanel = install;
    EXPECT_EQ(proxy->getInstallPanel(), install);
    EXPECT_EQ(install->getParent(), appRoot);
    EXPECT_EQ(proxy->getInstallPanel(), install);
    EXPECT_EQ(install->getAddCount(), 1);
}

TEST_F(Wired, TheSchedulersRecordingAndTheRecordKeyRecordOnTheMountedDisk) {
    const std::string disk = plug();
    wire();
    ASSERT_EQ(system.curUSBDevPresent, 1);
    ASSERT_EQ(KvQSTBSystem::mountedUSB.toStdString(), disk);

    // What the scheduler calls when a timer recording is due.
    const int channel = absOf(3);
    const int job = wiring->tasks().requestRecordStart(channel, QStringLiteral("Match"), kFriday20h + 60, 600);
    EXPECT_GT(job, 0) << notice();
    ASSERT_FALSE(bars.requests.empty());
    EXPECT_TRUE(bars.requests.back().startsWith(QLatin1String("videoPanelRecord")));
    EXPECT_EQ(sent(Cmd::StartRecord).size(), 1u);
    KvSTBControlFactory::getSTBControl()->tunerStopVideoJob(proxy, job);
    proxy->stopVideoJob(false);

    // The RECORD key asks the same check.
    press(kRecordKey);
    release(kRecordKey);
    EXPECT_EQ(sent(Cmd::StartRecord).size(), 2u) << notice();
    KvSTBControlFactory::getSTBControl()->tunerStopVideoJob(proxy, KvQSTBProxy::videoJobIdOf(proxy->videoPanel));
    proxy->stopVideoJob(false);

    // Without the disk both are refused with "no disk".
    unplug();
    ASSERT_TRUE(waitFor([&] { return system.curUSBDevPresent == 0; }));
    proxy->notifyHide();
    EXPECT_EQ(wiring->tasks().requestRecordStart(channel, QStringLiteral("Match"), kFriday20h + 60, 600), 0);
    EXPECT_EQ(notice(), text(174));
    EXPECT_EQ(sent(Cmd::StartRecord).size(), 2u);
}

TEST_F(Wired, ThePlayerKeyAndANewDiskOpenTheMediaSelectPanel) {
    wire();
    // No disk: said so, nothing opens.
    press(kPlayerKey);
    release(kPlayerKey);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_EQ(notice(), text(174));
    proxy->notifyHide();

    // A disk comes: the new-disk notice and the media select panel over the other panels.
    info->panelShow();
    plug();
    ASSERT_TRUE(waitFor([&] { return proxy->selectPanel != nullptr; }));
    stb::test::StandInList* media = lists.last;
    ASSERT_EQ(proxy->selectPanel, media);
    EXPECT_EQ(media->listKind(), KvQSTBUsbEvents::kMediaSelectKind);
    EXPECT_EQ(media->title, text(275));
    EXPECT_EQ(media->text, KvQSTBUsbEvents::mediaSelectList());
    EXPECT_TRUE(media->visible);
    EXPECT_TRUE(media->isEnabled());
    EXPECT_FALSE(info->visible);
    EXPECT_EQ(notice(), text(169));

    // PLAYER closes it; again opens a new one, whose second row opens the music view.
    press(kPlayerKey);
    release(kPlayerKey);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    press(kPlayerKey);
    release(kPlayerKey);
    ASSERT_NE(proxy->selectPanel, nullptr);
    lists.last->choose(1);
    ASSERT_FALSE(bars.requests.empty());
    EXPECT_EQ(bars.requests.back(), KvQSTBUsbEvents::mediaSelectRequest(1));
    EXPECT_EQ(proxy->selectPanel, nullptr);
}

TEST_F(Wired, TheNightlyRebootInStandbyWeighsTheKeyClockTheNextTaskAndTheHour) {
    wire();
    KvQSTBScheduler* s = stb::test::loadedScheduler(&wiring->tasks(), [this] { pump(); });
    proxy->powerDown();
    ASSERT_TRUE(proxy->standby);
    EXPECT_TRUE(proxy->nightlyRebootHandlerTimer.isActive());
    answerLast(Cmd::PowerDown, 0);
    // Its decisions, one moment each: the timer itself does not run meanwhile.
    proxy->nightlyRebootHandlerTimer.stop();

    const struct {
        qint64 idleMs;
        int taskInSecs;  // a reminder that far ahead; -1 none
        int hour, minute;
        bool reboots;
    } cases[] = {
        {7200001, -1, 3, 0, true},  {7200000, -1, 3, 0, false},         {7200001, 600, 3, 0, false},
        {7200001, 601, 3, 0, true}, {7200001, -1, 2, 59, false},        {7200001, -1, 4, 59, true},
        {7200001, -1, 5, 0, false}, {86400000 + 1000, -1, 4, 0, false},  // the key clock wrapped
    };
    const qint64 night = kFriday20h + 4 * 3600;  // Saturday 00:00
    int day = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idleMs << " ms idle, task in " << c.taskInSecs << " s, " << c.hour << ":"
                                        << c.minute);
        commands.clear();
        press(kExitKey);  // in standby a key that does nothing, yet the canvas takes it
        release(kExitKey);
        for (qint64 left = c.idleMs; left > 0; left -= 1000000) advanceMs(int(std::min<qint64>(left, 1000000)));
        const qint64 now = night + (day++) * 86400 + c.hour * 3600 + c.minute * 60;
        clock_->setWall(stb::clock::WallTime(std::chrono::seconds(now)));
        if (c.taskInSecs >= 0) {
            s->addOrRemoveSchedTask(1, absOf(1), static_cast<unsigned int>(now + c.taskInSecs), 60,
                                    QStringLiteral("Night"));
            stb::test::settleScheduler(s, [this] { pump(); });
            ASSERT_EQ(s->secsToNextTask(), c.taskInSecs);
        }
        proxy->nightlyRebootHandler();
        EXPECT_EQ(!commands.empty(), c.reboots);
        if (!commands.empty()) {
            EXPECT_EQ(commands[0], std::vector<std::string>{"reboot"});
        }
        if (c.taskInSecs >= 0) {  // the reminder goes again
            s->addOrRemoveSchedTask(1, absOf(1), static_cast<unsigned int>(now + c.taskInSecs), 60,
                                    QStringLiteral("Night"));
            stb::test::settleScheduler(s, [this] { pump(); });
        }
    }
}

TEST_F(Wired, TheDebugExportAsksForTheIssueAndWritesItOntoTheDisk) {
    const std::string disk = plug();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(hostPath(disk + "/_ormelDebuggerit"))));
    wire();
    tuner->setUserChannelNo(2);
    const int channel = tuner->absChannel;
    const size_t shows = sent(Cmd::ShowChannel).size();

    proxy->handleDebugExport();
    KvQInputPanel* keyboard = KvQApplication::getInputPanel();
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_TRUE(proxy->notifyPinned);
    emit keyboard->inputProvided(QStringLiteral("Picture \"freezes\"; $(reboot)"), 1);

    const QString folder = QString::fromStdString(hostPath(proxy->debugExport()->exportFolder().toStdString()));
    QFile issue(folder + QStringLiteral("/issue_name.txt"));
    ASSERT_TRUE(issue.open(QIODevice::ReadOnly)) << folder;
    EXPECT_EQ(QString::fromUtf8(issue.readAll()), QStringLiteral("Picture \"freezes\"; $(reboot)\n"));
    for (const char* f : {"epg_integrity.txt", "info_integrity.txt", "conf_integrity.txt", "dvb_conf_1.0.db"})
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + QLatin1String(f))) << f;
    EXPECT_FALSE(proxy->notifyPinned);
    // Live television went off for the export and comes back on the same channel.
    ASSERT_TRUE(waitFor([&] { return sent(Cmd::ShowChannel).size() > shows; }));
    if (sent(Cmd::ShowChannel).back().channel != channel) {
        answerLast(Cmd::ShowChannel, 0);
        advance(1000);
    }
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, channel);
}

// sha1sum of every file under the box's folder, by path (links and FIFOs named as such).
std::map<std::string, std::string> checksums(const std::string& folder) {
    std::map<std::string, std::string> sums;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        const std::string path = it->path().string();
        if (type == std::filesystem::file_type::regular) {
            const auto r = stb::test::runProcess({"sha1sum", path});
            sums[path] = r.exitStatus == 0 ? r.out.substr(0, 40) : "unreadable";
        } else if (type != std::filesystem::file_type::directory) {
            sums[path] = "not a file";
        }
    }
    return sums;
}

// A disk laid with links into the box (the base folder, the export's folder, its files; a
// hard link where the disk shares the box's file system): the export refuses every link,
// writes through none, and not one file of the box's /dvbfiles or /tmp changes, the stored
// configuration database with its PIN among them.
TEST_F(Wired, TheDebugExportWritesNothingOfTheBoxThroughLinksOnTheDisk) {
    namespace fs = std::filesystem;
    const std::string dvbfiles = hostPath("/dvbfiles"), tmp = hostPath("/tmp");
    fs::create_directories(dvbfiles);
    for (const char* db : {"dvb_conf_1.0.db", "dvb_info.db"})
        fs::copy_file(tmp + "/" + db, dvbfiles + "/" + db, fs::copy_options::overwrite_existing);
    ASSERT_EQ(sql("/tmp/dvb_conf_1.0.db", "UPDATE configuration SET current_value='$6$salt$pin' WHERE prop_id=3;"), "");
    wire();
    // The channel changes around an export store the channel's settings once: done before
    // the box's files are summed, so what the sums see is the export alone.
    proxy->handleDebugExport();
    emit KvQApplication::getInputPanel()->inputProvided(QString(), KvQSTBDebugExport::kBackAction);
    const std::string minute = KvQSTBDebugExport::folderName().toStdString();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // on the disk, and where to
        bool hardLink;  // the export's info report made a hard link of the box's database
    };
    const std::string base = "_ormelDebuggerit";
    const Case cases[] = {
        {"the base folder a link to /dvbfiles", {{base, dvbfiles}}, false},
        {"the base folder a relative link", {{base, "../../dvbfiles"}}, false},
        {"the export's folder a link to /tmp", {{base + "/" + minute, tmp}}, false},
        {"the export's files links into the box",
         {{base + "/" + minute + "/dvb_conf_1.0.db", dvbfiles + "/dvb_conf_1.0.db"},
          {base + "/" + minute + "/dvb_info.db", dvbfiles + "/dvb_info.db"},
          {base + "/" + minute + "/messages", tmp + "/dvb_conf_1.0.db"},
          {base + "/" + minute + "/issue_name.txt", "../../../../tmp/dvb_info.db"}},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stick = rootDir() + "/hostile-" + std::to_string(++n);
        for (const auto& [at, to] : c.links) {
            fs::create_directories(fs::path(stick + "/" + at).parent_path());
            fs::create_symlink(to, stick + "/" + at);
        }
        if (!fs::exists(fs::symlink_status(stick + "/" + base))) fs::create_directories(stick + "/" + base);
        const auto r = usb({"plug", stick, "--size", "4G"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::string disk = r.out.substr(0, r.out.find('\n'));
        system.smartUSBMount();
        ASSERT_EQ(KvQSTBSystem::mountedUSB.toStdString(), disk);
        const std::string folder = hostPath(disk + "/" + base + "/" + minute);
        if (c.hardLink) fs::create_hard_link(dvbfiles + "/dvb_info.db", folder + "/info_integrity.txt");
        const auto before = checksums(dvbfiles), beforeTmp = checksums(tmp);

        proxy->handleDebugExport();
        emit KvQApplication::getInputPanel()->inputProvided(QStringLiteral("hostile stick"), 1);

        EXPECT_EQ(checksums(dvbfiles), before);
        EXPECT_EQ(checksums(tmp), beforeTmp);
        for (const auto& [at, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(hostPath(disk + "/" + at)))) << at << ": refused, kept";
        if (c.hardLink) {
            // The report took the name's place; the box's file stayed whole.
            EXPECT_EQ(fs::hard_link_count(dvbfiles + "/dvb_info.db"), 1u);
            EXPECT_NE(stb::test::readFile(folder + "/info_integrity.txt").find("ok"), std::string::npos);
            EXPECT_EQ(sql("/tmp/../dvbfiles/dvb_info.db", "PRAGMA integrity_check"), "ok\n");
        }
        ASSERT_EQ(usb({"unplug"}).exitStatus, 0);
        system.smartUSBMount();
    }
}

}  // namespace
