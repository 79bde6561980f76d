// Subtitles and teletext on the core's real parts and the real clock, wired as start-up
// wires it (the real decoders and layers): on the generated air, teletext on Deux Essai
// through the TEXT key, its subtitles on page 889 on the subtitle layer, and DVB
// subtitles on Three Test handed to the layer at their time on the live decoder's clock
// until a channel change clears them; on the BBC capture laid as the air, its own DVB
// subtitles at their time against its own pictures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQGUITimedPixmap.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBTeletextLayer.h"
#include "KvQSTBZvbiManager.h"
#include "air/network_truth.h"
#include "capture_air.h"
#include "coreHarness.h"
#include "decoder_clock_watch.h"
#include "ice/ice_video_state.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "shown_pictures.h"
#include "sound/alsa_setup.h"

namespace {

using stb::test::serviceOf;
using stb::test::videoPid;

constexpr int kText = 0xF032;

std::int64_t shownPts() {
    const ICE_Video& v = stb::ice::videoState();
    return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
}

class PresentationOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::WiredProxyOnLiveCore> {
protected:
    // DirectFB lives as long as the process, in a box root of the suite's own where the
    // shots are taken.
    static void SetUpTestSuite() { keepDirectFB("presentation"); }
    void SetUp() override {
        WiredProxyOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        subtitles = dynamic_cast<KvQSTBSubtitleLayer*>(proxy->subtitleLayer);
        teletext = dynamic_cast<KvQSTBTeletextLayer*>(proxy->teletextLayer);
        ASSERT_NE(subtitles, nullptr) << "the wiring makes the subtitle layer";
        ASSERT_NE(teletext, nullptr) << "the wiring makes the teletext layer";
        sub = dynamic_cast<KvQSTBSubManager*>(system.subManager);
        ttx = dynamic_cast<KvQSTBZvbiManager*>(system.zvbiManager);
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(ttx, nullptr);
    }
    // The user channel of the generated service of that name; 0 when none.
    int channelNamed(const std::string& name) {
        for (int n = 1; n < 60; ++n) {
            const stb::air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (s && s->name == name) return n;
        }
        return 0;
    }
    void tuneTo(int userChannel) {
        tuner->setUserChannelNo(userChannel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        const stb::air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*s); }));
        const std::int64_t first = shownPts();
        ASSERT_TRUE(waitFor([&] { return shownPts() != 0 && shownPts() != first; })) << "no picture";
    }
    std::vector<KvQGUITimedPixmap*> pictures() const { return stb::test::shownPictures(subtitles); }
    KvQSTBSubtitleLayer* subtitles = nullptr;
    KvQSTBTeletextLayer* teletext = nullptr;
    KvQSTBSubManager* sub = nullptr;
    KvQSTBZvbiManager* ttx = nullptr;
};

TEST_F(PresentationOnLiveCore, TeletextArrivesOnDeuxEssaiAndItsHeaderRuns) {
    const int channel = channelNamed("Deux Essai");
    ASSERT_NE(channel, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(channel));
    int parts = 0;
    QObject::connect(ttx, &KvQSTBZvbiManager::teletextPageImageChanged,
                     [&](QImage&, QRect&, bool full) { parts += full ? 0 : 1; });
    key(kText);
    ASSERT_GT(ttx->getPID(), 0) << "TEXT opens the channel's teletext";
    EXPECT_TRUE(teletext->isVisible());
    EXPECT_TRUE(waitFor([&] { return teletext->page() != nullptr; })) << "page 100 never came";
    EXPECT_EQ(QSize(492, 250), teletext->pageImageSize());
    EXPECT_TRUE(waitFor([&] { return parts > 0; })) << "the clock never moved";
    key(kText);  // and TEXT again leaves it
    EXPECT_FALSE(teletext->isVisible() && !teletext->isHidePending());
    EXPECT_TRUE(exits.empty());
}

