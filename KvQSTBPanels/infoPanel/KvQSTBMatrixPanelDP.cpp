/*
 * Holds the names of the grid's published values and the single provider that carries them. The
 * grid writes under these names and its widgets listen under the same ones.
 */
#include "KvQSTBMatrixPanelDP.h"

const std::string KvQSTBMatrixPanelDP::MATRIX_CELLS = "matrix_cells";
const std::string KvQSTBMatrixPanelDP::MATRIX_CELL_WIDTHS = "matrix_cell_widths";
const std::string KvQSTBMatrixPanelDP::CURRENT_TIME = "current_time";
const std::string KvQSTBMatrixPanelDP::MATRIX_START_TIME = "matrix_start_time";
const std::string KvQSTBMatrixPanelDP::MATRIX_MID_TIME = "matrix_mid_time";
const std::string KvQSTBMatrixPanelDP::MATRIX_END_TIME = "matrix_end_time";
const std::string KvQSTBMatrixPanelDP::MATRIX_SEL_SHOW = "matrix_sel_show";
const std::string KvQSTBMatrixPanelDP::MATRIX_SEL_TIME = "matrix_sel_time";

KvQSTBMatrixPanelDP* KvQSTBMatrixPanelDP::thisDP = nullptr;

KvQSTBMatrixPanelDP::KvQSTBMatrixPanelDP() {
    thisDP = this;
    // Starting values of two cells with a width for each, until the grid's first refresh replaces
    // them.
    setDataByName(MATRIX_CELLS, "a1;a2");
    setDataByName(MATRIX_CELL_WIDTHS, "300;300");
}

KvQSTBMatrixPanelDP::~KvQSTBMatrixPanelDP() {
    // Lets the next getInstance build a new provider instead of returning a dead one.
    if (thisDP == this) thisDP = nullptr;
}

KvQSTBMatrixPanelDP* KvQSTBMatrixPanelDP::getInstance() {
    // The result of new is not lost: the constructor stores the object in thisDP.
    if (!thisDP) new KvQSTBMatrixPanelDP();
    return thisDP;
}

void KvQSTBMatrixPanelDP::close() { blockSignals(true); }
