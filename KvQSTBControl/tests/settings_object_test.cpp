// The settings object on the shipped configuration database: loading, the reactions to
// published settings (signals standing for the control front, proxy and menu calls),
// the output confirmations, the soft reboot and the reply handler.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvQBoxTimer.h"
#include "KvQSTBCommandInterface.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerStateAccess.h"
#include "coreHarness.h"
#include "database_test_env.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"
#include "clock/clock.h"
#include "testing/subprocess.h"

// QSignalSpy keeps each signal argument in a QVariant, so the record pointer has to be a known
// metatype. The macro specializes a Qt template and therefore stands outside the unnamed
// namespace; SetUp adds the run-time registration.
Q_DECLARE_METATYPE(COrmelStbShowChannelData*)

namespace {

using Cmd = KvQSTBCommandInterface;

// Counts deliveries and ignores the text delivered, which is enough to prove that a load notifies
// no listener.
class CountingListener : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string&) override { ++calls; }
    int calls = 0;
};

// Runs the settings object against the test database, with its system commands recorded instead of
// carried out. A test publishes a setting with setDataByName, plays the core's answer with reply,
// and then looks at the signals, the cached fields, the database row and the recorded commands.
class SettingsObjectTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        qRegisterMetaType<COrmelStbShowChannelData*>();
        // The recorder is in place before the load below. It returns 0, so the object sees each
        // command as having succeeded.
        system.setCommandRunner([this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return 0;
        });
        system.class_db_init();
    }
    // Gives the row of user 2 as index|value, because the two can differ: the shipped volume reads
    // "0|50", and after "33" is published it reads "33|33".
    std::string stored(const std::string& name) {
        return sqlite("SELECT c.prop_index || '|' || c.current_value FROM configuration c, settings s WHERE c.user=2 AND "
                   "s.prop_id=c.prop_id AND s.prop_name='" + name + "';");
    }
    // Delivers a reply of the command to the settings object as the core bridge does.
    void reply(Cmd::Command command, COrmelStbShowChannelData* record) {
        // The event itself carries only its type and the record, so the command has to be written
        // into the record before it is sent.
        record->setCommand(command);
        COrmelQtEvent e(system.replyEventType);
        e.setData(record);
        // sendEvent delivers before it returns, so a test can check the effects on its next line.
        // It does not take ownership of the event, which may therefore live on the stack, as the
        // records of the tests do.
        EXPECT_TRUE(QCoreApplication::sendEvent(&system, &e));
    }
    // One argument list for each command run, in order; it stays empty as long as the object has
    // asked for none.
    std::vector<std::vector<std::string>> commands;
};

TEST_F(SettingsObjectTest, LoadsTheShippedSettingsAndPublishesNothing) {
    EXPECT_EQ(KvQSTBSystem::settingKeys().size(), 55u);
    EXPECT_EQ(KvQSTBSystem::RecordStartGap, "recStartGap");
    EXPECT_EQ(KvQSTBSystem::EPGLanguageP1, "epgLanguageP1");

    CountingListener listener;
    system.addDataListener(KvQSTBSystem::VolumeLevel, &listener);
    QSignalSpy opacity(&system, &KvQSTBSystem::tunerSetOpacity);
    // SetUp has already loaded once, before the listener and the spy existed. Loading again with
    // both attached is what shows that a load neither notifies nor commands.
    system.class_db_init();
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(opacity.count(), 0);

    EXPECT_EQ(system.curMenuLanguage, 1);
    // The row of the volume is "0|50": the cache takes the value, not the index.
    EXPECT_EQ(system.curVolumeLevel, 50);
    EXPECT_EQ(system.curRecStartGap, 2);
    EXPECT_EQ(system.curRecEndGap, 5);
    EXPECT_EQ(system.curAllowFromTime, "06:00");
    EXPECT_EQ(system.curAllowToTime, "22:00");
    EXPECT_EQ(system.curScreenRatio, 1);       // the HD screen (16:9)
    EXPECT_EQ(system.curOutputResolution, 1);  // 720p
    EXPECT_EQ(system.curAudioLanguageP2, 2);
    EXPECT_EQ(system.curUserChannelNo, 1);
    EXPECT_TRUE(system.curParentCtrPwd.isEmpty());  // shipped without a PIN
}

