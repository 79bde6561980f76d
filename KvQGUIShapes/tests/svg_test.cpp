// SVG pictures: fitted and placed by their aspect rule, pixel extents on screen, cache.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// The pictures hang under one host whose content rectangle serves as their box. Layout is checked
// through getBoundingRect, and drawing by measuring red pixels in the painted image.
class SvgTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        makeCanvas();
        host = new KvQShapeComponent();
        canvas->addItem(host);
    }
    // A file of one red rectangle filling the view box.
    QString svg(const char* name, int w, int h) {
        // The width and height match the view box, so the picture's proportion is simply w to h.
        // The red rectangle fills it, which makes the red extent on screen equal to the drawn
        // area.
        const std::string box = std::string("/opt/zad/bin/") + name;
        writeBoxFile(box, "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " + std::to_string(w) + " " +
                              std::to_string(h) + "' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
                              "'><rect x='0' y='0' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
                              "' fill='#ff0000'/></svg>");
        return QString::fromStdString(box);
    }
    KvQGUISVGImage* place(const QString& file, QRect box, KvQGUISVGImage::AspectParam a) {
        // The box must be set before addItem, as the picture is laid out against the host's
        // rectangle at that time.
        host->getContentRect() = box;
        auto* img = new KvQGUISVGImage(new KvQGUIRelativeSize(), file, a);
        host->addItem(img);
        return img;
    }
    static QRect redExtent(const QImage& s) {
        QRect r;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                const QRgb c = s.pixel(x, y);
                // Uniting with a null QRect gives the other rectangle, so r needs no special first
                // step and stays null if nothing is red. The thresholds accept a nearly full red
                // and leave out faint edge pixels.
                if (qRed(c) > 200 && qGreen(c) < 50 && qBlue(c) < 50) r |= QRect(x, y, 1, 1);
            }
        return r;
    }
    KvQShapeComponent* host = nullptr;
};

}  // namespace

// FillWidth scales 200x100 to 100x50 and centres it, 25 down. FillHeight makes it 200 wide in a
// 100 wide box, and the overflow goes right, with the left edge kept at 0. For 64x48 at height 40
// the width is 53.3, cut to 53, with left (100 - 53) / 2 = 23. FillHeightRefit then works the
// height back from that width: 53 * 48 / 64 = 39.75, cut to 39. Stretch takes the box as it is.
TEST_F(SvgTest, AspectRulesPlaceAndSize) {
    struct Case {
        int vbW, vbH;
        QRect box;
        KvQGUISVGImage::AspectParam a;
        QRect area;
    };
    // Each case in a column of its own, so earlier pictures stay out of the measure.
    const std::vector<Case> cases = {
        {200, 100, QRect(0, 100, 100, 100), KvQGUISVGImage::FillWidth, QRect(0, 125, 100, 50)},
        {200, 100, QRect(0, 100, 100, 100), KvQGUISVGImage::FillHeight, QRect(0, 100, 200, 100)},
        {64, 48, QRect(0, 200, 100, 40), KvQGUISVGImage::FillHeight, QRect(23, 200, 53, 40)},
        {64, 48, QRect(0, 200, 100, 40), KvQGUISVGImage::FillHeightRefit, QRect(23, 200, 53, 39)},
        {64, 48, QRect(0, 200, 100, 40), KvQGUISVGImage::Stretch, QRect(0, 200, 100, 40)},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        // The widest area is 200 pixels, so it fits in a 250 pixel column.
        const int dx = int(n) * 250;
        auto* img = place(svg(("p" + std::to_string(n) + ".svg").c_str(), c.vbW, c.vbH), c.box.translated(dx, 0), c.a);
        EXPECT_EQ(img->getBoundingRect(), c.area.translated(dx, 0)) << n;
        img->setDirty();
        // Copying the column out moves its left edge back to 0, so the measured extent compares
        // with the unshifted area.
        const QImage s = paint().copy(dx, 0, 250, 720);
        EXPECT_EQ(redExtent(s), c.area) << n;
        // The picture is taken out of the host before it is deleted, so the host keeps no pointer
        // to it for the next case.
        host->removeItem(img);
        delete img;
    }
}

