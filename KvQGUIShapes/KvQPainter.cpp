/*
 * Draws the interface's panels, bars, scroll bars and selections by stretching pieces of 18 small
 * pixmaps that a theme paints once. A single shared instance is created at the first
 * getKvQPainter() call, and each such call points it at the painter given, which the draw methods
 * then use. Callers therefore fetch it anew at the start of their drawing, while that painter is
 * active. The dimensions derive from the canvas height, and the blitters rely on each pixmap
 * having the size that goes with the corner or cap passed to them.
 */
#include "KvQPainter.h"

#include <cmath>

#include "KvQShapeComponent.h"
#include "KvQThemeClassic.h"

KvQPainter* KvQPainter::instance = nullptr;

QColor KvQPainter::cRootBG = QColor::fromRgb(0, 0, 0, 0);
QColor KvQPainter::cAppOverlay = QColor::fromRgb(255, 255, 255, 40);
QColor KvQPainter::cSelectPen = QColor::fromRgb(255, 138, 0, 255);
QColor KvQPainter::cSelectBrush = QColor::fromRgb(255, 138, 0, 40);
QColor KvQPainter::cUnselectPen = QColor::fromRgb(127, 127, 127, 255);
QColor KvQPainter::cUnselectBrush = QColor::fromRgb(127, 127, 200, 40);
QColor KvQPainter::cSelectItemPen = QColor::fromRgb(127, 69, 0, 255);
QColor KvQPainter::cUnselectItemPen = QColor::fromRgb(40, 63, 100, 255);
QColor KvQPainter::cHandleGradStart = QColor::fromRgb(255, 138, 0, 255);
QColor KvQPainter::cHandleBracket = QColor::fromRgb(140, 152, 157, 255);
QColor KvQPainter::cText = QColor::fromRgb(202, 214, 219, 255);
QColor KvQPainter::cUnactiveText = QColor::fromRgb(115, 127, 132, 255);
QColor KvQPainter::cPanelBorderPen = QColor::fromRgb(0, 0, 0, 150);
QColor KvQPainter::cPanelBorderOuline = QColor::fromRgb(180, 180, 180, 255);
QColor KvQPainter::cPanelBorderInline = QColor::fromRgb(50, 50, 50, 255);
QColor KvQPainter::cPanelBG = QColor::fromRgb(0, 0, 0, 255);
QFont KvQPainter::labelFont;
int KvQPainter::borderDim = 0;
int KvQPainter::barWidth = 0;
int KvQPainter::listCornerRad = 0;

KvQPainter::KvQPainter() = default;

// Clearing instance lets the next getKvQPainter() build a new one instead of returning a dangling
// pointer.
KvQPainter::~KvQPainter() {
    delete theme;
    for (QPixmap*& pm : pixmaps) {
        delete pm;
        pm = nullptr;
    }
    if (instance == this) instance = nullptr;
}

// The painter is kept by address and not owned, so the result is good for drawing only as long as
// p lives and until another call retargets it.
KvQPainter* KvQPainter::getKvQPainter(QPainter& p) {
    if (!instance) {
        labelFont = QFont(QStringLiteral("DejaVu Sans Condensed"));
        labelFont.setWeight(75);
        instance = new KvQPainter();
        // These calls also set the static barWidth and listCornerRad that the draw methods read
        // directly. The canvas height must be known by now, because the pixmaps are allocated at
        // these sizes once and setTheme() just repaints them.
        const int B = getBorderDim(), W = getBarWidth(), L = getListCornerRad();
        // The order matches the cases in setTheme(). A size such as 2 * B + 1 is two corners of B
        // with one pixel between them to stretch; the bars and the fade are strips of 256 by 1 or
        // 1 by 256, stretched as a whole.
        const QSize sizes[18] = {{2 * B + 1, 2 * B + 1}, {256, 1},          {1, 256},          {256, 1},
                                 {W + 1, 2 * W + 1},     {W, W + 1},        {2 * W + 1, W},    {W + 1, W},
                                 {2 * L + 1, 2 * L + 1}, {2 * L + 1, 2 * L + 1}, {2 * L + 1, 2 * L + 1},
                                 {2 * L + 1, 2 * L + 1}, {4 * L + 1, 4 * L + 1}, {4 * L + 1, 4 * L + 1},
                                 {4 * L + 1, 4 * L + 1}, {4 * L + 1, 4 * L + 1}, {3 * L + 1, 2 * L + 1},
                                 {3 * L + 1, 2 * L + 1}};
        for (int i = 0; i < 18; ++i) instance->pixmaps[i] = new QPixmap(sizes[i]);
        instance->setTheme(1);
    }
    instance->target = &p;
    return instance;
}

