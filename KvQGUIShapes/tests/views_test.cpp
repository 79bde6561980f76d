// List and text views: value forms, the cursor, marked rows, paging keys, coupling,
// publications, wrapping.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "KvQDataProvider.h"
#include "KvQGUIListView.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITextView.h"
#include "KvQGUIValueText.h"
#include "KvQGUIVerticalScrollBar.h"
#include "KvQKeys.h"
#include "KvQPainter.h"
#include "gui_test_env.h"

namespace {

// Marks a row that the cursor passes over. It counts as the first character of a row, so it can
// stand alone as a blank row or in front of a text.
const QString SKIP = QString(QChar(0x0C));

class ViewsTest : public stb::guitest::ProvidedCanvasTest {
protected:
    // Publishes the value before the list exists, then subscribes, attaches and selects it.
    // Selecting matters because an unselected list ignores keys. A second call in one test
    // rewrites the value under L, which the earlier list also listens to.
    KvQGUIListView* list(const QString& value, int rows, float h = 0.5f) {
        dp.setDataByName("L", value);
        auto* l = new KvQGUIListView("L", new KvQGUIRelativeSize(0.1f, 0.1f, 0.4f, h), rows, 20, false);
        dp.addDataListener("L", l);
        canvas->addItem(l);
        l->setSelected(true);
        return l;
    }
    // Pairs each press with its release, so that the next call counts as a new press and not as a
    // repeat of a held key.
    void key(int k, bool rep = false) {
        press(k, rep);
        release(k, rep);
    }
    // Returns a copy, so a string taken earlier does not change when the list publishes again. The
    // pointer is dereferenced unchecked: k must be a name the list publishes.
    QString pub(KvQGUIListView* l, const std::string& k) { return *l->getDataByName(k); }
};

}  // namespace

TEST_F(ViewsTest, ListPagesScrollBarAndPublications) {
    auto* l = list("Rai 1;Rai 2;Rai News 24", 2);
    EXPECT_EQ(l->getItemCount(), 3);
    // Three rows at two to a page need two pages, and the scroll bar's content length is whole
    // pages: two view heights, not one and a half.
    EXPECT_EQ(l->getPageCount(), 2);
    EXPECT_TRUE(l->getScrollBar()->isVisible());
    EXPECT_EQ(l->getScrollBar()->getContentLen(), 2 * l->getContentRect().height());
    EXPECT_EQ(*dp.getDataByName("L"), "Rai 1\nRai 2\nRai News 24");  // rewritten in place
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE), "Rai 1");
    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::CURSOR_DOWN);
    // The cursor index counts from 0 while the published index counts from 1, so row 2 is
    // published as "3".
    EXPECT_EQ(l->getDataIndex(), 2);
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE_IDX), "3");
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE), "Rai News 24");
    EXPECT_EQ(l->getPage(), 1);
    // The scroll bar follows the page, not the row: page 1 is the last of two, which is position
    // 100.
    EXPECT_EQ(l->getScrollBar()->getPosition(), 100);
    key(KvQKey::CURSOR_DOWN);  // last row, no wrap: stays
    EXPECT_EQ(l->getDataIndex(), 2);
    key(KvQKey::OK);
    EXPECT_EQ(pub(l, KvQGUIListView::ITEM_SELECTED), "Rai News 24");
    EXPECT_EQ(pub(l, KvQGUIListView::ITEM_SELECTED_IDX), "3");
}

TEST_F(ViewsTest, ListOneRowPerPageHidesScrollBar) {
    auto* l = list("a\nb\nc", 1);
    EXPECT_EQ(l->getPageCount(), 3);
    // One row per page keeps the bar hidden although there are three pages. The visible field is
    // read directly because isVisible() can stay true until a paint has erased the component.
    EXPECT_FALSE(l->getScrollBar()->visible);
}

