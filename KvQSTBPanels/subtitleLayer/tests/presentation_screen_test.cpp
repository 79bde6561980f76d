// The composed screen (what the television shows: the core's video under the OSD layer,
// where the canvas draws through our Qt plugin) while a DVB subtitle of Three Test or a
// teletext subtitle of Deux Essai shows, or one of the BBC capture laid as the air: the
// subtitle's pixels where the layer placed it, the video around it, against FFmpeg's
// decode of the picture shown (of the part of it the core shows).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KvQGUITimedPixmap.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBZvbiManager.h"
#include "air/network_truth.h"
#include "capture_air.h"
#include "coreHarness.h"
#include "core_live_shot.h"
#include "ice/directfb_manager.h"
#include "ice/ice_video_state.h"
#include "ormelStb.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "ormelStbVideoInterface.h"
#include "ormelVideoProvider.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "proxy_test_env.h"
#include "qpa/qpa_test_support.h"
#include "screen/picture_file.h"
#include "shown_pictures.h"
#include "sound/alsa_setup.h"
#include "videoprov/provider_harness.h"

namespace {

using stb::test::videoPid;
namespace vt = stb::videoprov::test;

constexpr int kScreenModeProperty = 28, kHdScreen = 1;

using stb::corelive::shownPts;

// PSNR over R, G and B of the screen's rectangle r against the expected picture; with
// opaqueOnly, over its opaque pixels alone.
double psnrIn(const stb::screen::Picture& shot, const QImage& want, const QRect& r, bool opaqueOnly = false) {
    double se = 0;
    long n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const std::uint32_t p = shot.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)];
            const QRgb q = want.pixel(x, y);
            if (opaqueOnly && qAlpha(q) != 255) continue;
            const int d[3] = {int(p >> 16 & 0xFF) - qRed(q), int(p >> 8 & 0xFF) - qGreen(q), int(p & 0xFF) - qBlue(q)};
            for (int v : d) se += double(v) * v;
            n += 3;
        }
    if (n == 0) return 0;
    const double mse = se / double(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class SubtitlesOnTheScreen : public stb::test::SuiteOnTheScreen<stb::test::ProxyTest> {
protected:
    // DirectFB lives as long as the process, in a box root of the suite's own where the
    // shots are taken; the canvas is on its OSD layer through our Qt plugin, as on the box.
    static void SetUpTestSuite() { startOnPlugin("presentation_screen", "1280x720", "presentation_screen"); }
    // The box on the generated air, or on the capture of testdata/ts named laid alone as
    // the air on `hz`.
    void startBox(const char* capture = nullptr, const char* hz = nullptr) {
        if (capture) {
            stb::clock::setClock(nullptr);
            ASSERT_EQ("", stb::test::layCaptureAsAir(rootDir(), capture, hz, db, system));
            ASSERT_TRUE(stb::sound::setUpAlsa()) << "the box's sound could not be set up";
            stb::coretest::layBox(true, false);
            installOrmelStbParts(ormelStbRealParts());
        } else {
            ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        }
        provider.selection = tuner.get();
        // Start-up stores the HD mode it detects on this 1280x720 screen in place of the
        // shipped SD one: the video fills the screen.
        db->setPropertyValue(kScreenModeProperty, kHdScreen, QString::number(kHdScreen));
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true));
        ASSERT_EQ(system.curScreenRatio, kHdScreen);
        ASSERT_TRUE(front->isSTBLinkOK());
        // The box's OSD starts clear, the video showing through wherever nothing is drawn.
        seeThroughOsd();
        subtitles = dynamic_cast<KvQSTBSubtitleLayer*>(proxy->subtitleLayer);
        sub = dynamic_cast<KvQSTBSubManager*>(system.subManager);
        ASSERT_NE(subtitles, nullptr) << "the wiring makes the subtitle layer";
        ASSERT_NE(sub, nullptr);
        ttx = dynamic_cast<KvQSTBZvbiManager*>(system.zvbiManager);
        ASSERT_NE(ttx, nullptr);
    }
    void TearDown() override {
        DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 1.0);
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    int channelNamed(const std::string& name) {
        for (int n = 1; n < 60; ++n) {
            const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (s && s->name == name) return n;
        }
        return 0;
    }
    std::vector<KvQGUITimedPixmap*> pictures() const { return stb::test::shownPictures(subtitles); }
    // What one shot of the screen showed while a subtitle was on the layer.
    struct Shown {
        bool matched = false;
        QRect videoArea;
        std::vector<QRect> areas;  // the layer's pictures, in the order handed
        // PSNR over the pictures' areas against the video with the handed pictures drawn
        // over it, and against the video alone; over the rows of the video they leave;
        // over the pictures' opaque pixels against those pictures alone.
        double subtitlePsnr = 0, plainPsnr = 99, videoPsnr = 0, boxAlonePsnr = 0;
        std::string why;
        std::string report() const {
            return "the subtitle's pictures against the video with them drawn over it: " + std::to_string(subtitlePsnr) +
                   " dB (30 wanted); the video around them: " + std::to_string(videoPsnr) +
                   " dB (35 wanted); the pictures against the video alone: " + std::to_string(plainPsnr) +
                   " dB (under 25 wanted: the subtitle shows) " + why;
        }
    };
    // A channel and what the core is to show of it: the generated service of that name,
    // its whole picture; or a capture's, told.
    struct OnAir {
        int channel = 0;
        int videoPid = 0;        // 0: the generated service's, and its whole picture
        std::uint32_t hz = 0;
        ormel::video::Rect source{};  // the part of its picture shown
    };
    OnAir generated(const std::string& name) {
        OnAir a;
        a.channel = channelNamed(name);
        return a;
    }
    // Tunes to the channel, runs opened() once it shows its picture, waits for a subtitle
    // that `timer` hands to the layer, and takes shots of the screen (the sound held, so
    // the picture and the decoder's clock the subtitles wait on stay) until one shows the
    // picture that stayed through it, the subtitle's pictures where the layer placed them
    // over it, scaled as the layer scales them.
    void showSubtitlesOf(OnAir on, KvQSTBSubtitleTimer* timer, const std::function<void()>& opened, Shown& out) {
        ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
        system.curSubtitleDisplay = 1;
        const int channel = on.channel;
        ASSERT_NE(channel, 0);
        // Each subtitle as the timer hands it to the layer: its regions' pictures, in order.
        std::vector<QImage> handed;
        int handOvers = 0;
        const QMetaObject::Connection handing = QObject::connect(
            timer, &KvQSTBSubtitleTimer::subtitleImageChanged, [&](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
                handed.clear();
                for (QPixmap* p : *images) handed.push_back(p->toImage().convertToFormat(QImage::Format_ARGB32));
                ++handOvers;
            });
        // The connection reaches this frame's locals: it goes before they do.
        struct Disconnect {
            QMetaObject::Connection c;
            ~Disconnect() { QObject::disconnect(c); }
        } disconnect{handing};
        tuner->setUserChannelNo(channel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        if (on.videoPid == 0) {
            const stb::test::Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
            ASSERT_NE(t.service, nullptr);
            on.videoPid = videoPid(*t.service);
            on.hz = t.hz;
            on.source = ormel::video::Rect{0, 0, t.service->width, t.service->height};
        }
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == on.videoPid; }));
        const std::int64_t first = shownPts();
        ASSERT_TRUE(waitFor([&] { return shownPts() != 0 && shownPts() != first; })) << "no picture";
        ASSERT_NO_FATAL_FAILURE(opened());
        COrmelStb* stb = COrmelStb::runTime.load();
        ASSERT_NE(stb, nullptr);
        COrmelStbVideoInterface* video = stb->getTVjobVideoManager();
        ASSERT_NE(video, nullptr);
        COrmelVideoProvider* videoProvider = video->getVideoProvider();
        ormel::video::Rect src{};
        ASSERT_TRUE(waitFor([&] {
            src = videoProvider->lastSource();
            return video->isVideoStarted() && src.x == on.source.x && src.y == on.source.y &&
                   src.width == on.source.width && src.height == on.source.height;
        })) << "the picture's rectangle never came: the core shows " << src.x << "," << src.y << " " << src.width << "x"
            << src.height << " of it";
        const ormel::video::Rect dest = videoProvider->lastDestination(2);
        ASSERT_GT(dest.width, 64);
        const QRect videoArea(dest.x, dest.y, dest.width, dest.height);
        out.videoArea = videoArea;
        ASSERT_TRUE(waitFor([&] { return !pictures().empty() && handed.size() == pictures().size(); }))
            << "no subtitle came";

        DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
        const std::string air = vt::airFile(rootDir(), on.hz);
        const std::string map = "0:i:" + std::to_string(on.videoPid);
        stb::screen::PictureReader reader(screenRoot());
        out.matched = waitFor([&] {
            const std::int64_t pts = shownPts();
            const int before = handOvers;
            const std::vector<KvQGUITimedPixmap*> shown = pictures();
            if (pts == 0 || shown.empty() || shown.size() != handed.size()) {
                out.why = "no subtitle shown (PTS " + std::to_string(pts) + ", " + std::to_string(shown.size()) +
                          " pictures, " + std::to_string(handed.size()) + " regions handed)";
                return false;
            }
            stb::screen::Picture shot;
            if (reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok) {
                out.why = "no shot from " + reader.path();
                return false;
            }
            if (shownPts() != pts || handOvers != before) {
                out.why = "the picture or the subtitle changed during the shot";
                return false;
            }
            if (shot.width != 1280 || shot.height != 720 || !QRect(0, 0, 1280, 720).contains(videoArea)) {
                out.why = "the screen is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
                return false;
            }
            const vt::Picture decoded =
                vt::ffmpegFrameOfPart(air, map, double(vt::airFilePts(air, on.videoPid, pts)) / 90000.0, on.source.x,
                                      on.source.y, on.source.width, on.source.height, dest.width, dest.height,
                                      &out.why);
            if (decoded.pixels.empty()) return false;
            // The picture without the subtitle, the same with the subtitle's pictures drawn
            // over it, and those pictures alone.
            QImage plain(1280, 720, QImage::Format_ARGB32);
            plain.fill(Qt::black);
            for (int y = 0; y < dest.height; ++y)
                for (int x = 0; x < dest.width; ++x)
                    plain.setPixel(dest.x + x, dest.y + y,
                                   decoded.pixels[std::size_t(y) * std::size_t(dest.width) + std::size_t(x)] | 0xFF000000u);
            QImage composed = plain;
            QImage alone(1280, 720, QImage::Format_ARGB32);
            alone.fill(Qt::transparent);
            out.areas.clear();
            {
                QPainter p(&composed), q(&alone);
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    const QRect a = shown[i]->getArea();
                    out.areas.push_back(a);
                    const QImage scaled = handed[i].scaled(a.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
                    p.drawImage(a.topLeft(), scaled);
                    q.drawImage(a.topLeft(), scaled);
                }
            }
            // Beside and between the subtitle's pictures, the rows of the video they leave.
            out.subtitlePsnr = 99;
            out.boxAlonePsnr = 99;
            out.plainPsnr = 0;
            int top = 720, bottom = -1;
            for (const QRect& a : out.areas) {
                out.subtitlePsnr = std::min(out.subtitlePsnr, psnrIn(shot, composed, a.intersected(videoArea)));
                out.boxAlonePsnr = std::min(out.boxAlonePsnr, psnrIn(shot, alone, a.intersected(videoArea), true));
                out.plainPsnr = std::max(out.plainPsnr, psnrIn(shot, plain, a.intersected(videoArea)));
                top = std::min(top, a.top());
                bottom = std::max(bottom, a.bottom());
            }
            const QRect above(videoArea.left(), videoArea.top(), videoArea.width(), top - videoArea.top());
            out.videoPsnr = psnrIn(shot, plain, above);
            if (bottom < videoArea.bottom())
                out.videoPsnr = std::min(out.videoPsnr, psnrIn(shot, plain, QRect(videoArea.left(), bottom + 1, videoArea.width(),
                                                                                 videoArea.bottom() - bottom)));
            return out.subtitlePsnr >= 30.0 && out.videoPsnr >= 35.0 && out.plainPsnr < 25.0;
        });
        DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 1.0);
    }
    KvQSTBSubtitleLayer* subtitles = nullptr;
    KvQSTBSubManager* sub = nullptr;
    KvQSTBZvbiManager* ttx = nullptr;
};

