#pragma once
// One named text value word-wrapped into lines (at blanks and line feeds, with the
// painter's font metrics, at the first drawing after a change), shown a page of rows at
// a time; the arrow and page keys turn pages; an orange frame while selected and
// scrollable. GUI thread only. Lines are drawn directly, or in cached mode drawn once a
// page into an off-screen pixmap that each paint copies.

#include <QPixmap>
#include <QStringList>

#include <string>

#include "KvQDataProvider.h"
#include "KvQShapeComponent.h"

class QFontMetrics;
class KvQGUIVerticalScrollBar;

class KvQGUITextView : public KvQShapeComponent, public KvQDataListenerInterface, public KvQDataProvider {
public:
    static const std::string CURRENT_ACTIVE;
    static const std::string CURRENT_ACTIVE_IDX;
    static const std::string ITEM_SELECTED;
    static const std::string ITEM_SELECTED_IDX;

    KvQGUITextView(const std::string& dataName, KvQGUIRelativeSize* size, int rows, int unused, bool cached);
    ~KvQGUITextView() override;

    void setRows(int r);
    int getRows() const { return rows; }
    void setNoSelection(bool n) { noSelection = n; }
    void calcSelection();
    void updateDataContainer();
    void layoutDataContainer(QPainter& p);
    void renderText(QPainter& p);
    void renderText();
    // The visible page's rows, each rowHeight - 1 apart from top, between left and right.
    void drawVisibleRows(QPainter& p, int left, int top, int right);

    // The wrapping itself: text broken into lines no wider than width. Every pass takes
    // at least one character, so it always ends; a word wider than the width is broken
    // after the last character that fits.
    static QStringList wrapText(const QString& text, const QFontMetrics& fm, int width);

    QColor& getBackgroundColor() override { return backgroundColor; }
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    bool isSelectable() override { return !lines.isEmpty(); }
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    const QStringList& getLines() const { return lines; }
    int getPage() const { return page; }
    int getPageCount() const { return pageCount; }
    KvQGUIVerticalScrollBar* getScrollBar() const { return scrollBar; }
    const QRect& getSelectionRect() const { return selectionRect; }
    int getRowHeight() const { return rowHeight; }

    bool forceFrame = false;

private:
    bool needsRender = true;
    bool needsLayout = true;
    bool noSelection = false;
    QStringList lines;
    KvQGUIVerticalScrollBar* scrollBar = nullptr;
    QPixmap* cachePixmap = nullptr;
    QRect textArea{QPoint(0, 0), QPoint(2, 2)};
    QRect selectionRect;
    QColor textColor{202, 214, 219, 255};
    QColor frameColor{255, 138, 0, 255};
    bool cached = false;
    int page = 0;
    int pageCount = 1;
    int lineCount = 0;
    int rows = 1;
    int rowHeight = 100;
    int fontSize = 100;
    int flags = 40;
    QString* rawValue = nullptr;
    std::string dataName;
};