TEST_F(ViewsTest, ListMarkedRowsArePassedOver) {
    auto* l = list("Rai 1;" + SKIP + ";Rai 3 TGR Emilia Romagna", 8);
    key(KvQKey::CURSOR_DOWN);
    // The cursor goes from 0 straight to 2. The marked row still takes a number, so the published
    // index is 3, not 2.
    EXPECT_EQ(l->getDataIndex(), 2);
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE_IDX), "3");
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(l->getDataIndex(), 0);
    auto* m = list(SKIP + "Rai Radio1;Rai Radio2;Rai Radio3", 8);
    // Row 0 is marked here, so the cursor is put on row 1, the first one it may rest on.
    m->setDataIndex(1);
    key(KvQKey::CURSOR_UP);  // nothing unmarked above: back to row 1
    EXPECT_EQ(m->getDataIndex(), 1);
}

TEST_F(ViewsTest, ListWrapAndPagingKeys) {
    auto* l = list("a;b;c;d;e", 8);
    l->setDataIndex(3);
    // From row 3 a page of 8 would lead to row 11, which is cut to the last row, 4. In the other
    // direction 4-8 is cut to 0. Paging does not wrap.
    key(KvQKey::PAGE_UP);  // a page towards the end, at most the last row
    EXPECT_EQ(l->getDataIndex(), 4);
    key(KvQKey::PAGE_DOWN);
    EXPECT_EQ(l->getDataIndex(), 0);
    // With wrapping on, one step up from row 0 lands on row 4 and one step down from there returns
    // to 0.
    l->wrapAround = true;
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(l->getDataIndex(), 4);
    key(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(l->getDataIndex(), 0);
}

TEST_F(ViewsTest, ListHeldOkChoosesOnceAndUnselectedListIgnoresKeys) {
    auto* l = list("a;b", 4);
    struct Counter : KvQDataListenerInterface {
        int n = 0;
        void handleDataEvent(const std::string&) override { ++n; }
    } chosen;
    // The list publishes its own values, so the listener is registered with the list and not with
    // the data provider.
    l->addDataListener(KvQGUIListView::ITEM_SELECTED, &chosen);
    press(KvQKey::OK);
    advanceMs(1500);
    press(KvQKey::OK);  // the canvas repeats the held key
    advanceMs(100);
    press(KvQKey::OK);
    release(KvQKey::OK);
    // Three presses arrive without a release between them, and just the first one chooses. The
    // release ends the hold, so the next full key press makes it 2.
    EXPECT_EQ(chosen.n, 1);
    key(KvQKey::OK);
    EXPECT_EQ(chosen.n, 2);
    l->setSelected(false);
    key(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(l->getDataIndex(), 0);
}

TEST_F(ViewsTest, ListNewValueKeepsOrResetsCursor) {
    auto* l = list("a;b;c", 8);
    l->setDataIndex(2);
    // The row under the cursor changes from c to y, but the first row is still a, so the cursor
    // stays at 2. The next value changes the first row to z and sends the cursor back to 0, even
    // though row 2 keeps its text.
    dp.setDataByName("L", QStringLiteral("a;x;y"));
    EXPECT_EQ(l->getDataIndex(), 2);
    dp.setDataByName("L", QStringLiteral("z;x;y"));
    EXPECT_EQ(l->getDataIndex(), 0);
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE), "z");
}

TEST_F(ViewsTest, ListOfEscapedCapturedNames) {
    // Names as a producer escapes them: one row each, whatever they hold.
    const QStringList names = {"Rai 1", "Rai 2;HD", "Rai News 24|24h", QString(QChar(0x0C)) + "Rai Radio1",
                               "Rai Radio2\nFM"};
    auto* l = list(KvQGUIValueText::listValue(names), 8);
    // Unescaped, the semicolon and the line break inside the names would split them into further
    // rows.
    EXPECT_EQ(l->getItemCount(), 5);
    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::CURSOR_DOWN);
    key(KvQKey::CURSOR_DOWN);  // the fourth name is not a marked row
    EXPECT_EQ(l->getDataIndex(), 3);
    // The leading form feed comes out as a space: it no longer marks the row, and the cursor could
    // stop here.
    EXPECT_EQ(pub(l, KvQGUIListView::CURRENT_ACTIVE), " Rai Radio1");
}

