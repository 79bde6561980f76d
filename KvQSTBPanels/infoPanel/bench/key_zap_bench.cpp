// Zap by keys, measured (a benchmark, never part of the test run): live TV on user
// channel 1 of the generated air, the product wired as start-up wires it on the real core,
// the canvas on our Qt plugin over the live picture; CHANNEL_UP written into the remote's
// FIFO through every user channel and round again, so that each service is reached from
// its neighbour, within a multiplex and to another one. Each zap: the key written (box
// time), ShowChannel posted to the core, the new service's first picture on the video
// layer (box time), against the stream's own bound from where the air was at the key
// (zap_bound.h); what is left over the bound is what the software path adds, keys, GUI
// and core (aim: at most 30 ms). Key to ShowChannel (the GUI's own part) is printed apart,
// with the part of it until the GUI thread has the key press ("to key"); "to SC" and "to
// tune" are the key to ShowChannel posted and to FE_SET_FRONTEND.
// Radio and pay services are passed through and not counted.
//
// In process, not the black-box stbapp: its screen is read by polled shots, too coarse
// for a figure of a few milliseconds. Here the GUI thread runs its own event loop while a
// thread samples the decoder's shown PTS every 200 us.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "KvQDataTimeProvider.h"
#include "KvQSTBSettingsAccess.h"
#include "clock/clock.h"
#include "core_live_shot.h"
#include "dvb/sim_dvb.h"
#include "ice/ice_video_state.h"
#include "info_test_env.h"
#include "interQtStb.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "videoprov/provider_harness.h"
#include "zap_bound.h"

namespace {

namespace dvb = stb::sim::dvb;
using stb::corelive::Figures;
using stb::corelive::ms;
using stb::test::Tuned;
using Nanos = std::chrono::nanoseconds;

constexpr int kHangMs = 60000;

Nanos boxNow() { return stb::clock::boxClock().monotonic(); }

// The product's bridge to the core, noting when each ShowChannel is posted (box time).
class TimedBridge : public CInterQtStb {
public:
    explicit TimedBridge(KvQSTBResizeInterface* resize) : CInterQtStb(resize) {}
    int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) override {
        if (code == KvQSTBCommandInterface::ShowChannel) showChannelAt.store(boxNow().count());
        return CInterQtStb::postCommand(code, record);
    }
    static std::atomic<std::int64_t> showChannelAt;  // ns, -1 before the next
};
std::atomic<std::int64_t> TimedBridge::showChannelAt{-1};

// When the GUI thread gets the next key press (box time), whoever it is for.
class KeySeen : public QObject {
public:
    KeySeen() { QCoreApplication::instance()->installEventFilter(this); }
    ~KeySeen() override { QCoreApplication::instance()->removeEventFilter(this); }
    void arm() { at = Nanos(-1); }
    Nanos at{-1};

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && at.count() < 0) at = boxNow();
        return false;
    }
};