TEST_F(PresentationOnLiveCore, TeletextSubtitlesOfDeuxEssaiShowOverItsVideo) {
    system.curSubtitleDisplay = 1;
    const int channel = channelNamed("Deux Essai");
    ASSERT_NE(channel, 0);
    ASSERT_FALSE(db->getResolvedSubtitlePID(absOf(channel)).isEmpty()) << "Deux Essai has subtitles to show";
    ASSERT_NO_FATAL_FAILURE(tuneTo(channel));
    ASSERT_GT(ttx->getPID(), 0) << "the channel's teletext is open for its subtitles";
    // The viewer picks the subtitles of page 889 (the list's first, 888, is not sent).
    ttx->showSubtitlePage(0x889);
    ASSERT_TRUE(waitFor([&] { return !pictures().empty(); })) << "no teletext subtitle came";
    KvQGUITimedPixmap* picture = pictures()[0];
    const QRect box = picture->getArea();
    EXPECT_GE(box.top(), 720 * 20 / 25 - 1) << "cut to the rows of its text";
    // The canvas's picture (what the OSD layer shows): the box is opaque, and the layer
    // draws nothing around it, where the OSD stays clear for the video.
    ttx->stopSubtitles();
    const QImage empty = paint();
    ttx->showSubtitlePage(0x889);
    ASSERT_TRUE(waitFor([&] { return !pictures().empty(); }));
    const QImage painted = paint();
    int opaque = 0, inside = 0;
    for (int y = box.top() + 1; y < box.bottom(); y += 3)
        for (int x = box.left() + 1; x < box.right(); x += 7) {
            ++inside;
            opaque += qAlpha(painted.pixel(x, y)) == 255;
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(inside, opaque) << "the box is opaque";
    int clear = 0, above = 0;
    for (int x = 0; x < 1280; x += 16, ++above) clear += painted.pixel(x, box.top() / 2) == empty.pixel(x, box.top() / 2);
    EXPECT_EQ(above, clear) << "nothing drawn around the subtitle";
}

TEST_F(PresentationOnLiveCore, DvbSubtitlesOfThreeTestComeAtTheirTimeAndGoWithTheChannel) {
    system.curSubtitleDisplay = 1;
    const int channel = channelNamed("Three Test");
    ASSERT_NE(channel, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(channel));
    ASSERT_GT(sub->openedPID(), 0) << "the channel's DVB subtitles are decoded";
    key(kText);  // Three Test has no teletext
    EXPECT_EQ(text(166), notice());
    EXPECT_FALSE(teletext->isVisible());
    struct HandOver {
        std::uint64_t pts, decoderTime;
        int regions;
        bool moving;  // the pictures moved when it was handed on
    };
    std::vector<HandOver> handed;
    stb::test::DecoderClockWatch clock(front);
    // The connection reaches this test's locals: it goes before they do, whatever fails.
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{QObject::connect(sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                                  [&](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
                                      const std::uint64_t now = clock.look();
                                      handed.push_back({sub->timer()->lastHandedPts(), now, int(images->size()),
                                                        !clock.standing()});
                                  })};
    // The decoder's clock as the control front reads it is the shown picture's.
    std::uint64_t now = 0;
    ASSERT_EQ(0, front->tunerCurrentDecoderTime(now));
    EXPECT_NEAR(double(shownPts()), double(now), 90000.0);
    // Timed: handed on against moving pictures, not so far ahead that it went at once.
    auto timed = [&](const HandOver& h) {
        return h.decoderTime != 0 && h.moving && h.pts <= h.decoderTime + std::uint64_t(KvQSTBSubtitleTimer::kMaxDelayMs) * 90;
    };
    ASSERT_TRUE(waitFor([&] {
        clock.look();
        return handed.size() >= 3 && handed.back().regions == 2 && std::any_of(handed.begin(), handed.end(), timed);
    })) << handed.size() << " DVB subtitles came";
    ASSERT_EQ(2u, pictures().size());
    for (const HandOver& h : handed) {
        // Handed on 10 ms per region before its time stamp, never earlier than that by
        // more than one picture (40 ms). (A loaded machine may hand it on late.)
        if (!timed(h)) continue;
        EXPECT_GE(std::int64_t(h.decoderTime), std::int64_t(h.pts) - h.regions * 10 * 90 - 40 * 90)
            << "handed on " << (std::int64_t(h.pts) - std::int64_t(h.decoderTime)) / 90 << " ms before its time";
    }
    // Where the layer maps them: full width, the bottom lines at 1280 x 720.
    for (KvQGUITimedPixmap* p : pictures()) {
        EXPECT_EQ(0, p->getArea().left());
        EXPECT_EQ(1280, p->getArea().width());
        EXPECT_GE(p->getArea().top(), 477);
        EXPECT_LE(p->getArea().bottom(), 566);
    }
    // A channel change clears them.
    tuner->setUserChannelNo(channel == 1 ? 2 : 1);
    proxy->requestChannelChange(tuner->absChannel);
    EXPECT_TRUE(waitFor([&] { return pictures().empty(); }));
    EXPECT_TRUE(exits.empty());
}

// The BBC capture alone in the air on 506 MHz: its one service (BBC NEWS) is channel 1.
class BbcNewsOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::ProxyTest> {
protected:
    static constexpr const char* kCapture = "uk-bbcnews-dvbsub.ts";
    static constexpr const char* kHz = "506000000";
    static constexpr int kVideoPid = 0x1F5, kSubtitlePid = 0x1F9;
    static void SetUpTestSuite() { keepDirectFB("presentation_bbc"); }
    void SetUp() override {
        ProxyTest::SetUp();
        stb::clock::setClock(nullptr);
        ASSERT_EQ("", stb::test::layCaptureAsAir(rootDir(), kCapture, kHz, db, system));
        ASSERT_TRUE(stb::sound::setUpAlsa()) << "the box's sound could not be set up";
        stb::coretest::layBox(true, false);
        installOrmelStbParts(ormelStbRealParts());
        provider.selection = tuner.get();
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true));
        ASSERT_TRUE(front->isSTBLinkOK());
        subtitles = dynamic_cast<KvQSTBSubtitleLayer*>(proxy->subtitleLayer);
        sub = dynamic_cast<KvQSTBSubManager*>(system.subManager);
        ASSERT_NE(subtitles, nullptr);
        ASSERT_NE(sub, nullptr);
    }
    void TearDown() override {
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    std::vector<KvQGUITimedPixmap*> pictures() const { return stb::test::shownPictures(subtitles); }
    KvQSTBSubtitleLayer* subtitles = nullptr;
    KvQSTBSubManager* sub = nullptr;
};

