#include "KvQModalListener.h"

#include "KvQGUIRelativeSize.h"
#include "KvQShapeComponent.h"

void KvQModalReceiver::beginShowing(QObject* panel, const char* signal) {
    previousListener = listener;
    KvQModal::connectReceiver(panel, signal, listener, listenerSlot);
    listener = nullptr;
    listenerSlot = nullptr;
}

void KvQModalReceiver::endShowing(QObject* panel) {
    if (previousListener) QObject::disconnect(panel, nullptr, previousListener, nullptr);
    previousListener = nullptr;
}

void KvQModal::setVisibleKeepingHide(KvQShapeComponent* c, bool v) {
    const bool wasHidden = !c->visible && !c->hidePending;
    c->KvQShapeComponent::setVisible(v);
    if (!v && wasHidden) c->hidePending = true;
}

void KvQModal::forwardSize(KvQShapeComponent* basePanel, KvQGUIRelativeSize* s) {
    if (basePanel)
        basePanel->setSize(s);
    else
        delete s;
}

void KvQModal::connectReceiver(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    if (!sender || !receiver || !slot) return;
    QObject::connect(sender, signal, receiver, slot);
}

void KvQModal::restoreVisible(KvQShapeComponent* c) {
    if (auto* r = dynamic_cast<KvQRestorable*>(c)) r->restoreVisible();
}