// SetUp has filled the three fields with 50, "06:00" and 1. The second load must overwrite them
// although their rows are gone; a loader that skipped missing rows would leave the old values
// standing.
TEST_F(SettingsObjectTest, ASettingWithoutARowLoadsAsZeroOrEmpty) {
    sqlite("DELETE FROM configuration WHERE user=2 AND prop_id IN (SELECT prop_id FROM settings WHERE prop_name IN "
        "('volumeLevel','allowFromTime','screenRatio'));");
    system.class_db_init();
    EXPECT_EQ(system.curVolumeLevel, 0);
    EXPECT_EQ(system.curAllowFromTime, "");
    EXPECT_EQ(system.curScreenRatio, 0);
}

// The object built first holds runTime, and a later one does not take it over. What is published
// to the later one changes neither its own cache, nor the first object's, nor the row.
TEST_F(SettingsObjectTest, ASecondObjectStaysInert) {
    KvQSTBSystem second;
    EXPECT_EQ(KvQSTBSystem::runTime, &system);
    second.setDataByName(KvQSTBSystem::VolumeLevel, "7");
    EXPECT_EQ(second.curVolumeLevel, 0);
    EXPECT_EQ(system.curVolumeLevel, 50);
    EXPECT_EQ(stored("volumeLevel"), "0|50");
}

TEST_F(SettingsObjectTest, PublishedSettingsAreCachedAndCommanded) {
    struct Case {
        std::string name, text;
        // Kept as a SIGNAL() string so that one table can name signals of different signatures;
        // QSignalSpy accepts that form too.
        const char* signal;   // the signal that must come, with its last int argument
        // A value of -1 means that the signal has no argument to compare.
        int argument;
        // A pointer to member lets each row name the int field it expects to change.
        int KvQSTBSystem::*field;
        int cached;
    };
    // The rows run in order on one object, so state carries over. OSDTransparency goes to 3 in the
    // first row, and only then can the 0 of the last row show that text without a number is read
    // as 0 and not ignored. For antennaPower the command is one below the setting: 2 sends 1, and
    // 1 sends 0.
    const Case cases[] = {
        {"OSDTransparency", "3", SIGNAL(tunerSetOpacity(int)), 3, &KvQSTBSystem::curOSDTransparency, 3},
        {"antennaPower", "2", SIGNAL(tunerAntennaPower(int)), 1, &KvQSTBSystem::curAntennaPower, 2},
        {"antennaPower", "1", SIGNAL(tunerAntennaPower(int)), 0, &KvQSTBSystem::curAntennaPower, 1},
        {"audioOutput", "2", SIGNAL(tunerSetAudioChannel(QObject*, int)), 2, &KvQSTBSystem::curAudioOutput, 2},
        {"audioDelay", "4", SIGNAL(tunerSetAudioDelay(QObject*, int)), 4, &KvQSTBSystem::curAudioDelay, 4},
        // The display-format key keeps its own cycle: only the command goes out.
        {"displayFormating", "2", SIGNAL(tunerSetDisplayFormating(QObject*, int)), 2,
         &KvQSTBSystem::curDisplayFormating, 1},
        {"audioLanguageP1", "5", SIGNAL(tunerRecheckAudioPID(QObject*, int)), 0, &KvQSTBSystem::curAudioLanguageP1, 5},
        {"subtitleDisplay", "1", SIGNAL(stopSubtitles()), -1, &KvQSTBSystem::curSubtitleDisplay, 1},
        {"OSDTransparency", "not a number", SIGNAL(tunerSetOpacity(int)), 0, &KvQSTBSystem::curOSDTransparency, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.text);
        // A new spy for each row starts at zero, so the count of one below belongs to this row
        // alone.
        QSignalSpy spy(&system, c.signal);
        system.setDataByName(c.name, c.text);
        ASSERT_EQ(spy.count(), 1);
        if (c.argument >= 0) {
            // Some of these signals pass a QObject* first, so the number is taken from the end of
            // the argument list.
            EXPECT_EQ(spy.at(0).last().toInt(), c.argument);
        }
        EXPECT_EQ(system.*c.field, c.cached);
    }
}

