// Labels, panels, bars and scroll bars: layout, font sizes, what they draw, and that a
// change repaints only the marked component.
#include <gtest/gtest.h>

#include "KvQDataProvider.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIVerticalScrollBar.h"
#include "KvQPainter.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;
using stb::guitest::argb;

namespace {

const QString kBlock = QString(4, QChar(0x2588));  // full blocks: solid text pixels

class WidgetsTest : public GuiTest {
protected:
    // Subscribes the label to its value and attaches it to the parent. Deleting such a label early
    // means undoing both first, as LabelFlagsAndFontSizes does.
    KvQGUILabel* label(const std::string& name, KvQGUIRelativeSize* s, KvQShapeInterface* parent, int lines = 1) {
        auto* l = new KvQGUILabel(name, s, lines, 30);
        dp.addDataListener(name, l);
        parent->addItem(l);
        return l;
    }
    void TearDown() override {
        delete canvas;  // before the provider its labels listen to
        // Cleared before the base class runs its own TearDown, which must not find a pointer to
        // the deleted canvas.
        canvas = nullptr;
        GuiTest::TearDown();
    }
    KvQDataProvider dp;
};

// Returns the smallest rectangle around the pixels that differ, or an empty one if the images are
// equal. The loops follow the size of a, so b must be at least as large.
QRect differing(const QImage& a, const QImage& b) {
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) r |= QRect(x, y, 1, 1);
    return r;
}

}  // namespace

TEST_F(WidgetsTest, LabelFlagsAndFontSizes) {
    makeCanvas();
    canvas->setDataProvider(&dp);
    struct Case {
        int lines, height, flags, font;
    };
    // 40 pixels high: 34 rounded down to a multiple of 3; 25 high: 19 to an even 18.
    for (const Case& c : {Case{1, 40, 0x81, 33}, Case{1, 25, 0x81, 18}, Case{0, 40, 0x1081, 33}, Case{-2, 40, 0x1081, 33},
                          Case{2, 80, 0x1081, 33}}) {
        // The height is given as a fraction of 720, so that the label comes out c.height pixels
        // high.
        auto* l = label("L", new KvQGUIRelativeSize(0, 0, 0.5f, float(c.height) / 720.0f), canvas, c.lines);
        EXPECT_EQ(l->getFlags(), c.flags) << c.lines;
        // Two lines in 80 pixels get the same 33 as one line in 40, since the font is sized per
        // line. Counts of 0 and -2 are sized like one line, but carry the flags of the multi-line
        // case.
        EXPECT_EQ(l->getFontSize(), c.font) << c.height;
        dp.removeDataListener("L", l);
        canvas->removeItem(l);
        delete l;
    }
}

TEST_F(WidgetsTest, LabelFontSizeOnSdCanvas) {
    makeCanvas(720, 576);
    canvas->setDataProvider(&dp);
    auto* l = label("L", new KvQGUIRelativeSize(0, 0, 0.5f, 60.0f / 576.0f), canvas);
    // 50 is not a multiple of 3, so the rounding that gives 33 for a 40-pixel label on the
    // 720-line canvas does not apply here.
    EXPECT_EQ(l->getFontSize(), 50);
}

TEST_F(WidgetsTest, LabelShowsValueAndRepaintsOnlyOnChange) {
    makeCanvas();
    canvas->setDataProvider(&dp);
    dp.setDataByName("A", kBlock);
    auto* a = label("A", new KvQGUIRelativeSize(0.1f, 0.1f, 0.3f, 0.1f), canvas);
    auto* b = label("B", new KvQGUIRelativeSize(0.5f, 0.5f, 0.3f, 0.1f), canvas);
    // A had its value before its label existed and B gets it afterwards; both labels must show the
    // text.
    dp.setDataByName("B", kBlock);
    EXPECT_EQ(a->getContent(), kBlock);
    canvas->setUpdate();
    const QImage first = paint();
    const QRect ac = a->getContentRect();
    // Five pixels in at half height lies inside the first full block, so the pixel has the plain
    // text colour.
    const QPoint inText(ac.left() + 5, ac.center().y());
    EXPECT_EQ(first.pixel(inText), 0xFFCAD6DBu) << argb(first, inText.x(), inText.y());
    EXPECT_EQ(first.pixel(b->getContentRect().left() + 5, b->getContentRect().center().y()), 0xFFCAD6DBu);
    dp.setDataByName("A", kBlock);  // the same value: nothing to repaint
    EXPECT_TRUE(canvas->isFrameClean());
    dp.setDataByName("A", QStringLiteral("x"));
    const QImage second = paint();
    const QRect changed = differing(first, second);
    // Shows that the new value did reach the screen; the next check then confines the change to
    // the label's own rectangle.
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(a->getBoundingRect().contains(changed)) << changed.x() << "," << changed.y() << " " << changed.width();
    EXPECT_EQ(second.pixel(b->getContentRect().left() + 5, b->getContentRect().center().y()), 0xFFCAD6DBu);
}

