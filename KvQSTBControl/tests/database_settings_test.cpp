// Settings, value lists, users and the current user on the shipped configuration
// database, in both menu languages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrent>
#include <atomic>

#include "KvQSTBSystem.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

// Checks reading and writing settings through the database object, with the shipped contents of
// the configuration database as expected values. A separate sqlite3 process looks at the same file
// or alters it, so a result need not be judged by the object alone. The shared system object holds
// the menu language, which decides the text a setting shows, and the current user, which decides
// whose rows are written. The last test lets a pool thread read while the GUI thread writes.
class SettingsTest : public stb::test::DatabaseTest {
protected:
    // The sqlite3 shell waits up to 30 seconds for a lock. Its output keeps the closing newline,
    // which is why expected rows end in one; a failure gives text starting with "error: ", so
    // comparing with an empty string also proves that an INSERT or DELETE went through.
    std::string sql(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
};

TEST_F(SettingsTest, ReadInTheMenuLanguage) {
    struct Case {
        int language;
        const char* name;
        int index;
        const char* text;
        const char* list;
    };
    // An empty list expects an empty result, while nullptr leaves the list unchecked. Index 0 goes
    // with free text, such as the volume "50", and also with an unknown name, whose text is empty.
    const Case cases[] = {
        {1, "menuLanguage", 1, "English", "English;German"},
        {2, "menuLanguage", 1, "Englisch", "Englisch;Deutsch"},
        {1, "screenRatio", 1, "16:9", "16:9;4:3"},  // 1 the HD screen, as start-up stores it
        {2, "subtitleDisplay", 2, "Aus", "Ein;Aus"},
        {1, "volumeLevel", 0, "50", ""},
        {1, "audioLanguageP2", 2, "German", nullptr},
        {2, "audioLanguageP2", 2, "Deutsch", nullptr},
        {1, "noSuchSetting", 0, "", ""},
    };
    for (const Case& c : cases) {
        system.curMenuLanguage = c.language;
        SCOPED_TRACE(std::string(c.name) + " in language " + std::to_string(c.language));
        EXPECT_EQ(db->getPropertySelectedValueIdx(c.name), c.index);
        EXPECT_EQ(db->getPropertyText(c.name).toStdString(), c.text);
        if (c.list) {
            EXPECT_EQ(db->getPropertyValueList(QString(c.name)).toStdString(), c.list);
        }
    }
    EXPECT_EQ(db->getPropertyID("menuLanguage"), 6);
    EXPECT_EQ(db->getPropertyID("prefProviderName"), 31);
    EXPECT_EQ(db->getPropertyID("nothing"), 0);
    EXPECT_EQ(db->getPropertyValueList(6), "English;German");
    EXPECT_EQ(db->getPropertyValueList(0), "");
    EXPECT_EQ(db->getPropertyValue("userCurrentName"), "default");
    EXPECT_EQ(db->getPropertyValue("screenRatio"), "1");
    // Value indexes count from 1: index 1 of setting 28 is "16:9", and 9, past its two values,
    // gives an empty string.
    EXPECT_EQ(db->getPropertyValueItem(28, 1), "16:9");
    EXPECT_EQ(db->getPropertyValueItem(28, 9), "");
    // Starts at a value neither call may leave: 2 goes with a value checked by a pattern, 0 with a
    // plain list.
    int kind = -1;
    EXPECT_EQ(db->getMenuPropertyValueList("allowFromTime", kind), "29:59,RegExp:^([01][0-9]|2[0-3]):[0-5][0-9]$");
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(db->getMenuPropertyValueList("screenRatio", kind), "16:9;4:3");
    EXPECT_EQ(kind, 0);
}

TEST_F(SettingsTest, WritesReachOnlyTheCurrentUser) {
    db->setPropertyValue(28, 2, "4:3");
    EXPECT_EQ(db->getPropertySelectedValueIdx("screenRatio"), 2);
    EXPECT_EQ(db->getPropertyText("screenRatio"), "4:3");
    // Three users have a row for setting 28. Sorted by user, just the middle one, the current user
    // 2, goes from 1 to 2.
    EXPECT_EQ(sql("SELECT group_concat(prop_index) FROM (SELECT prop_index FROM configuration WHERE prop_id=28 "
                  "ORDER BY user);"),
              "1,2,1\n");
    db->setPropertyValue(40, 0, "63");
    EXPECT_EQ(db->getPropertyText("volumeLevel"), "63");
}

TEST_F(SettingsTest, ValueListsKeepEveryIndex) {
    // The installation writes the networks it found; an empty name keeps its place.
    struct Case {
        const char* stored;
        const char* listed;
    };
    for (const Case& c : {Case{"NetA;NetB", "NetA;NetB"}, Case{";NetB", ";NetB"}, Case{"NetA;;NetC", "NetA;;NetC"},
                          Case{"", ""}, Case{"NetA;", "NetA;"}}) {
        db->clearPropertyValueList(31);
        db->setPropertyValueList(31, c.stored);
        EXPECT_EQ(db->getPropertyValueList(31).toStdString(), c.listed) << c.stored;
        // Splitting keeps empty parts: "NetA;;NetC" makes three rows and the empty string still
        // makes one, so positions match the one-based indexes.
        EXPECT_EQ(sql("SELECT count(*) FROM setting_values WHERE prop_id=31;"),
                  std::to_string(QString(c.stored).split(';').size()) + "\n")
            << c.stored;
    }
    db->setPropertyValueList(31, "One;Two");
    // With no text given, the index picks it from the list: 2 gives "Two".
    db->setPropertyValue(31, 2, "");
    EXPECT_EQ(db->getPropertyText("prefProviderName"), "Two");
}

TEST_F(SettingsTest, UsersAndTheCurrentUser) {
    EXPECT_EQ(db->getUserNameId("stb_gui"), 3);
    EXPECT_EQ(db->getUserNameId("nobody"), KvQSTBSystem::DEF_USER_ID);
    EXPECT_EQ(db->getUserNameId("default"), 2);
    EXPECT_EQ(db->getCurrentUserName(), "default");
    EXPECT_EQ(system.userId, 2);
    EXPECT_EQ(system.userNamePropId, 1);
    EXPECT_EQ(system.guiUserId, 3);
    EXPECT_EQ(system.userMaxChannel, 1);
    // User 1 gets two channels and user 2 one, so the maxima after the switch, 2 and 1, cannot be
    // mixed up.
    ASSERT_EQ(sql("INSERT INTO user_channels (user,user_chno,channel) VALUES (1,1,5),(1,2,6),(2,1,5);"), "");
    db->setCurrentUserName("installer");
    EXPECT_EQ(system.userName, "default");  // current from the next read
    EXPECT_EQ(system.userId, 1);
    EXPECT_EQ(system.userMaxChannel, 2);
    EXPECT_EQ(system.defaultUserMaxChannel, 1);
    EXPECT_EQ(db->getCurrentUserName(), "installer");
    EXPECT_EQ(system.userName, "installer");
    EXPECT_EQ(db->getPropertyText("screenRatio"), "16:9");
    // Without the record, "default" is the user and the recorded ids stay.
    ASSERT_EQ(sql("DELETE FROM configuration WHERE user=3 AND prop_id=1;"), "");
    EXPECT_EQ(db->getCurrentUserName(), "default");
    EXPECT_EQ(system.userId, 2);
    EXPECT_EQ(system.guiUserId, 3);
}

TEST_F(SettingsTest, PoolThreadsReadWhileTheGuiThreadWrites) {
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    auto reader = QtConcurrent::run([&] {
        while (!done.load())
            if (db->getPropertyID("screenRatio") != 28) ++wrong;
    });
    for (int i = 0; i < 50; ++i) db->setPropertyValue(40, 0, QString::number(i));
    // Must come before the wait, as the reader loops until it sees this flag.
    done.store(true);
    reader.waitForFinished();
    EXPECT_EQ(wrong.load(), 0) << log().join("\n").toStdString();
    EXPECT_EQ(db->getPropertyText("volumeLevel"), "49");
    QCoreApplication::processEvents();  // an exit asked for reaches the host
    EXPECT_EQ(host.exits, 0) << host.lastExitWhy.toStdString();
}

}  // namespace
