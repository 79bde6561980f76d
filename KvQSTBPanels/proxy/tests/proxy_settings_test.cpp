// The proxy and the control front on the real settings object (no double) over the
// shipped configuration database: the settings load, change through the proxy, reach
// their listeners, go to the core's store command through the front, and are there
// again for a new application object on the same database.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <memory>

#include "KvQSTBSystem.h"
#include "KvQSTBSystemAccess.h"
#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

class CountingListener : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

class RealSettings : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        system.class_db_init();
        system.canvas = canvas;
        system.infoProvider = &provider;
        access = std::make_unique<KvQSTBSystemAccess>(system);  // replaces the double
        makeProxy();
        access->connectFront(front);
    }
    void TearDown() override {
        ProxyTest::TearDown();
        access.reset();
    }
    void key(int code) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier);
        proxy->handleKeyPress(&e);
    }
    std::unique_ptr<KvQSTBSystemAccess> access;
};

TEST_F(RealSettings, LoadChangeStoreAndAfterARestartOfTheApplicationObject) {
    ASSERT_EQ(KvQSTBSettingsAccess::settings, access.get());
    // The proxy registered itself and the front its reply type with the real object.
    EXPECT_EQ(system.proxy, static_cast<QObject*>(proxy));
    EXPECT_EQ(access->proxy(), proxy);
    EXPECT_GT(system.replyEventType, 1000);
    EXPECT_EQ(access->canvas(), canvas);
    // The shipped values.
    EXPECT_EQ(access->curVolumeLevel(), 50);
    EXPECT_EQ(access->curUserChannelNo(), 1);
    EXPECT_EQ(access->curPowerOnStatus(), system.curPowerOnStatus);

    CountingListener listener;
    system.addDataListener(KvQSTBSystem::VolumeLevel, &listener);
    system.addDataListener(KvQSTBSystem::PowerOnStatus, &listener);
    proxy->setVolumeLevel(30);
    EXPECT_EQ(access->curVolumeLevel(), 30);
    EXPECT_EQ(system.curVolumeLevel, 30);
    EXPECT_EQ(listener.names, std::vector<std::string>{KvQSTBSystem::VolumeLevel});

    // Standby stores the configuration database through the core.
    const size_t stores = sent(Cmd::StoreConfigurationDatabase).size();
    key(0xF00F);  // power
    EXPECT_TRUE(proxy->standby);
    EXPECT_EQ(access->curPowerOnStatus(), 1);
    EXPECT_EQ(listener.names.back(), KvQSTBSystem::PowerOnStatus);
    ASSERT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 1);
    EXPECT_EQ(sent(Cmd::StoreConfigurationDatabase).back().record->getSender(), static_cast<QObject*>(proxy));

    // A new application object on the same database reads the changed values.
    KvQSTBSystem::runTime = nullptr;
    {
        KvQSTBSystem restarted;
        ASSERT_EQ(KvQSTBSystem::runTime, &restarted);
        restarted.class_db_init();
        EXPECT_EQ(restarted.curVolumeLevel, 30);
        EXPECT_EQ(restarted.curPowerOnStatus, 1);
    }
    KvQSTBSystem::runTime = &system;
    system.removeDataListener(KvQSTBSystem::VolumeLevel, &listener);
    system.removeDataListener(KvQSTBSystem::PowerOnStatus, &listener);
}

TEST_F(RealSettings, TheObjectsOwnCommandsGoThroughTheFront) {
    // A changed display format is commanded in the object's own name, so its reply
    // comes back to it.
    system.setDataByName(KvQSTBSystem::DisplayFormating, QStringLiteral("2"));
    ASSERT_FALSE(sent(Cmd::SetAutoScale).empty());
    EXPECT_EQ(sent(Cmd::SetAutoScale).back().record->getSender(), static_cast<QObject*>(&system));
    // A confirmed output change stores the configuration database.
    const size_t stores = sent(Cmd::StoreConfigurationDatabase).size();
    system.userScartWSSReturn(system.curScartWSS);
    EXPECT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 1);
    // The screen key moves the display format on, kept in the settings object.
    const int format = system.curDisplayFormating;
    key(0xF026);
    EXPECT_EQ(system.curDisplayFormating, format % 3 + 1);
    EXPECT_EQ(access->curDisplayFormating(), system.curDisplayFormating);
}

}  // namespace