// The first picture of a video PID on the layer, sampled as fast as the host lets on a
// thread of its own: the box time the decoders took the PID, and the first new PTS shown
// after it.
class FirstPicture {
public:
    explicit FirstPicture(int videoPid) : thread_([this, videoPid] { run(videoPid); }) {}
    ~FirstPicture() {
        stop_.store(true);
        thread_.join();
    }
    bool done() const { return shown_.load() >= 0 || stop_.load(); }
    Nanos shown() const { return Nanos(shown_.load()); }  // negative: none
    Nanos pidAt() const { return Nanos(pidAt_.load()); }

private:
    void run(int videoPid) {
        std::int64_t ptsAtStart = -1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        while (!stop_.load() && shown_.load() < 0 && std::chrono::steady_clock::now() < giveUp) {
            const Nanos now = boxNow();
            if (ptsAtStart < 0 && ICE_VideoPid(&stb::ice::videoState()) == videoPid) {
                ptsAtStart = stb::corelive::shownPts();
                pidAt_.store(now.count());
            }
            const std::int64_t pts = stb::corelive::shownPts();
            if (ptsAtStart >= 0 && pts != ptsAtStart && pts != 0) shown_.store(now.count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stop_.store(true);
    }
    std::atomic<std::int64_t> shown_{-1}, pidAt_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class KeyZap : public stb::test::SuiteOnTheScreen<stb::test::OnLiveTv<stb::test::InfoTest>> {
protected:
    static void SetUpTestSuite() { startOnPlugin("key_zap", "1280x720", "key_zap_bench"); }
    void SetUp() override {
        InfoTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        coreBridge = [] { return new TimedBridge(KvQSTBSettingsAccess::settings->canvas()); };
        startLiveProduct();
    }
    void TearDown() override {
        InfoTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    Tuned tunedAt(int userChannel) { return stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(userChannel)); }
    // The GUI thread's own event loop, as the product runs it, until done() holds; false on
    // a hang.
    static bool runUntil(const std::function<bool()>& done) {
        QEventLoop loop;
        bool held = false;
        QTimer check;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        QObject::connect(&check, &QTimer::timeout, [&] {
            held = done();
            if (held || std::chrono::steady_clock::now() > giveUp) loop.quit();
        });
        check.start(1);
        loop.exec();
        return held;
    }
};

TEST_F(KeyZap, ChannelUpToTheFirstPicture) {
    ASSERT_NO_FATAL_FAILURE(watchChannelOne());
    const int channels = db->getUserMaxChannel("default");
    ASSERT_GE(channels, 2);
    std::printf("%-3s %-14s %-6s %9s %9s %9s %9s %9s %9s %9s\n", "ch", "zap to", "", "total ms", "to key", "to SC",
                "to tune", "settle", "bound", "added");
    KeySeen keySeen;
    Figures keyToQt, keyToShowChannel, addedOther, addedSame, totalOther, totalSame, boundOther, boundSame;
    int from = 1;
    for (int zap = 0; zap < 2 * channels; ++zap) {
        const int to = from % channels + 1;
        const Tuned t = tunedAt(to);
        ASSERT_NE(t.service, nullptr) << "user channel " << to;
        const stb::air::AirService& s = *t.service;
        const bool counted = s.width != 0 && !s.scrambled;
        const std::string file = stb::videoprov::test::airFile(rootDir(), t.hz);

        TimedBridge::showChannelAt.store(-1);
        keySeen.arm();
        const dvb::FrontendState before = dvb::frontend(0);
        FirstPicture picture(counted ? stb::test::videoPid(s) : -1);
        const Nanos key = boxNow();
        ASSERT_NO_FATAL_FAILURE(remote("CHANNEL_UP\n"));
        ASSERT_TRUE(runUntil([&] {
            return tuner->userChannel == to && TimedBridge::showChannelAt.load() >= 0 && !front->chChangeInProgress() &&
                   !front->hasDeferredRequest() && (!counted || picture.done());
        })) << "user channel " << to << " (" << s.name << ") at " << tuner->userChannel;
        from = to;
        const Nanos posted(TimedBridge::showChannelAt.load());
        const double toQt = ms(keySeen.at - key), toShowChannel = ms(posted - key);
        keyToQt.add(toQt);
        keyToShowChannel.add(toShowChannel);
        if (!counted) {
            std::printf("%-3d %-14s %-6s %9s %9.1f %9.1f  (not counted: %s)\n", to, s.name.c_str(), "", "-", toQt,
                        toShowChannel, s.width == 0 ? "radio" : "pay");
            continue;
        }
        ASSERT_GE(picture.shown().count(), 0) << s.name << ": no picture";
        const dvb::FrontendState after = dvb::frontend(0);
        const stb::corelive::ZapBound bound = stb::corelive::zapBound(file, s, key, before, after);
        ASSERT_TRUE(bound.valid) << s.name;
        const double total = ms(picture.shown() - key), added = total - bound.boundMs;
        if (bound.retuned) {
            std::printf("%-3d %-14s %-6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", to, s.name.c_str(), "other",
                        total, toQt, toShowChannel, bound.tuneMs, bound.settleMs, bound.boundMs, added);
            totalOther.add(total);
            boundOther.add(bound.boundMs);
            addedOther.add(added);
        } else {
            std::printf("%-3d %-14s %-6s %9.1f %9.1f %9.1f %9s %9s %9.1f %9.1f  (video PID at the decoder %.1f ms, "
                        "I-frame from %.1f ms%s)\n",
                        to, s.name.c_str(), "same", total, toQt, toShowChannel, "-", "-", bound.boundMs, added,
                        ms(picture.pidAt() - key), bound.iframeFromMs,
                        added < 0 ? "; shown before the stream's clock reached it" : "");
            totalSame.add(total);
            boundSame.add(bound.boundMs);
            addedSame.add(added);
        }
        std::fflush(stdout);
    }
    std::printf("key to ShowChannel (the GUI's part): %s\n", keyToShowChannel.text("ms").c_str());
    std::printf("  of which the FIFO to the GUI thread's key press: %s\n", keyToQt.text("ms").c_str());
    std::printf("to another multiplex: key to picture %s\n", totalOther.text("ms").c_str());
    std::printf("to another multiplex: bound %s\n", boundOther.text("ms").c_str());
    std::printf("to another multiplex: software path adds %s (aim <= 30 ms)\n", addedOther.text("ms").c_str());
    std::printf("within a multiplex: key to picture %s\n", totalSame.text("ms").c_str());
    std::printf("within a multiplex: bound %s\n", boundSame.text("ms").c_str());
    std::printf("within a multiplex: software path adds %s (aim <= 30 ms)\n", addedSame.text("ms").c_str());
    std::size_t early = 0;
    for (double added : addedSame.values) early += added < 0 ? 1 : 0;
    std::printf("within a multiplex: %zu of %zu first pictures shown before the stream's clock reached them (aim 0)\n",
                early, addedSame.values.size());
}

}  // namespace
