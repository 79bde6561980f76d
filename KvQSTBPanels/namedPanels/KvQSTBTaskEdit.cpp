#include "KvQSTBTaskEdit.h"

#include <QKeyEvent>

#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQSTBNamedFrame.h"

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
    if (e->key() == KvQKey::EXIT) KvQSTBNamedFrame::exitToMenu(*this);
}

void KvQSTBTaskEdit::setVisible(bool v) { KvQSTBNamedFrame::setVisible(*this, v); }

void KvQSTBTaskEdit::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBTaskEdit::showPanel() { KvQSTBNamedFrame::showPanel(*this); }
void KvQSTBTaskEdit::hidePanel() { KvQSTBNamedFrame::hidePanel(*this); }
void KvQSTBTaskEdit::handleDisplayChange(QRect*) { KvQSTBNamedFrame::place(*this); }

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
