/*
 * Paints the widget shapes with QPainter in the theme's fixed colours. Most public methods only
 * choose colours and pass them to a shared helper for outlines, gradient bars, buttons or combined
 * items; the panel border, scrollbar and progress bar shapes are drawn directly. The composition
 * mode is restored on return, but pen and brush stay as the last step left them, so a caller must
 * set its own. Gradient bars and combined items place their gradients from the painter's origin
 * and therefore need a rect starting at x 0, y 0.
 */
#include "KvQThemeClassic.h"

#include <QLinearGradient>
#include <QPainter>

#include "KvQPainter.h"
#include "KvQShapeComponent.h"

namespace {
// Shrinks by n on all four sides: a 100x40 rect at (0, 0) with n 3 becomes 94x34 at (3, 3).
QRect inset(const QRect& r, int n) { return QRect(r.left() + n, r.top() + n, r.width() - 2 * n, r.height() - 2 * n); }

// Switches the composition mode for one primitive and back at the end.
class ModeScope {
public:
    ModeScope(QPainter& p, QPainter::CompositionMode m) : p_(p), old_(p.compositionMode()) {
        KvQShapeComponent::changeCompositionMode(p, m);
    }
    // Restores the mode found at construction, so a primitive can switch modes again midway, as
    // drawVerticalScrollbar does, without a second scope.
    ~ModeScope() { KvQShapeComponent::changeCompositionMode(p_, old_); }

private:
    QPainter& p_;
    QPainter::CompositionMode old_;
};
}  // namespace

int KvQThemeClassic::roundedOutline(const QRect& rect, QPainter& p, const QPen& pen, const QBrush& brush) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    p.setPen(pen);
    p.setBrush(brush);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The one pixel inset leaves room for the outer half of the pen, which is up to 2 wide for the
    // matrix rows.
    KvQPainter::getKvQPainter(p)->drawRoundRect(inset(rect, 1), KvQPainter::getListCornerRad());
    p.setRenderHint(QPainter::Antialiasing, false);
    return 1;
}

int KvQThemeClassic::drawActiveAreaSelect(const QRect& r, QPainter& p) {
    return roundedOutline(r, p, QPen(colorSelectPen()), Qt::NoBrush);
}
int KvQThemeClassic::drawUnactiveAreaSelect(const QRect& r, QPainter& p) {
    return roundedOutline(r, p, QPen(colorUnselectPen()), Qt::NoBrush);
}
int KvQThemeClassic::drawListActiveItemSelect(const QRect& r, QPainter& p) {
    return roundedOutline(r, p, QPen(colorSelectPen()), QBrush(colorSelectBrush()));
}
int KvQThemeClassic::drawListUnactiveItemSelect(const QRect& r, QPainter& p) {
    return roundedOutline(r, p, QPen(colorUnselectPen()), QBrush(colorUnselectBrush()));
}
int KvQThemeClassic::drawMatrixActiveRowBG(const QRect& r, QPainter& p) {
    QColor c = colorSelectPen();
    // 200 of 255 is about 78% opaque, so some of the background shows through the frame.
    c.setAlpha(200);
    return roundedOutline(r, p, QPen(c, 2), Qt::NoBrush);
}
int KvQThemeClassic::drawMatrixUnactiveRowBG(const QRect& r, QPainter& p) {
    QColor c = colorUnselectPen();
    c.setAlpha(200);
    return roundedOutline(r, p, QPen(c, 2), Qt::NoBrush);
}

