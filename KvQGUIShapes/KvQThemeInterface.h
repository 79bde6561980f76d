/*
 * Keeps the choice of colours and shapes apart from the code that places widgets. A theme returns
 * colours by value and draws into whatever painter it is given, so it needs no knowledge of the
 * component tree. The members are pure virtual apart from the destructor, so a new theme must
 * supply them before it can be instantiated.
 */
#pragma once
// The look of every widget: sixteen colours and eighteen drawing primitives. The painter
// builds the theme, copies its colours and renders each primitive once into a cached
// pixmap (rect always starts at 0, 0). Each primitive returns 1.

#include <QColor>
#include <QRect>

class QPainter;

class KvQThemeInterface {
public:
    virtual QColor colorRootBG() = 0;
    virtual QColor colorAppOverlay() = 0;
    virtual QColor colorSelectPen() = 0;
    virtual QColor colorSelectBrush() = 0;
    virtual QColor colorUnselectPen() = 0;
    virtual QColor colorUnselectBrush() = 0;
    virtual QColor colorSelectItemPen() = 0;
    virtual QColor colorUnselectItemPen() = 0;
    virtual QColor colorHandleGradStart() = 0;
    virtual QColor colorHandleBracket() = 0;
    virtual QColor colorText() = 0;
    virtual QColor colorUnactiveText() = 0;
    virtual QColor colorPanelBorderPen() = 0;
    // Overrides must repeat this exact spelling, or the theme class stays abstract.
    virtual QColor colorPanelBorderOuline() = 0;
    virtual QColor colorPanelBorderInline() = 0;
    virtual QColor colorPanelBG() = 0;
    virtual bool themeInitialized() = 0;
    // The only primitive that receives a corner radius; KvQThemeClassic also derives the inset of
    // its inner frame from it.
    virtual int drawPanelBorder(const QRect& rect, int radius, QPainter& p) = 0;
    virtual int drawFadeToPanelBG(const QRect& rect, QPainter& p) = 0;
    virtual int drawHorizontalBar(const QRect& rect, QPainter& p) = 0;
    virtual int drawVerticalBar(const QRect& rect, QPainter& p) = 0;
    // Track and handle are separate primitives, so the handle can be placed on its own along the
    // track. The progress bar is split in the same way.
    virtual int drawVerticalScrollbar(const QRect& rect, QPainter& p) = 0;
    virtual int drawVerticalScrollbarHandle(const QRect& rect, QPainter& p) = 0;
    virtual int drawProgressbar(const QRect& rect, QPainter& p) = 0;
    virtual int drawProgressbarHandle(const QRect& rect, QPainter& p) = 0;
    virtual int drawActiveAreaSelect(const QRect& rect, QPainter& p) = 0;
    virtual int drawUnactiveAreaSelect(const QRect& rect, QPainter& p) = 0;
    virtual int drawListActiveItemSelect(const QRect& rect, QPainter& p) = 0;
    virtual int drawListUnactiveItemSelect(const QRect& rect, QPainter& p) = 0;
    // State is expressed by the choice of method, not by a flag, so a theme must make each active
    // and unactive pair look different itself.
    virtual int drawButtonActiveItem(const QRect& rect, QPainter& p) = 0;
    virtual int drawButtonUnactiveItem(const QRect& rect, QPainter& p) = 0;
    virtual int drawMatrixUnactiveRowBG(const QRect& rect, QPainter& p) = 0;
    virtual int drawMatrixActiveRowBG(const QRect& rect, QPainter& p) = 0;
    virtual int drawMatrixUnactiveCombinedItem(const QRect& rect, QPainter& p) = 0;
    virtual int drawMatrixActiveCombinedItem(const QRect& rect, QPainter& p) = 0;
    // Virtual so that a theme can be destroyed through this interface.
    virtual ~KvQThemeInterface() = default;
};