TEST_F(SubtitlesOnTheScreen, ThreeTestsDvbSubtitleShowsOverItsVideoWhereTheLayerPlacedIt) {
    ASSERT_NO_FATAL_FAILURE(startBox());
    Shown s;
    ASSERT_NO_FATAL_FAILURE(showSubtitlesOf(generated("Three Test"), sub->timer(), [&] {
        ASSERT_GT(sub->openedPID(), 0) << "the channel's DVB subtitles are decoded";
    }, s));
    EXPECT_TRUE(s.matched) << s.report();
    ASSERT_FALSE(s.areas.empty());
    for (const QRect& a : s.areas) {
        EXPECT_TRUE(s.videoArea.contains(a)) << "over the video";
        EXPECT_GE(a.top(), 720 / 2) << "in the lower half, where the layer maps a DVB subtitle's bottom lines";
    }
}

TEST_F(SubtitlesOnTheScreen, DeuxEssaisTeletextSubtitleIsAnOpaqueBoxWithTheVideoAroundIt) {
    ASSERT_NO_FATAL_FAILURE(startBox());
    Shown s;
    ASSERT_NO_FATAL_FAILURE(showSubtitlesOf(generated("Deux Essai"), ttx->timer(), [&] {
        ASSERT_GT(ttx->getPID(), 0) << "the channel's teletext is open for its subtitles";
        // The viewer picks the subtitles of page 889 (the list's first, 888, is not sent).
        ttx->showSubtitlePage(0x889);
    }, s));
    EXPECT_TRUE(s.matched) << s.report();
    ASSERT_EQ(1u, s.areas.size()) << "one box";
    const QRect box = s.areas[0];
    EXPECT_TRUE(s.videoArea.contains(box)) << "over the video";
    EXPECT_GE(box.top(), 720 * 20 / 25 - 1) << "cut to the rows of its text";
    // Opaque: where the picture is opaque (libzvbi's boxed cells) the screen shows it alone,
    // nothing of the video under it showing through; its transparent spaces show the video
    // (the match above).
    EXPECT_GE(s.boxAlonePsnr, 30.0) << "the box's opaque cells against the picture alone";
}

