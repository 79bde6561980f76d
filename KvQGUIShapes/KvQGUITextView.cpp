/*
 * Shows a text value as wrapped lines, one page of rows at a time, with a scroll bar when there is
 * more than one page. New data or geometry only sets needsLayout; wrapping happens in
 * drawVisibleRows, where a painter with the right font is at hand. In cached mode the rows go into
 * a pixmap that draw copies to the screen, otherwise they are drawn directly. Keys change the page
 * and set needsRender, which makes the next draw refresh the pixmap.
 */
#include "KvQGUITextView.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QWidget>

#include <cmath>

#include "KvQGUIRelativeSize.h"
#include "KvQGUIVerticalScrollBar.h"
#include "KvQGUIViewLayout.h"
#include "KvQKeys.h"
#include "KvQPainter.h"

const std::string KvQGUITextView::CURRENT_ACTIVE = "CURRENT_ACTIVE";
const std::string KvQGUITextView::CURRENT_ACTIVE_IDX = "CURRENT_ACTIVE_IDX";
const std::string KvQGUITextView::ITEM_SELECTED = "ITEM_SELECTED";
const std::string KvQGUITextView::ITEM_SELECTED_IDX = "ITEM_SELECTED_IDX";

KvQGUITextView::KvQGUITextView(const std::string& name_, KvQGUIRelativeSize* s, int rows_, int, bool cached_)
    : KvQShapeComponent(s), cached(cached_), rows(rows_ == 0 ? 1 : rows_), dataName(name_) {
    name = QStringLiteral("Unnamed:KvQGUITextView");
    enabled = true;
    shadowEnabled = true;
    scrollBar = new KvQGUIVerticalScrollBar();
    if (cached) cachePixmap = new QPixmap(3, 3);
    setDataByName(CURRENT_ACTIVE_IDX, QStringLiteral("1"));
    setDataByName(ITEM_SELECTED_IDX, QStringLiteral("1"));
    setDataByName(CURRENT_ACTIVE, QString());
    setDataByName(ITEM_SELECTED, QString());
}

KvQGUITextView::~KvQGUITextView() {
    delete cachePixmap;
    // The scroll bar is deleted here only if it is not among the children and was never added to a
    // parent.
    bool isChild = false;
    for (KvQShapeInterface* c : items) isChild = isChild || c == scrollBar;
    if (!isChild && scrollBar->getAddCount() == 0) delete scrollBar;
}

void KvQGUITextView::setRows(int r) {
    rows = r == 0 ? 1 : r;
    QRect pr = getParent()->getContentRect();
    handleDisplayChange(&pr);
}

void KvQGUITextView::updateDataContainer() {
    KvQDataProviderInterface* dp = getDataProvider();
    // Keeps the pointer handed out by the provider, which is not owned here; without a provider it
    // is null and the text counts as empty.
    rawValue = dp ? dp->getDataByName(dataName) : nullptr;
    needsLayout = true;
}

QStringList KvQGUITextView::wrapText(const QString& text, const QFontMetrics& fm, int W) {
    QStringList out;
    int avg = fm.averageCharWidth();
    if (avg <= 0) avg = 1;
    // At least one character a window, whatever the width.
    const int n = qMax(1, int(float(W / avg) * 1.4f));
    auto wider = [&](const QString& s) { return fm.boundingRect(s).width() > W; };
    int p = 0;
    const int len = text.size();
    while (p < len) {
        QString line = text.mid(p, n);
        int skip = 0;  // the separator after the line
        const int lf = line.indexOf(QLatin1Char('\n'));
        if (lf >= 0) {
            line.truncate(lf);
            skip = 1;
        } else if (wider(text.mid(p))) {
            // Going back to the last space keeps a word cut by the window whole for the next line.
            const int sp = line.lastIndexOf(QLatin1Char(' '));
            if (sp > 0) {
                line.truncate(sp);
                skip = 1;
            }
        }
        // Still too wide in real pixels: drop one word per turn until the line fits.
        while (line.size() > 1 && wider(line)) {
            const int sp = line.lastIndexOf(QLatin1Char(' '));
            if (sp > 0) {
                line.truncate(sp);
                skip = 1;
            } else {
                // A word wider than the line: break it after the last character that fits.
                while (line.size() > 1 && wider(line)) line.chop(1);
                // No separator was used up, so the next line starts at the very next character.
                skip = 0;
            }
        }
        out << line;
        // With a window of 5 and room for just "aaa", the text "aaa bbb" yields "aaa" with skip 1,
        // and p becomes 4, the start of "bbb".
        p += line.size() + skip;
        if (line.isEmpty() && skip == 0) ++p;  // never stand still
    }
    return out;
}

void KvQGUITextView::layoutDataContainer(QPainter& p) {
    needsLayout = false;
    page = 0;
    // Room for the scroll bar is taken off whether or not it shows, so its appearance cannot
    // change the wrapping.
    int W = textArea.width() - KvQPainter::getBarWidth();
    if (W < 0) W = textArea.width();
    lines = rawValue ? wrapText(*rawValue, p.fontMetrics(), W) : QStringList();
    lineCount = lines.size();
    scrollBar->setVisible(false);
    scrollBar->setUpdate();
    if (rows < lineCount) {
        // A last page that is not full counts too: 11 lines with 5 rows make 3 pages.
        pageCount = int(std::ceil(float(lineCount) / float(rows)));
        if (pageCount >= 2) {
            scrollBar->setPosition(0);
            scrollBar->setContentLen(contentRect.height() * pageCount);
            scrollBar->setVisible(true);
            scrollBar->setDirty();
        }
    } else {
        pageCount = 1;
    }
}

