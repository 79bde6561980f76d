/*
 * Keeps a panel's receiver apart from the next one registered, by counting showings, and holds
 * small helpers the modal panels share.
 */
#include "KvQModalListener.h"

#include "KvQGUIRelativeSize.h"
#include "KvQShapeComponent.h"

void KvQModalReceiver::beginShowing(QObject* panel, const char* signal) {
    ++showing;
    current = listener;
    KvQModal::connectReceiver(panel, signal, listener, listenerSlot);
    listener = nullptr;
    listenerSlot = nullptr;
}

void KvQModalReceiver::endShowing(QObject* panel, const Answer& answered) {
    const bool shownAgain = showing != answered.showing;
    if (!shownAgain) current = nullptr;
    // If showing 4 is answered and its slot starts showing 5 with the same receiver, the
    // connection must survive for answer 5. With another receiver, the old one is still
    // disconnected.
    if (!answered.receiver || (shownAgain && current == answered.receiver)) return;
    QObject::disconnect(panel, nullptr, answered.receiver, nullptr);
}

void KvQModal::setVisibleKeepingHide(KvQShapeComponent* c, bool v) {
    const bool wasHidden = !c->visible && !c->hidePending;
    c->KvQShapeComponent::setVisible(v);
    // wasHidden is taken before the call above because that call works on the same component's
    // visibility state.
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
    // One connection however often the receiver registers.
    QObject::connect(sender, signal, receiver, slot, Qt::UniqueConnection);
}

void KvQModal::restoreVisible(KvQShapeComponent* c) {
    if (auto* r = dynamic_cast<KvQRestorable*>(c)) r->restoreVisible();
}