TEST_F(ViewsTest, ListHighlightAndCoupledColumns) {
    dp.setDataByName("N", QStringLiteral("1;2;3"));
    dp.setDataByName("T", QStringLiteral("Rai 1;Rai 2;Rai 3"));
    auto* master = new KvQGUIListView("N", new KvQGUIRelativeSize(0.0f, 0.0f, 0.1f, 0.5f), 3, 20, false);
    auto* slave = new KvQGUIListView("T", new KvQGUIRelativeSize(0.1f, 0.0f, 0.4f, 0.5f), 3, 20, false);
    dp.addDataListener("N", master);
    dp.addDataListener("T", slave);
    // Couples the columns: the master's cursor drives the other list, which stops being selectable
    // so that it does not take keys of its own.
    master->setSlaveList(slave);
    canvas->addItem(master);
    canvas->addItem(slave);
    master->setSelected(true);
    master->calcSelection();
    EXPECT_EQ(master->getSelectionRect().left(), master->getContentRect().left());
    // One selection bar spans both columns, from the master's left edge to the slave's right edge
    // less one bar width.
    EXPECT_EQ(master->getSelectionRect().right(), slave->getContentRect().right() - KvQPainter::getBarWidth());
    master->setDataIndex(2);
    EXPECT_EQ(slave->getDataIndex(), 2);
    EXPECT_EQ(*slave->getDataByName(KvQGUIListView::CURRENT_ACTIVE), "Rai 3");
    EXPECT_FALSE(slave->isSelectable());
    const int h = master->getRowHeight();
    // Rows are spaced h-1 apart, so neighbours share one pixel line. Row 2 therefore starts at
    // 2*(h-1), not 2*h.
    EXPECT_EQ(master->getSelectionRect().top(), master->getContentRect().top() + 2 * (h - 1));
    canvas->setUpdate();
    const QImage s = paint();
    const QPoint inBar(master->getSelectionRect().center());
    EXPECT_GT(qRed(s.pixel(inBar)), 20);  // the orange-tinted bar under the current row
}

TEST_F(ViewsTest, TextWrapsPagesAndAlwaysEnds) {
    QFont f = QFont("DejaVu Sans Condensed");
    f.setPixelSize(20);
    const QFontMetrics fm(f);
    const QStringList three = KvQGUITextView::wrapText("Rai 1\nRai 2\nRai News 24", fm, 400);
    EXPECT_EQ(three, (QStringList{"Rai 1", "Rai 2", "Rai News 24"}));
    const QString para = QString::fromUtf8("Zázraky přírody: Babylon Berlín, ") .repeated(6);
    const QStringList wrapped = KvQGUITextView::wrapText(para, fm, 200);
    // The text has no line breaks of its own, so the lines counted here all come from wrapping at
    // 200 pixels.
    EXPECT_GT(wrapped.size(), 3);
    for (const QString& line : wrapped) {
        EXPECT_LE(fm.boundingRect(line).width(), 200) << line.toStdString();
        EXPECT_FALSE(line.startsWith(' ')) << line.toStdString();
    }
    // Narrower than one average character, and a word longer than the line: still ends,
    // and nothing is lost.
    for (int width : {0, 1, 5, 60}) {
        const QString word = QStringLiteral("Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bb");
        const QStringList lines = KvQGUITextView::wrapText(word, fm, width);
        EXPECT_FALSE(lines.isEmpty());
        // At least one character has to go on each line, even when none fits. That bounds the
        // number of lines by the number of characters and keeps the loop from running forever at
        // width 0.
        EXPECT_LE(lines.size(), word.size());
        // Spaces are left out of the comparison because wrapping may drop the one it breaks at;
        // the other characters must all return in order.
        EXPECT_EQ(lines.join(QString()).remove(' '), QString(word).remove(' ')) << width;
    }
}

