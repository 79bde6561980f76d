/*
 * Shows a named text as rows, one page at a time, with a selection, a scroll bar and optionally a
 * slave list as second column. updateDataContainer() splits the provider's text into rows and
 * counts pages, handleDisplayChange() sets the geometry, and calcSelection() derives the selection
 * rectangles from both. Cursor and page keys go through setDataIndex(), which finds the row,
 * publishes it and passes the index on to the slave. draw() paints from this state, either
 * directly or through cachePixmap, which is rendered anew when needsRender is set.
 */
#include "KvQGUIListView.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QWidget>

#include <cmath>

#include "KvQGUIRelativeSize.h"
#include "KvQGUIVerticalScrollBar.h"
#include "KvQGUIViewLayout.h"
#include "KvQKeys.h"
#include "KvQPainter.h"

const QString KvQGUIListView::SKIP_ROW = QString(QChar(0x0C));
const std::string KvQGUIListView::CURRENT_ACTIVE = "CURRENT_ACTIVE";
const std::string KvQGUIListView::CURRENT_ACTIVE_IDX = "CURRENT_ACTIVE_IDX";
const std::string KvQGUIListView::ITEM_SELECTED = "ITEM_SELECTED";
const std::string KvQGUIListView::ITEM_SELECTED_IDX = "ITEM_SELECTED_IDX";

// masterList points to the list itself until setSlaveList() links it to another, and a row count
// of 0 becomes 1 because page numbers are found by dividing by it. The published indexes count
// from 1.
KvQGUIListView::KvQGUIListView(const std::string& name_, KvQGUIRelativeSize* s, int rows_, int, bool cached_)
    : KvQShapeComponent(s), masterList(this), cached(cached_), rows(rows_ == 0 ? 1 : rows_), dataName(name_) {
    name = QStringLiteral("Unnamed:KvQGUIListView");
    selectable = true;
    enabled = true;
    shadowEnabled = true;
    scrollBar = new KvQGUIVerticalScrollBar();
    if (cached) cachePixmap = new QPixmap(2, 2);
    QString sbName = QStringLiteral("listScrollbar:ListView");
    scrollBar->setName(sbName);
    publish(CURRENT_ACTIVE_IDX, QStringLiteral("1"));
    publish(ITEM_SELECTED_IDX, QStringLiteral("1"));
    publish(CURRENT_ACTIVE, QString());
    publish(ITEM_SELECTED, QString());
}

KvQGUIListView::~KvQGUIListView() {
    delete cachePixmap;
    // The scroll bar is a child from contextInit on; before that it is ours alone.
    if (scrollBar && scrollBar->getAddCount() == 0) {
        bool isChild = false;
        for (KvQShapeInterface* c : items) isChild = isChild || c == scrollBar;
        if (!isChild) delete scrollBar;
    }
}

// An index out of range counts as unmarked, so callers need not check it first.
bool KvQGUIListView::isMarked(int row) const {
    return row >= 0 && row < rowTexts.size() && rowTexts[row].startsWith(SKIP_ROW);
}

