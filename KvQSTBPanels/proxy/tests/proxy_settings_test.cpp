// The proxy and the control front on the real settings object (no double) over the
// shipped configuration database: the settings load, change through the proxy, reach
// their listeners, go to the core's store command through the front, and are there
// again for a new application object on the same database.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvQSTBSystem.h"
#include "KvQSTBSystemAccess.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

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
    // The user channel the configuration file holds, as another process reads it.
    std::string storedChannel() {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"),
                                              "SELECT current_value FROM configuration WHERE user=2 AND prop_id="
                                              "(SELECT prop_id FROM settings WHERE prop_name='userChannelNo');"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::string v = r.out;
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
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

// Every way of zapping hands the core its ShowChannel before the new channel is written to
// the configuration database (the file still holds the channel left when the core takes
// the command), and the new channel is in the file once the event is handled.
TEST_F(RealSettings, AZapPostsShowChannelBeforeItStoresTheChannel) {
    provider.selection = tuner.get();  // the channel keys move the selection
    std::vector<std::string> storedAtPost;
    link->onPost = [&](const stb::test::FakeLink::Posted& p) {
        if (p.code == Cmd::ShowChannel) storedAtPost.push_back(storedChannel());
    };
    tuner->setUserChannelNo(3);
    ASSERT_TRUE(waitFor([&] { return storedChannel() == "3"; }));

    struct Case {
        const char* how;
        std::function<void()> zap;
        int channel;  // the user channel it makes current
    };
    const Case cases[] = {
        {"CHANNEL_UP", [&] { key(0xF046); }, 4},
        {"CHANNEL_DOWN", [&] { key(0xF047); }, 3},
        // The digits: the entry's provider selects, then tells the proxy.
        {"digits",
         [&] {
             tuner->setUserChannelNo(6);
             proxy->handleDataEvent(KvQSTBChNoProvider::CHNO_PANEL_CHANNEL_CHANGE);
         },
         6},
        // A guide's OK and the timers: the proxy is asked for an absolute channel.
        {"absolute channel", [&] { proxy->requestChannelChange(absOf(2)); }, 2},
    };
    int before = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        storedAtPost.clear();
        const size_t shows = sent(Cmd::ShowChannel).size();
        c.zap();
        ASSERT_EQ(sent(Cmd::ShowChannel).size(), shows + 1);
        EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, absOf(c.channel));
        ASSERT_EQ(storedAtPost.size(), 1u);
        EXPECT_EQ(storedAtPost[0], std::to_string(before)) << "written before the core had the change";
        EXPECT_EQ(system.curUserChannelNo, c.channel);  // published at once
        EXPECT_TRUE(waitFor([&] { return storedChannel() == std::to_string(c.channel); })) << storedChannel();
        answerLast(Cmd::ShowChannel, 0);
        ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        before = c.channel;
    }
}

// A held channel is written before anything takes the file: the configuration store, the
// power-down, the shut-down; a later direct write replaces it.
TEST_F(RealSettings, AHeldChannelIsWrittenBeforeTheFileIsCopied) {
    int channel = 2;
    struct Case {
        const char* what;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"store", [&] { front->tunerStoreConfigurationDatabase(proxy); }},
        {"power-down", [&] { front->tunerPowerDownCommand(proxy); }},
        {"shut-down", [&] { system.flushUserChannel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string atPost;
        link->onPost = [&](const stb::test::FakeLink::Posted&) { atPost = storedChannel(); };
        access->publishUserChannelNo(channel);  // no turn of the event loop after it
        c.take();
        const std::string expected = std::to_string(channel);
        if (!atPost.empty()) {
            EXPECT_EQ(atPost, expected) << "the core took the file before the write";
        }
        EXPECT_EQ(storedChannel(), expected);
        ++channel;
    }
    link->onPost = nullptr;
    // A direct write after a held one: the direct one stays.
    access->publishUserChannelNo(7);
    system.setDataByName(KvQSTBSystem::UserChannelNo, QStringLiteral("5"));
    pump();
    EXPECT_EQ(storedChannel(), "5");
}

}  // namespace
