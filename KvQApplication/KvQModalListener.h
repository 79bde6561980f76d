#pragma once
// What the modal panels share: a receiver is connected to a panel's answer signal when
// the panel is shown (not when it registers), and a panel hidden by a message comes back
// through restoreVisible.

#include <QObject>

class KvQShapeComponent;
class KvQGUIRelativeSize;

// A modal panel that a message may hide and give the screen back to.
class KvQRestorable {
public:
    virtual void restoreVisible() = 0;
    virtual ~KvQRestorable() = default;
};

// The receiver bookkeeping of one modal panel: registered by actionListener, connected
// when the panel is shown, disconnected after that showing's one answer.
class KvQModalReceiver {
public:
    void registerReceiver(QObject* receiver, const char* slot) {
        listener = receiver;
        listenerSlot = slot;
    }
    // The registered receiver becomes the showing's, connected to the panel's signal.
    void beginShowing(QObject* panel, const char* signal);

    // The showing being answered, taken just before the answer is sent.
    struct Answer {
        QObject* receiver;
        int showing;
    };
    Answer takeAnswer() const { return {current, showing}; }
    // After the answer: its receiver no longer hears the panel, unless it registered and
    // showed the panel again from inside its slot (it then waits for that answer).
    void endShowing(QObject* panel, const Answer& answered);
    // Whether the panel was shown again since the answer was taken.
    bool shownSince(const Answer& a) const { return showing != a.showing; }
    // Whether someone registered since the panel was shown (during the answer, say).
    bool hasNewRegistration() const { return listener != nullptr; }

private:
    QObject* listener = nullptr;
    const char* listenerSlot = nullptr;
    QObject* current = nullptr;
    int showing = 0;
};

namespace KvQModal {
// A panel's setVisible: as the component's, but hiding a hidden panel sets hidePending.
void setVisibleKeepingHide(KvQShapeComponent* panel, bool v);
// Passes a new geometry to the panel's base panel (released when there is none yet).
void forwardSize(KvQShapeComponent* basePanel, KvQGUIRelativeSize* s);
// Connects signal of sender to slot of receiver (both as SIGNAL()/SLOT() give them);
// nothing when either is missing.
void connectReceiver(QObject* sender, const char* signal, QObject* receiver, const char* slot);
// restoreVisible on a component that is a KvQRestorable.
void restoreVisible(KvQShapeComponent* c);
}  // namespace KvQModal
