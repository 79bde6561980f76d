/*
 * Supplies the palette and declares the primitives that use it. Colour getters build a fresh
 * QColor on each call and hold no state, so changing a value here alters the primitives drawn
 * afterwards but not pixmaps already rendered. The last argument of each colour is its alpha,
 * where 255 is opaque and 40 is about 16%. The private helpers hold the drawing steps that several
 * primitives share.
 */
#pragma once
// The classic theme: orange selection on dark panels. The colour values are this theme's
// fixed table (the two darkened ones included), not recomputed with QColor::darker.

#include <QBrush>
#include <QPen>

#include "KvQThemeInterface.h"

class KvQThemeClassic : public KvQThemeInterface {
public:
    KvQThemeClassic() = default;

    QColor colorRootBG() override { return QColor::fromRgb(0, 0, 0, 0); }
    QColor colorAppOverlay() override { return QColor::fromRgb(255, 255, 255, 40); }
    QColor colorSelectPen() override { return QColor::fromRgb(255, 138, 0, 255); }
    // The same orange as colorSelectPen at alpha 40, so a selected item is tinted while its
    // background stays visible.
    QColor colorSelectBrush() override { return QColor::fromRgb(255, 138, 0, 40); }
    QColor colorUnselectPen() override { return QColor::fromRgb(127, 127, 127, 255); }
    QColor colorUnselectBrush() override { return QColor::fromRgb(127, 127, 200, 40); }
    // The select orange halved: 255 / 2 gives 127 and 138 / 2 gives 69. Being opaque, it hides
    // what lies below when used as a fill.
    QColor colorSelectItemPen() override { return QColor::fromRgb(127, 69, 0, 255); }
    QColor colorUnselectItemPen() override { return QColor::fromRgb(40, 63, 100, 255); }
    QColor colorHandleGradStart() override { return QColor::fromRgb(255, 138, 0, 255); }
    QColor colorHandleBracket() override { return QColor::fromRgb(140, 152, 157, 255); }
    QColor colorText() override { return QColor::fromRgb(202, 214, 219, 255); }
    QColor colorUnactiveText() override { return QColor::fromRgb(115, 127, 132, 255); }
    // Used as the brush of the outer panel box, so its alpha of 150 makes the band around the
    // panel about 59% opaque.
    QColor colorPanelBorderPen() override { return QColor::fromRgb(0, 0, 0, 150); }
    QColor colorPanelBorderOuline() override { return QColor::fromRgb(180, 180, 180, 255); }
    QColor colorPanelBorderInline() override { return QColor::fromRgb(50, 50, 50, 255); }
    // Must stay opaque: combinedItem erases by this colour's alpha, so a lower value would leave a
    // remainder of the item at the end of its fade.
    QColor colorPanelBG() override { return QColor::fromRgb(0, 0, 0, 255); }
    bool themeInitialized() override { return initialised; }

    // Colours derived inside the primitives.
    static QColor handleDark() { return QColor::fromRgb(85, 46, 0, 255); }
    // Outline of the unactive combined matrix item.
    static QColor unselectLight() { return QColor::fromRgb(255, 255, 255, 255); }
    // Top colour of the button gradient in both the active and the unactive state.
    static QColor buttonBase() { return QColor::fromRgb(97, 109, 133, 255); }

    int drawPanelBorder(const QRect& rect, int radius, QPainter& p) override;
    int drawFadeToPanelBG(const QRect& rect, QPainter& p) override;
    int drawHorizontalBar(const QRect& rect, QPainter& p) override;
    int drawVerticalBar(const QRect& rect, QPainter& p) override;
    int drawVerticalScrollbar(const QRect& rect, QPainter& p) override;
    int drawVerticalScrollbarHandle(const QRect& rect, QPainter& p) override;
    int drawProgressbar(const QRect& rect, QPainter& p) override;
    int drawProgressbarHandle(const QRect& rect, QPainter& p) override;
    int drawActiveAreaSelect(const QRect& rect, QPainter& p) override;
    int drawUnactiveAreaSelect(const QRect& rect, QPainter& p) override;
    int drawListActiveItemSelect(const QRect& rect, QPainter& p) override;
    int drawListUnactiveItemSelect(const QRect& rect, QPainter& p) override;
    int drawButtonActiveItem(const QRect& rect, QPainter& p) override;
    int drawButtonUnactiveItem(const QRect& rect, QPainter& p) override;
    int drawMatrixUnactiveRowBG(const QRect& rect, QPainter& p) override;
    int drawMatrixActiveRowBG(const QRect& rect, QPainter& p) override;
    int drawMatrixUnactiveCombinedItem(const QRect& rect, QPainter& p) override;
    int drawMatrixActiveCombinedItem(const QRect& rect, QPainter& p) override;

private:
    int roundedOutline(const QRect& rect, QPainter& p, const QPen& pen, const QBrush& brush);
    // The gradient runs from the painter's origin to end, so end gives both its direction and its
    // length.
    int gradientBar(const QRect& rect, QPainter& p, const QPointF& end, const QColor& from, const QColor& to);
    int button(const QRect& rect, QPainter& p, const QColor& middle, const QColor& bottom, const QColor& pen);
    // Draws a filled rounded item, then fades it out over one corner radius beginning just past
    // the left corner.
    int combinedItem(const QRect& rect, QPainter& p, const QColor& brush, const QColor& pen);
    bool initialised = false;
};
