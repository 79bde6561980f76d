/*
 * Keeps a grid of text cells and paints it with one cursor cell. handleDataEvent splits the two
 * values into cells and cellWidths, setSelectedRowColumn moves the cursor, and draw paints the
 * rows flagged in rowMarks. The cursor's horizontal place is held in cursorX, in width units:
 * calcWithCursor takes it from the chosen cell after a sideways move, and placeWithCursor turns it
 * back into a column when the row changes. handleDisplayChange has to set the geometry before draw
 * can use it. partialPending, raised by partialUpdate, makes clear leave the screen alone so that
 * unflagged rows survive.
 */
#include "KvQGUIMatrixView.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQGUILabel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQPainter.h"

const QString KvQGUIMatrixView::SKIP_CELL = QString(QChar(0x0C));

// With maxCells 2, "a;b;c|d" gives the rows (a, b) and (d). An empty value still gives one row
// holding one empty cell, because split returns the empty string as a single part.
QList<QStringList> KvQSplitGrid(const QString& value, int maxRows, int maxCells) {
    QList<QStringList> out;
    const QStringList rows = value.split(QLatin1Char('|'));
    for (int r = 0; r < rows.size() && r < maxRows; ++r) out << rows[r].split(QLatin1Char(';')).mid(0, maxCells);
    return out;
}

int KvQGridFontSize(int s) { return KvQRoundFontSize(s); }

// Zero counts become 1, since spanUnits and rowCount are used as divisors in draw and
// handleDisplayChange.
KvQGUIMatrixView::KvQGUIMatrixView(const std::string& cn, const std::string& wn, KvQGUIRelativeSize* s, int span,
                                   int rows, int maxc)
    : KvQShapeComponent(s), spanUnits(span == 0 ? 1 : span), rowCount(rows == 0 ? 1 : rows),
      maxCells(maxc == 0 ? 1 : maxc), cellsName(cn), widthsName(wn) {
    // One flag per row, set at the start so that the first paint draws the whole grid. The size
    // stays rowCount, so a row must be clamped to that range before it is used as an index.
    rowMarks.assign(size_t(rowCount), true);
    name = QStringLiteral("Unnamed:KvQGUIMatrixView");
    enabled = false;
    shadowEnabled = false;
    selected = false;
    skipClear = true;
}

KvQCellHeader KvQGUIMatrixView::removeCellHeader(QString& text) {
    KvQCellHeader h;
    // A text shorter than five characters is kept whole even if it starts with U+0001, so the loop
    // below cannot read past its end.
    if (text.size() < 5 || text.at(0).unicode() != 0x01) return h;
    for (int i = 0; i < 5; ++i) h.bytes[i] = static_cast<unsigned char>(text.at(i).unicode() & 0xFF);
    h.bytes[5] = 0;
    text.remove(0, 5);
    return h;
}

// Positions outside the grid read as an empty text, which lets callers probe the next column or a
// row without data. Rows may differ in length.
QString KvQGUIMatrixView::cell(int r, int c) const {
    if (r < 0 || r >= cells.size() || c < 0 || c >= cells[r].size()) return QString();
    return cells[r][c];
}

// A position without a width gives 0, which draw takes as "no further cell in this row".
int KvQGUIMatrixView::width(int r, int c) const {
    if (r < 0 || r >= cellWidths.size() || c < 0 || c >= cellWidths[r].size()) return 0;
    return cellWidths[r][c];
}

// The cursor may rest on a cell with text that does not start with SKIP_CELL; empty and absent
// cells are passed over.
bool KvQGUIMatrixView::isFree(int r, int c) const {
    const QString t = cell(r, c);
    return !t.isEmpty() && !t.startsWith(SKIP_CELL);
}

void KvQGUIMatrixView::markAll(bool on) { std::fill(rowMarks.begin(), rowMarks.end(), on); }