TEST_F(SettingsObjectTest, StoredSettingsReachTheDatabaseAndSurviveARestart) {
    system.setDataByName(KvQSTBSystem::VolumeLevel, "33");
    system.setDataByName(KvQSTBSystem::UserChannelNo, "4");
    system.setDataByName(KvQSTBSystem::PowerOnStatus, "1");
    EXPECT_EQ(stored("volumeLevel"), "33|33");
    EXPECT_EQ(stored("userChannelNo"), "4|4");
    EXPECT_EQ(stored("powerOnStatus"), "1|1");

    // A new object becomes the active one only while runTime is null. Without this line the
    // restarted object would stay inert and load nothing that could be compared.
    KvQSTBSystem::runTime = nullptr;
    {
        KvQSTBSystem restarted;
        ASSERT_EQ(KvQSTBSystem::runTime, &restarted);
        restarted.class_db_init();
        EXPECT_EQ(restarted.curVolumeLevel, 33);
        EXPECT_EQ(restarted.curUserChannelNo, 4);
        EXPECT_EQ(restarted.curPowerOnStatus, 1);
    }
    // The block above has destroyed the restarted object, so the pointer goes back to the
    // fixture's object, which is still alive.
    KvQSTBSystem::runTime = &system;
}

// Follows one change all the way: published, confirmed with OK, stored by the core into the copy
// under /dvbfiles, and answered back to the settings object.
TEST_F(SettingsObjectTest, AConfirmedChangeIsStoredThroughTheCore) {
    stb::coretest::CoreHarness harness;
    ASSERT_EQ(harness.start(), 0);
    int32_t posted = 0;
    // The control front's part: post the store command for the sender.
    QObject::connect(&system, &KvQSTBSystem::tunerStoreConfigurationDatabase, [&](QObject*) {
        posted = harness.post(KvQSTBCommandInterface::StoreConfigurationDatabase);
    });
    db->setPropertyValue(46, 4, "4");  // the menu stores the chosen index, then publishes it
    system.setDataByName(KvQSTBSystem::OutputResolution, "4");
    system.userHDOutReturn(4);  // OK
    // The lambda runs inside userHDOutReturn, in the same thread, so the identifier is already set
    // here. Zero would mean that no store was asked for or that the post failed.
    ASSERT_NE(posted, 0);
    auto answer = harness.awaitReply(posted);
    ASSERT_TRUE(answer.arrived);
    EXPECT_EQ(answer.errorCode, 0);
    harness.stop();

    EXPECT_EQ(sqlite("PRAGMA integrity_check;", "/dvbfiles/dvb_conf_1.0.db"), "ok");
    EXPECT_EQ(sqlite("SELECT prop_index FROM configuration WHERE user=2 AND prop_id=46;", "/dvbfiles/dvb_conf_1.0.db"), "4");

    // The reply comes back to the object, which hands its record back.
    QSignalSpy released(&system, &KvQSTBSystem::releaseDataObj);
    reply(Cmd::StoreConfigurationDatabase, &answer.record);
    EXPECT_EQ(released.count(), 1);
    EXPECT_TRUE(commands.empty());  // no reboot: no soft reboot was asked for
}

TEST_F(SettingsObjectTest, SomeSettingsCacheTheStoredTextNotThePublishedOne) {
    // Nothing has written 99 or x to the database, so the object reads the rows again and keeps 2
    // and 5. The published text serves only as a notice that something changed.
    system.setDataByName(KvQSTBSystem::RecordStartGap, "99");
    system.setDataByName(KvQSTBSystem::RecordEndGap, "x");
    EXPECT_EQ(system.curRecStartGap, 2);
    EXPECT_EQ(system.curRecEndGap, 5);
    // Only the index of the row moves, to 1. The name expected below comes from the setting_values
    // row inserted next for property 31 and index 1, not from the published "whatever".
    sqlite("UPDATE configuration SET prop_index=1 WHERE user=2 AND prop_id=31;");
    sqlite("INSERT INTO setting_values (prop_id,prop_index,prop_type,prop_value,item_id,prop_regex) "
        "VALUES (31,1,1,'Simulated Air',NULL,'');");
    system.setDataByName(KvQSTBSystem::PrefProviderName, "whatever");
    EXPECT_EQ(system.curPrefProviderName, "Simulated Air");
}

