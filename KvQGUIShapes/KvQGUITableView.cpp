/*
 * Splits one text value into a grid of cells and paints them as buttons, with one cell as the
 * cursor. A grid of marks runs beside the texts: data events, cursor moves and selection changes
 * set marks, and draw paints the marked cells and takes their marks away. Cells without a mark
 * keep the pixels of an earlier draw. Layout changes throw away the cached button picture, which
 * the next draw builds again for the new cell size.
 */
#include "KvQGUITableView.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQPainter.h"

// A count of 0 becomes 1, since the layout divides by both counts.
KvQGUITableView::KvQGUITableView(const std::string& n, KvQGUIRelativeSize* s, int rows, int cols)
    : KvQShapeComponent(s), rowCount(rows == 0 ? 1 : rows), columnCount(cols == 0 ? 1 : cols), dataName(n) {
    // Every cell starts marked, so the first draw leaves none out.
    cellMarks.assign(size_t(rowCount), std::vector<bool>(size_t(columnCount), true));
    name = QStringLiteral("Unnamed:KvQGUITableView");
    enabled = false;
    shadowEnabled = false;
    selected = false;
    skipClear = true;
}

KvQGUITableView::~KvQGUITableView() { delete buttonPicture; }

// Writes 0x01 and then the four codes in front of the text: red 255 with the rest 0 is stored as
// 1, 255, 1, 1, 1. draw recognises the header by the leading 0x01.
void KvQGUITableView::setHeader(QString& text, unsigned char r, unsigned char g, unsigned char b, unsigned char code) {
    auto nz = [](unsigned char c) { return c == 0 ? static_cast<unsigned char>(1) : c; };
    QString h;
    h += QChar(0x01);
    h += QChar(ushort(nz(r)));
    h += QChar(ushort(nz(g)));
    h += QChar(ushort(nz(b)));
    h += QChar(ushort(nz(code)));
    text.prepend(h);
}

// A position outside the grid reads as an empty string, so the cursor code treats it like an empty
// cell and needs no range check of its own.
QString KvQGUITableView::cell(int r, int c) const {
    if (r < 0 || r >= cells.size() || c < 0 || c >= cells[r].size()) return QString();
    return cells[r][c];
}

void KvQGUITableView::mark(int r, int c) {
    if (r >= 0 && r < rowCount && c >= 0 && c < columnCount) cellMarks[size_t(r)][size_t(c)] = true;
}

void KvQGUITableView::markAll() {
    for (auto& row : cellMarks) std::fill(row.begin(), row.end(), true);
}

void KvQGUITableView::handleDataEvent(const std::string&) {
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp) return;
    valueText = *dp->getDataByName(dataName);
    cells = KvQSplitGrid(valueText, rowCount, columnCount);
    for (int r = 0; r < cells.size(); ++r)
        for (int c = 0; c < columnCount; ++c) mark(r, c);
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}

// Marks just the cell left and the cell entered, so the caller must have stored the old position
// in lastSelectedRow and lastSelectedColumn first.
void KvQGUITableView::moved() {
    mark(lastSelectedRow, lastSelectedColumn);
    mark(selectedRow, selectedColumn);
    setUpdate();
    skipClear = true;
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUITableView::handleKeyPress(QKeyEvent* e) {
    if (!isSelected()) return;
    int r = selectedRow, c = selectedColumn;
    bool rowMove = false;
    switch (e->key()) {
    case KvQKey::CURSOR_LEFT: c = qMax(0, c - 1); break;
    case KvQKey::CURSOR_RIGHT: c = qMin(columnCount - 1, c + 1); break;
    case KvQKey::CURSOR_UP:
        r = qMax(0, r - 1);
        // Row 0 is the legend here, so the cursor stops at row 1.
        if (r == 0 && headerRow) r = 1;
        rowMove = true;
        break;
    case KvQKey::CURSOR_DOWN:
        r = qMin(rowCount - 1, r + 1);
        rowMove = true;
        break;
    default: return;
    }
    if (!isSelected()) return;
    lastSelectedRow = selectedRow;
    lastSelectedColumn = selectedColumn;
    // An empty target cancels the move instead of being jumped over. Only one axis changes per
    // key, so putting that one back restores the current cell.
    if (empty(r, c)) {
        if (rowMove)
            r = selectedRow;
        else
            c = selectedColumn;
    }
    if (r == selectedRow && c == selectedColumn) return;
    selectedRow = r;
    selectedColumn = c;
    moved();
}

// Rows wrap round while columns do not. With 5 rows and a legend, row 0 or -1 leads to row 4 and
// row 5 leads to row 1. An empty cell sends the row to the first key row, and if it is still
// empty, the column returns to the previous one.
void KvQGUITableView::setSelectedRowColumn(int row, int column) {
    lastSelectedRow = selectedRow;
    lastSelectedColumn = selectedColumn;
    selectedColumn = column;
    selectedRow = row;
    const int firstKeyRow = headerRow ? 1 : 0;
    if (row < 0) selectedRow = rowCount - 1;
    if (selectedRow <= 0 && headerRow) selectedRow = rowCount - 1;
    if (selectedRow >= rowCount) selectedRow = firstKeyRow;
    if (empty(selectedRow, selectedColumn)) selectedRow = firstKeyRow;
    if (selectedColumn < 0) selectedColumn = 0;
    if (empty(selectedRow, selectedColumn)) selectedColumn = lastSelectedColumn;
    if (selectedColumn >= columnCount) selectedColumn = columnCount - 1;
    if (empty(selectedRow, selectedColumn)) selectedColumn = lastSelectedColumn;
    if (selectedRow != lastSelectedRow || selectedColumn != lastSelectedColumn) moved();
}

void KvQGUITableView::setSelected(bool on) {
    selected = on;
    // The cursor cell looks different with and without selection, so cells painted earlier must be
    // drawn again.
    markAll();
    if (isSelectable()) setEnabled(on);
    setUpdate();
}

void KvQGUITableView::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    if (KvQDataProviderInterface* dp = getDataProvider()) valueText = *dp->getDataByName(dataName);
    // headerRow has to be set before attachment for the cursor to start below the legend.
    if (headerRow) selectedRow = 1;
}

