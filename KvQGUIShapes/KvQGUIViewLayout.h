#pragma once
// The row layout shared by the list and text views.

#include <QRect>

class KvQGUIRelativeSize;

struct KvQViewRows {
    int x1, y1, x2, y2;  // the content rectangle, cut to a whole number of rows
    int rowHeight;
    int fontSize;  // the row less the line spacing, even from 19 up
};

// Rows of equal height in the relative part s of r; the products in double precision.
KvQViewRows KvQLayoutRows(const QRect& r, const KvQGUIRelativeSize& s, int rows);