// Draws two nested rounded boxes; the second covers the middle of the first, leaving a translucent
// band between an outer and an inner line. Both share their corner centres: with r 20 the outer
// box is inset 2 with radius 20 and the inner one is inset 10 with radius 20 + 2 - 10 = 12, so
// both corners are centred 22 pixels from the edges.
int KvQThemeClassic::drawPanelBorder(const QRect& rect, int r, QPainter& p) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    const int x = rect.left(), y = rect.top(), w = rect.width(), h = rect.height();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colorPanelBorderOuline(), 2));
    p.setBrush(QBrush(colorPanelBorderPen()));
    p.drawRoundedRect(QRectF(x + 2, y + 2, w - 4, h - 4), r, r, Qt::AbsoluteSize);
    p.setPen(QPen(colorPanelBorderInline(), 2));
    p.setBrush(QBrush(colorPanelBG()));
    const int rr = r + 2 - r / 2;
    p.drawRoundedRect(QRectF(x + r / 2, y + r / 2, w - r, h - r), rr, rr, Qt::AbsoluteSize);
    return 1;
}

int KvQThemeClassic::gradientBar(const QRect& rect, QPainter& p, const QPointF& end, const QColor& from,
                                 const QColor& to) {
    // Source mode writes the gradient's alpha straight into the target. Blending would leave the
    // old pixels visible at the transparent end.
    ModeScope mode(p, QPainter::CompositionMode_Source);
    // The gradient line lies in painter coordinates, not relative to rect: for a bar 200 wide it
    // runs from x 0 to x 200, with the halfway colour at x 100.
    QLinearGradient g(QPointF(0, 0), end);
    g.setColorAt(0.0, from);
    g.setColorAt(1.0, to);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(g));
    p.drawRect(rect);
    return 1;
}

int KvQThemeClassic::drawFadeToPanelBG(const QRect& r, QPainter& p) {
    return gradientBar(r, p, QPointF(r.width(), 0), QColor(Qt::transparent), colorPanelBG());
}
int KvQThemeClassic::drawHorizontalBar(const QRect& r, QPainter& p) {
    return gradientBar(r, p, QPointF(r.width(), 0), colorSelectPen(), QColor(Qt::transparent));
}
int KvQThemeClassic::drawVerticalBar(const QRect& r, QPainter& p) {
    return gradientBar(r, p, QPointF(0, r.height()), colorSelectPen(), QColor(Qt::transparent));
}

// Makes a bracket by outlining a full rounded box and then erasing its right half.
int KvQThemeClassic::drawVerticalScrollbar(const QRect& r, QPainter& p) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colorHandleBracket()));
    p.setBrush(Qt::NoBrush);
    KvQPainter::getKvQPainter(p)->drawRoundRect(r, r.width());
    // Under SourceOver a transparent brush would change nothing; Source replaces the pixels and so
    // erases them. The scope above still restores the caller's mode.
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_Source);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(Qt::transparent));
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = r.width();
    // Both corners are inclusive: with left 0 and width 10 the columns 5 to 10 are erased, one
    // past the rect, and 0 to 4 remain.
    const QRect erase(QPoint(r.left() + w / 2, r.top()), QPoint(r.left() + 2 * (w / 2), r.bottom()));
    p.drawRects(&erase, 1);
    return 1;
}

// Works like drawVerticalScrollbar turned on its side: the upper half of the outline is erased and
// the lower half stays.
int KvQThemeClassic::drawProgressbar(const QRect& r, QPainter& p) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colorHandleBracket()));
    p.setBrush(Qt::NoBrush);
    KvQPainter::getKvQPainter(p)->drawRoundRect(r, r.height());
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_Source);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(Qt::transparent));
    p.setRenderHint(QPainter::Antialiasing, false);
    const int h = r.height();
    // The erasing box starts half a height above the rect: with top 0 and height 10 it covers rows
    // -5 to 4, leaving rows 5 to 9.
    const QRect erase(r.left(), r.top() - h / 2, r.width(), h);
    p.drawRects(&erase, 1);
    return 1;
}

int KvQThemeClassic::drawVerticalScrollbarHandle(const QRect& r, QPainter& p) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    // QRect::right() is the last column inside the rect, so 1 is added to end the gradient on the
    // true edge: left 0 and width 10 give right 9 and an end at 10. The bottom edge is treated the
    // same way in the other vertical gradients.
    QLinearGradient g(QPointF(r.left(), r.top()), QPointF(r.right() + 1, r.top()));
    g.setColorAt(0.0, colorHandleGradStart());
    g.setColorAt(1.0, handleDark());
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(g));
    p.setRenderHint(QPainter::Antialiasing, true);
    KvQPainter::getKvQPainter(p)->drawRoundRect(r, r.width());
    p.setRenderHint(QPainter::Antialiasing, false);
    return 1;
}

