// The composed screen (what the television shows: the core's video under the OSD layer,
// where the canvas draws through our Qt plugin) while a DVB subtitle of Three Test shows:
// the subtitle's pixels where the layer placed it, the video around it, against FFmpeg's
// decode of the picture shown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQGUITimedPixmap.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBSubtitleTimer.h"
#include "air/network_truth.h"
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
#include "videoprov/provider_harness.h"

namespace {

using stb::test::videoPid;
namespace vt = stb::videoprov::test;

constexpr int kScreenModeProperty = 28, kHdScreen = 1;

using stb::corelive::shownPts;

// PSNR over R, G and B of the screen's rectangle r against the expected picture.
double psnrIn(const stb::screen::Picture& shot, const QImage& want, const QRect& r) {
    double se = 0;
    long n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const std::uint32_t p = shot.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)];
            const QRgb q = want.pixel(x, y);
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
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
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
    std::vector<KvQGUITimedPixmap*> pictures() const {
        std::vector<KvQGUITimedPixmap*> out;
        for (int i = 0; i < subtitles->itemCount(); ++i) {
            auto* t = dynamic_cast<KvQGUITimedPixmap*>(subtitles->itemAt(i));
            if (t && !t->isDeleteRequested() && t->visible) out.push_back(t);
        }
        return out;
    }
    KvQSTBSubtitleLayer* subtitles = nullptr;
    KvQSTBSubManager* sub = nullptr;
};

TEST_F(SubtitlesOnTheScreen, ThreeTestsDvbSubtitleShowsOverItsVideoWhereTheLayerPlacedIt) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    system.curSubtitleDisplay = 1;
    const int channel = channelNamed("Three Test");
    ASSERT_NE(channel, 0);
    // Each subtitle as the timer hands it to the layer: its regions' pictures, in order.
    std::vector<QImage> handed;
    int handOvers = 0;
    QObject::connect(sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                     [&](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) {
                         handed.clear();
                         for (QPixmap* p : *images) handed.push_back(p->toImage().convertToFormat(QImage::Format_ARGB32));
                         ++handOvers;
                     });
    tuner->setUserChannelNo(channel);
    proxy->requestChannelChange(tuner->absChannel);
    ASSERT_TRUE(waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
    const stb::test::Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
    ASSERT_NE(t.service, nullptr);
    ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
    const std::int64_t first = shownPts();
    ASSERT_TRUE(waitFor([&] { return shownPts() != 0 && shownPts() != first; })) << "no picture";
    ASSERT_GT(sub->openedPID(), 0) << "the channel's DVB subtitles are decoded";
    COrmelStb* stb = COrmelStb::runTime.load();
    ASSERT_NE(stb, nullptr);
    COrmelStbVideoInterface* video = stb->getTVjobVideoManager();
    ASSERT_NE(video, nullptr);
    COrmelVideoProvider* videoProvider = video->getVideoProvider();
    ASSERT_TRUE(waitFor([&] {
        const ormel::video::Rect src = videoProvider->lastSource();
        return video->isVideoStarted() && src.width == t.service->width && src.height == t.service->height;
    })) << "the picture's rectangle never came";
    const ormel::video::Rect dest = videoProvider->lastDestination(2);
    ASSERT_GT(dest.width, 64);
    const QRect videoArea(dest.x, dest.y, dest.width, dest.height);
    ASSERT_TRUE(waitFor([&] { return !pictures().empty() && handed.size() == pictures().size(); }))
        << "no DVB subtitle came";

    // With the sound held the picture stays, and with it the decoder's clock the subtitles
    // wait on; shots are taken until one shows a picture that stayed through it.
    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
    const std::string air = vt::airFile(rootDir(), t.hz);
    const std::string map = "0:i:" + std::to_string(videoPid(*t.service));
    stb::screen::PictureReader reader(screenRoot());
    double subtitlePsnr = 0, videoPsnr = 0, plainPsnr = 99;
    std::vector<QRect> areas;
    std::string why;
    const bool matched = waitFor([&] {
        const std::int64_t pts = shownPts();
        const int before = handOvers;
        const std::vector<KvQGUITimedPixmap*> shown = pictures();
        if (pts == 0 || shown.empty() || shown.size() != handed.size()) {
            why = "no subtitle shown (PTS " + std::to_string(pts) + ", " + std::to_string(shown.size()) + " pictures, " + std::to_string(handed.size()) +
                  " regions handed)";
            return false;
        }
        stb::screen::Picture shot;
        if (reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok) {
            why = "no shot from " + reader.path();
            return false;
        }
        if (shownPts() != pts || handOvers != before) {
            why = "the picture or the subtitle changed during the shot";
            return false;
        }
        if (shot.width != 1280 || shot.height != 720 || !QRect(0, 0, 1280, 720).contains(videoArea)) {
            why = "the screen is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
            return false;
        }
        const vt::Picture decoded = vt::ffmpegFrame(air, map, double(pts) / 90000.0, dest.width, dest.height, &why);
        if (decoded.pixels.empty()) return false;
        // The picture without the subtitle, and the same with the subtitle's pictures drawn
        // over it where the layer placed them, scaled as the layer scales them.
        QImage plain(1280, 720, QImage::Format_ARGB32);
        plain.fill(Qt::black);
        for (int y = 0; y < dest.height; ++y)
            for (int x = 0; x < dest.width; ++x)
                plain.setPixel(dest.x + x, dest.y + y, decoded.pixels[std::size_t(y) * std::size_t(dest.width) + std::size_t(x)] | 0xFF000000u);
        QImage composed = plain;
        areas.clear();
        {
            QPainter p(&composed);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const QRect a = shown[i]->getArea();
                areas.push_back(a);
                p.drawImage(a.topLeft(), handed[i].scaled(a.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
            }
        }
        // Beside and between the subtitle's regions, the rows of the video they leave.
        subtitlePsnr = 99;
        plainPsnr = 0;
        int top = 720, bottom = -1;
        for (const QRect& a : areas) {
            subtitlePsnr = std::min(subtitlePsnr, psnrIn(shot, composed, a.intersected(videoArea)));
            plainPsnr = std::max(plainPsnr, psnrIn(shot, plain, a.intersected(videoArea)));
            top = std::min(top, a.top());
            bottom = std::max(bottom, a.bottom());
        }
        const QRect above(videoArea.left(), videoArea.top(), videoArea.width(), top - videoArea.top());
        videoPsnr = psnrIn(shot, plain, above);
        if (bottom < videoArea.bottom())
            videoPsnr = std::min(videoPsnr, psnrIn(shot, plain, QRect(videoArea.left(), bottom + 1, videoArea.width(),
                                                                     videoArea.bottom() - bottom)));
        return subtitlePsnr >= 30.0 && videoPsnr >= 35.0 && plainPsnr < 25.0;
    });
    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 1.0);
    EXPECT_TRUE(matched) << "the subtitle's regions against the video with the subtitle drawn over it: " << subtitlePsnr
                         << " dB (30 wanted); the video around them: " << videoPsnr
                         << " dB (35 wanted); the regions against the video alone: " << plainPsnr
                         << " dB (under 25 wanted: the subtitle shows) " << why;
    ASSERT_FALSE(areas.empty());
    for (const QRect& a : areas) {
        EXPECT_TRUE(videoArea.contains(a)) << "over the video";
        EXPECT_GE(a.top(), 720 / 2) << "in the lower half, where the layer maps a DVB subtitle's bottom lines";
    }
}

}  // namespace