TEST_F(BbcNewsOnLiveCore, ItsDvbSubtitlesComeAtTheirTimeAgainstItsOwnPictures) {
    system.curSubtitleDisplay = 1;
    struct HandOver {
        std::uint64_t pts, decoderTime;
        int regions;
        bool timed;  // handed on while its own pictures showed and moved
    };
    std::vector<HandOver> handed;
    // The air plays the 5 s capture again and again, its time stamps going on from pass to
    // pass. A page is timed against its own pictures while they show and move (a starved
    // decoder's standing picture times nothing), from the first page handed on within a
    // second of its picture; were the stamps of the pages and of the pictures ever to jump
    // back, only while as many jumps of the one as of the other have been seen.
    int pageJumps = 0, pictureJumpsBefore = 0;
    bool aligned = false;
    std::uint64_t lastPage = 0;
    stb::test::DecoderClockWatch clock(front);
    const QMetaObject::Connection handing = QObject::connect(
        sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged, [&](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
            const std::uint64_t now = clock.look();
            const std::uint64_t pts = sub->timer()->lastHandedPts();
            const bool moving = now != 0 && !clock.standing();
            if (lastPage != 0 && pts + 90000 < lastPage) ++pageJumps;
            lastPage = pts;
            if (!aligned && moving && std::llabs(std::int64_t(pts) - std::int64_t(now)) < 90000) {
                aligned = true;
                pageJumps = 0;
                pictureJumpsBefore = clock.jumpsBack();
            }
            handed.push_back({pts, now, int(images->size()), aligned && moving && pageJumps == clock.jumpsBack() - pictureJumpsBefore});
        });
    // The connection reaches this test's locals: it goes before they do, whatever fails.
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{handing};
    auto timed = [&] {
        clock.look();
        std::vector<HandOver> out;
        for (const HandOver& h : handed)
            if (h.timed) out.push_back(h);
        return out;
    };
    tuner->setUserChannelNo(1);
    proxy->requestChannelChange(tuner->absChannel);
    ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == kVideoPid; })) << "BBC NEWS is not tuned";
    const std::int64_t first = shownPts();
    ASSERT_TRUE(waitFor([&] { return shownPts() != 0 && shownPts() != first; })) << "no picture";
    EXPECT_EQ(kSubtitlePid, sub->openedPID()) << "its DVB subtitles are decoded";
    ASSERT_TRUE(waitFor([&] { return timed().size() >= 6; }))
        << handed.size() << " DVB subtitles came, " << timed().size() << " while its own pictures showed";
    QObject::disconnect(handing);  // the pages handed so far are the ones checked
    const std::vector<HandOver> onTime = timed();
    for (const HandOver& h : onTime) {
        const std::int64_t early = (std::int64_t(h.pts) - std::int64_t(h.decoderTime)) / 90;
        // At its time stamp less 10 ms per region (its pages have two; one before the first
        // acquisition point the box met carries only the line it updated), never earlier than that by more than one picture
        // (40 ms); a loaded machine may hand it on late, but not a second late (that is a
        // page handed at once, not at its time).
        EXPECT_LE(early, h.regions * 10 + 40) << "handed on " << early << " ms before its time";
        EXPECT_GE(early, -1000) << "handed on " << -early << " ms after its time";
    }
    // Where the layer maps them: full width, the bottom lines at 1280 x 720.
    for (KvQGUITimedPixmap* p : pictures()) {
        EXPECT_EQ(0, p->getArea().left());
        EXPECT_EQ(1280, p->getArea().width());
        EXPECT_GE(p->getArea().top(), 477);
        EXPECT_LE(p->getArea().bottom(), 566);
    }
    EXPECT_FALSE(pictures().empty());
    EXPECT_TRUE(exits.empty());
}