void KvQGUIListView::updateDataContainer() {
    if (scrollBarOnSlave)
        scrollBar->setVisible(false);
    else
        scrollBar->setVisible(true);
    // Kept to tell below whether the rows have changed.
    const QStringList old = rowTexts;
    KvQDataProviderInterface* dp = getDataProvider();
    if (dp) {
        rawValue = dp->getDataByName(dataName);
        // This edits the provider's own stored string: "a;b" is kept with a line break from now
        // on, for other readers of the name too.
        rawValue->replace(QLatin1Char(';'), QLatin1Char('\n'));
        rowTexts = rawValue->split(QLatin1Char('\n'));
    } else {
        rawValue = nullptr;
        rowTexts = QStringList(QString());
    }
    // Splitting an empty text still yields one empty row, so the count is at least 1 after the
    // first read; draw() recognises an empty list by that row.
    itemCount = rowTexts.size();
    if (rows < itemCount) {
        // Rounded up: 23 rows at 10 a page make 3 pages.
        pageCount = int(std::ceil(float(itemCount) / float(rows)));
        if (rows == 1) scrollBar->setVisible(false);
    } else {
        pageCount = 1;
        scrollBar->setVisible(false);
    }
    if (isSlave && masterList && !masterList->scrollBarOnSlave) scrollBar->visible = false;
    // Another row count or first row sends the selection back to the top; changes further down
    // leave it in place. setDataIndex() calls this method again, but the nested call compares the
    // new rows with themselves and so goes no deeper.
    if (dataIndex != 0 && (old.size() != rowTexts.size() || old.value(0) != rowTexts.value(0))) setDataIndex(0);
    scrollBar->setContentLen(contentRect.height() * pageCount);
}

void KvQGUIListView::handleDisplayChange(QRect* r) {
    if (KvQDataProviderInterface* dp = getDataProvider()) rawValue = dp->getDataByName(dataName);
    const KvQViewRows v = KvQLayoutRows(*r, *size, rows);
    const int x1 = v.x1, y1 = v.y1, x2 = v.x2, y2 = v.y2;
    referencePoint = QPoint(x1 - 1, y1 - 1);
    rowHeight = v.rowHeight;
    fontSize = v.fontSize;
    contentRect = QRect(QPoint(x1, y1), QPoint(x2, y2));
    boundingRect = QRect(QPoint(x1 - 3, y1 - 2), QPoint(x2 - 3 + KvQPainter::getBarWidth(), y2 + 2));
    // Needed before calcSelection(), which uses the text width for the right edge, and before the
    // cache below is sized by it.
    textArea = KvQViewTextArea(v, rows, cached);
    if (cached) {
        delete cachePixmap;
        cachePixmap = new QPixmap(qMax(1, textArea.width()), qMax(1, textArea.height()));
        cachePixmap->fill(Qt::transparent);
    }
    calcSelection();
    if (cached) renderText();
    scrollBar->setContentLen(contentRect.height() * pageCount);
}

// The right edge of the selection without a slave: half a row height past the text where that
// fits, otherwise near the list's own edge, clear of the bar. With left 11, width 500, row height
// 40 and text width 300 it is 10 + 20 + 300 = 330.
int KvQGUIListView::singleColumnRight() const {
    const int h = rowHeight, bar = KvQPainter::getBarWidth(), tw = textArea.width();
    const QRect& R = contentRect;
    if (R.width() - h / 2 < tw) return R.left() - 1 + R.width() - h / 8 - bar;
    return R.left() - 1 + h / 2 + tw;
}

void KvQGUIListView::calcSelection() {
    const QRect& R = contentRect;
    const int bar = KvQPainter::getBarWidth();
    int left = R.left(), right = singleColumnRight();
    // A slave column to the right carries the scroll bar at its edge, whether this list
    // has the focus or not: the bar never stands between the columns (nor stays there
    // when the focus comes back).
    scrollBarOnSlave = slaveList && slaveList->contentRect.left() >= R.left();
    // The selection stretches over both columns, to the right or left depending on where the slave
    // stands. With unselectBehaviourMasterOnly set it does so only while this list has the focus.
    if (slaveList && (isSelected() || !unselectBehaviourMasterOnly)) {
        if (scrollBarOnSlave)
            right = slaveList->contentRect.right() - bar;
        else
            left = slaveList->contentRect.left();
    }
    // Neighbouring rows share one pixel line, hence rowHeight - 1: with height 40, page row 2
    // starts 78 below the top. The drawing of the texts uses the same step.
    const int top = R.top() + pageRow * (rowHeight - 1);
    selectionRect = QRect(QPoint(left, top), QPoint(right, top + rowHeight - 1));
    areaRect = QRect(QPoint(left, R.top()), QPoint(right, R.bottom()));
}

