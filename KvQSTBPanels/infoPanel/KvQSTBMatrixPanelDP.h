#pragma once
// The programme-guide grid's named values: the channel-by-time cells and their widths, the
// three time marks, the clock and the description of the cell under the cursor. The grid
// writes them all; its widgets listen. One instance, made by the grid's constructor.
// GUI thread only.
#include <string>

#include "KvQDataProvider.h"

class KvQSTBMatrixPanelDP : public KvQDataProvider {
    Q_OBJECT
public:
    static const std::string MATRIX_CELLS, MATRIX_CELL_WIDTHS, CURRENT_TIME, MATRIX_START_TIME, MATRIX_MID_TIME,
        MATRIX_END_TIME, MATRIX_SEL_SHOW, MATRIX_SEL_TIME;

    static KvQSTBMatrixPanelDP* thisDP;
    static KvQSTBMatrixPanelDP* getInstance();
    ~KvQSTBMatrixPanelDP() override;  // the next getInstance makes a new one

    // Blocks the provider's signals; nothing else.
    void close() override;

private:
    KvQSTBMatrixPanelDP();
};