// The number is ignored: KvQThemeClassic is installed whatever is passed. The colours are copied
// into the statics, and all 18 pixmaps are repainted, so that both come from the same theme.
void KvQPainter::setTheme(int) {
    delete theme;
    KvQThemeInterface* t = new KvQThemeClassic();
    theme = t;
    cRootBG = t->colorRootBG();
    cAppOverlay = t->colorAppOverlay();
    cSelectPen = t->colorSelectPen();
    cSelectBrush = t->colorSelectBrush();
    cUnselectPen = t->colorUnselectPen();
    cUnselectBrush = t->colorUnselectBrush();
    cSelectItemPen = t->colorSelectItemPen();
    cUnselectItemPen = t->colorUnselectItemPen();
    cHandleGradStart = t->colorHandleGradStart();
    cHandleBracket = t->colorHandleBracket();
    cText = t->colorText();
    cUnactiveText = t->colorUnactiveText();
    cPanelBorderPen = t->colorPanelBorderPen();
    cPanelBorderOuline = t->colorPanelBorderOuline();
    cPanelBorderInline = t->colorPanelBorderInline();
    cPanelBG = t->colorPanelBG();
    for (int i = 0; i < 18; ++i) {
        QPixmap* pm = pixmaps[i];
        // A new QPixmap has undefined content and a reused one still holds the last theme's
        // picture, so it is emptied before the theme paints on it.
        pm->fill(Qt::transparent);
        QPainter p(pm);
        const QRect r = pm->rect();
        switch (i) {
        case 0: t->drawPanelBorder(r, getBorderDim(), p); break;
        case 1: t->drawHorizontalBar(r, p); break;
        case 2: t->drawVerticalBar(r, p); break;
        case 3: t->drawFadeToPanelBG(r, p); break;
        case 4: t->drawVerticalScrollbar(r, p); break;
        case 5: t->drawVerticalScrollbarHandle(r, p); break;
        case 6: t->drawProgressbar(r, p); break;
        case 7: t->drawProgressbarHandle(r, p); break;
        case 8: t->drawActiveAreaSelect(r, p); break;
        case 9: t->drawUnactiveAreaSelect(r, p); break;
        case 10: t->drawListActiveItemSelect(r, p); break;
        case 11: t->drawListUnactiveItemSelect(r, p); break;
        case 12: t->drawButtonActiveItem(r, p); break;
        case 13: t->drawButtonUnactiveItem(r, p); break;
        case 14: t->drawMatrixUnactiveRowBG(r, p); break;
        case 15: t->drawMatrixActiveRowBG(r, p); break;
        case 16: t->drawMatrixUnactiveCombinedItem(r, p); break;
        case 17: t->drawMatrixActiveCombinedItem(r, p); break;
        }
        // The painter has to let go of the pixmap before the pixmap is used as a source for
        // drawing.
        p.end();
    }
}

// Halving before the cut and doubling after it keeps the result even: a canvas 720 high gives 13 *
// 2 = 26, one of 1080 gives 40.
int KvQPainter::getBorderDim() {
    borderDim = 2 * int(float(KvQShapeComponent::KvQCanvasHeight) / 54.0f);
    return borderDim;
}
int KvQPainter::getBarWidth() {
    barWidth = 2 * int(float(KvQShapeComponent::KvQCanvasHeight) / 100.0f);
    // The minimum of 4 keeps the halves and quarters that the scroll bar takes of this width above
    // zero. A canvas 1080 high gives 20.
    if (barWidth < 4) barWidth = 4;
    return barWidth;
}
int KvQPainter::getListCornerRad() {
    listCornerRad = 2 * int(float(KvQShapeComponent::KvQCanvasHeight) / 170.0f);
    // Without the minimum a canvas below 170 would give a corner of 0. At 1080 the corner is 12.
    if (listCornerRad < 2) listCornerRad = 2;
    return listCornerRad;
}
int KvQPainter::getTextLineSpacing() { return int(double(KvQShapeComponent::KvQCanvasHeight) / 120.0); }

void KvQPainter::drawRoundRect(const QRect& r, int radius) {
    const int w = r.width(), h = r.height();
    // Qt's relative radius is a percentage of half the side, hence the 200: a radius of 10 on a
    // width of 200 gives 10 percent of 100, which is 10 pixels. Values are capped at 100, and an
    // empty side gives 0 instead of a division by zero.
    const int xr = w ? int(float(radius) * 200.0f / float(w)) : 0;
    const int yr = h ? int(float(radius) * 200.0f / float(h)) : 0;
    target->drawRoundedRect(QRectF(r.left(), r.top(), w, h), qMin(xr, 100), qMin(yr, 100), Qt::RelativeSize);
}

static inline void blit(QPainter& p, QPixmap* pm, qreal tx, qreal ty, qreal tw, qreal th, qreal sx, qreal sy,
                        qreal sw, qreal sh) {
    p.drawPixmap(QRectF(tx, ty, tw, th), *pm, QRectF(sx, sy, sw, sh));
}

