// The subtitle layer on the canvas: where each region goes on the screen, which regions
// it refuses, and the BBC capture's DVB subtitles through the subtitle manager on the
// tuned multiplex, drawn as FFmpeg decodes them.
#include <QCoreApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

#include "KvQGUITimedPixmap.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBSubtitleTimer.h"
#include "control_test_env.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "shown_pictures.h"
#include "testing/case_name.h"
#include "testing/damaged_captures.h"
#include "testing/test_data.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace dvb = stb::sim::dvb;

namespace {

class SubtitleLayerTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
        link->decoderResult = -1;  // no decoder time: handed on at once
        makeCanvas(1280, 720);
        sub = new KvQSTBSubManager();
        settings.sub = sub;
        layer = new KvQSTBSubtitleLayer();
        canvas->addItem(layer);
        QRect any;
        layer->handleDisplayChange(&any);
    }
    void TearDown() override {
        delete sub;
        settings.sub = nullptr;
        if (fe >= 0) stb::devport::close(fe);
        ControlTest::TearDown();
    }
    // One subtitle of the given rectangles (x, y, width, height) on the grid.
    void show(const std::vector<QRect>& boxes, QSize grid, int timeOut = 5) {
        QList<QPixmap*> images;
        QList<QRect*> places;
        for (const QRect& b : boxes) {
            auto* p = new QPixmap(std::max(1, b.width()), std::max(1, b.height()));
            p->fill(Qt::white);
            images.append(p);
            places.append(new QRect(b));
        }
        layer->subtitleImageChanged(&images, &places, grid, timeOut);
        qDeleteAll(places);
    }
    // The pictures shown now.
    std::vector<KvQGUITimedPixmap*> pictures() const { return stb::test::shownPictures(layer); }
    KvQSTBSubManager* sub = nullptr;
    KvQSTBSubtitleLayer* layer = nullptr;
    int fe = -1;
};

struct Placement {
    const char* description;
    QRect box;  // on the 720 x 576 grid
    bool shown;
    QRect screen;  // where it goes at 1280 x 720
};

const Placement kPlacements[] = {
    {"a region at the bottom covers the bottom of the screen over its width", QRect(0, 500, 720, 76), true,
     QRect(0, 625, 1280, 95)},
    {"a region one pixel wider than the grid is refused", QRect(0, 500, 721, 76), false, {}},
    {"a region above the top is refused", QRect(10, -1, 100, 20), false, {}},
    {"a region left of the screen is refused", QRect(-5, 100, 100, 20), false, {}},
    {"a region below the bottom is refused", QRect(0, 570, 100, 20), false, {}},
    {"an empty region is refused", QRect(10, 10, 0, 0), false, {}},
};

class SubtitleLayerPlacement : public SubtitleLayerTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(SubtitleLayerPlacement, ARegionGoesWhereItLiesOnItsGridOrIsRefused) {
    const Placement& c = GetParam();
    show({c.box}, QSize(720, 576));
    const auto shown = pictures();
    if (!c.shown) {
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(log->contains("SubPixmap out of bounds"));
        return;
    }
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(c.screen, shown[0]->getArea());
    EXPECT_EQ(5000, shown[0]->getDurationMs());
}

INSTANTIATE_TEST_SUITE_P(Grid, SubtitleLayerPlacement, ::testing::ValuesIn(kPlacements), STB_CASE_NAME(description));

TEST_F(SubtitleLayerTest, ANewSubtitleReplacesTheOldAndAnEmptyOneClears) {
    show({QRect(0, 382, 720, 36), QRect(0, 418, 720, 36)}, QSize(720, 576));
    EXPECT_EQ(2u, pictures().size());
    show({QRect(100, 200, 100, 10)}, QSize(492, 250), 999999);  // a teletext subtitle
    ASSERT_EQ(1u, pictures().size());
    EXPECT_EQ(999999000, pictures()[0]->getDurationMs());
    show({}, QSize(492, 250));
    EXPECT_TRUE(pictures().empty());
}

TEST_F(SubtitleLayerTest, ASubtitleHidesAfterItsThirtySecondsOnTheBoxClockUnlessReplaced) {
    // The BBC capture's pages: two lines, 30,000 ms each.
    show({QRect(0, 382, 720, 36), QRect(0, 418, 720, 36)}, QSize(720, 576), 30);
    advance(20000);
    ASSERT_EQ(2u, pictures().size());
    show({QRect(0, 418, 720, 36)}, QSize(720, 576), 30);  // the next page, 20 s in
    advance(29990);  // 50 s in: the first page's end is long past, the second's is near
    ASSERT_EQ(1u, pictures().size());
    EXPECT_EQ(QRect(0, 522, 1280, 45), pictures()[0]->getArea());
    advance(10);
    EXPECT_TRUE(pictures().empty());
    paint();  // the clear pass deletes the ended picture
    EXPECT_EQ(0, layer->itemCount());
}

TEST_F(SubtitleLayerTest, ItNeverTakesAKey) { EXPECT_FALSE(layer->isEnabled()); }

using Page = std::vector<std::pair<QRect, QImage>>;

