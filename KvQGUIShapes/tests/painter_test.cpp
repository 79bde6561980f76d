// Theme and painter: metrics, the sixteen colours, the primitives' shapes in their cached
// pixmaps and on screen, the blitters' choices.
#include <gtest/gtest.h>

#include <QPainter>

#include "KvQPainter.h"
#include "KvQThemeClassic.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;
using stb::guitest::argb;

namespace {

class PainterTest : public GuiTest {
protected:
    // Builds the painter (on the first call) with a painter on a scratch image.
    KvQPainter* painter() {
        scratch = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&scratch);
        KvQPainter* kp = KvQPainter::getKvQPainter(p);
        p.end();
        return kp;
    }
    static QImage image(QPixmap* pm) { return pm->toImage().convertToFormat(QImage::Format_ARGB32); }
    QImage scratch;
};

bool near(QRgb a, QRgb b, int tol = 2) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol && std::abs(qAlpha(a) - qAlpha(b)) <= tol;
}

}  // namespace

TEST_F(PainterTest, MetricsFollowCanvasHeight) {
    struct Case {
        int h, border, bar, corner, spacing;
    };
    for (const Case& c : {Case{720, 26, 14, 8, 6}, Case{576, 20, 10, 6, 4}, Case{299, 10, 4, 2, 2},
                          Case{339, 12, 6, 2, 2}, Case{1080, 40, 20, 12, 9}}) {
        KvQShapeComponent::KvQCanvasHeight = c.h;
        EXPECT_EQ(KvQPainter::getBorderDim(), c.border) << c.h;
        EXPECT_EQ(KvQPainter::getBarWidth(), c.bar) << c.h;
        EXPECT_EQ(KvQPainter::getListCornerRad(), c.corner) << c.h;
        EXPECT_EQ(KvQPainter::getTextLineSpacing(), c.spacing) << c.h;
    }
}

TEST_F(PainterTest, SixteenThemeColoursAndFont) {
    // Before the painter exists the statics already hold the table's values.
    EXPECT_EQ(KvQPainter::cUnselectItemPen.rgba(), 0xFF283F64u);
    EXPECT_NE(KvQPainter::labelFont.family(), "DejaVu Sans Condensed");
    makeCanvas();
    painter();
    const std::vector<std::pair<QColor*, QRgb>> table = {
        {&KvQPainter::cRootBG, 0x00000000u},         {&KvQPainter::cAppOverlay, 0x28FFFFFFu},
        {&KvQPainter::cSelectPen, 0xFFFF8A00u},      {&KvQPainter::cSelectBrush, 0x28FF8A00u},
        {&KvQPainter::cUnselectPen, 0xFF7F7F7Fu},    {&KvQPainter::cUnselectBrush, 0x287F7FC8u},
        {&KvQPainter::cSelectItemPen, 0xFF7F4500u},  {&KvQPainter::cUnselectItemPen, 0xFF283F64u},
        {&KvQPainter::cHandleGradStart, 0xFFFF8A00u}, {&KvQPainter::cHandleBracket, 0xFF8C989Du},
        {&KvQPainter::cText, 0xFFCAD6DBu},           {&KvQPainter::cUnactiveText, 0xFF737F84u},
        {&KvQPainter::cPanelBorderPen, 0x96000000u}, {&KvQPainter::cPanelBorderOuline, 0xFFB4B4B4u},
        {&KvQPainter::cPanelBorderInline, 0xFF323232u}, {&KvQPainter::cPanelBG, 0xFF000000u},
    };
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].first->rgba(), table[i].second) << "colour " << i;
    EXPECT_EQ(KvQPainter::labelFont.family(), "DejaVu Sans Condensed");
    EXPECT_EQ(KvQPainter::labelFont.weight(), 75);
    EXPECT_EQ(QFontInfo(KvQPainter::labelFont).family(), "DejaVu Sans Condensed");
}

TEST_F(PainterTest, CachedPixmapSizesAt720) {
    makeCanvas();
    KvQPainter* kp = painter();
    const QSize want[18] = {{53, 53}, {256, 1}, {1, 256}, {256, 1}, {15, 29}, {14, 15}, {29, 14}, {15, 14}, {17, 17},
                            {17, 17}, {17, 17}, {17, 17}, {33, 33}, {33, 33}, {33, 33}, {33, 33}, {25, 17}, {25, 17}};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(kp->cachedPixmap(i + 1)->size(), want[i]) << "pixmap " << i + 1;
}