// The change has to reach the text lookup of the database as well as the cache: item 1 reads "Main
// menu" in language 1 and "Hauptmenü" in language 2. The menu is shown again once.
TEST_F(SettingsObjectTest, MenuLanguageSwitchesTheTexts) {
    EXPECT_EQ(db->getLangItemById(1), "Main menu");
    QSignalSpy show(&system, &KvQSTBSystem::menuShowMenu);
    system.setDataByName(KvQSTBSystem::MenuLanguage, "2");
    EXPECT_EQ(show.count(), 1);
    EXPECT_EQ(system.curMenuLanguage, 2);
    EXPECT_EQ(db->getLangItemById(1), QString::fromUtf8("Hauptmenü"));
}

// The numbers are fractions of the screen in the order x, y, width, height, with equal margins:
// for size 1, 0.09 + 0.82 + 0.09 = 1 and 0.08 + 0.84 + 0.08 = 1. The side margin shrinks by 0.02 a
// step, from 0.11 at size 0 to 0.05 at size 3.
TEST_F(SettingsObjectTest, InterfaceSizeGivesItsGeometry) {
    QSignalSpy spy(&system, &KvQSTBSystem::interfaceGeometryChanged);
    system.setDataByName(KvQSTBSystem::InterfaceSize, "1");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FLOAT_EQ(spy.at(0).at(0).toFloat(), 0.09f);
    EXPECT_FLOAT_EQ(spy.at(0).at(1).toFloat(), 0.08f);
    EXPECT_FLOAT_EQ(spy.at(0).at(2).toFloat(), 0.82f);
    EXPECT_FLOAT_EQ(spy.at(0).at(3).toFloat(), 0.84f);
    const auto g3 = KvQSTBSystem::interfaceGeometry(3), g0 = KvQSTBSystem::interfaceGeometry(0);
    EXPECT_FLOAT_EQ(g3.x, 0.05f);
    EXPECT_FLOAT_EQ(g3.height, 0.92f);
    EXPECT_FLOAT_EQ(g0.x, 0.11f);
    EXPECT_FLOAT_EQ(g0.width, 0.78f);
}

TEST_F(SettingsObjectTest, OutputChangeAsksAndFallsBackOnTimeOut) {
    QSignalSpy resolution(&system, &KvQSTBSystem::tunerSetResolution);
    QSignalSpy opacity(&system, &KvQSTBSystem::tunerSetOpacity);
    QSignalSpy question(&system, &KvQSTBSystem::showCancelOKMessage);
    QSignalSpy store(&system, &KvQSTBSystem::tunerStoreConfigurationDatabase);
    QSignalSpy reload(&system, &KvQSTBSystem::menuReload);

    system.setDataByName(KvQSTBSystem::OutputResolution, "1");  // the value it has
    EXPECT_EQ(resolution.count() + question.count(), 0);

    // The new resolution is commanded at once, before the user has agreed. The question carries
    // the answer for each way out, so the slot needs only one number: 2 keeps the new value, while
    // 1 from BACK, Cancel or the time-out brings the old one back.
    system.setDataByName(KvQSTBSystem::OutputResolution, "2");
    ASSERT_EQ(resolution.count(), 1);
    EXPECT_EQ(resolution.at(0).at(1).toInt(), 2);
    ASSERT_EQ(opacity.count(), 1);
    EXPECT_EQ(opacity.at(0).at(0).toInt(), 5);
    ASSERT_EQ(question.count(), 1);
    const QList<QVariant> q = question.at(0);
    EXPECT_TRUE(q.at(0).toString().endsWith('?'));
    EXPECT_EQ(q.at(1).toInt(), 2);      // OK: the new value
    EXPECT_EQ(q.at(3).toInt(), 1);      // BACK and Cancel: the old one
    EXPECT_EQ(q.at(4).toInt(), 1);
    EXPECT_EQ(q.at(6).toInt(), 8000);
    EXPECT_EQ(q.at(7).toInt(), 1);      // the time-out answers with the old value
    EXPECT_EQ(q.at(8).toString(), "userHDOutReturn(int)");

    // The message panel's time-out: the old value comes back, is stored and commanded.
    system.userHDOutReturn(1);
    EXPECT_EQ(system.curOutputResolution, 1);
    EXPECT_EQ(stored("outputResolution"), "1|1");
    EXPECT_EQ(resolution.count(), 2);
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(store.count(), 1);

    // Answered with OK: stored without a second command.
    system.setDataByName(KvQSTBSystem::AnalogOutType, "2");
    // Made after the new type was published, so the spy sees only what the answer sends. The
    // answer equals the value already in use, hence no command.
    QSignalSpy analog(&system, &KvQSTBSystem::tunerSetAnalogOutput);
    system.userAnalogOutReturn(2);
    EXPECT_EQ(analog.count(), 0);
    // One store from the time-out above and one from this OK.
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(system.curAnalogOutType, 2);
}

