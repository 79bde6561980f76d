#include "KvQSTBTaskEdit.h"

#include <QKeyEvent>

#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQSTBPanelFrame.h"

const std::string KvQSTBTaskEdit::PANEL_NAME = "select_text";

KvQSTBTaskEdit::KvQSTBTaskEdit() {
    setDataProvider(static_cast<KvQDataProviderInterface*>(this));
    setDataByName(PANEL_NAME, "TestName");
    setSize(new KvQGUIRelativeSize(0.05f, 0.2f, 0.9f, 0.6f));
}

KvQSTBTaskEdit::~KvQSTBTaskEdit() = default;

bool KvQSTBTaskEdit::event(QEvent* e) { return KvQDataProvider::event(e); }

void KvQSTBTaskEdit::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    // Opened from the menu, which waits hidden: EXIT brings its base panel back.
    if (e->key() == KvQKey::EXIT) KvQSTBPanelFrame::exitToMenu(*this);
}

void KvQSTBTaskEdit::setVisible(bool v) { KvQSTBPanelFrame::setVisible(*this, v); }

void KvQSTBTaskEdit::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBTaskEdit::showPanel() { KvQSTBPanelFrame::showPanel(*this); }
void KvQSTBTaskEdit::hidePanel() { KvQSTBPanelFrame::hidePanel(*this); }
void KvQSTBTaskEdit::handleDisplayChange(QRect*) { KvQSTBPanelFrame::layout(*this); }

void KvQSTBTaskEdit::contextInit() {
    handleDisplayChange(nullptr);
    if (contextBuilt) return;
    backgroundColor = parentBackground();
    name = QStringLiteral("PanelTEMPLATE");
    basePanel = new KvQGUIPanel(new KvQGUIRelativeSize(0, 0, 1, 1));
    addItem(basePanel);
    basePanel->name = QStringLiteral("template-basePanel:SimplePanel");
    contextBuilt = true;
}
