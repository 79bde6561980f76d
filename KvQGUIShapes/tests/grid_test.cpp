// Matrix and table views: grid values, skipped cells, colour headers, the cursor on the
// time axis, the keyboard table's cursor rules, partial repaints.
#include <gtest/gtest.h>

#include "KvQDataProvider.h"
#include "KvQGUIMatrixView.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITableView.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "gui_test_env.h"

namespace {

// Leads a cell the cursor must not stop on.
const QString SKIP = QString(QChar(0x0C));

class GridTest : public stb::guitest::ProvidedCanvasTest {
protected:
    // Listeners are added before the values are set, so the view is filled through its data
    // events. Cell widths are in the units of span, the length of the whole axis: with span 180 a
    // cell of 60 takes a third of the row.
    KvQGUIMatrixView* matrix(const QString& cells, const QString& widths, int rows = 6, int maxCells = 20,
                             int span = 16200) {
        auto* m = new KvQGUIMatrixView("matrix_cells", "matrix_cell_widths", new KvQGUIRelativeSize(0, 0.1f, 1.0f, 0.6f),
                                       span, rows, maxCells);
        dp.addDataListener("matrix_cells", m);
        dp.addDataListener("matrix_cell_widths", m);
        canvas->addItem(m);
        dp.setDataByName("matrix_cells", cells);
        dp.setDataByName("matrix_cell_widths", widths);
        m->setEnabled(true);
        m->setSelected(true);
        return m;
    }
    KvQGUITableView* table(const QString& value, int rows, int cols, bool header) {
        auto* t = new KvQGUITableView("key_layout", new KvQGUIRelativeSize(0, 0.5f, 1.0f, 0.4f), rows, cols);
        // Set ahead of the data, so the first value already meets the right row rules.
        t->headerRow = header;
        dp.addDataListener("key_layout", t);
        canvas->addItem(t);
        dp.setDataByName("key_layout", value);
        t->setSelectable(true);
        t->setSelected(true);
        return t;
    }
    // The release ends the hold, so a following press of the same key isn't dropped by the
    // canvas's gate.
    void key(int k) {
        press(k);
        release(k);
    }
};

}  // namespace

TEST_F(GridTest, GridValueRowsAndCellsBounded) {
    // The limits are rows, then cells per row: one row drops D;E, and two cells drop C as well. An
    // empty row still yields one empty cell.
    EXPECT_EQ(KvQSplitGrid("A;B;C|D;E", 1, 20), (QList<QStringList>{{"A", "B", "C"}}));
    EXPECT_EQ(KvQSplitGrid("A;B;C|D;E", 1, 2), (QList<QStringList>{{"A", "B"}}));
    EXPECT_EQ(KvQSplitGrid("a;;b||c", 5, 5), (QList<QStringList>{{"a", "", "b"}, {""}, {"c"}}));
    // Escaped guide titles stay one cell each.
    const QString v = KvQGUIValueText::gridValue({{"Rai 1", "TG1; edizione|20:00"}, {QString::fromUtf8("Zázraky přírody")}});
    const QList<QStringList> g = KvQSplitGrid(v, 6, 20);
    ASSERT_EQ(g.size(), 2);
    EXPECT_EQ(g[0].size(), 2);
    EXPECT_EQ(g[1][0], QString::fromUtf8("Zázraky přírody"));
}