TEST_F(SettingsObjectTest, RebootRequestStoresOnceThenRebootsThroughTheRunner) {
    QSignalSpy store(&system, &KvQSTBSystem::tunerStoreConfigurationDatabase);
    QSignalSpy menuHide(&system, &KvQSTBSystem::menuHide);
    QSignalSpy notice(&system, &KvQSTBSystem::handleNotifyMessage);
    QSignalSpy quit(&system, &KvQSTBSystem::quit);
    QSignalSpy exit(&system, &KvQSTBSystem::exitRequested);

    // Index 1 is the resting value of this setting and asks for nothing; 2 is the request.
    system.setDataByName(KvQSTBSystem::RebootSystem, "1");
    EXPECT_EQ(store.count(), 0);

    sqlite("UPDATE configuration SET prop_index=2 WHERE user=2 AND prop_id=44;");
    system.setDataByName(KvQSTBSystem::RebootSystem, "2");
    // The row is back at 1 although 2 was just published, so the request does not stay behind in
    // the database.
    EXPECT_EQ(stored("rebootSystem"), "1|1");
    EXPECT_EQ(menuHide.count(), 1);
    ASSERT_EQ(notice.count(), 1);
    EXPECT_EQ(notice.at(0).at(1).toInt(), 5000);
    system.softReboot();  // a second request while the store runs sends nothing
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.at(0).at(0).value<QObject*>(), &system);
    EXPECT_TRUE(commands.empty());

    COrmelStbShowChannelData record;
    QSignalSpy released(&system, &KvQSTBSystem::releaseDataObj);
    // Only this answer releases the reboot: until it comes no command has run, and afterwards
    // there is exactly one, along with quit and an exit code of 2.
    reply(Cmd::StoreConfigurationDatabase, &record);
    EXPECT_EQ(released.count(), 1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::vector<std::string>{"reboot"});
    EXPECT_EQ(quit.count(), 1);
    ASSERT_EQ(exit.count(), 1);
    EXPECT_EQ(exit.at(0).at(0).toInt(), 2);
}

TEST_F(SettingsObjectTest, ARebootWhoseStoreIsNeverAnsweredHappensAfterThirtySeconds) {
    auto clock = std::make_shared<stb::clock::ManualClock>();
    // The clock is shared by the whole process, so the previous one is kept and put back at the
    // end. The manual clock has to be set before softReboot, because the waiting time is measured
    // on it.
    auto old = stb::clock::setClock(clock);
    QSignalSpy store(&system, &KvQSTBSystem::tunerStoreConfigurationDatabase);
    QSignalSpy exit(&system, &KvQSTBSystem::exitRequested);
    struct Case {
        bool answered;
        size_t rebootsAt29999, rebootsAt30000;
    };
    // Answered, the reply reboots and nothing more comes; unanswered, the box reboots
    // without it once the store had its time.
    for (const Case& c : {Case{true, 1, 1}, Case{false, 0, 1}}) {
        SCOPED_TRACE(c.answered ? "answered" : "never answered");
        commands.clear();
        // While a reboot is pending, a further request sends nothing. Clearing the flag makes the
        // second round a request of its own and not a repeat of the first.
        system.rebootAfterSave = false;
        system.softReboot();
        ASSERT_EQ(store.count(), 1);
        store.clear();
        COrmelStbShowChannelData record;
        if (c.answered) reply(Cmd::StoreConfigurationDatabase, &record);
        // Checks both sides of the limit: after 29999 ms only the answered round has rebooted, and
        // one more millisecond makes it 30000. The timers follow the manual clock, so they are
        // fired by hand after each step.
        clock->advance(std::chrono::milliseconds(29999));
        KvQBoxTimer::fireDue();
        EXPECT_EQ(commands.size(), c.rebootsAt29999);
        clock->advance(std::chrono::milliseconds(1));
        KvQBoxTimer::fireDue();
        // In the answered round the count is still 1, so the time limit does not cause a second
        // reboot.
        ASSERT_EQ(commands.size(), c.rebootsAt30000);
        EXPECT_EQ(commands[0], std::vector<std::string>{"reboot"});
    }
    EXPECT_EQ(exit.count(), 2);
    stb::clock::setClock(old);
}