TEST_F(ViewsTest, TextViewPagesWithKeys) {
    QString text;
    for (int i = 0; i < 12; ++i) text += QStringLiteral("line %1\n").arg(i);
    // Drops the last line break, which would otherwise add an empty thirteenth line and with it a
    // third page of six.
    text.chop(1);
    dp.setDataByName("X", text);
    auto* v = new KvQGUITextView("X", new KvQGUIRelativeSize(0.1f, 0.1f, 0.6f, 0.6f), 6, 64, false);
    dp.addDataListener("X", v);
    canvas->addItem(v);
    EXPECT_FALSE(v->isSelectable());  // wrapped at the first drawing
    canvas->setUpdate();
    paint();
    EXPECT_TRUE(v->isSelectable());
    v->setSelected(true);
    EXPECT_EQ(v->getPageCount(), 2);
    EXPECT_TRUE(v->getScrollBar()->isVisible());
    EXPECT_EQ(v->getScrollBar()->getPosition(), 0);
    // A text view has no row cursor, so the arrow keys turn whole pages and stop at the last one.
    key(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(v->getPage(), 1);
    EXPECT_EQ(v->getScrollBar()->getPosition(), 100);
    key(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(v->getPage(), 1);
    // As in the lists, PAGE_DOWN leads towards the start and PAGE_UP towards the end.
    key(KvQKey::PAGE_DOWN);
    EXPECT_EQ(v->getPage(), 0);
    key(KvQKey::PAGE_UP);
    // The view is on page 1 when the short text arrives, so the page has to fall back to 0. The
    // paint comes first because the new text is wrapped while drawing.
    dp.setDataByName("X", QStringLiteral("short"));
    paint();
    EXPECT_EQ(v->getPage(), 0);
    EXPECT_EQ(v->getPageCount(), 1);
    // Zero rows are raised to one, so a page can hold at least one line.
    v->setRows(0);
    EXPECT_EQ(v->getRows(), 1);
}

TEST_F(ViewsTest, CachedListDrawsPagesOffScreen) {
    // Full blocks fill their cells, so a scan through the middle of a row meets pixels in the
    // exact text colour instead of blended edges.
    const QString block(6, QChar(0x2588));
    dp.setDataByName("C", block + ";" + SKIP + ";" + block);
    auto* l = new KvQGUIListView("C", new KvQGUIRelativeSize(0.1f, 0.1f, 0.4f, 0.3f), 3, 20, true);
    dp.addDataListener("C", l);
    canvas->addItem(l);
    canvas->setUpdate();
    const QImage s = paint();
    ASSERT_NE(l->getCachePixmap(), nullptr);
    // Converted so that pixel() yields 32-bit values that can be compared with the text colour.
    const QImage page = l->getCachePixmap()->toImage().convertToFormat(QImage::Format_ARGB32);
    const int h = l->getRowHeight();
    // Scans 40 pixels of a single line from x0 and reports whether one has exactly the text
    // colour.
    auto rowHasText = [&](const QImage& img, int x0, int y0) {
        for (int x = x0; x < x0 + 40; ++x)
            if (img.pixel(x, y0) == 0xFFCAD6DBu) return true;
        return false;
    };
    EXPECT_TRUE(rowHasText(page, 0, h / 2));
    EXPECT_FALSE(rowHasText(page, 0, (h - 1) + h / 2));  // the marker alone stays blank
    EXPECT_TRUE(rowHasText(page, 0, 2 * (h - 1) + h / 2));
    // The off-screen page has its origin at 0,0, whereas the painted screen needs the list's own
    // position added.
    const QRect R = l->getContentRect();
    EXPECT_TRUE(rowHasText(s, R.left() + h / 4, R.top() + h / 2));  // the page copied to the screen
}

TEST_F(ViewsTest, CachedTextViewTurnsPages) {
    QString text;
    for (int i = 0; i < 4; ++i) text += QString(5, QChar(0x2588)) + "\n";
    text.chop(1);
    dp.setDataByName("T", text);
    auto* v = new KvQGUITextView("T", new KvQGUIRelativeSize(0.1f, 0.5f, 0.4f, 0.2f), 2, 64, true);
    dp.addDataListener("T", v);
    canvas->addItem(v);
    canvas->setUpdate();
    paint();
    // Four lines at two rows make two pages. The count is read after a paint, since the text is
    // wrapped at the first drawing.
    EXPECT_EQ(v->getPageCount(), 2);
    v->setSelected(true);
    press(KvQKey::CURSOR_DOWN);
    release(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(v->getPage(), 1);
}
