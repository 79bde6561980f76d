#pragma once
// The grid of the programme guide: rows of text cells of unequal widths (width units of
// a span), drawn alternately in two half-lines per row, with a cursor cell that keeps its
// place on the horizontal axis while it moves between rows. Reads a cells value (rows
// between "|", cells between ";") and a widths value of the same form. A cursor move
// repaints only the two rows concerned.

#include <QList>
#include <QStringList>

#include <string>
#include <vector>

#include "KvQDataProviderInterface.h"
#include "KvQShapeComponent.h"

// A colour header read off a cell: the five code bytes (0x01, red, green, blue, code)
// and a terminating 0; all zero when the text carried no header.
struct KvQCellHeader {
    unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
    bool present() const { return bytes[0] == 1; }
};

class KvQGUIMatrixView : public KvQShapeComponent, public KvQDataListenerInterface {
public:
    static const QString SKIP_CELL;

    KvQGUIMatrixView(const std::string& cellsName, const std::string& widthsName, KvQGUIRelativeSize* size,
                     int spanUnits, int rowCount, int maxCells);

    // Strips a leading colour header (U+0001 and four more characters) from text and
    // returns its bytes; text without one is left as it is and yields no header.
    static KvQCellHeader removeCellHeader(QString& text);

    void setSelectedRowColumn(int row, int column);
    void placeWithCursor(int x);
    void calcWithCursor();
    int getSelectedRow() const { return selectedRow; }
    int getSelectedColumn() const { return selectedColumn; }
    int getLastSelectedRow() const { return lastSelectedRow; }
    int getLastSelectedColumn() const { return lastSelectedColumn; }
    QString getSelectedCellContent() const;
    void setSelectedCellContent(QString& text);
    bool isLastRowCellSelected() const;
    void partialUpdate();
    int getNumRows() const { return rowCount; }
    int getSelectedCellWidth() const;
    void setFlags(int f) { textFlags = f; }
    int getCursorX() const { return cursorX; }
    int getRowHeight() const { return rowHeight; }
    int getRowGap() const { return rowGap; }
    int getFontPixelSize() const { return fontPixelSize; }
    const QList<QStringList>& getCells() const { return cells; }

    QColor& getBackgroundColor() override { return backgroundColor; }
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void setSelected(bool on) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    bool titleColumn = false;

private:
    QString cell(int row, int column) const;
    int width(int row, int column) const;
    bool isFree(int row, int column) const;
    void markAll(bool on);

    int selectedRow = 0;
    int lastSelectedRow = 0;
    int selectedColumn = 0;
    int lastSelectedColumn = 0;
    QList<QStringList> cells;
    QList<QList<int>> cellWidths;
    int spanUnits = 1;
    std::vector<bool> rowMarks;
    int rowCount = 1;
    int maxCells = 1;
    int fontPixelSize = 100;
    int textFlags = 129;
    int rowGap = 0;
    int rowHeight = 0;
    int cursorX = 0;
    QString cellsText;
    std::string cellsName;
    std::string widthsName;
    bool partialPending = false;
};

// Splits a grid value into at most maxRows rows of at most maxCells cells.
QList<QStringList> KvQSplitGrid(const QString& value, int maxRows, int maxCells);
// Font sizes of the grid views: 51 or more to a multiple of 10, 31 to 50 to a multiple
// of 3, 17 to 30 to an even number.
int KvQGridFontSize(int size);
