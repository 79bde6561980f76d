// Raster pictures (fitting, the size cap for outside files) and timed pixmaps (time left
// on the box clock, collisions, centred drawing).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QImageWriter>

#include "KvQBoxTimer.h"
#include "KvQGUIImage.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITimedPixmap.h"
#include "boxroot/boxroot.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// Each test starts with one host component on the canvas, already painted once. A test sets the
// host's content rectangle through the reference getContentRect returns, then adds a picture; a
// default KvQGUIRelativeSize makes that whole rectangle the picture's box.
class PicturesTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        makeCanvas();
        host = new KvQShapeComponent();
        canvas->addItem(host);
        host->setDirty();
        paint();  // past its first (skipped) clear pass
    }
    std::string writePng(const std::string& boxPath, int w, int h, QRgb colour) {
        // QImage::save creates no directories, so the box file is written empty first and then
        // overwritten through its mapped path. The box path is returned, since that is what
        // KvQGUIImage is given.
        writeBoxFile(boxPath, "");
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        EXPECT_TRUE(img.save(QString::fromStdString(stb::boxroot::path(boxPath)), "PNG"));
        return boxPath;
    }
    KvQGUITimedPixmap* timed(QRect box, int ms, int w = 10, int h = 10) {
        // The rectangle must be set before addItem, because the new picture takes its place from
        // it. Earlier pictures keep theirs, so calls with different boxes put siblings side by
        // side. An ms of 0 means no expiry.
        host->getContentRect() = box;
        auto* t = new KvQGUITimedPixmap(new KvQGUIRelativeSize(), new QPixmap(w, h), KvQGUITimedPixmap::Stretch, ms);
        host->addItem(t);
        return t;
    }
    KvQShapeComponent* host = nullptr;
};

}  // namespace

TEST_F(PicturesTest, RasterFitInside) {
    struct Case {
        int iw, ih, W, H;
        QRect area;
    };
    // The smaller scale wins and the spare space is halved, rounding down: 400x300 in 100x100
    // scales by 0.25 to 100x75, and 25 / 2 gives top 12. For 1920x1080 in 720x576 the scale is
    // 0.375, the height 405 and the top 171 / 2 = 85. An unknown size of -1 x -1 is laid out as a
    // square on the shorter side, 80x80 at left (120 - 80) / 2 = 20.
    for (const Case& c : {Case{400, 300, 100, 100, QRect(0, 12, 100, 75)}, Case{300, 400, 100, 100, QRect(12, 0, 75, 100)},
                          Case{1920, 1080, 720, 576, QRect(0, 85, 720, 405)}, Case{-1, -1, 120, 80, QRect(20, 0, 80, 80)}})
        EXPECT_EQ(KvQGUIImage::fit(c.iw, c.ih, 0, 0, c.W, c.H), c.area) << c.iw << "x" << c.ih;
}

TEST_F(PicturesTest, RasterDrawnScaledIntoItsArea) {
    const std::string f = writePng("/media/usb/holiday.png", 400, 300, 0xFF2040E0u);
    host->getContentRect() = QRect(100, 100, 100, 100);
    auto* img = new KvQGUIImage(new KvQGUIRelativeSize(), QString::fromStdString(f));
    host->addItem(img);
    EXPECT_EQ(img->getImageSize(), QSize(400, 300));
    EXPECT_EQ(img->getBoundingRect(), QRect(100, 112, 100, 75));
    img->setDirty();
    const QImage s = paint();
    EXPECT_EQ(s.pixel(150, 150), 0xFF2040E0u);
    // Row 108 is inside the host's box but above the fitted area, which starts at 100 + 12 = 112,
    // so the picture's colour must not reach it.
    EXPECT_NE(s.pixel(150, 108), 0xFF2040E0u);
}

TEST_F(PicturesTest, OversizedRasterRefusedBeforeDecoding) {
    // A header announcing 5000 x 4000 pixels (20 megapixels): refused, logged, the
    // background shown instead.
    const std::string f = writePng("/media/usb/huge.png", 5000, 4000, 0xFFFF0000u);
    // The 200x160 box has the same 5:4 shape as the 5000x4000 picture, so if the red picture were
    // drawn it would fill the box and cover the sampled middle pixel.
    host->getContentRect() = QRect(0, 0, 200, 160);
    host->getBackgroundColor() = QColor(0, 0, 255);
    auto* img = new KvQGUIImage(new KvQGUIRelativeSize(), QString::fromStdString(f));
    host->addItem(img);
    EXPECT_TRUE(img->isRefused());
    EXPECT_TRUE(log->contains("ERROR: picture refused"));
    EXPECT_TRUE(log->contains("huge.png"));
    img->setDirty();
    const QImage s = paint();
    EXPECT_EQ(s.pixel(100, 80), 0xFF0000FFu);  // the background alone
    const std::string ok = writePng("/media/usb/ok.png", 4000, 3000, 0xFF00FF00u);  // 12 megapixels: shown
    auto* shown = new KvQGUIImage(new KvQGUIRelativeSize(), QString::fromStdString(ok));
    host->addItem(shown);
    EXPECT_FALSE(shown->isRefused());
}