void KvQGUIMatrixView::handleDataEvent(const std::string& n) {
    KvQDataProviderInterface* dp = getDataProvider();
    if (dp && n == cellsName) {
        cellsText = *dp->getDataByName(cellsName);
        cells = KvQSplitGrid(cellsText, rowCount, maxCells);
    }
    if (dp && n == widthsName) {
        cellWidths.clear();
        for (const QStringList& row : KvQSplitGrid(*dp->getDataByName(widthsName), rowCount, maxCells)) {
            QList<int> w;
            // Text that is not a number converts to 0, and such a width ends the walk in
            // placeWithCursor.
            for (const QString& c : row) w << c.toInt(nullptr, 10);
            cellWidths << w;
        }
        // New widths shift the cell borders, so the column is looked up again from the unchanged
        // cursorX.
        placeWithCursor(0);
    }
    markAll(true);
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}

// Finds the column in the selected row that covers cursorX; x = 0 keeps the stored position. With
// widths 30, 60, 30 and cursorX 60 the running sum is 30, then 90, which reaches 60, so column 1
// is chosen.
void KvQGUIMatrixView::placeWithCursor(int x) {
    if (x != 0) cursorX = x;
    int s = 0, n = 0;
    const QList<int> row = selectedRow < cellWidths.size() ? cellWidths[selectedRow] : QList<int>();
    bool stopped = false;
    for (int w : row) {
        if (w <= 0) {
            --n;
            stopped = true;
            break;
        }
        s += w;
        ++n;
        if (s >= cursorX) {
            --n;
            stopped = true;
            break;
        }
    }
    (void)stopped;
    // n is -1 when the row's first width is zero or less; the column then stays as it was.
    if (n >= 0) selectedColumn = n;
    if (!isFree(selectedRow, selectedColumn)) selectedColumn = 0;
}

// Puts cursorX at the middle of the selected cell. With widths 30, 60, 30 and column 1 the sum is
// 90, less half of 60, giving 60. The middle rather than an edge makes placeWithCursor find the
// same column again.
void KvQGUIMatrixView::calcWithCursor() {
    int s = 0;
    const QList<int> row = selectedRow < cellWidths.size() ? cellWidths[selectedRow] : QList<int>();
    for (int c = 0; c <= selectedColumn && c < row.size(); ++c) s += row[c];
    if (selectedColumn < row.size()) s -= row[selectedColumn] >> 1;
    cursorX = s;
}

void KvQGUIMatrixView::setSelectedRowColumn(int row, int column) {
    lastSelectedRow = selectedRow;
    lastSelectedColumn = selectedColumn;
    selectedRow = row;
    selectedColumn = column;
    if (row < 0) selectedRow = 0;
    if (selectedRow >= rowCount) selectedRow = rowCount - 1;
    // On a change of row the column argument gives way to the one found from cursorX. With cursorX
    // 60 and new widths 40, 20, 60 the sum reaches 60 at column 1.
    if (row != lastSelectedRow) placeWithCursor(0);
    if (selectedRow != lastSelectedRow) {
        // A row whose first cell is empty does not take the cursor, which goes back to the row it
        // came from.
        if (cell(selectedRow, 0).isEmpty()) selectedRow = lastSelectedRow;
        while (selectedColumn < maxCells && !isFree(selectedRow, selectedColumn)) ++selectedColumn;
    }
    if (selectedColumn < 0) selectedColumn = 0;
    if (selectedColumn >= maxCells) selectedColumn = maxCells - 1;
    // Compares the requested column, not the resulting one. An up or down key passes the old
    // column, so cursorX is kept and the cursor does not drift sideways over rows with wide cells.
    const bool changed = column != lastSelectedColumn;
    if (selectedColumn > lastSelectedColumn) {
        while (selectedColumn < maxCells && !isFree(selectedRow, selectedColumn)) ++selectedColumn;
        // Nothing free further right: with three cells in the row and maxCells 5, a step from
        // column 2 runs through 3 and 4 to 5 and returns to 2.
        if (selectedColumn >= maxCells) selectedColumn = isFree(selectedRow, lastSelectedColumn) ? lastSelectedColumn : 0;
        if (changed) calcWithCursor();
    } else if (selectedColumn < lastSelectedColumn) {
        while (selectedColumn > 0 && !isFree(selectedRow, selectedColumn)) --selectedColumn;
        if (changed) calcWithCursor();
    }
    if (selectedRow == lastSelectedRow && selectedColumn == lastSelectedColumn) return;
    // The row left behind needs repainting as well, to remove its cursor cell and active row
    // background.
    if (lastSelectedRow >= 0 && lastSelectedRow < rowCount) rowMarks[size_t(lastSelectedRow)] = true;
    rowMarks[size_t(selectedRow)] = true;
    partialUpdate();
    skipClear = true;
    if (QWidget* w = getQtRoot()) w->update();
}

