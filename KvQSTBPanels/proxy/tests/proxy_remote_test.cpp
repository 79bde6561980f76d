// Keys of the platform's remote (lines written to its FIFO) on the box's screen: through
// DirectFB's input and our Qt plugin to the canvas, whose key signal blinks the LED and
// whose tree ends at the remote-key dispatcher, which posts the commands to the control
// front (on the fake core link) and opens the play bars through the panel factory.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qpa/qpa_test_support.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "remote/remote_input.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// The factory's play bars publish job 5 and start nothing.
class Factory : public stb::test::StandInPlayBarMaker {
public:
    Factory() : StandInPlayBarMaker(noProxy) { options.jobId = 5; }
    KvQSTBProxy* noProxy = nullptr;
};

class Jobs : public KvQSTBProxyHooks {
public:
    void videoJobCollision(int key) override { collisions.push_back(key); }
    std::vector<int> collisions;
};

class RemoteOnTheScreen : public stb::test::SuiteOnTheScreen<stb::test::ProxyTest> {
protected:
    // DirectFB, and with it the remote's input driver and its FIFO, lives as long as the
    // process: it starts in a box root of the suite's own, before the test bed would make
    // an application on Qt's offscreen platform.
    static void SetUpTestSuite() { startOnPlugin("proxy_remote", "1280x720", "proxy_remote_test"); }
    void SetUp() override {
        ProxyTest::SetUp();
        KvQSTBProxy::panelMaker = &factory;
        KvQSTBProxy::hooks = &jobs;
        makeProxy();
        canvas->activateWindow();
        canvas->setFocus();
        settings.usbPresent = 1;
    }
    void press(const std::string& lines) { remote(lines); }
    bool has(int event) const {
        return std::find(provider.events.begin(), provider.events.end(), event) != provider.events.end();
    }
    Factory factory;
    Jobs jobs;
};

TEST_F(RemoteOnTheScreen, KeysFromTheRemoteReachTheDispatcher) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    tuner->setUserChannelNo(1);

    pump();
    if (!sent(Cmd::ShowChannel).empty()) answerLast(Cmd::ShowChannel, 0);  // the start-up's channel
    const size_t shows = sent(Cmd::ShowChannel).size();
    const size_t blinks = link->blinks.size();
    press("CHANNEL_UP\n");
    ASSERT_TRUE(waitFor([&] { return sent(Cmd::ShowChannel).size() == shows + 1; }));
    // The information bar's provider moves the channel selection (a stand-in here).
    EXPECT_TRUE(has(0x7C000 + 5));
    // The LED answered the single press (a loaded machine may add repeats of a key whose
    // release came late).
    ASSERT_GT(link->blinks.size(), blinks);
    EXPECT_EQ(link->blinks[blinks], 2);
    answerLast(Cmd::ShowChannel, 0);

    press("CHANNEL_DOWN\n");
    ASSERT_TRUE(waitFor([&] { return sent(Cmd::ShowChannel).size() == shows + 2; }));
    EXPECT_TRUE(has(0x7C000 + 6));
    answerLast(Cmd::ShowChannel, 0);

    ASSERT_TRUE(info->isEnabled());  // up after the change
    press("4\n");  // a digit opens the channel-number entry
    ASSERT_TRUE(waitFor([&] { return !info->isEnabled(); }));
    EXPECT_TRUE(chNo->isEnabled());

    press("VOLUME_UP\n");  // to the volume bar's provider
    ASSERT_TRUE(waitFor([&] { return has(0x7C000 + 7); }));
    press("MUTE\n");
    ASSERT_TRUE(waitFor([&] { return !sent(Cmd::Mute).empty(); }));
    EXPECT_EQ(sent(Cmd::Mute).back().immediate, 1);
    EXPECT_TRUE(proxy->muted);

    press("RECORD\n");
    ASSERT_TRUE(waitFor([&] { return !factory.requests.empty(); }));
    EXPECT_EQ(factory.requests.back(), KvQSTBProxy::videoJobRequest(KvQSTBProxy::DIKS_RECORD_KEY, tuner->absChannel));
    ASSERT_NE(proxy->videoPanel, nullptr);
    EXPECT_EQ(proxy->videoPanel->getName(), "videoPanel:Record");
    press("PVR\n");  // meets the recording
    ASSERT_TRUE(waitFor([&] { return !jobs.collisions.empty(); }));
    EXPECT_EQ(jobs.collisions, std::vector<int>{KvQSTBProxy::DIKS_PVR_KEY});

    press("POWER\n");
    ASSERT_TRUE(waitFor([&] { return !sent(Cmd::PowerDown).empty(); }));
    EXPECT_TRUE(proxy->standby);
    answerLast(Cmd::PowerDown, 0);
    const size_t before = sent(Cmd::ShowChannel).size();
    press("POWER\n");
    ASSERT_TRUE(waitFor([&] { return sent(Cmd::ShowChannel).size() > before; }));
    EXPECT_FALSE(proxy->standby);
}

}  // namespace
