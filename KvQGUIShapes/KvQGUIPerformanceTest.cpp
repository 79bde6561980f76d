/*
 * Measures how fast rectangles, text and pixmap copies are painted and logs the figures. One call
 * of draw runs the whole series: beginTest starts the clock, a test method repeats its operation
 * and returns the pixels covered, and endTest turns both into time and throughput. The tests share
 * font, whose size draw changes between rounds, and pixmap, which handleDisplayChange creates at
 * the size of the content area. draw ends by calling KvQGUIHost::systemExit, so this shape is
 * meant for a measuring run and not for a normal screen.
 */
#include "KvQGUIPerformanceTest.h"

#include <QDebug>
#include <QFontMetrics>

#include "KvQGUIHost.h"
#include "KvQGUIRelativeSize.h"

namespace {
const char* const kRule = "-------------------------------------------------------";
}

// Built once, on first use, so that putting the string together does not weigh on later
// iterations. The block of three lines is used twice, giving six.
const QString& KvQGUIPerformanceTest::sampleText() {
    static const QString text = [] {
        const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + QString::fromUtf8("ÄÖÜÑ");
        const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz") + QString::fromUtf8("äöüñ");
        const QString digits = QStringLiteral("1234567890+!#") + QString::fromUtf8("¤") + QStringLiteral("%&/()=?");
        const QString block = upper + "\n" + lower + "\n" + digits;
        return block + "\n" + block;
    }();
    return text;
}

KvQGUIPerformanceTest::KvQGUIPerformanceTest(KvQGUIRelativeSize* s) {
    // The base class is constructed without the size argument, so the member is freed before it is
    // set again; a null argument gives a default size.
    delete size;
    size = s ? s : new KvQGUIRelativeSize();
    font = std::make_unique<QFont>(QStringLiteral("DejaVu Sans Condensed"), 10, 75, false);
}

KvQGUIPerformanceTest::~KvQGUIPerformanceTest() = default;

void KvQGUIPerformanceTest::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUIPerformanceTest::handleDisplayChange(QRect* r) {
    contentRect = relativeBox(*r, *size, 2.0f);
    boundingRect = contentRect;
    referencePoint = contentRect.topLeft();
    // At least 1 by 1 pixel, because a QPainter cannot be active on a null pixmap.
    pixmap = std::make_unique<QPixmap>(qMax(1, contentRect.width()), qMax(1, contentRect.height()));
}

void KvQGUIPerformanceTest::beginTest(QString name) {
    testName = name;
    testTimer.restart();
}

void KvQGUIPerformanceTest::endTest(int iterations, double pixels) {
    qint64 e = testTimer.restart();
    // A run shorter than a millisecond reads 0 and is counted as 1, which keeps the division for
    // the throughput valid.
    if (e == 0) e = 1;
    const double perIteration = double(e) / double(iterations);
    // 100 iterations over 50 million pixels in 200 ms give 2 ms per iteration and 50 / 0.2 = 250
    // MPPS.
    const double mpps = pixels / (double(e) / 1000.0) / 1000000.0;
    qCritical() << testName << "\n \t single iteration \t time=" << perIteration << "ms, MPPS=" << mpps;
    qCritical() << kRule;
}

double KvQGUIPerformanceTest::testRectFill(int n, QPainter& p) {
    if (n < 1) return 0;
    double px = 0;
    for (int i = 0; i < n; ++i) {
        p.drawRects(&contentRect, 1);
        px += double(contentRect.width()) * double(contentRect.height());
    }
    return px;
}

double KvQGUIPerformanceTest::drawText(int n, QPainter& p) {
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(*font);
    // The font's metrics rather than the painter's: on Qt 5 the first boundingRect of a
    // widget painter can come back empty.
    const QRect br = QFontMetrics(*font, p.device()).boundingRect(contentRect, Qt::AlignLeft, sampleText());
    const QColor c(202, 214, 219, 255);
    p.setBrush(QBrush(c));
    p.setPen(c);
    double px = 0;
    for (int i = 0; i < n; ++i) {
        p.drawText(QRect(0, 0, br.width(), br.height()), Qt::AlignLeft, sampleText());
        // Counts the area of the text's bounding box, not the pixels the glyphs touch, so text
        // figures compare with each other rather than with the fills.
        px += double(br.width()) * double(br.height());
    }
    return px;
}

double KvQGUIPerformanceTest::testTextRender(int n, QPainter& p) {
    if (n < 1 || !p.isActive()) return 0;
    return drawText(n, p);
}

// Renders into the pixmap with a painter of its own; the one passed in is not used. Opening and
// closing that painter falls inside the measured time.
double KvQGUIPerformanceTest::testTextPreRender(int n, QPainter&) {
    if (n < 1 || !pixmap) return 0;
    QPainter pp(pixmap.get());
    if (!pp.isActive()) return 0;
    const double px = drawText(n, pp);
    pp.end();
    return px;
}

double KvQGUIPerformanceTest::testBlit(int n, QPainter& p) {
    if (n < 1 || !pixmap) return 0;
    double px = 0;
    // Source and target rectangle are the same, so the copy is not scaled. It lands at the origin,
    // not at contentRect.
    const QRect r(0, 0, pixmap->width(), pixmap->height());
    for (int i = 0; i < n; ++i) {
        p.drawPixmap(r, *pixmap, r);
        px += double(pixmap->width()) * double(pixmap->height());
    }
    return px;
}

void KvQGUIPerformanceTest::draw(QPainter& p) {
    qCritical() << " ";
    qCritical() << "                  RUNNING TESTS ";
    qCritical() << kRule;
    auto fill = [&](const char* name, QPainter::CompositionMode mode, QColor colour, bool setMode) {
        if (setMode) p.setCompositionMode(mode);
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(colour));
        beginTest(QString::fromLatin1(name));
        // The test runs while the arguments are evaluated, before endTest reads the clock, so its
        // time is included.
        endTest(100, testRectFill(100, p));
    };
    fill("TEST RectFill with alfa, DUFF mode Source", QPainter::CompositionMode_Source, QColor(155, 155, 155, 10), true);
    fill("TEST RectFill with alfa, DUFF mode SourceAtop", QPainter::CompositionMode_SourceAtop,
         QColor(155, 155, 155, 10), true);
    fill("TEST RectFill with no alfa, alfa=255", QPainter::CompositionMode_Source, QColor(125, 125, 125, 255), true);
    // Sets no mode of its own and relies on Source from the fill before; moving this line would
    // change what is measured.
    fill("TEST RectFill for clear, alfa=0", QPainter::CompositionMode_Source, QColor(0, 0, 0, 0), false);
    for (int px : {10, 20, 30}) {
        // Both text tests of a round take their size from this shared font, so it must be set
        // before they start.
        font->setPixelSize(px);
        beginTest(QStringLiteral("TEST Draw Text size=%1 on QPixmap").arg(px));
        endTest(100, testTextPreRender(100, p));
        beginTest(QStringLiteral("TEST Draw Text size=%1 on QPainter").arg(px));
        endTest(100, testTextRender(100, p));
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    beginTest(QStringLiteral("TEST Blit QPixmap to QPainter mode=Source"));
    endTest(100, testBlit(100, p));
    // The same copy again with blending, so the two results show what SourceOver costs against
    // Source.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    beginTest(QStringLiteral("TEST Blit QPixmap to QPainter mode=SourceOver"));
    endTest(100, testBlit(100, p));
    KvQGUIHost::systemExit(0);
}