QString KvQGUIMatrixView::getSelectedCellContent() const { return cell(selectedRow, selectedColumn); }

void KvQGUIMatrixView::setSelectedCellContent(QString& text) {
    // Only an existing cell can take a text.
    if (selectedRow >= cells.size() || selectedColumn >= cells[selectedRow].size()) return;
    // Changes the split grid but not cellsText; the next event for the cells value replaces this
    // text.
    cells[selectedRow][selectedColumn] = text;
    rowMarks[size_t(selectedRow)] = true;
    partialUpdate();
    skipClear = true;
    if (QWidget* w = getQtRoot()) w->update();
}

// An absent next cell counts as empty, so the end of the row gives true. A SKIP_CELL text is not
// empty, so a marked cell to the right gives false.
bool KvQGUIMatrixView::isLastRowCellSelected() const { return cell(selectedRow, selectedColumn + 1).isEmpty(); }

void KvQGUIMatrixView::partialUpdate() {
    partialPending = true;
    setUpdate();
}

int KvQGUIMatrixView::getSelectedCellWidth() const { return width(selectedRow, selectedColumn); }

void KvQGUIMatrixView::setSelected(bool on) {
    selected = on;
    // The cursor cell is drawn as active only while the view is selected, so its row has to be
    // painted again.
    markAll(true);
    if (isSelectable()) setEnabled(on);
    partialUpdate();
}

void KvQGUIMatrixView::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    if (KvQDataProviderInterface* dp = getDataProvider()) cellsText = *dp->getDataByName(cellsName);
    // Column 0 holds the row titles here, so the cursor starts on the first cell after it.
    if (titleColumn) selectedColumn = 1;
}

void KvQGUIMatrixView::clear(QPainter& p) {
    // A partial repaint relies on the rows already on screen; filling the background would wipe
    // those that draw is about to skip.
    if (partialPending) return;
    markAll(true);
    fillWithParentBackground(p);
}

void KvQGUIMatrixView::handleDisplayChange(QRect* r) {
    boundingRect = relativeBox(*r, *size, 2.0f);
    const int left = boundingRect.left(), top = boundingRect.top();
    const int right = boundingRect.right(), bottom = boundingRect.bottom();
    referencePoint = QPoint(left, top);
    const int h = bottom + 1 - top, n = rowCount;
    // The gap is an eighth of a row's share of the height. For 400 pixels and 5 rows: 80 >> 3 =
    // 10, half = (400 - 50) / 10 = 35, rowHeight = 70, and five steps of 80 fill the 400.
    rowGap = int(float(h) / float(n)) >> 3;
    const int half = int(float(h - rowGap * n) / float(2 * n));
    rowHeight = 2 * half;
    fontPixelSize = KvQGridFontSize(half - KvQPainter::getTextLineSpacing());
    contentRect = QRect(QPoint(left + 3, top + 1), QPoint(right - 2 * KvQPainter::getListCornerRad(), bottom - 2));
}

void KvQGUIMatrixView::handleKeyPress(QKeyEvent* e) {
    if (!isSelected()) return;
    switch (e->key()) {
    case KvQKey::CURSOR_LEFT: if (isSelected()) setSelectedRowColumn(selectedRow, selectedColumn - 1); break;
    case KvQKey::CURSOR_RIGHT: if (isSelected()) setSelectedRowColumn(selectedRow, selectedColumn + 1); break;
    case KvQKey::CURSOR_UP: if (isSelected()) setSelectedRowColumn(selectedRow - 1, selectedColumn); break;
    case KvQKey::CURSOR_DOWN: if (isSelected()) setSelectedRowColumn(selectedRow + 1, selectedColumn); break;
    default: break;
    }
}