TEST_F(SettingsObjectTest, TheRealRunnerRecordsTheRebootInsteadOfRunningIt) {
    // A null runner takes the fixture's recorder out and brings back the object's own runner,
    // whose trace is the log file read below.
    system.setCommandRunner(nullptr);
    system.systemReboot();
    const std::string log = readBoxFile("/sim/system/reboot.log");
    EXPECT_NE(log.find("reboot"), std::string::npos) << log;
}

// Index 1 does nothing and 2 starts the reset. The main screen is sent to channel 0, the core is
// asked once to restore, and the row is put back to 1 so that the request does not remain.
TEST_F(SettingsObjectTest, FactoryResetStopsJobsAndAsksTheCore) {
    QSignalSpy channel(&system, &KvQSTBSystem::tunerChangeMainScreenChannel);
    QSignalSpy restore(&system, &KvQSTBSystem::tunerRestoreFactorySettings);
    QSignalSpy mark(&system, &KvQSTBSystem::clearMenuSaveMark);
    system.setDataByName(KvQSTBSystem::RestoreFactorySettings, "1");
    EXPECT_EQ(restore.count(), 0);
    system.setDataByName(KvQSTBSystem::RestoreFactorySettings, "2");
    ASSERT_EQ(channel.count(), 1);
    EXPECT_EQ(channel.at(0).at(1).toInt(), 0);
    EXPECT_EQ(restore.count(), 1);
    EXPECT_EQ(mark.count(), 1);
    EXPECT_EQ(stored("restoreFactorySettings"), "1|1");
}

TEST_F(SettingsObjectTest, ScreenRatioDuringStartUpIsOnlyCached) {
    QSignalSpy aspect(&system, &KvQSTBSystem::tunerSetAspectRatio);
    system.setDataByName(KvQSTBSystem::ScreenRatio, "1");
    EXPECT_EQ(system.curScreenRatio, 1);
    EXPECT_EQ(aspect.count(), 0);

    // A plain object is enough to stand for the proxy. Together with startingUp = false it takes
    // the object out of its start-up state, in which a ratio is cached but not commanded.
    QObject proxy;
    system.proxy = &proxy;
    system.startingUp = false;
    QSignalSpy notice(&system, &KvQSTBSystem::globalNotifyMessage);
    system.setDataByName(KvQSTBSystem::ScreenRatio, "2");
    ASSERT_EQ(aspect.count(), 1);
    EXPECT_EQ(aspect.at(0).at(1).toInt(), 2);
    EXPECT_EQ(aspect.at(0).at(2).toInt(), system.curOutputResolution);
    EXPECT_EQ(notice.count(), 1);

    // resizeScreen applies the kept ratio again.
    system.resizeScreen();
    EXPECT_EQ(aspect.count(), 2);
    system.proxy = nullptr;
}