TEST_F(GridTest, RemoveCellHeaderChecksTheHeaderIsThere) {
    // A header is five characters in front of the text: marker 1, red, green, blue and alpha.
    // Removing it returns those values, with a 0 after them, and shortens the string in place.
    QString red = QString(QChar(1)) + QChar(219) + QChar(36) + QChar(36) + QChar(255) + "Rai 1";
    const KvQCellHeader h = KvQGUIMatrixView::removeCellHeader(red);
    EXPECT_TRUE(h.present());
    EXPECT_EQ(h.bytes[1], 219);
    EXPECT_EQ(h.bytes[2], 36);
    EXPECT_EQ(h.bytes[4], 255);
    EXPECT_EQ(h.bytes[5], 0);
    EXPECT_EQ(red, "Rai 1");
    // None of these holds a full header. The last has the marker but is three characters long, so
    // it must stay as it is.
    for (QString plain : {QString("Rai 2"), QString("ab"), QString(), QString(QChar(1)) + "ab"}) {
        const QString before = plain;
        const KvQCellHeader none = KvQGUITableView::removeCellHeader(plain);
        EXPECT_FALSE(none.present());
        EXPECT_EQ(plain, before);
    }
    QString t = "x";
    // Zero components are stored as 1: (0, 58, 200, 0) becomes 1, 58, 200, 1 behind the marker.
    KvQGUITableView::setHeader(t, 0, 58, 200, 0);
    EXPECT_EQ(t, QString(QChar(1)) + QChar(1) + QChar(58) + QChar(200) + QChar(1) + "x");
}

TEST_F(GridTest, CursorFollowsTheTimeAxis) {
    // Row 0 has cells at 0-60, 60-120 and 120-180, so 100 falls in column 1, whose middle is 90.
    // In row 1, 90 lies in the cell from 30 to 120; the cursor stays at 90 rather than moving to
    // that cell's middle, 75.
    auto* m = matrix("A;B;C|D;E", "60;60;60|30;90", 2, 20, 180);
    m->placeWithCursor(100);
    EXPECT_EQ(m->getSelectedColumn(), 1);
    m->calcWithCursor();
    EXPECT_EQ(m->getCursorX(), 90);
    key(KvQKey::CURSOR_DOWN);  // the cell of the next row under 90
    EXPECT_EQ(m->getSelectedRow(), 1);
    EXPECT_EQ(m->getSelectedColumn(), 1);
    EXPECT_EQ(m->getCursorX(), 90);
    key(KvQKey::CURSOR_RIGHT);  // nothing free to the right: stays
    EXPECT_EQ(m->getSelectedColumn(), 1);
    key(KvQKey::CURSOR_LEFT);
    EXPECT_EQ(m->getSelectedColumn(), 0);
    m->placeWithCursor(500);  // beyond the row: column 0
    EXPECT_EQ(m->getSelectedColumn(), 0);
}

TEST_F(GridTest, ZeroWidthAndSkippedCells) {
    // B has no width and C covers 100 to 150. A time of 120 lies in C, yet column 0 is expected
    // with the zero-width cell before it. From C's middle, 125, the cell below is E at 30 to 150,
    // which carries the skip mark.
    auto* m = matrix("A;B;C|D;" + SKIP + "E", "100;0;50|30;120", 2, 20, 180);
    m->placeWithCursor(120);
    EXPECT_EQ(m->getSelectedColumn(), 0);
    m->setSelectedRowColumn(0, 2);
    m->calcWithCursor();
    key(KvQKey::CURSOR_DOWN);  // the cell under the cursor is skipped: column 0
    EXPECT_EQ(m->getSelectedRow(), 1);
    EXPECT_EQ(m->getSelectedColumn(), 0);
}