void KvQGUIMatrixView::draw(QPainter& p) {
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_Source);
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    QFont f = KvQPainter::labelFont;
    f.setPixelSize(qMax(1, fontPixelSize));
    p.setFont(f);
    const int L = contentRect.left(), T = contentRect.top(), R = contentRect.right();
    const int cw = R + 1 - L, half = rowHeight / 2, lc = KvQPainter::getListCornerRad();
    const QColor bg = parentBackground();
    auto rowRect = [&](int r) {
        const int y = T + (rowHeight + rowGap) * r;
        return QRect(QPoint(L, y), QPoint(R + 2 * lc, y + rowHeight - 1));
    };
    for (int r = 0; r < cells.size() && r < rowCount; ++r) {
        if (!rowMarks[size_t(r)]) continue;
        const QRect rr = rowRect(r);
        const int y = rr.top();
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(bg));
        p.drawRect(rr);
        int x = 0;
        for (int c = 0; c < cells[r].size(); ++c) {
            const int w = width(r, c), nw = width(r, c + 1);
            // Width units become pixels: a cell of 30 units in a span of 120 on 600 pixels is 150
            // wide.
            int pw = int(float(cw) * (float(w) / float(spanUnits)));
            if (pw == 0) pw = 1;
            if (nw == 0 || x + pw >= cw) pw = qMin(pw, cw - x);
            if (pw <= 0) break;
            // Odd columns go in the upper half-line and even ones in the lower, which leaves the
            // space beside a cell's text free for it to run on.
            const bool upper = c % 2 == 1;
            const int off = upper ? 0 : half;
            const QRect cr(QPoint(L + x, y + off), QPoint(L + x + pw - 1, y + off + half - 1));
            const QString text = cells[r][c];
            const bool title = titleColumn && c == 0;
            const bool cursor = r == selectedRow && c == selectedColumn && isSelected();
            if (!text.isEmpty() && !title) {
                if (cursor)
                    kp->drawMatrixActiveItem(cr, upper);
                else
                    kp->drawMatrixUnactiveItem(cr, upper);
            }
            int tw;
            if (nw == 0) {
                tw = cw - x;
            } else {
                // The text may use its own and the next cell's width: 30 and 60 units of 120 on
                // 600 pixels give 450.
                tw = int(float(cw) * (float(w + nw) / float(spanUnits)));
                if (x + tw >= cw) tw = qMin(tw, cw - x);
            }
            const QRect textRect(cr.left(), cr.top(), tw, cr.height());
            QString t = text;
            QColor colour = KvQPainter::cText;
            if (!t.isEmpty() && t.at(0).unicode() == 0x01) {
                const KvQCellHeader h = removeCellHeader(t);
                colour = QColor(h.bytes[1], h.bytes[2], h.bytes[3], 255);
            } else if (t.startsWith(SKIP_CELL)) {
                t.remove(0, 1);
                colour = KvQPainter::cUnactiveText;
            } else if (title) {
                colour = cursor ? KvQPainter::cSelectPen : KvQPainter::cUnactiveText;
            }
            p.setPen(colour);
            p.setBrush(QBrush(colour));
            p.drawText(textRect, textFlags, title ? t : QStringLiteral(" ") + t);
            // The fade covers the last quarter of the text area, 112 of 450 pixels, and is left
            // out when that is under 5.
            const int fadeW = tw >> 2;
            // A row's title keeps its whole column: its fade falls only on what runs on past
            // the column, however little room the next cell leaves.
            const int fadeLeft =
                title ? qMax(textRect.left() + tw - fadeW, cr.right() + 1) : textRect.left() + tw - fadeW;
            if (fadeW >= 5 && textRect.left() + tw > fadeLeft)
                kp->drawFadeToPanelBG(
                    QRect(fadeLeft, textRect.top(), textRect.left() + tw - fadeLeft, textRect.height()));
            x += pw;
        }
        if (r == selectedRow)
            kp->drawMatrixActiveRowBG(rr);
        else
            kp->drawMatrixUnactiveRowBG(rr);
        rowMarks[size_t(r)] = false;
    }
    // Rows beyond the data are blanked, so a shorter grid leaves nothing of a longer one behind.
    for (int r = cells.size(); r < rowCount; ++r) {
        if (!rowMarks[size_t(r)]) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(bg));
        p.drawRect(rowRect(r));
    }
    changeCompositionMode(p, old);
    // Cleared last, so that the next clear fills the background again unless another partialUpdate
    // comes first.
    partialPending = false;
}
