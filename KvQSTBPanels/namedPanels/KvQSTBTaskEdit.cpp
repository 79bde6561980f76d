#include "KvQSTBTaskEdit.h"

#include <QKeyEvent>

#include "KvQKeys.h"

const std::string KvQSTBTaskEdit::PANEL_NAME = "select_text";

KvQSTBTaskEdit::KvQSTBTaskEdit() : KvQSTBFramePanel(0.05f, 0.2f, 0.9f, 0.6f) {
    setDataByName(PANEL_NAME, "TestName");
}

KvQSTBTaskEdit::~KvQSTBTaskEdit() = default;

void KvQSTBTaskEdit::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    // Opened from the menu, which waits hidden: EXIT brings its base panel back.
    if (e->key() == KvQKey::EXIT) KvQSTBPanelFrame::exitToMenu(*this);
}