void KvQGUITextView::handleDisplayChange(QRect* r) {
    if (KvQDataProviderInterface* dp = getDataProvider()) rawValue = dp->getDataByName(dataName);
    const KvQViewRows v = KvQLayoutRows(*r, *size, rows);
    const int x1 = v.x1, y1 = v.y1, x2 = v.x2, y2 = v.y2;
    referencePoint = QPoint(x1 - 1, y1 - 1);
    rowHeight = v.rowHeight;
    fontSize = v.fontSize;
    contentRect = QRect(QPoint(x1, y1), QPoint(x2, y2));
    boundingRect = QRect(QPoint(x1 - 3, y1 - 2), QPoint(x2 + 3, y2 + 2));
    textArea = KvQViewTextArea(v, rows, cached);
    needsLayout = true;
    // The pixmap must match the new text area, so it is replaced and filled at once; this also
    // runs the pending layout.
    if (cached) {
        delete cachePixmap;
        cachePixmap = new QPixmap(qMax(1, textArea.width()), qMax(1, textArea.height()));
        cachePixmap->fill(backgroundColor);
        renderText();
    }
    calcSelection();
    scrollBar->setContentLen(contentRect.height());
}

void KvQGUITextView::calcSelection() {
    // Ends short of the right edge by the bar width, so the frame does not cross the scroll bar.
    selectionRect = QRect(contentRect.topLeft(), QPoint(contentRect.right() - KvQPainter::getBarWidth(), contentRect.bottom()));
}

void KvQGUITextView::handleKeyPress(QKeyEvent* e) {
    if (!isSelected()) return;
    const int k = e->key();
    int dir = 0;
    if (k == KvQKey::CURSOR_DOWN || k == KvQKey::PAGE_UP) dir = 1;
    if (k == KvQKey::CURSOR_UP || k == KvQKey::PAGE_DOWN) dir = -1;
    if (dir == 0) return;
    if (pageCount >= 2) {
        page = qBound(0, page + dir, pageCount - 1);
        // The position is a percentage: 3 pages give 0, 50 and 100. At least two pages are certain
        // here, so the divisor is not 0.
        scrollBar->setPosition(contentRect.height() > 0 ? page * 100 / (pageCount - 1) : 0);
        scrollBar->setDirty();
        needsRender = true;
    }
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUITextView::draw(QPainter& p) {
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    if (cached && needsRender) renderText();
    // Only now: rendering the cache made its own (since ended) painter the shared target.
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    // Returns at once in cached mode, where the pixmap copy below brings the text instead.
    renderText(p);
    if (cached && cachePixmap) KvQCopyViewCache(p, *cachePixmap, contentRect, rowHeight, textArea.width(), flags);
    // Tested after rendering, because a pending layout may have changed lineCount. The frame
    // appears when there is something to scroll or when it is forced.
    if (!noSelection && isSelected() && (rows < lineCount || forceFrame)) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(frameColor);
        kp->drawRoundRect(selectionRect, rowHeight / 4);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    changeCompositionMode(p, old);
}

void KvQGUITextView::renderText() {
    QPainter p;
    // If painting on the pixmap cannot begin, needsRender stays as it was.
    if (!KvQBeginViewCache(p, cachePixmap, backgroundColor)) return;
    // The cache holds the text area alone, from its own origin.
    drawVisibleRows(p, 0, 0, textArea.right() - 3 - textArea.left());
    p.end();
}

void KvQGUITextView::renderText(QPainter& p) {
    if (cached) return;
    // Left-aligned text keeps a wider right margin: a row height of 30 leaves 19 pixels instead of
    // 3.
    const int right = (flags & Qt::AlignLeft) ? textArea.right() - 4 - rowHeight / 2 : textArea.right() - 3;
    drawVisibleRows(p, textArea.left(), textArea.top(), right);
}

void KvQGUITextView::drawVisibleRows(QPainter& p, int left, int top, int right) {
    QFont f = KvQPainter::labelFont;
    f.setPixelSize(qMax(1, fontSize));
    p.setFont(f);
    p.setBrush(QBrush(textColor));
    p.setPen(textColor);
    // Follows setFont because the wrapping measures with this painter's font.
    if (needsLayout) layoutDataContainer(p);
    for (int i = 0; i < rows; ++i) {
        const int a = rows * page + i;
        if (a >= lines.size()) break;
        // Neighbouring rows overlap by one pixel: a height of 30 puts the tops 29 apart.
        const int rowTop = top + i * (rowHeight - 1);
        p.drawText(QRect(QPoint(left, rowTop), QPoint(right, rowTop + rowHeight - 1)), flags, lines[a]);
    }
    needsRender = false;
}

void KvQGUITextView::clear(QPainter& p) { fillWithParentBackground(p); }

void KvQGUITextView::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    updateDataContainer();
    if (!lines.isEmpty()) setDataByName(CURRENT_ACTIVE, lines[0]);
    QRect r = getParent()->getContentRect();
    // In cached mode this wraps the text straight away, so the page count is known when the scroll
    // bar length is set below.
    handleDisplayChange(&r);
    addItem(scrollBar);
    scrollBar->setPosition(0);
    scrollBar->setContentLen(contentRect.height() * pageCount);
}

void KvQGUITextView::handleDataEvent(const std::string& n) {
    if (n != dataName) return;
    updateDataContainer();
    // Lets a cached view refresh its pixmap on the next draw; the layout that runs then also
    // returns to the first page.
    needsRender = true;
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}
