#pragma once
// The one object through which widgets draw themed shapes. Built on the first
// getKvQPainter call: it creates the theme, copies its colours into the statics, fixes
// the label font and renders each theme primitive once into a small pixmap; every themed
// shape afterwards is a few scaled blits of pieces of those pixmaps. getKvQPainter(p)
// makes p the target of the drawing operations. GUI thread only; lives until exit.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QRect>

class KvQThemeInterface;

class KvQPainter {
public:
    static KvQPainter* getKvQPainter(QPainter& p);
    virtual ~KvQPainter();

    void setTheme(int number);

    static int getBorderDim();
    static int getBarWidth();
    static int getListCornerRad();
    static int getTextLineSpacing();

    void drawRoundRect(const QRect& rect, int radius);
    void drawPanel(const QRect& r);
    void drawFadeToPanelBG(const QRect& r);
    void drawHorizontalBar(const QRect& r);
    void drawVerticalBar(const QRect& r);
    void drawVerticalScrollbar(const QRect& r);
    void drawVerticalScrollbarHandle(const QRect& r);
    void drawProgressbar(const QRect& r);
    void drawProgressbarHandle(const QRect& r);
    void drawActiveAreaSelect(const QRect& r);
    void drawUnactiveAreaSelect(const QRect& r);
    void drawListActiveItemSelect(const QRect& r);
    void drawListUnactiveItemSelect(const QRect& r);
    void drawButtonActiveItem(const QRect& r);
    void drawButtonUnactiveItem(const QRect& r);
    void drawMatrixActiveRowBG(const QRect& r);
    void drawMatrixUnactiveRowBG(const QRect& r);
    void drawMatrixActiveItem(const QRect& r, bool top);
    void drawMatrixUnactiveItem(const QRect& r, bool top);
    // The picture scaled into the rectangle, in one blit (pictures of any height keep
    // their proportions).
    void drawPixmap(const QRect& r, QPixmap* picture);

    static void fastNineWayBlitter(const QRect& r, int c, QPixmap* pm, QPainter& p, bool flag);
    static void fastTopTabBlitter(const QRect& r, int c, QPixmap* pm, QPainter& p, bool flag);
    static void fastBotTabBlitter(const QRect& r, int c, QPixmap* pm, QPainter& p, bool flag);

    // Cached pixmap n (1 to 18, in the order of the theme's primitives), for tests.
    QPixmap* cachedPixmap(int n) const { return pixmaps[n - 1]; }
    static KvQPainter* instanceIfBuilt() { return instance; }

    static QColor cRootBG, cAppOverlay, cSelectPen, cSelectBrush, cUnselectPen, cUnselectBrush, cSelectItemPen,
        cUnselectItemPen, cHandleGradStart, cHandleBracket, cText, cUnactiveText, cPanelBorderPen, cPanelBorderOuline,
        cPanelBorderInline, cPanelBG;
    static QFont labelFont;
    static int borderDim;
    static int barWidth;
    static int listCornerRad;

private:
    KvQPainter();
    static KvQPainter* instance;

    QPainter* target = nullptr;
    KvQThemeInterface* theme = nullptr;
    QPixmap* pixmaps[18] = {};
};