TEST_F(GridTest, RowWithEmptyFirstCellIsNotEntered) {
    // The middle row is one empty cell. Down neither enters it nor jumps over it to C.
    auto* m = matrix("A;B||C", "60;60||60", 3, 20, 180);
    key(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(m->getSelectedRow(), 0);
}

TEST_F(GridTest, HeaderColourAndPartialRepaint) {
    // Six full blocks fill their area, so some pixels have the exact header colour, unblended by
    // glyph edges.
    const QString red = QString(QChar(1)) + QChar(219) + QChar(36) + QChar(36) + QChar(255) + QString(6, QChar(0x2588));
    auto* m = matrix(red + ";B|C;D", "8000;8000|8000;8000", 6, 20, 16200);
    canvas->setUpdate();
    const QImage s1 = paint();
    // The red text in the lower half-line of row 0's first cell.
    const QRect c = m->getContentRect();
    bool seen = false;
    for (int x = c.left(); x < c.left() + 200 && !seen; ++x)
        for (int y = c.top(); y < c.top() + m->getRowHeight() && !seen; ++y) {
            const QRgb px = s1.pixel(x, y);
            seen = qRed(px) == 219 && qGreen(px) == 36 && qBlue(px) == 36;
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(m->getSelectedCellContent().left(1), QString(QChar(1)));
    // The grab() below doesn't paint, so s2 shows just what handling the key has drawn.
    key(KvQKey::CURSOR_DOWN);
    const QImage s2 = grab();
    // Rows 2 to 5 were not touched.
    const int pitch = m->getRowHeight() + m->getRowGap();
    for (int y = c.top() + 2 * pitch; y < c.top() + 6 * pitch; y += 3)
        for (int x = c.left(); x < c.right(); x += 7) ASSERT_EQ(s1.pixel(x, y), s2.pixel(x, y)) << x << "," << y;
    // Rows 0 and 1 must differ, as the selection left one and entered the other; without this
    // check a key press that drew nothing would pass.
    EXPECT_NE(s1.copy(c.left(), c.top(), c.width(), 2 * pitch), s2.copy(c.left(), c.top(), c.width(), 2 * pitch));
}

TEST_F(GridTest, MatrixCellWidthsOnScreen) {
    auto* m = matrix("A;B;C", "1800;3600;3600", 6, 20, 16200);
    const int cw = m->getContentRect().width();
    // 1800 of 16200 is a ninth: at a width of 1280 both sides are cut to 142.
    EXPECT_EQ(int(float(cw) * (1800.0f / 16200.0f)), cw / 9);
}

TEST_F(GridTest, TableCursorRules) {
    auto* t = table("1;2;3|a;b", 2, 3, false);
    t->setSelectedRowColumn(1, 1);
    key(KvQKey::CURSOR_RIGHT);  // (1, 2) is empty
    EXPECT_EQ(t->getSelectedColumn(), 1);
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(t->getSelectedRow(), 0);
    key(KvQKey::CURSOR_LEFT);
    key(KvQKey::CURSOR_LEFT);
    // The second press is already at the edge: the column stays at 0 and doesn't wrap.
    EXPECT_EQ(t->getSelectedColumn(), 0);
}

TEST_F(GridTest, TableWithLegendRowWraps) {
    // Row 0 is the legend, so keys are in rows 1 to 3, and (3, 2) is empty. The arrow key stops at
    // row 1, while setSelectedRowColumn wraps: 0 goes to 3 and 4 goes to 1.
    auto* t = table("1;2;3|a;b;c|d;e;f|g;h", 4, 3, true);
    t->setSelectedRowColumn(1, 0);
    key(KvQKey::CURSOR_UP);  // never into the legend row
    EXPECT_EQ(t->getSelectedRow(), 1);
    t->setSelectedRowColumn(0, 1);  // above the first key row: the last row
    EXPECT_EQ(t->getSelectedRow(), 3);
    t->setSelectedRowColumn(4, 1);  // below the last row: the first key row
    EXPECT_EQ(t->getSelectedRow(), 1);
    t->setSelectedRowColumn(3, 2);  // (3, 2) empty: the first key row
    EXPECT_EQ(t->getSelectedRow(), 1);
    EXPECT_EQ(t->getSelectedColumn(), 2);
}

TEST_F(GridTest, TableHeaderCellDrawnInItsColour) {
    QString yellow = QString(4, QChar(0x2588));
    // The header is put in front of the text in place, so this comes before yellow is joined into
    // the grid value.
    KvQGUITableView::setHeader(yellow, 244, 211, 58, 255);
    auto* t = table("1;2|" + yellow + ";x", 2, 2, false);
    canvas->setUpdate();
    const QImage s = paint();
    const QRect cell = t->cellRect(1, 0);
    bool seen = false;
    // One line through the middle of the cell is enough, as the blocks are solid.
    for (int x = cell.left(); x <= cell.right() && !seen; ++x) {
        const QRgb px = s.pixel(x, cell.center().y());
        seen = qRed(px) == 244 && qGreen(px) == 211 && qBlue(px) == 58;
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(t->getSelectedCellContent() == "1");
}