void KvQGUITableView::clear(QPainter& p) { fillWithParentBackground(p); }

void KvQGUITableView::handleDisplayChange(QRect* r) {
    if (buttonPictureValid) {
        delete buttonPicture;
        buttonPicture = nullptr;
        buttonPictureValid = false;
    }
    boundingRect = relativeBox(*r, *size, 2.0f);
    const int left = boundingRect.left(), top = boundingRect.top();
    const int right = boundingRect.right(), bottom = boundingRect.bottom();
    referencePoint = QPoint(left, top);
    // Integer division; a cell height of 40 with a line spacing of 4 passes 40 - 4 - 10 = 26 to
    // the font size function.
    const int cellH = (bottom + 1 - top) / rowCount;
    fontPixelSize = KvQGridFontSize((cellH - KvQPainter::getTextLineSpacing()) - (cellH >> 2));
    contentRect = QRect(QPoint(left + 3, top + 1), QPoint(right - 4, bottom - 2));
}

// Equal cells in whole pixels: a content width of 103 with 10 columns gives cells of 10, and the
// last 3 pixels stay unused at the right.
QRect KvQGUITableView::cellRect(int r, int c) const {
    const int cellW = contentRect.width() / columnCount, cellH = contentRect.height() / rowCount;
    const int L = contentRect.left(), T = contentRect.top();
    return QRect(QPoint(L + c * cellW, T + r * cellH), QPoint(L + (c + 1) * cellW - 1, T + (r + 1) * cellH - 1));
}

void KvQGUITableView::drawCachedUnactiveButton(QPainter&) {
    if (buttonPictureValid) return;
    const int cellW = contentRect.width() / columnCount, cellH = contentRect.height() / rowCount;
    delete buttonPicture;
    // At least 1 x 1, because a pixmap with a zero side is null and cannot be painted on.
    buttonPicture = new QPixmap(qMax(1, cellW), qMax(1, cellH));
    buttonPicture->fill(parentBackground());
    QPainter bp(buttonPicture);
    KvQPainter::getKvQPainter(bp)->drawButtonUnactiveItem(buttonPicture->rect());
    bp.end();
    buttonPictureValid = true;
}

void KvQGUITableView::draw(QPainter& p) {
    // Must come before getKvQPainter(p), since building the picture calls getKvQPainter for its
    // own short-lived painter.
    drawCachedUnactiveButton(p);
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_Source);
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    QFont font = KvQPainter::labelFont;
    font.setPixelSize(qMax(1, fontPixelSize));
    QFont headerFont = KvQPainter::labelFont;
    // Three quarters of the cell font: 20 gives 15.
    headerFont.setPixelSize(qMax(1, fontPixelSize - (fontPixelSize >> 2)));
    p.setFont(font);
    const QColor bg = parentBackground();
    for (int r = 0; r < cells.size() && r < rowCount; ++r) {
        for (int c = 0; c < cells[r].size() && c < columnCount; ++c) {
            const QRect cr = cellRect(r, c);
            const bool legend = headerRow && r == 0;
            const bool marked = cellMarks[size_t(r)][size_t(c)];
            const QString text = cells[r][c];
            // Legend cells and empty cells get no button; a text made up of a colour header alone
            // still counts as not empty.
            if (!legend && !text.isEmpty() && marked) {
                if (!skipClear) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(QBrush(bg));
                    p.drawRect(cr);
                }
                // The cursor button is drawn afresh, while the others copy the cached picture; the
                // null source rectangle means the whole pixmap.
                if (r == selectedRow && c == selectedColumn && isSelected())
                    kp->drawButtonActiveItem(cr);
                else
                    p.drawPixmap(QRectF(cr), *buttonPicture, QRectF());
            }
            if (!marked) continue;
            QString t = text;
            QColor colour = legend ? KvQPainter::cUnactiveText : KvQPainter::cText;
            if (!t.isEmpty() && t.at(0).unicode() == 0x01) {
                // The header is cut from the copy t, so the stored cell keeps its colour for the
                // next draw.
                const KvQCellHeader h = removeCellHeader(t);
                colour = QColor(h.bytes[1], h.bytes[2], h.bytes[3], 255);
            }
            p.setPen(colour);
            p.setBrush(QBrush(colour));
            if (legend) p.setFont(headerFont);
            p.drawText(cr, textFlags, t);
            if (legend) p.setFont(font);
            cellMarks[size_t(r)][size_t(c)] = false;
        }
    }
    changeCompositionMode(p, old);
}
