#pragma once
// One column of text rows read from one named list value (items separated by ";" or line
// feeds), with a cursor moved by the arrow and page keys, a highlight bar, a scroll bar,
// paging, marked rows (leading 0x0C) that the cursor passes over, and coupled columns
// (a master drives its slaves). It publishes the current and the chosen row on its own
// provider part. GUI thread only. Rows are drawn directly at every paint, or in cached
// mode drawn once a page into an off-screen pixmap that each paint copies.

#include <QPixmap>
#include <QStringList>

#include <string>

#include "KvQDataProvider.h"
#include "KvQShapeComponent.h"

class KvQGUIVerticalScrollBar;

class KvQGUIListView : public KvQShapeComponent, public KvQDataListenerInterface, public KvQDataProvider {

public:
    static const QString SKIP_ROW;
    static const std::string CURRENT_ACTIVE;
    static const std::string CURRENT_ACTIVE_IDX;
    static const std::string ITEM_SELECTED;
    static const std::string ITEM_SELECTED_IDX;

    KvQGUIListView(const std::string& dataName, KvQGUIRelativeSize* size, int rows, int unused, bool cached);
    ~KvQGUIListView() override;

    int getDataIndex() const { return dataIndex; }
    void setDataIndex(int wanted);
    void setFlags(int f) { flags = f; }
    void setNoSelection(bool n) { noSelection = n; }
    void setUnselectBehaviourMasterOnly(bool u) { unselectBehaviourMasterOnly = u; }
    void setTextColor(const QColor& c) { textColor = c; textColorSet = true; }
    void setSkipTextColor(const QColor& c) { skipTextColor = c; skipTextColorSet = true; }
    void setSlaveList(KvQGUIListView* slave);
    void setSlaveStatus(bool on);
    void moveSelectedToTop();
    void calcSelection();
    void updateDataContainer();
    void renderText(QPainter& p);
    void renderText();
    const QPixmap* getCachePixmap() const { return cachePixmap; }

    QColor& getBackgroundColor() override { return backgroundColor; }
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    bool isSelectable() override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    // State for owners and tests.
    int getPage() const { return page; }
    int getPageCount() const { return pageCount; }
    int getItemCount() const { return itemCount; }
    int getRowHeight() const { return rowHeight; }
    const QStringList& getRowTexts() const { return rowTexts; }
    const QRect& getSelectionRect() const { return selectionRect; }
    const QRect& getTextArea() const { return textArea; }
    KvQGUIVerticalScrollBar* getScrollBar() const { return scrollBar; }

    bool selectOnLeft = false;
    bool selectOnRight = false;
    bool selectOnOk = true;
    bool wrapAround = false;
    bool elideText = false;
    // With the focus and no rows, the cursor still shows on the empty first row, so the
    // viewer sees where the focus is (a list that fills only by moving rows into it).
    bool cursorWhenEmpty = false;

private:
    bool isMarked(int row) const;
    void choose();
    int singleColumnRight() const;
    void copyCache(QPainter& p);
    void publish(const std::string& key, const QString& v) { setDataByName(key, v); }

    bool needsRender = true;
    KvQGUIListView* slaveList = nullptr;
    KvQGUIListView* masterList = nullptr;
    bool isSlave = false;
    bool scrollBarOnSlave = false;
    bool unselectBehaviourMasterOnly = false;
    bool noSelection = false;
    QStringList rowTexts;
    KvQGUIVerticalScrollBar* scrollBar = nullptr;
    QPixmap* cachePixmap = nullptr;
    QRect textArea{QPoint(0, 0), QPoint(1, 1)};
    QRect selectionRect;
    QRect areaRect;
    QColor textColor;
    bool textColorSet = false;
    QColor skipTextColor;
    bool skipTextColorSet = false;
    bool cached = false;
    int topOffset = 0;
    int pageRow = 0;
    int page = 0;
    int pageCount = 1;
    int itemCount = 0;
    int dataIndex = 0;
    int rows = 1;
    bool skipRowCurrent = false;
    int rowHeight = 80;
    int fontSize = 100;
    int flags = 129;
    QString* rawValue = nullptr;
    std::string dataName;
};
