#include "KvQModalListener.h"

#include "KvQShapeComponent.h"

void KvQModal::connectReceiver(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    if (!sender || !receiver || !slot) return;
    QObject::connect(sender, signal, receiver, slot);
}

void KvQModal::restoreVisible(KvQShapeComponent* c) {
    if (auto* r = dynamic_cast<KvQRestorable*>(c)) r->restoreVisible();
}