TEST_F(WidgetsTest, LabelInputLookPathLookAndColour) {
    makeCanvas();
    canvas->setDataProvider(&dp);
    auto* in = new KvQGUILabel("I", new KvQGUIRelativeSize(0.0f, 0.0f, 0.4f, 0.1f), 1, 30);
    // The look is chosen before the label is subscribed and attached, so its first value is
    // already handled in that mode.
    in->inputMode = true;
    dp.addDataListener("I", in);
    canvas->addItem(in);
    auto* path = new KvQGUILabel("P", new KvQGUIRelativeSize(0.0f, 0.5f, 0.9f, 0.1f), 1, 30);
    path->showAsPath = true;
    dp.addDataListener("P", path);
    canvas->addItem(path);
    dp.setDataByName("I", QString());
    // In the path look each semicolon separates two parts, so three parts have two separators.
    dp.setDataByName("P", kBlock + ";" + kBlock + ";" + kBlock);
    QColor red(Qt::red);
    auto* coloured = label("C", new KvQGUIRelativeSize(0.5f, 0.0f, 0.4f, 0.1f), canvas);
    coloured->setTextColor(red);
    dp.setDataByName("C", kBlock);
    canvas->setUpdate();
    const QImage s = paint();
    // An empty input shows the caret; the frame is the unselected area outline.
    bool caret = false;
    for (int x = in->getContentRect().left(); x < in->getContentRect().left() + 12; ++x)
        caret = caret || qRed(s.pixel(x, in->getContentRect().center().y())) > 150;
    EXPECT_TRUE(caret);
    // Two separators in the selection colour between the three parts.
    int orangeRuns = 0;
    bool inRun = false;
    const int y = path->getContentRect().center().y();
    for (int x = path->getContentRect().left(); x <= path->getContentRect().right(); ++x) {
        const QRgb c = s.pixel(x, y);
        const bool orange = qRed(c) > 200 && qGreen(c) > 90 && qGreen(c) < 180 && qBlue(c) < 60;
        // Counts runs, not pixels: a separator is several pixels wide on this line, and a run
        // begins where an orange pixel follows one that is not. The text colour has a blue part of
        // 219 and fails the test for orange.
        if (orange && !inRun) ++orangeRuns;
        inRun = orange;
    }
    EXPECT_EQ(orangeRuns, 2);
    EXPECT_EQ(s.pixel(coloured->getContentRect().left() + 5, coloured->getContentRect().center().y()), 0xFFFF0000u);
}

TEST_F(WidgetsTest, PanelMarginAndDrawing) {
    for (auto [h, inset] : {std::pair{720, 16}, std::pair{576, 12}}) {
        makeCanvas(h == 720 ? 1280 : 720, h);
        auto* panel = new KvQGUIPanel(new KvQGUIRelativeSize(0.1f, 0.1f, 0.5f, 0.5f));
        canvas->addItem(panel);
        const QRect b = panel->getBoundingRect();
        // The margin at the sides is twice the one at top and bottom: 32 and 16 pixels on the
        // 720-line canvas, 24 and 12 on the 576-line one.
        EXPECT_EQ(panel->getContentRect(), b.adjusted(2 * inset, inset, -2 * inset, -inset)) << h;
        EXPECT_EQ(panel->getBackgroundColor().rgba(), 0xFF000000u);
        panel->setDirty();
        const QImage s = paint();
        EXPECT_EQ(s.pixel(b.center()), 0xFF000000u);
        // The outer ring's grey outline one to three pixels in from the left edge.
        int grey = 0;
        // Takes the brightest of the first four pixels, so the check does not depend on the exact
        // column of the outline.
        for (int x = b.left(); x < b.left() + 4; ++x) grey = std::max(grey, qGreen(s.pixel(x, b.center().y())));
        EXPECT_GT(grey, 90) << h;
        auto* bar = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0.0f, 0.5f, 1.0f, 0.1f), 0);
        panel->addItem(bar);
        const int m = panel->getContextXMargin();
        EXPECT_EQ(m, h == 720 ? 13 : 10);
        // The bar keeps the width of the panel's content but is shifted left by the margin, 13 or
        // 10 pixels, so it starts outside the content rectangle.
        EXPECT_EQ(bar->getBoundingRect().left(), panel->getContentRect().left() - m);
        EXPECT_EQ(bar->getBoundingRect().width(), panel->getContentRect().width());
        // The relative height of 0.1 is not used: the bar is 2 pixels high at both screen sizes.
        EXPECT_EQ(bar->getBoundingRect().height(), 2);
        delete canvas;
        canvas = nullptr;
    }
}