// BBC NEWS (the capture alone in the air on 506 MHz, its one service channel 1) sends a
// 704 x 576 picture of 16:9 whose active format (AFD 14) keeps its 14:9 centre safe to cut:
// on the 16:9 screen in the shipped scale mode (the whole source unchanged) the core shows
// that 14:9 centre, 616 of its 704 columns from column 44, over the whole screen. Its
// subtitles show over it where the layer maps the 720 x 576 grid: the bottom lines, full
// width.
TEST_F(SubtitlesOnTheScreen, BbcNewsDvbSubtitlesShowOverTheCentreOfItsPictureTheCoreShows) {
    ASSERT_NO_FATAL_FAILURE(startBox("uk-bbcnews-dvbsub.ts", "506000000"));
    OnAir bbc;
    bbc.channel = 1;
    bbc.videoPid = 0x1F5;
    bbc.hz = 506000000;
    bbc.source = ormel::video::Rect{44, 0, 616, 576};
    Shown s;
    ASSERT_NO_FATAL_FAILURE(showSubtitlesOf(bbc, sub->timer(), [&] {
        EXPECT_EQ(0x1F9, sub->openedPID()) << "its DVB subtitles are decoded";
    }, s));
    EXPECT_TRUE(s.matched) << s.report();
    EXPECT_EQ(QRect(0, 0, 1280, 720), s.videoArea) << "the picture fills the screen";
    ASSERT_FALSE(s.areas.empty());
    for (const QRect& a : s.areas) {
        EXPECT_EQ(0, a.left());
        EXPECT_EQ(1280, a.width());
        EXPECT_GE(a.top(), 477);
        EXPECT_LE(a.bottom(), 566);
    }
}

}  // namespace