// FFmpeg's pages of a file, each region as an ARGB image with its place.
std::vector<Page> ffmpegPages(const std::string& file) {
    std::vector<Page> pages;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return pages;
    avformat_find_stream_info(fmt, nullptr);
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVB_SUBTITLE) index = int(i);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (index >= 0 && av_read_frame(fmt, pkt) >= 0) {
        AVSubtitle s{};
        int got = 0;
        if (pkt->stream_index == index && avcodec_decode_subtitle2(ctx, &s, &got, pkt) >= 0 && got) {
            Page& out = pages.emplace_back();
            for (unsigned i = 0; i < s.num_rects; ++i) {
                const AVSubtitleRect* r = s.rects[i];
                QImage img(r->w, r->h, QImage::Format_ARGB32);
                const auto* pal = reinterpret_cast<const std::uint32_t*>(r->data[1]);
                for (int y = 0; y < r->h; ++y)
                    for (int x = 0; x < r->w; ++x) img.setPixel(x, y, pal[r->data[0][y * r->linesize[0] + x]]);
                out.emplace_back(QRect(r->x, r->y, r->w, r->h), img);
            }
            avsubtitle_free(&s);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return pages;
}

// FFmpeg's bitmaps on a black screen, each scaled to its share of 1280 x 720.
QImage onTheScreen(const Page& page) {
    QImage expect(1280, 720, QImage::Format_RGB32);
    expect.fill(Qt::black);
    QPainter p(&expect);
    for (const auto& [box, img] : page) {
        const int top = int(720 * float(double(box.top()) / 576));
        const int height = int(720 * float(double(box.height()) / 576));
        const QRect screen(0, top, 1280, height);
        p.drawImage(screen, img.scaled(screen.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    return expect;
}

double psnr(const QImage& a, const QImage& b, const QRect& area) {
    double se = 0;
    long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            for (int v : d) se += double(v) * v;
            n += 3;
        }
    const double mse = se / double(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(SubtitleLayerTest, TheBbcCapturesSubtitlesAreDrawnWhereAndAsFFmpegDecodesThem) {
    const auto decoded = ffmpegPages(stb::test::testData("ts/uk-bbcnews-dvbsub.ts"));
    ASSERT_FALSE(decoded.empty());
    const Page& want = decoded.back();
    ASSERT_EQ(2u, want.size());
    dvb::setSpeed(0);
    dvb::setLooping(false);
    fe = dvb::layCaptureAndTune(0, 506000000, stb::test::testData("ts/uk-bbcnews-dvbsub.ts"));
    ASSERT_GE(fe, 0);
    // The filter is set before the tuner locks (a full filter then holds the player up:
    // nothing is lost), and box time goes on while the pages are awaited.
    int pages = 0;
    QObject::connect(sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged, [&] { ++pages; });
    sub->openPID(0x1F9, 0);
    ASSERT_EQ(0x1F9, sub->openedPID());
    advance(40);  // the tuner locks
    ASSERT_TRUE(waitFor([&] {
        if (pages < 12) advance(10);
        return pages == 12;
    }));
    ASSERT_EQ(2u, pictures().size());
    const QImage got = paint().convertToFormat(QImage::Format_RGB32);

    const QImage expect = onTheScreen(want);
    // The two lines fill rows 477 to 566, over the whole width.
    int first = 720, last = -1;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; x += 4)
            if (qGray(got.pixel(x, y)) > 40) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
    EXPECT_GE(first, 477);
    EXPECT_LE(last, 566);
    EXPECT_GE(psnr(expect, got, QRect(0, 477, 1280, 90)), 30.0);
    sub->closePID();
    EXPECT_EQ(-1, sub->openedPID());
}

// The capture with transport packets lost off the tails of three subtitle PES packets, as
// the air: every page FFmpeg decodes from that file is on the screen in its turn, the
// line each cut acquisition point still carries whole among them.
TEST_F(SubtitleLayerTest, EveryPageFFmpegDecodesFromACaptureWithCutPesIsOnTheScreen) {
    const std::string file = writeBoxFile("/cut-tails.ts", stb::test::bbcSubtitlesWithCutTails());
    const std::vector<Page> want = ffmpegPages(file);
    ASSERT_EQ(11u, want.size());
    dvb::setSpeed(0);
    dvb::setLooping(false);
    fe = dvb::layCaptureAndTune(0, 506000000, file);
    ASSERT_GE(fe, 0);
    // The screen as each page reaches the layer.
    std::vector<QImage> screens;
    QObject::connect(sub->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                     [&] { screens.push_back(paint().convertToFormat(QImage::Format_RGB32)); });
    testing::internal::CaptureStderr();
    sub->openPID(0x1F9, 0);
    advance(40);  // the tuner locks
    const bool all = waitFor([&] {
        if (screens.size() < want.size()) advance(10);
        return screens.size() == want.size();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(all) << screens.size() << " pages came\n" << err;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_GE(psnr(onTheScreen(want[i]), screens[i], QRect(0, 477, 1280, 90)), 30.0) << "page " << i;
    EXPECT_NE(std::string::npos, err.find("a PES packet cut short was decoded up to its last whole segment")) << err;
    sub->closePID();
}

}  // namespace