// Draws r from a pixmap of 2c + 1 pixels a side: the four corners are copied at their own size,
// the edges and the middle are stretched between them. For r = 100 x 60 and c = 12 the middle
// becomes 76 x 36. r should measure at least 2c each way, or the stretched parts get negative
// sizes.
void KvQPainter::fastNineWayBlitter(const QRect& r, int c, QPixmap* pm, QPainter& p, bool) {
    const QPainter::CompositionMode old = p.compositionMode();
    // The pixmaps are partly transparent, so they are blended over the background; the caller's
    // mode is put back at the end.
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    const int x = r.left(), y = r.top(), xe = r.right(), ye = r.bottom(), w = r.width(), h = r.height();
    blit(p, pm, x, y, c, c, 0, 0, c, c);
    // Index c is the pixel between the corners, so the far corners start at c + 1 in the source.
    // In the target, right() and bottom() are inclusive, hence the + 1 before c is taken off.
    blit(p, pm, x, ye + 1 - c, c, c, 0, c + 1, c, c);
    blit(p, pm, xe + 1 - c, ye + 1 - c, c, c, c + 1, c + 1, c, c);
    blit(p, pm, xe + 1 - c, y, c, c, c + 1, 0, c, c);
    blit(p, pm, x + c, y, w - 2 * c, c, c, 0, 1, c);
    blit(p, pm, x + c, ye + 1 - c, w - 2 * c, c, c, c + 1, 1, c);
    blit(p, pm, x, y + c, c, h - 2 * c, 0, c - 1, c, 3);
    blit(p, pm, xe + 1 - c, y + c, c, h - 2 * c, c + 1, c - 1, c, 3);
    blit(p, pm, x + c, y + c, w - 2 * c, h - 2 * c, c - 1, c - 1, 3, 3);
    KvQShapeComponent::changeCompositionMode(p, old);
}

// Takes its pieces from rows around the middle of the pixmap and stretches them over the full
// height of rc, leaving out the pixmap's top and bottom rows.
void KvQPainter::fastTopTabBlitter(const QRect& rc, int r, QPixmap* pm, QPainter& p, bool) {
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    const int x = rc.left(), y = rc.top(), xe = rc.right(), w = rc.width(), h = rc.height();
    blit(p, pm, x, y, r, h, 0, r - 1, r, 3);
    // Up to 2r + 3 wide, the two sides of r are set next to each other without a middle; for r =
    // 12 that means up to 27 pixels, of which 24 are painted.
    if (w <= 2 * r + 3) {
        blit(p, pm, x + r, y, r, h, r + 1, r - 1, r, 3);
    } else {
        blit(p, pm, xe + 1 - r, y, r, h, r + 1, r, r, 3);
        blit(p, pm, x + r, y, w - 2 * r, h, r - 1, r - 1, 2, 2);
    }
}

void KvQPainter::fastBotTabBlitter(const QRect& rc, int r, QPixmap* pm, QPainter& p, bool) {
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    const int x = rc.left(), y = rc.top(), xe = rc.right(), w = rc.width(), h = rc.height();
    blit(p, pm, x, y, r, h, 0, r - 1, r, 3);
    if (w <= 2 * r + 3) {
        blit(p, pm, x + r, y, r, h, r + 1, r - 1, r, 2);
    } else {
        blit(p, pm, xe + 1 - r, y, r, h, r + 1, r - 1, r, 2);
        blit(p, pm, x + r, y, w - 2 * r, h, r - 1, r - 1, 2, 2);
    }
}

void KvQPainter::drawPanel(const QRect& r) { fastNineWayBlitter(r, getBorderDim(), pixmaps[0], *target, true); }
// The fade and the bars run out into nothing: they are blended over what lies beneath,
// since copied in, their see-through ends would open holes in the OSD down to the video.
static void blendStretched(QPainter& p, const QRect& r, const QPixmap& pm) {
    const QPainter::CompositionMode old = p.compositionMode();
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    // A null source rectangle stands for the whole pixmap, so the thin strip is stretched over all
    // of r.
    p.drawPixmap(QRectF(r), pm, QRectF());
    KvQShapeComponent::changeCompositionMode(p, old);
}
void KvQPainter::drawFadeToPanelBG(const QRect& r) { blendStretched(*target, r, *pixmaps[3]); }
void KvQPainter::drawHorizontalBar(const QRect& r) { blendStretched(*target, r, *pixmaps[1]); }
void KvQPainter::drawVerticalBar(const QRect& r) { blendStretched(*target, r, *pixmaps[2]); }

