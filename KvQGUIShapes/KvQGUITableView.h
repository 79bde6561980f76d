#pragma once
// A table of equal cells drawn as buttons with centred texts and a cursor cell (the soft
// keyboard of the text input panel). Reads one grid value (rows between "|", cells
// between ";"); row 0 may be a legend row; a cell may carry a colour header. Only marked
// cells are redrawn, and the inactive button is rendered once per geometry.

#include <QList>
#include <QPixmap>
#include <QStringList>

#include <string>
#include <vector>

#include "KvQDataProviderInterface.h"
#include "KvQGUIMatrixView.h"
#include "KvQShapeComponent.h"

class KvQGUITableView : public KvQShapeComponent, public KvQDataListenerInterface {
public:
    KvQGUITableView(const std::string& dataName, KvQGUIRelativeSize* size, int rowCount, int columnCount);
    ~KvQGUITableView() override;

    // Puts a colour header in front of text; codes of 0 are stored as 1.
    static void setHeader(QString& text, unsigned char red, unsigned char green, unsigned char blue,
                          unsigned char code);
    static KvQCellHeader removeCellHeader(QString& text) { return KvQGUIMatrixView::removeCellHeader(text); }

    void setSelectedRowColumn(int row, int column);
    int getSelectedRow() const { return selectedRow; }
    int getSelectedColumn() const { return selectedColumn; }
    int getLastSelectedRow() const { return lastSelectedRow; }
    int getLastSelectedColumn() const { return lastSelectedColumn; }
    int getNumRows() const { return rowCount; }
    QString getSelectedCellContent() const { return cell(selectedRow, selectedColumn); }
    void drawCachedUnactiveButton(QPainter& p);
    void setFlags(int f) { textFlags = f; }
    int getFontPixelSize() const { return fontPixelSize; }
    QRect cellRect(int row, int column) const;

    QColor& getBackgroundColor() override { return backgroundColor; }
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void setSelected(bool on) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    bool headerRow = false;

private:
    QString cell(int r, int c) const;
    bool empty(int r, int c) const { return cell(r, c).isEmpty(); }
    void mark(int r, int c);
    void markAll();
    void moved();

    int selectedRow = 0;
    int lastSelectedRow = 0;
    int selectedColumn = 0;
    int lastSelectedColumn = 0;
    QList<QStringList> cells;
    std::vector<std::vector<bool>> cellMarks;
    int rowCount = 1;
    int columnCount = 1;
    int fontPixelSize = 100;
    int textFlags = 132;
    QString valueText;
    std::string dataName;
    QPixmap* buttonPicture = nullptr;
    bool buttonPictureValid = false;
};