TEST_F(WidgetsTest, ScrollBarHandleLengthAndPosition) {
    makeCanvas();
    auto* host = new KvQShapeComponent();
    canvas->addItem(host);
    // Set by hand before the scroll bar is added, because the bar takes its place and its view
    // height from this rectangle.
    host->getContentRect() = QRect(100, 100, 300, 200);  // H = 200
    auto* sb = new KvQGUIVerticalScrollBar();
    host->addItem(sb);
    const int bw = 14;
    // A content length below the view height is raised to it, 100 to 200. The handle then fills
    // the height, less half a bar width at each end: 200-14 = 186.
    sb->setContentLen(100);  // shorter than the view: the whole height
    EXPECT_EQ(sb->getContentLen(), 200);
    sb->setPosition(0);
    EXPECT_EQ(sb->getHandleRect().top(), 100 + bw / 2);
    EXPECT_EQ(sb->getHandleRect().height(), 200 - bw);
    // The handle's share is 200*200/800 = 50, drawn 50-14 = 36 high. That leaves 200-50 = 150 to
    // travel, so position 100 puts its top at 100+7+150 = 257.
    sb->setContentLen(800);  // a quarter visible: 50 pixels, drawn 50 - bw long
    sb->setPosition(100);
    EXPECT_EQ(sb->getHandleRect().height(), 50 - bw);
    EXPECT_EQ(sb->getHandleRect().top(), 100 + bw / 2 + 150);
    // Values outside 0 to 100 are ignored, not clamped: after -1 the position is still 100 and not
    // 0.
    sb->setPosition(101);
    sb->setPosition(-1);
    EXPECT_EQ(sb->getPosition(), 100);
    // The share would be 200*200/100000, less than one pixel. It is raised to two bar widths, 28,
    // and drawn 28-14 = 14 high.
    sb->setContentLen(100000);  // never shorter than two bar widths
    EXPECT_EQ(sb->getHandleRect().height(), 2 * bw - bw);
    // With whole-number division this is 399-3+14-1 = 409, so the track reaches 10 pixels past the
    // host's right edge.
    EXPECT_EQ(sb->getTrackRect().right(), 399 - bw / 4 + bw - 1 - 0);
}

TEST_F(WidgetsTest, ProgressBarValues) {
    makeCanvas();
    canvas->setDataProvider(&dp);
    auto* host = new KvQShapeComponent();
    canvas->addItem(host);
    host->getContentRect() = QRect(100, 100, 400, 100);
    auto* bar = new KvQGUIProgressBar("signal", new KvQGUIRelativeSize(0.0f, 0.0f, 1.0f, 0.2f), 100);
    dp.addDataListener("signal", bar);
    host->addItem(bar);
    // The bar starts at 20 of 100, and 20 percent of the host's 400 pixels is a handle of 80.
    EXPECT_EQ(bar->getProgress(), 20);  // until its value is first published
    EXPECT_EQ(bar->getHandleRect().width(), 80);
    dp.setDataByName("signal", "100");
    EXPECT_EQ(bar->getHandleRect().width(), 400);  // the maximum fills the bar
    dp.setDataByName("signal", "101");
    EXPECT_EQ(bar->getProgress(), 100);
    // Values above the maximum or below -1 are dropped and the last progress stays. -1 is
    // different: it hides the bar, and the next valid value shows it again.
    dp.setDataByName("signal", "-2");
    EXPECT_EQ(bar->getProgress(), 100);
    dp.setDataByName("signal", "-1");
    EXPECT_FALSE(bar->visible);
    dp.setDataByName("signal", "strong");  // not a number: reported, nothing changes
    EXPECT_FALSE(bar->visible);
    dp.setDataByName("signal", "0");
    EXPECT_TRUE(bar->visible);
    // A progress of 0 would give a handle with no width, so it is held at one bar width.
    EXPECT_EQ(bar->getHandleRect().width(), KvQPainter::getBarWidth());  // at least one bar height
    bar->setProgAndMax(150, 200);
    EXPECT_EQ(bar->getMaxProgress(), 200);
    EXPECT_EQ(bar->getProgress(), 150);
    // A maximum of 0 is refused, as a share of it could not be worked out; the earlier 200 stays
    // in force.
    bar->setProgAndMax(150, 0);
    EXPECT_EQ(bar->getMaxProgress(), 200);
    // The track reaches a quarter bar height beyond the handle's range and sits 2 lower.
    const int barH = KvQPainter::getBarWidth();
    EXPECT_EQ(bar->getTrackRect().left(), 100 - barH / 4);
    EXPECT_EQ(bar->getTrackRect().top(), bar->getHandleRect().top() + 2);
    dp.removeDataListener("signal", bar);
}
