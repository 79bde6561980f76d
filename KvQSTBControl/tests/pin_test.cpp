// The parental PIN: set, check, clear, the no-PIN state, migration of a PIN stored in the
// clear, and no clear PIN in the database, its stored copy or the log.
#include <gtest/gtest.h>

#include <string>

#include "KvQSTBPin.h"
#include "KvQSTBSystem.h"
#include "coreHarness.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

class PinTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        system.class_db_init();
    }
    std::string storedPin(const std::string& file = "/tmp/dvb_conf_1.0.db") {
        return sqlite("SELECT current_value FROM configuration WHERE user=2 AND prop_id=3;", file);
    }
    void storeClear(const std::string& value) {
        sqlite("UPDATE configuration SET current_value='" + value + "' WHERE prop_id=3;");
    }
};

TEST_F(PinTest, SetCheckAndClear) {
    EXPECT_FALSE(KvQSTBPin::hasPin());
    EXPECT_FALSE(KvQSTBPin::check("4862"));  // nothing unlocks without a PIN: callers ask hasPin

    ASSERT_TRUE(KvQSTBPin::set("1234"));
    EXPECT_TRUE(KvQSTBPin::hasPin());
    struct Case {
        const char* entry;
        bool unlocks;
    };
    const Case cases[] = {{"1234", true}, {"4862", false}, {"0000", false}, {"", false},
                          {"12345", false}, {"123", false}, {"1235", false}, {" 1234", false}};
    for (const Case& c : cases) EXPECT_EQ(KvQSTBPin::check(c.entry), c.unlocks) << c.entry;

    const std::string hash = storedPin();
    EXPECT_EQ(hash.rfind("$6$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("1234"), std::string::npos);
    EXPECT_EQ(system.curParentCtrPwd.toStdString(), hash);  // the object caches the hash only

    // A new salt each time.
    ASSERT_TRUE(KvQSTBPin::set("1234"));
    EXPECT_NE(storedPin(), hash);
    EXPECT_TRUE(KvQSTBPin::check("1234"));

    for (const char* bad : {"12a4", "123", "", "12345", "١٢٣٤"}) {
        EXPECT_FALSE(KvQSTBPin::set(QString::fromUtf8(bad))) << bad;
        EXPECT_TRUE(KvQSTBPin::check("1234"));
    }

    KvQSTBPin::clear();
    EXPECT_FALSE(KvQSTBPin::hasPin());
    EXPECT_FALSE(KvQSTBPin::check("1234"));
    EXPECT_EQ(storedPin(), "");
}

TEST_F(PinTest, AClearPinIsMigratedOnFirstRead) {
    struct Case {
        const char* stored;
        bool pinAfter;
    };
    for (const Case& c : {Case{"2580", true}, Case{"4862", false}, Case{"", false}}) {
        SCOPED_TRACE(c.stored);
        storeClear(c.stored);
        system.class_db_init();
        const std::string after = storedPin();
        EXPECT_EQ(after, system.curParentCtrPwd.toStdString());
        if (c.pinAfter) {
            EXPECT_EQ(after.rfind("$6$", 0), 0u) << after;
            EXPECT_TRUE(KvQSTBPin::check(c.stored));
        } else {
            EXPECT_EQ(after, "");
            EXPECT_FALSE(KvQSTBPin::hasPin());
        }
        EXPECT_FALSE(KvQSTBPin::check("4862"));
    }
}

TEST_F(PinTest, NoWriterPutsAClearPinIntoTheDatabase) {
    // An older menu writes the PIN itself and publishes it.
    db->setPropertyValue(db->getPropertyID("parentCtrPwd"), 1, "9753");
    EXPECT_EQ(storedPin().rfind("$6$", 0), 0u);
    system.setDataByName(KvQSTBSystem::ParentCtrPwd, "9753");
    EXPECT_EQ(*system.getDataByName(KvQSTBSystem::ParentCtrPwd), "");  // the published text is not kept
    EXPECT_EQ(system.curParentCtrPwd.toStdString(), storedPin());
    EXPECT_TRUE(KvQSTBPin::check("9753"));
    EXPECT_FALSE(log().join('\n').contains("9753"));
}

TEST_F(PinTest, AValueWhoseHashCannotBeMadeKeepsTheLock) {
    // crypt takes no passphrase this long: the hash of such a value cannot be made.
    const std::string unhashable(600, '7');
    ASSERT_TRUE(KvQSTBPin::set("1234"));
    const std::string hash = storedPin();

    // Written as the new PIN: the stored one stays and the failure is reported.
    db->setPropertyValue(db->getPropertyID("parentCtrPwd"), 1, QString::fromStdString(unhashable));
    EXPECT_EQ(storedPin(), hash);
    EXPECT_TRUE(KvQSTBPin::check("1234"));
    EXPECT_TRUE(log().join('\n').contains("cannot be hashed")) << log().join('\n').toStdString();

    // Stored in the clear by an older program: it stays the PIN, as it is stored.
    storeClear(unhashable);
    system.class_db_init();
    EXPECT_EQ(storedPin(), unhashable);
    EXPECT_TRUE(KvQSTBPin::hasPin());
    EXPECT_TRUE(KvQSTBPin::check(QString::fromStdString(unhashable)));
    EXPECT_FALSE(KvQSTBPin::check("1234"));
    EXPECT_FALSE(KvQSTBPin::check(""));
    EXPECT_FALSE(log().join('\n').contains(QString::fromStdString(unhashable)));
}

TEST_F(PinTest, NoClearPinInTheStoredOrFactoryCopies) {
    ASSERT_TRUE(KvQSTBPin::set("7319"));
    stb::coretest::CoreHarness harness;
    ASSERT_EQ(harness.start(), 0);
    const int32_t id = harness.post(KvQSTBCommandInterface::StoreConfigurationDatabase);
    ASSERT_NE(id, 0);
    const auto answer = harness.awaitReply(id);
    ASSERT_TRUE(answer.arrived);
    EXPECT_EQ(answer.errorCode, 0);
    harness.stop();

    for (const char* file : {"/tmp/dvb_conf_1.0.db", "/dvbfiles/dvb_conf_1.0.db", "/FactorySettings/dvb_conf_1.0.db"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(sqlite("PRAGMA integrity_check;", file), "ok");
        EXPECT_EQ(sqlite("SELECT count(*) FROM configuration WHERE current_value LIKE '%7319%';", file), "0");
        EXPECT_EQ(sqlite("SELECT count(*) FROM configuration WHERE prop_id=3 AND current_value<>'' AND "
                      "current_value NOT LIKE '$6$%';", file), "0");
        EXPECT_EQ(readBoxFile(file).find("7319"), std::string::npos);
    }
    EXPECT_EQ(storedPin("/dvbfiles/dvb_conf_1.0.db"), storedPin());
    EXPECT_FALSE(log().join('\n').contains("7319"));
}

}  // namespace
