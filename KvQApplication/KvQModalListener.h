#pragma once
// What the modal panels share: a receiver is connected to a panel's answer signal when
// the panel is shown (not when it registers), and a panel hidden by a message comes back
// through restoreVisible.

#include <QObject>

class KvQShapeComponent;

// A modal panel that a message may hide and give the screen back to.
class KvQRestorable {
public:
    virtual void restoreVisible() = 0;
    virtual ~KvQRestorable() = default;
};

namespace KvQModal {
// Connects signal of sender to slot of receiver (both as SIGNAL()/SLOT() give them);
// nothing when either is missing.
void connectReceiver(QObject* sender, const char* signal, QObject* receiver, const char* slot);
// restoreVisible on a component that is a KvQRestorable.
void restoreVisible(KvQShapeComponent* c);
}  // namespace KvQModal