TEST_F(SvgTest, MissingFileIsLaidOutSquareAndDrawsNothing) {
    auto* h1 = place(QStringLiteral("/opt/zad/bin/none.svg"), QRect(0, 0, 90, 60), KvQGUISVGImage::FillHeight);
    // With no file the proportion is taken as 1 to 1: 60x60 at left (90 - 60) / 2 = 15.
    EXPECT_EQ(h1->getBoundingRect(), QRect(15, 0, 60, 60));
    host->removeItem(h1);
    delete h1;
    auto* w = place(QStringLiteral("/opt/zad/bin/none.svg"), QRect(0, 0, 90, 60), KvQGUISVGImage::FillWidth);
    // FillWidth gives a 90x90 square that is taller than the 60 pixel box. The top stays at 0 and
    // the excess runs out below.
    EXPECT_EQ(w->getBoundingRect(), QRect(0, 0, 90, 90));
}

TEST_F(SvgTest, CacheKeptAcrossUpdatesDroppedByDirty) {
    auto* img = place(svg("c.svg", 10, 10), QRect(10, 10, 50, 50), KvQGUISVGImage::Stretch);
    img->setDirty();
    paint();
    EXPECT_TRUE(img->isCacheValid());
    // setUpdate keeps the rendered cache, whereas setDirty drops it at once, before any paint; the
    // next paint fills it again. A change that affects the rendered picture therefore needs
    // setDirty.
    img->setUpdate();
    EXPECT_TRUE(img->isCacheValid());
    img->setDirty();
    EXPECT_FALSE(img->isCacheValid());
    paint();
    EXPECT_TRUE(img->isCacheValid());
    EXPECT_EQ(img->getFileName(), "/opt/zad/bin/c.svg");
}

TEST_F(SvgTest, AnimatedPictureRedrawsOnlyWhileVisible) {
    // Counts the draw calls and passes each on to the real draw, so the animation behaves as it
    // would without the counter.
    struct Counting : KvQGUISVGImage {
        using KvQGUISVGImage::KvQGUISVGImage;
        int draws = 0;
        void draw(QPainter& p) override {
            ++draws;
            KvQGUISVGImage::draw(p);
        }
    };
    writeBoxFile("/opt/zad/bin/spin.svg",
                 "<svg xmlns='http://www.w3.org/2000/svg' version='1.2' baseProfile='tiny' viewBox='0 0 10 10'>"
                 "<rect x='0' y='0' width='5' height='5' fill='#ff0000'>"
                 "<animateTransform attributeName='transform' type='translate' from='0 0' to='5 5' dur='1s' "
                 "repeatCount='indefinite'/></rect></svg>");
    host->getContentRect() = QRect(0, 0, 50, 50);
    auto* img = new Counting(new KvQGUIRelativeSize(), QStringLiteral("/opt/zad/bin/spin.svg"), KvQGUISVGImage::Stretch);
    host->addItem(img);
    img->setDirty();
    paint();
    QElapsedTimer bound;  // only catches a hang
    bound.start();
    while (img->draws < 4 && bound.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The loop above only processes events and calls neither setDirty nor paint, so the further
    // draws come from the animation asking for its own repaints.
    EXPECT_GE(img->draws, 4);
    img->setVisible(false);
    paint();
    // The count is taken after the paint that follows hiding, so a draw still due from the visible
    // period is not held against the hidden one.
    const int hidden = img->draws;
    // Gives the animation many chances to ask for a repaint. processEvents can return early when
    // nothing is pending, so the rounds may take much less than 60 x 5 ms.
    for (int i = 0; i < 60; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(img->draws, hidden);
}