int KvQThemeClassic::drawProgressbarHandle(const QRect& r, QPainter& p) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    QLinearGradient g(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom() + 1));
    g.setColorAt(0.0, colorHandleGradStart());
    g.setColorAt(1.0, handleDark());
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(g));
    p.setRenderHint(QPainter::Antialiasing, true);
    KvQPainter::getKvQPainter(p)->drawRoundRect(r, r.height());
    p.setRenderHint(QPainter::Antialiasing, false);
    return 1;
}

int KvQThemeClassic::button(const QRect& rect, QPainter& p, const QColor& middle, const QColor& bottom,
                            const QColor& pen) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    const QRect r = inset(rect, 3);
    QLinearGradient g(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom() + 1));
    g.setColorAt(0.0, buttonBase());
    // The colour runs from the base to middle over the top 40%, holds until 60%, then runs to
    // bottom. A 40 high button is inset to y 3 through 37, so the flat band lies at about y 16.6
    // to 23.4.
    g.setColorAt(0.4, middle);
    g.setColorAt(0.451, middle);
    g.setColorAt(0.549, middle);
    g.setColorAt(0.6, middle);
    g.setColorAt(1.0, bottom);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(pen));
    p.setBrush(QBrush(g));
    KvQPainter::getKvQPainter(p)->drawRoundRect(r, KvQPainter::getListCornerRad());
    p.setRenderHint(QPainter::Antialiasing, false);
    return 1;
}

int KvQThemeClassic::drawButtonActiveItem(const QRect& r, QPainter& p) {
    return button(r, p, handleDark(), colorSelectPen(), colorSelectBrush());
}
// The middle colour has alpha 40, so the centre band is only about 16% opaque and the background
// shows through it.
int KvQThemeClassic::drawButtonUnactiveItem(const QRect& r, QPainter& p) {
    return button(r, p, colorUnselectBrush(), colorUnselectPen(), colorUnselectBrush());
}

int KvQThemeClassic::combinedItem(const QRect& rect, QPainter& p, const QColor& brush, const QColor& pen) {
    ModeScope mode(p, QPainter::CompositionMode_SourceOver);
    const int c = KvQPainter::getListCornerRad();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(pen));
    p.setBrush(QBrush(brush));
    KvQPainter::getKvQPainter(p)->drawRoundRect(inset(rect, 1), c);
    p.setRenderHint(QPainter::Antialiasing, false);
    // With a corner radius c of 10 the fade runs from x 11 to x 21, starting just past the rounded
    // left corner.
    QLinearGradient g(QPointF(c + 1, 0), QPointF(2 * c + 1, 0));
    g.setColorAt(0.0, QColor(Qt::transparent));
    g.setColorAt(1.0, colorPanelBG());
    // DestinationOut removes existing pixels in proportion to the gradient's alpha and ignores its
    // colour. The item thus fades to nothing across the band instead of being painted over.
    KvQShapeComponent::changeCompositionMode(p, QPainter::CompositionMode_DestinationOut);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(g));
    p.drawRect(QRect(c + 1, rect.top(), c, rect.height()));
    return 1;
}

// The colour named as an item pen is used here as the fill; the outline takes the plain select
// colour.
int KvQThemeClassic::drawMatrixActiveCombinedItem(const QRect& r, QPainter& p) {
    return combinedItem(r, p, colorSelectItemPen(), colorSelectPen());
}
int KvQThemeClassic::drawMatrixUnactiveCombinedItem(const QRect& r, QPainter& p) {
    return combinedItem(r, p, colorUnselectItemPen(), unselectLight());
}