void KvQPainter::drawProgressbar(const QRect& r) {
    QPixmap* pm = pixmaps[6];
    // The height comes from the pixmap, not from r: r gives the place and the length, and the bar
    // stays one bar width high.
    const int k = barWidth, ph = pm->height(), x = r.left(), y = r.top(), xe = r.right(), w = r.width();
    blit(*target, pm, x, y, k, ph, 0, 0, k, ph);
    blit(*target, pm, xe + 1 - k, y, k, ph, k + 1, 0, k, ph);
    blit(*target, pm, x + k, y, w - 2 * k, ph, k + 1, 0, 1, ph);
}
void KvQPainter::drawProgressbarHandle(const QRect& r) {
    QPixmap* pm = pixmaps[7];
    // barWidth is even, so the pixmap's width of barWidth + 1 is exactly two caps of k and one
    // pixel between them.
    const int k = barWidth / 2, ph = pm->height(), x = r.left(), y = r.top(), xe = r.right(), w = r.width();
    blit(*target, pm, x, y, k, ph, 0, 0, k, ph);
    blit(*target, pm, xe + 1 - k, y, k, ph, k + 1, 0, k, ph);
    blit(*target, pm, x + k, y, w + 1 - 2 * k, ph, k + 1, 0, 1, ph);
}
// The width is the pixmap's own and r.width() is not used; r supplies the left edge, the top and
// the height. k must be half of the pixmap's height less one, and r at least 2k high, so that the
// middle does not turn negative.
static void verticalThreePiece(QPainter& p, QPixmap* pm, const QRect& r, int k) {
    const int pw = pm->width(), x = r.left(), y = r.top(), ye = r.bottom(), h = r.height();
    blit(p, pm, x, y, pw, k, 0, 0, pw, k);
    blit(p, pm, x, ye + 1 - k, pw, k, 0, k + 1, pw, k);
    blit(p, pm, x, y + k, pw, h - 2 * k, 0, k + 1, pw, 1);
}
void KvQPainter::drawVerticalScrollbar(const QRect& r) { verticalThreePiece(*target, pixmaps[4], r, barWidth); }
void KvQPainter::drawVerticalScrollbarHandle(const QRect& r) {
    // This pixmap is barWidth + 1 high, so its caps are half those of the track.
    verticalThreePiece(*target, pixmaps[5], r, barWidth / 2);
}

void KvQPainter::drawActiveAreaSelect(const QRect& r) { fastNineWayBlitter(r, listCornerRad, pixmaps[8], *target, true); }
void KvQPainter::drawUnactiveAreaSelect(const QRect& r) {
    fastNineWayBlitter(r, listCornerRad, pixmaps[9], *target, true);
}
void KvQPainter::drawListActiveItemSelect(const QRect& r) {
    fastNineWayBlitter(r, listCornerRad, pixmaps[10], *target, true);
}
void KvQPainter::drawListUnactiveItemSelect(const QRect& r) {
    fastNineWayBlitter(r, listCornerRad, pixmaps[11], *target, true);
}
void KvQPainter::drawButtonActiveItem(const QRect& r) {
    // Pixmaps 12 to 15 are 4 * L + 1 a side, so their corner is twice the list corner; the list
    // radius used for 8 to 11 would cut through the rounding.
    fastNineWayBlitter(r, 2 * listCornerRad, pixmaps[12], *target, true);
}
void KvQPainter::drawButtonUnactiveItem(const QRect& r) {
    fastNineWayBlitter(r, 2 * listCornerRad, pixmaps[13], *target, true);
}
void KvQPainter::drawMatrixUnactiveRowBG(const QRect& r) {
    fastNineWayBlitter(r, 2 * listCornerRad, pixmaps[14], *target, true);
}
void KvQPainter::drawMatrixActiveRowBG(const QRect& r) {
    fastNineWayBlitter(r, 2 * listCornerRad, pixmaps[15], *target, true);
}
// One pixmap serves both halves of a combined item; top chooses which blitter, and so which source
// rows, are used.
void KvQPainter::drawMatrixActiveItem(const QRect& r, bool top) {
    if (top)
        fastTopTabBlitter(r, listCornerRad, pixmaps[17], *target, true);
    else
        fastBotTabBlitter(r, listCornerRad, pixmaps[17], *target, true);
}
void KvQPainter::drawMatrixUnactiveItem(const QRect& r, bool top) {
    if (top)
        fastTopTabBlitter(r, listCornerRad, pixmaps[16], *target, true);
    else
        fastBotTabBlitter(r, listCornerRad, pixmaps[16], *target, true);
}

void KvQPainter::drawPixmap(const QRect& r, QPixmap* picture) {
    // An empty picture draws nothing, which covers the one KvQGUITimedPixmap puts in place of
    // null. Any other picture is stretched to r without regard to its proportions, so the caller
    // must fit r beforehand.
    if (!picture || picture->isNull()) return;
    target->drawPixmap(QRectF(r.left(), r.top(), r.width(), r.height()), *picture, QRectF(picture->rect()));
}