// The capture's last pages are due up to two seconds after its last picture: on the air,
// which plays it again and again, that is on the next pass's pictures, and there each of
// them is handed on at its time.
TEST_F(BbcNewsOnLiveCore, ItsPagesDueAfterItsLastPictureComeAtTheirTimeOnTheNextPass) {
    system.curSubtitleDisplay = 1;
    const std::string air = stb::videoprov::test::airFile(rootDir(), std::uint32_t(std::stoul(kHz)));
    const std::string file = stb::test::readFile(air);
    // The capture's PES time stamps of a PID.
    auto stampsOf = [&](int pid) {
        std::vector<std::int64_t> out;
        for (std::size_t at = 0; at + 188 <= file.size(); at += 188) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + at);
            const int off = (p[3] & 0x20) ? 5 + p[4] : 4;
            if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40) || off + 14 > 188 || p[off] != 0 ||
                p[off + 1] != 0 || p[off + 2] != 1 || !(p[off + 7] & 0x80))
                continue;
            const std::uint8_t* t = p + off + 9;
            out.push_back(std::int64_t(t[0] & 0x0E) << 29 | std::int64_t(t[1]) << 22 | std::int64_t(t[2] >> 1) << 15 |
                          std::int64_t(t[3]) << 7 | t[4] >> 1);
        }
        return out;
    };
    const std::vector<std::int64_t> pictures = stampsOf(kVideoPid);
    ASSERT_FALSE(pictures.empty());
    const std::int64_t lastPicture = *std::max_element(pictures.begin(), pictures.end());
    std::vector<std::int64_t> late;
    for (std::int64_t pts : stampsOf(kSubtitlePid))
        if (pts > lastPicture) late.push_back(pts);
    ASSERT_FALSE(late.empty()) << "the capture has pages due after its last picture";

    struct HandOver {
        std::uint64_t pts, decoderTime;
        int regions;
    };
    std::vector<HandOver> handed;
    const QMetaObject::Connection handing = QObject::connect(
        sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged, [&](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
            std::uint64_t now = 0;
            front->tunerCurrentDecoderTime(now);
            const std::uint64_t pts = sub->timer()->lastHandedPts();
            const std::int64_t own = stb::videoprov::test::airFilePts(air, kSubtitlePid, std::int64_t(pts));
            if (std::find(late.begin(), late.end(), own) != late.end()) handed.push_back({pts, now, int(images->size())});
        });
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{handing};
    tuner->setUserChannelNo(1);
    proxy->requestChannelChange(tuner->absChannel);
    ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == kVideoPid; })) << "BBC NEWS is not tuned";
    // Those of three passes (the first pass's may have come before its pictures did).
    ASSERT_TRUE(waitFor([&] { return handed.size() >= 3 * late.size(); })) << handed.size() << " came";
    QObject::disconnect(handing);
    for (std::size_t i = late.size(); i < handed.size(); ++i) {
        const HandOver& h = handed[i];
        ASSERT_NE(h.decoderTime, 0u) << "page " << i << " handed on without the decoder's time";
        const std::int64_t early = (std::int64_t(h.pts) - std::int64_t(h.decoderTime)) / 90;
        // As the pages before them: at the time stamp less 10 ms per region, never earlier
        // by more than one picture; a loaded machine may hand them on late, not a second late.
        EXPECT_LE(early, h.regions * 10 + 40) << "page " << i << " handed on " << early << " ms before its time";
        EXPECT_GE(early, -1000) << "page " << i << " handed on " << -early << " ms after its time";
    }
    EXPECT_TRUE(exits.empty());
}

}  // namespace