TEST_F(PicturesTest, MillisLeftCountsFromThePicturesStart) {
    auto* t = timed(QRect(0, 0, 100, 50), 120000);
    // 120000 - 61000 leaves 59000. The step goes past one minute so that a count based on seconds
    // within the minute would show up as a wrong value.
    advanceMs(61000);
    EXPECT_EQ(t->getMillisLeft(), 59000);
    advanceMs(1000);
    EXPECT_EQ(t->getMillisLeft(), 58000);  // no restart after 60 s
    auto* untimed = timed(QRect(500, 0, 100, 50), 0);
    // Without a duration the time left reads as the largest 32-bit int, so an untimed picture
    // never looks close to its end.
    EXPECT_EQ(untimed->getMillisLeft(), 2147483647);
}

TEST_F(PicturesTest, NewcomerEndsOverlappingAndExpiringSiblings) {
    auto* longOne = timed(QRect(0, 0, 100, 50), 5000);
    auto* shortOne = timed(QRect(200, 0, 100, 50), 2500);
    auto* untimed = timed(QRect(400, 0, 100, 50), 0);
    advanceMs(4000);  // 1000 ms left for both timed ones
    timed(QRect(600, 0, 100, 50), 3000);
    // The newcomer at x 600 does not touch longOne at x 0 to 99, so it is the remaining time that
    // ends it: 5000 - 4000 = 1000 ms. Ending stops its timer at once, but the object stays in the
    // host until a clear pass.
    EXPECT_TRUE(longOne->isDeleteRequested());
    EXPECT_FALSE(longOne->isTimerActive());
    EXPECT_FALSE(shortOne->isDeleteRequested());  // under 2501 ms: waits for its own timer
    EXPECT_FALSE(untimed->isDeleteRequested());
    // This box starts at x 450, inside the untimed picture's 400 to 499, and their rows overlap
    // too. Overlap ends a sibling whatever its time left. The newcomer at x 600 is clear of it, as
    // this box ends at 549.
    timed(QRect(450, 10, 100, 50), 3000);  // overlaps the untimed one
    EXPECT_TRUE(untimed->isDeleteRequested());
    paint();
    // Five pictures were added and two ended, which leaves shortOne and the two newcomers.
    EXPECT_EQ(host->itemCount(), 3);  // the ended ones went with the clear pass
}

TEST_F(PicturesTest, ASubtitleNotReplacedHidesAfterItsThirtySecondsOnTheBoxClock) {
    auto* t = timed(QRect(0, 0, 100, 50), 30000);
    host->setDirty();
    paint();
    // One millisecond short of the end, fireDue must leave the picture running; the next
    // millisecond makes it due. This pins the expiry to the exact duration.
    advanceMs(29999);
    KvQBoxTimer::fireDue();
    EXPECT_TRUE(t->isTimerActive());
    EXPECT_TRUE(t->visible);
    EXPECT_EQ(t->getMillisLeft(), 1);
    advanceMs(1);
    KvQBoxTimer::fireDue();
    // Expiry stops the timer, hides the picture and requests deletion, but does not free it, so t
    // may still be read here. After the next paint it must not be used.
    EXPECT_FALSE(t->isTimerActive());
    EXPECT_FALSE(t->visible);
    EXPECT_TRUE(t->isDeleteRequested());
    // The repaint it asked for deletes it in its clear pass.
    paint();
    EXPECT_EQ(host->itemCount(), 0);
}

TEST_F(PicturesTest, TheClocksTimerThreadEndsThePictureWhenTheBoxClockPassesItsEnd) {
    // No fireDue: the expiry comes through the GUI thread's queue, as on the box, where
    // the clock may run faster than real time.
    timed(QRect(0, 0, 100, 50), 30000);
    EXPECT_EQ(host->itemCount(), 1);
    advanceMs(30000);
    QElapsedTimer bound;
    bound.start();
    // Both calls are needed in each round: processEvents delivers the queued expiry, and paint
    // runs the clear pass that removes the picture. The 30 s of real time only bounds a hang.
    while (host->itemCount() > 0 && bound.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        paint();
    }
    EXPECT_EQ(host->itemCount(), 0);
}

TEST_F(PicturesTest, CentredDrawSize) {
    host->getContentRect() = QRect(0, 0, 720, 576);
    QPixmap* pm = new QPixmap(40, 20);
    pm->fill(QColor(0, 255, 0));
    // The 480x375 size is centred in the 720x576 box: left (720 - 480) / 2 = 120, top (576 - 375)
    // / 2 = 100 after rounding down. The samples lie just inside two opposite corners and just
    // outside the left and top edges.
    auto* t = new KvQGUITimedPixmap(new KvQGUIRelativeSize(), pm, QRect(0, 0, 480, 375), 0);
    t->scalePixmap = false;
    host->addItem(t);
    t->setDirty();
    const QImage s = paint();
    // Drawn into (120, 100)-(599, 474).
    EXPECT_EQ(s.pixel(121, 101), 0xFF00FF00u);
    EXPECT_EQ(s.pixel(598, 473), 0xFF00FF00u);
    EXPECT_NE(s.pixel(118, 300), 0xFF00FF00u);
    EXPECT_NE(s.pixel(360, 98), 0xFF00FF00u);
    // The fractions give a 400x100 box at x 360. FillHeight doubles the 100x50 pixmap to 200x100,
    // and the spare 200 pixels of width are split evenly, so it starts 100 further right.
    auto* fh = new KvQGUITimedPixmap(new KvQGUIRelativeSize(0.5f, 0.5f, 400.0f / 720.0f, 100.0f / 576.0f), new QPixmap(100, 50),
                                     KvQGUITimedPixmap::FillHeight, 0);
    host->addItem(fh);
    EXPECT_EQ(fh->getArea().width(), 200);
    EXPECT_EQ(fh->getArea().left(), 360 + 100);
}