// The same reply ends in three ways, chosen by two flags: fastAspect requests an exit with code 1,
// onTheFlyAspect lays the screen out again in place, and with neither set the box reboots through
// the runner. Each step sets one combination, and the empty command list in the middle covers the
// first two.
TEST_F(SettingsObjectTest, AspectReplyExitsRebootsOrRelaysOut) {
    QSignalSpy exit(&system, &KvQSTBSystem::exitRequested);
    QSignalSpy relayout(&system, &KvQSTBSystem::relayoutInPlace);
    COrmelStbShowChannelData record;

    system.fastAspect = true;
    reply(Cmd::SetAspectRatio, &record);
    ASSERT_EQ(exit.count(), 1);
    EXPECT_EQ(exit.at(0).at(0).toInt(), 1);

    system.fastAspect = false;
    system.onTheFlyAspect = true;
    reply(Cmd::SetAspectRatio, &record);
    EXPECT_EQ(relayout.count(), 1);
    EXPECT_TRUE(commands.empty());

    system.onTheFlyAspect = false;
    reply(Cmd::SetAspectRatio, &record);
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(SettingsObjectTest, EventsThatAreNoRepliesArePassedOn) {
    // A queued call and a deferred delete must reach QObject's own handling.
    QSignalSpy store(&system, &KvQSTBSystem::tunerStoreConfigurationDatabase);
    // Answering with the current value changes nothing and only asks for a store, so a store count
    // of one proves that the queued call arrived.
    QMetaObject::invokeMethod(&system, "userScartWSSReturn", Qt::QueuedConnection, Q_ARG(int, system.curScartWSS));
    auto* inert = new KvQSTBSystem;
    bool destroyed = false;
    QObject::connect(inert, &QObject::destroyed, [&] { destroyed = true; });
    inert->deleteLater();
    EXPECT_TRUE(waitFor([&] {
        // Qt holds deferred deletes back while control has not returned to an event loop, so they
        // are requested by type here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return store.count() == 1 && destroyed;
    }));

    // A reply of a command the object does not send is logged and its record released.
    QSignalSpy released(&system, &KvQSTBSystem::releaseDataObj);
    COrmelStbShowChannelData record;
    reply(Cmd::SetScartWSS, &record);
    EXPECT_EQ(released.count(), 1);
    EXPECT_TRUE(log().join('\n').contains("Event was unknown cmd="));
}

TEST_F(SettingsObjectTest, SubtitlesAreChosenAgainAndAnOpenPidIsKept) {
    // Fills the user's channel table, from which the subtitles of the current service are looked
    // up.
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    struct Tuner : KvQSTBTunerStateAccess {
        int abs = 0;
        int absChannel() const override { return abs; }
        int userChannelNo() const override { return 1; }
        void setUserChannelNo(int) override {}
    } tuner;
    // The leading 0 keeps std::stoi from throwing when the query finds no service: an empty result
    // becomes 0, while "12" becomes "012" and still reads as 12.
    tuner.abs = std::stoi("0" + sqlite("SELECT channel FROM kanalid WHERE serv_name='Three Test';", "/tmp/dvb_info.db"));
    KvQSTBTunerStateAccess::current = &tuner;
    QSignalSpy open(&system, &KvQSTBSystem::openSubtitlePID);
    QSignalSpy close(&system, &KvQSTBSystem::closeSubtitlePID);
    QSignalSpy stop(&system, &KvQSTBSystem::stopSubtitles);

    system.setDataByName(KvQSTBSystem::SubtitleDisplay, "1");
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toInt(), 774);  // the generated service's English DVB subtitles
    EXPECT_EQ(open.at(0).at(1).toInt(), 0);
    system.setDataByName(KvQSTBSystem::SubtitleLanguageP1, "1");
    EXPECT_EQ(open.count(), 1);  // the same PID stays open

    system.setDataByName(KvQSTBSystem::SubtitleDisplay, "2");
    EXPECT_EQ(close.count(), 1);
    // The total is one for the whole test, so switching subtitles on above, where a PID was found,
    // did not stop them.
    EXPECT_EQ(stop.count(), 1);
    // The tuner is a local of this test, so the global pointer is cleared before it goes out of
    // scope.
    KvQSTBTunerStateAccess::current = nullptr;
}

// Rows are parted by | and cells by ;, so 5 rows of 14 cells make the seventy. Empty cells count
// too, since split keeps them, and a key that was itself one of the two separators would upset the
// count.
TEST_F(SettingsObjectTest, KeyLayoutHasSeventyCells) {
    const QString layout = KvQSTBSystem::getKeyLayout();
    const QStringList rows = layout.split('|');
    ASSERT_EQ(rows.size(), 5);
    for (const QString& row : rows) EXPECT_EQ(row.split(';').size(), 14) << row.toStdString();
    EXPECT_FALSE(layout.contains('q'));
    EXPECT_FALSE(layout.contains('z'));
    // 0xE4 is the letter ä, written as a code point so that the check does not depend on the
    // encoding of the source.
    EXPECT_TRUE(layout.contains(QChar(0xE4)));
}

}  // namespace