// Moves the selection to the wanted row, or as near as marked rows allow. An index outside the
// list leaves the row as it is, apart from the two values that wrap around.
void KvQGUIListView::setDataIndex(int wanted) {
    if (itemCount == 0) return;  // nothing read yet: there is no row to go to
    topOffset = 0;
    // The row to stay on if every row is marked: the present one, or the last if the list has
    // become shorter.
    int fallback = dataIndex;
    if (itemCount <= dataIndex) fallback = itemCount > 0 ? itemCount - 1 : 0;
    // Taken before wrapping, so the search below keeps the direction of the key: going down from
    // the last row wraps to 0 and still searches downwards.
    const bool forward = wanted >= dataIndex;
    // With 5 rows, -1 becomes 4 and 5 becomes 0.
    if (wrapAround) {
        if (wanted == -1) wanted = itemCount - 1;
        if (wanted == itemCount) wanted = 0;
    }
    if (wanted >= 0 && wanted < itemCount) dataIndex = wanted;
    // Leaves a marked row in the direction of travel and turns round at the end of the list. If
    // row 3 is the last and marked, moving down from 2 finds nothing ahead and comes back to 2.
    if (isMarked(dataIndex)) {
        const int last = itemCount - 1;
        int row = dataIndex;
        bool movedForward = forward;
        if (forward || row == 0) {
            movedForward = true;
            while (row < last && isMarked(row)) ++row;
        } else {
            while (row > 0 && isMarked(row)) --row;
        }
        if (isMarked(row)) {
            if (movedForward) {
                while (row > 0 && isMarked(row)) --row;
            } else {
                while (row < last && isMarked(row)) ++row;
            }
        }
        dataIndex = isMarked(row) ? fallback : row;
    }
    skipRowCurrent = isMarked(dataIndex);
    const int oldPage = page;
    page = dataIndex / rows;
    pageRow = dataIndex % rows;
    if (page != oldPage) {
        needsRender = true;
        // The position is a percentage: page 1 of pages 0 to 2 gives 50. A single page would
        // divide by zero, hence the test.
        scrollBar->setPosition(pageCount < 2 ? 0 : int(page * 100.0 / (pageCount - 1)));
    }
    updateDataContainer();
    calcSelection();
    publish(CURRENT_ACTIVE, rowTexts.value(dataIndex));
    publish(CURRENT_ACTIVE_IDX, QString::number(dataIndex + 1));
    // The slave takes the same row index, which keeps both columns on one line.
    if (slaveList) slaveList->setDataIndex(dataIndex);
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUIListView::choose() {
    publish(ITEM_SELECTED, rowTexts.value(dataIndex));
    publish(ITEM_SELECTED_IDX, QString::number(dataIndex + 1));
}

void KvQGUIListView::handleKeyPress(QKeyEvent* e) {
    if (!isSelected()) return;
    const int k = e->key();
    const bool rep = e->isAutoRepeat();
    int target = -1;
    bool move = true;
    switch (k) {
    // Left unclamped on purpose of wrapping: setDataIndex() must see -1 or itemCount to go round.
    case KvQKey::CURSOR_DOWN: target = dataIndex + 1; break;
    case KvQKey::CURSOR_UP: target = dataIndex - 1; break;
    // PAGE_UP moves towards the end of the list and PAGE_DOWN towards its start. Both are clamped
    // and so do not wrap: from row 20 of 23, a page of 10 leads to row 22.
    case KvQKey::PAGE_UP: target = qMin(dataIndex + rows, itemCount - 1); break;
    case KvQKey::PAGE_DOWN: target = qMax(dataIndex - rows, 0); break;
    default: move = false;
    }
    if (move) {
        setDataIndex(target);
        setUpdate();
        if (QWidget* w = getQtRoot()) w->update();
        return;
    }
    // A key held down goes on moving the selection, but chooses a row only once.
    if (rep) return;
    if ((k == KvQKey::OK && selectOnOk) || (k == KvQKey::CURSOR_RIGHT && selectOnRight) ||
        (k == KvQKey::CURSOR_LEFT && selectOnLeft))
        choose();
}

void KvQGUIListView::draw(QPainter& p) {
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    // A slave draws no selection of its own, since the master's rectangles can cover both columns.
    if (!isSlave && !noSelection) {
        if (itemCount == 1 && rowTexts.value(0).isEmpty()) {
            if (isSelected() && !unselectBehaviourMasterOnly) kp->drawActiveAreaSelect(areaRect);
            // An empty list shows its cursor only if cursorWhenEmpty asks for it.
            if (isSelected() && cursorWhenEmpty) kp->drawListActiveItemSelect(selectionRect);
        } else if (isSelected()) {
            if (!unselectBehaviourMasterOnly) kp->drawActiveAreaSelect(areaRect);
            if (!skipRowCurrent) kp->drawListActiveItemSelect(selectionRect);
        } else {
            // The rectangles depend on whether the list has the focus, so they are worked out
            // again for the unselected look.
            calcSelection();
            if (itemCount > 0 && !skipRowCurrent) kp->drawListUnactiveItemSelect(selectionRect);
        }
    }
    // Only one of the two ways puts text on the screen: renderText(p) returns at once for a cached
    // list, and copyCache() runs only for one.
    if (cached && needsRender) renderText();
    renderText(p);
    if (cached) copyCache(p);
    changeCompositionMode(p, old);
}

void KvQGUIListView::copyCache(QPainter& p) {
    if (cachePixmap) KvQCopyViewCache(p, *cachePixmap, contentRect, rowHeight, textArea.width(), flags);
}

void KvQGUIListView::renderText() {
    QPainter p;
    // Returning here leaves needsRender as it was, so a pending rendering is tried again at the
    // next draw.
    if (!KvQBeginViewCache(p, cachePixmap, backgroundColor)) return;
    QFont f = KvQPainter::labelFont;
    f.setPixelSize(qMax(1, fontSize));
    p.setFont(f);
    const QColor normal = textColorSet ? textColor : KvQPainter::cText;
    p.setBrush(QBrush(normal));
    p.setPen(normal);
    const int h = rowHeight;
    for (int i = 0; i < rows; ++i) {
        // Begins at the page's first row plus the offset of moveSelectedToTop(): 10 rows a page,
        // page 1 and offset 3 start at row 13.
        const int a = rows * page + topOffset + i;
        if (a >= rowTexts.size()) break;
        if (rowTexts[a] == SKIP_ROW) continue;
        // Coordinates start at 0, because the pixmap covers the text area alone.
        const QRect rr(QPoint(0, i * (h - 1)), QPoint(textArea.right() - 3 - textArea.left(), i * (h - 1) + h - 1));
        p.drawText(rr, flags | Qt::AlignVCenter, rowTexts[a]);
    }
    needsRender = false;
    p.end();
}

void KvQGUIListView::renderText(QPainter& p) {
    if (cached) return;
    QFont f = KvQPainter::labelFont;
    f.setPixelSize(qMax(1, fontSize));
    p.setFont(f);
    const QColor normal = textColorSet ? textColor : KvQPainter::cText;
    const QColor skip = skipTextColorSet ? skipTextColor : KvQPainter::cUnactiveText;
    p.setBrush(QBrush(normal));
    const int h = rowHeight, bar = KvQPainter::getBarWidth();
    const KvQGUIListView* master = masterList ? masterList : this;
    for (int i = 0; i < rows; ++i) {
        const int a = rows * page + topOffset + i;
        if (a >= rowTexts.size()) break;
        // The master's marks decide the colour, so a slave's cell is dimmed together with the row
        // it belongs to.
        p.setPen(master->isMarked(a) ? skip : normal);
        QString text = rowTexts[a];
        // The marker is only a sign for the list and is taken off before the text is drawn.
        if (text.startsWith(SKIP_ROW)) text.remove(0, 1);
        const int top = textArea.top() + i * (h - 1);
        QRect rr(QPoint(textArea.left(), top), QPoint(textArea.right(), top + h - 1));
        Qt::TextElideMode mode;
        if (flags & Qt::AlignLeft) {
            rr.setRight(textArea.right() - 5 - h / 2);
            mode = Qt::ElideRight;
        } else {
            rr.setRight(textArea.right() - 3);
            mode = Qt::ElideLeft;
            // With the scroll bar at the slave's edge, the text rectangle moves left by the bar's
            // width.
            if (master->scrollBarOnSlave) {
                rr.setLeft(textArea.left() - bar - 3);
                rr.setRight(textArea.right() - 3 - bar);
            }
        }
        if (elideText) text = p.fontMetrics().elidedText(text, mode, rr.width());
        p.drawText(rr, flags | Qt::AlignVCenter, text);
    }
    needsRender = false;
}

void KvQGUIListView::clear(QPainter& p) { fillWithParentBackground(p); }

// Links a second column, or with null releases the present one, which then becomes its own master
// again. The selection is recomputed either way because its width depends on the slave.
void KvQGUIListView::setSlaveList(KvQGUIListView* slave) {
    if (slave) {
        slave->masterList = this;
        slaveList = slave;
        slave->setSlaveStatus(true);
        QString n = QStringLiteral("ListView:SlaveScrollBar");
        slave->scrollBar->setName(n);
        calcSelection();
    } else if (slaveList) {
        slaveList->setSlaveStatus(false);
        QString n = QStringLiteral("ListView:ScrollBar");
        slaveList->scrollBar->setName(n);
        slaveList->masterList = slaveList;
        slaveList = nullptr;
        calcSelection();
    }
}

void KvQGUIListView::setSlaveStatus(bool on) {
    // Only a real change of status touches the scroll bar; repeating the same status leaves its
    // visibility and name alone.
    if (on && !isSlave) {
        scrollBar->visible = false;
        QString n = QStringLiteral("Unnamed:SlaveScrollBar");
        scrollBar->setName(n);
    } else if (!on && isSlave) {
        scrollBar->visible = true;
        QString n = QStringLiteral("Unnamed:ScrollBar");
        scrollBar->setName(n);
    }
    isSlave = on;
}

void KvQGUIListView::moveSelectedToTop() {
    // Shifts the drawn window instead of the selection: with 10 rows a page and row 13 selected,
    // pageRow 3 becomes the offset and drawing starts at row 13. dataIndex stays, and the next
    // move of the selection resets the offset.
    topOffset = pageRow;
    needsRender = true;
    pageRow = 0;
    updateDataContainer();
    calcSelection();
    if (slaveList) slaveList->moveSelectedToTop();
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUIListView::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    // The rows are read before the layout, which needs pageCount for the scroll bar's content
    // length.
    updateDataContainer();
    if (!rowTexts.isEmpty()) publish(CURRENT_ACTIVE, rowTexts[0]);
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    addItem(scrollBar);
    // Whether the slave carries the bar is known only after the layout above, so the visibility
    // set while reading the rows is corrected here.
    if (scrollBarOnSlave) scrollBar->setVisible(false);
    scrollBar->setPosition(0);
    scrollBar->setContentLen(contentRect.height() * pageCount);
}

void KvQGUIListView::handleDataEvent(const std::string& n) {
    if (n != dataName) return;
    updateDataContainer();
    // Without this a cached list would go on showing the old texts.
    needsRender = true;
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}

// A slave takes no focus, as it follows its master's index, and neither does a list whose rows
// have not been read yet.
bool KvQGUIListView::isSelectable() {
    if (isSlave || itemCount == 0) return false;
    return selectable;
}
