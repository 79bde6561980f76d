/*
 * Runs the life of one showing: beginShowing connects the receiver, finishShowing puts the panel
 * on screen, and closeWith takes it down and sends the answer. The time-out goes through the same
 * closeWith, with the default text and the time-out action.
 */
#include "KvQEntryPanel.h"

#include "KvQApplication.h"
#include "KvQShapeCanvas.h"

KvQEntryPanel::KvQEntryPanel() {
    setHandlesKeyReleases(true);
    enabled = false;
    shadowEnabled = false;
    timer.setSingleShot(true);
    connect(&timer, SIGNAL(timeout()), this, SLOT(inputTimedOut()));
}

void KvQEntryPanel::beginShowing(int timeoutMS) {
    receiver.beginShowing(this, SIGNAL(inputProvided(QString, int)));
    if (timeoutMS > 0) timer.start(timeoutMS);
}

void KvQEntryPanel::finishShowing() {
    KvQApplication::getKvQAppInstance()->setSystemRender(true);
    setUpdate();
    setVisible(true);
    enabled = true;
    shadowEnabled = true;
    open = true;
    if (KvQShapeCanvas::CANVAS) KvQShapeCanvas::CANVAS->forceScreenUpdate(this);
}

void KvQEntryPanel::closeWith(const QString& text, int action) {
    timer.stop();
    setVisible(false);
    enabled = false;
    shadowEnabled = false;
    open = false;
    onClose();
    prepareAction(text, action);
}

void KvQEntryPanel::prepareAction(QString text, int action) {
    // System render ends before the signal goes out, so a slot that shows a panel again keeps the
    // screen it has just claimed. The answer is recorded first because such a slot replaces the
    // current receiver.
    KvQApplication::getKvQAppInstance()->setSystemRender(false);
    const KvQModalReceiver::Answer answered = receiver.takeAnswer();
    emit inputProvided(text, action);
    receiver.endShowing(this, answered);
}

void KvQEntryPanel::inputTimedOut() {
    if (!open) return;  // an entry answered earlier sends no second answer
    closeWith(defaultText, timeoutAction);
}