TEST_F(PainterTest, PrimitiveShapesInTheirPixmaps) {
    makeCanvas();
    KvQPainter* kp = painter();
    // Panel: black body inside, translucent black ring, grey outline.
    const QImage panel = image(kp->cachedPixmap(1));
    EXPECT_EQ(panel.pixel(26, 26), 0xFF000000u);
    EXPECT_EQ(qAlpha(panel.pixel(26, 8)), 150) << argb(panel, 26, 8);
    EXPECT_GT(qRed(panel.pixel(26, 2)), 90) << argb(panel, 26, 2);
    EXPECT_EQ(qAlpha(panel.pixel(0, 0)), 0);
    // Horizontal bar: opaque orange fading to nothing; fade: nothing to opaque black.
    const QImage bar = image(kp->cachedPixmap(2));
    EXPECT_TRUE(near(bar.pixel(0, 0), 0xFFFF8A00u, 3)) << argb(bar, 0, 0);
    EXPECT_LT(qAlpha(bar.pixel(255, 0)), 4);
    EXPECT_NEAR(qAlpha(bar.pixel(128, 0)), 127, 3);
    const QImage fade = image(kp->cachedPixmap(4));
    EXPECT_LT(qAlpha(fade.pixel(0, 0)), 4);
    EXPECT_TRUE(near(fade.pixel(255, 0), 0xFF000000u, 3)) << argb(fade, 255, 0);
    // Scroll-bar track (15 wide): columns 7 to 14 erased, the bracket on the left.
    const QImage track = image(kp->cachedPixmap(5));
    for (int y = 0; y < track.height(); ++y)
        for (int x = 7; x < 15; ++x) ASSERT_EQ(qAlpha(track.pixel(x, y)), 0) << x << "," << y;
    bool bracket = false;
    for (int x = 0; x < 3; ++x) bracket = bracket || (qAlpha(track.pixel(x, 14)) > 100 && qBlue(track.pixel(x, 14)) > 120);
    EXPECT_TRUE(bracket);
    // Progress-bar track (14 high): rows 0 to 6 erased, a cup opening upwards.
    const QImage cup = image(kp->cachedPixmap(7));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < cup.width(); ++x) ASSERT_EQ(qAlpha(cup.pixel(x, y)), 0) << x << "," << y;
    EXPECT_GT(qAlpha(cup.pixel(14, 13)), 100) << argb(cup, 14, 13);
    // Selected list item: orange brush inside an orange outline.
    const QImage item = image(kp->cachedPixmap(11));
    EXPECT_TRUE(near(item.pixel(8, 8), 0x28FF8A00u, 3)) << argb(item, 8, 8);
    const QImage area = image(kp->cachedPixmap(9));
    EXPECT_EQ(qAlpha(area.pixel(8, 8)), 0);
    int outline = 0;
    for (int y = 0; y < 3; ++y) outline = std::max(outline, qAlpha(area.pixel(8, y)));
    EXPECT_GT(outline, 100);
    // Buttons: the middle band of the gradient.
    EXPECT_TRUE(near(image(kp->cachedPixmap(13)).pixel(16, 16), 0xFF552E00u, 3));
    EXPECT_TRUE(near(image(kp->cachedPixmap(14)).pixel(16, 16), 0x287F7FC8u, 3));
    // Combined grid item: its body fades out across columns 9 to 16.
    const QImage comb = image(kp->cachedPixmap(18));
    EXPECT_TRUE(near(comb.pixel(5, 8), 0xFF7F4500u, 3)) << argb(comb, 5, 8);
    EXPECT_GT(qAlpha(comb.pixel(9, 8)), qAlpha(comb.pixel(15, 8)));
    EXPECT_LT(qAlpha(comb.pixel(16, 8)), 40);
}

TEST_F(PainterTest, ShapesOnScreenAtTheirMetrics) {
    makeCanvas();
    QImage img(400, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    kp->drawPanel(QRect(10, 10, 200, 100));
    kp->drawListActiveItemSelect(QRect(250, 20, 100, 30));
    kp->drawPixmap(QRect(300, 100, 80, 80), kp->cachedPixmap(13));
    p.end();
    const QImage s = img.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(s.pixel(110, 60), 0xFF000000u);  // the body fills the middle
    EXPECT_EQ(qAlpha(s.pixel(110, 18)), 150);  // the ring 8 pixels in from the top edge
    EXPECT_EQ(qAlpha(s.pixel(5, 5)), 0);
    EXPECT_TRUE(near(s.pixel(300, 35), 0x28FF8A00u, 3)) << argb(s, 300, 35);
    EXPECT_EQ(qAlpha(s.pixel(245, 35)), 0);
    EXPECT_TRUE(near(s.pixel(340, 140), 0xFF552E00u, 3)) << argb(s, 340, 140);  // scaled in one blit
}

TEST_F(PainterTest, LargePictureKeepsItsProportions) {
    // A picture bigger than 256 KiB is drawn in one scaled blit: its rows keep their
    // places whatever the heights.
    makeCanvas();
    QImage src(300, 1000, QImage::Format_ARGB32);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 300; ++x) src.setPixel(x, y, y < 500 ? 0xFFFF0000u : 0xFF0000FFu);
    QPixmap pic = QPixmap::fromImage(src);
    QImage img(100, 100, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    KvQPainter::getKvQPainter(p)->drawPixmap(QRect(0, 0, 100, 100), &pic);
    p.end();
    EXPECT_EQ(img.pixel(50, 48), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(50, 52), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(50, 99), 0xFF0000FFu);
}

TEST_F(PainterTest, TabBlitterTwoOrThreePieces) {
    makeCanvas();
    KvQPainter* kp = painter();
    const int r = KvQPainter::getListCornerRad();
    for (int w : {2 * r + 3, 2 * r + 4, 60}) {
        QImage img(100, 20, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        KvQPainter::fastTopTabBlitter(QRect(0, 0, w, 20), r, kp->cachedPixmap(18), p, true);
        p.end();
        const QImage s = img.convertToFormat(QImage::Format_ARGB32);
        // Three pieces fill the body between the ends; two pieces leave nothing right of 2r.
        EXPECT_EQ(qAlpha(s.pixel(2 * r + 2, 10)) > 0, w > 2 * r + 3) << w;
        EXPECT_EQ(qAlpha(s.pixel(w + 1, 10)), 0) << w;
    }
}
