#pragma once
// The row layout and the page cache shared by the list and text views.

#include <QRect>

class KvQGUIRelativeSize;
class QColor;
class QPainter;
class QPixmap;

struct KvQViewRows {
    int x1, y1, x2, y2;  // the content rectangle, cut to a whole number of rows
    int rowHeight;
    int fontSize;  // the row less the line spacing, even from 19 up
};

// Rows of equal height in the relative part s of r; the products in double precision.
KvQViewRows KvQLayoutRows(const QRect& r, const KvQGUIRelativeSize& s, int rows);

// The rectangle the rows' texts are drawn in: from the cache's origin in cached mode, else
// on the screen just inside the content's left.
QRect KvQViewTextArea(const KvQViewRows& v, int rows, bool cached);

// Starts p on the page cache, filled with the background, as the painters' shared target;
// false (logged) when there is no cache or the painter does not start on it.
bool KvQBeginViewCache(QPainter& p, QPixmap* cache, const QColor& background);

// Copies the cached page onto the view a quarter row in from the content's left: the
// page's right end for right-aligned text, else what fits beside the scroll bar.
void KvQCopyViewCache(QPainter& p, const QPixmap& cache, const QRect& content, int rowHeight, int textWidth,
                      int flags);
