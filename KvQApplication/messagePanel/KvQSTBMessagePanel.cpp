/*
 * Shows a message with one or two buttons and turns a key, a time-out or a screen collision into
 * one action code. Both show methods run beginShow, fill in texts, codes and selection, then run
 * finishShow. Every close goes through closeWith, which resets the panel before prepareAction
 * emits the code. prepareAction then decides who gets the screen next: a message shown from inside
 * the slot, the input panel hidden earlier, or the normal display. The open flag keeps late
 * time-outs and collisions from answering a second time.
 */
#include "KvQSTBMessagePanel.h"

#include <QKeyEvent>

#include "KvQApplication.h"
#include "inputPanel/KvQInputPanel.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUITextView.h"
#include "KvQKeys.h"
#include "KvQShapeCanvas.h"
#include "KvQModalListener.h"

// These names tie each widget to its text: contextInit registers the widget as listener under the
// name, and the show methods publish the text under it.
const std::string KvQSTBMessagePanel::MESSAGE_TEXT = "message_text";
const std::string KvQSTBMessagePanel::OK_LABEL = "ok_label";
const std::string KvQSTBMessagePanel::CANCEL_LABEL = "cancel_label";
const QString KvQSTBMessagePanel::OK_ICON = QStringLiteral("/opt/zad/bin/ok_button.svg");
const QString KvQSTBMessagePanel::GREEN_ICON = QStringLiteral("/opt/zad/bin/button_green.svg");
const QString KvQSTBMessagePanel::RED_ICON = QStringLiteral("/opt/zad/bin/button_red.svg");

KvQSTBMessagePanel::KvQSTBMessagePanel() {
    enabled = false;
    shadowEnabled = false;
    timer.setSingleShot(true);
    connect(&timer, SIGNAL(timeout()), this, SLOT(messageTimedOut()));
}

void KvQSTBMessagePanel::actionListener(QObject* receiver, const char* slot) {
    this->receiver.registerReceiver(receiver, slot);
}

static void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

void KvQSTBMessagePanel::contextInit() {
    if (contextReady) return;
    named(this, "MessagePanel");
    backgroundColor = getParent()->getBackgroundColor();
    setDataProvider(this);
    basePanelSize = new KvQGUIRelativeSize(0.05f, 0.095f, 0.9f, 0.4f);
    basePanel = new KvQGUIPanel(basePanelSize);
    addItem(basePanel);
    named(basePanel, "MessagePanel-basePanel:KvQGUIPanel");

    textArea_ = new KvQGUITextView(MESSAGE_TEXT, new KvQGUIRelativeSize(0.0f, 0.01f, 1.0f, 0.82f), 6, 64, false);
    addDataListener(MESSAGE_TEXT, textArea_);
    basePanel->addItem(textArea_);
    named(textArea_, "MessagePanel-textArea:KvQGUITextView");
    textArea_->setSelected(true);
    textArea_->forceFrame = false;

    okIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.92f, 0.84f, 0.08f, 0.13f), OK_ICON,
                                KvQGUISVGImage::FillHeight);
    basePanel->addItem(okIcon);
    named(okIcon, "ok_icon-image:KvQGUISVGImage");
    okIcon->setVisible(true);
    okIcon->setDirty();

    // Lies on the same rectangle as okIcon. The one-button form shows okIcon and the two-button
    // form this one, so each show method must set both.
    greenIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.92f, 0.84f, 0.08f, 0.13f), GREEN_ICON,
                                   KvQGUISVGImage::FillHeight);
    basePanel->addItem(greenIcon);
    named(greenIcon, "green_icon-image:KvQGUISVGImage");
    greenIcon->setVisible(true);
    greenIcon->setDirty();

    okLabel_ = new KvQGUILabel(OK_LABEL, new KvQGUIRelativeSize(0.72f, 0.83f, 0.2f, 0.15f), 1, 30);
    named(okLabel_, "okLabel:KvQGUILabel");
    okLabel_->setDataProvider(this);
    okLabel_->showAsButton = true;
    okLabel_->setFlags(132);
    addDataListener(OK_LABEL, okLabel_);
    basePanel->addItem(okLabel_);
    okLabel_->setSelected(true);

    redIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.62f, 0.84f, 0.08f, 0.13f), RED_ICON,
                                 KvQGUISVGImage::FillHeight);
    basePanel->addItem(redIcon);
    named(redIcon, "red_icon-image:KvQGUISVGImage");
    redIcon->setVisible(true);
    redIcon->setDirty();

    cancelLabel_ = new KvQGUILabel(CANCEL_LABEL, new KvQGUIRelativeSize(0.42f, 0.83f, 0.2f, 0.15f), 1, 30);
    named(cancelLabel_, "cancelLabel:KvQGUILabel");
    cancelLabel_->setDataProvider(this);
    cancelLabel_->showAsButton = true;
    cancelLabel_->setFlags(132);
    addDataListener(CANCEL_LABEL, cancelLabel_);
    basePanel->addItem(cancelLabel_);
    contextReady = true;
}

void KvQSTBMessagePanel::beginShow() {
    // Must come before the new receiver is connected. If another message is still up, this call
    // closes it and sends its time-out code; with the two lines swapped, the new receiver would
    // hear that answer and lose its own showing.
    KvQApplication::getKvQAppInstance()->setSystemRender(true);
    receiver.beginShowing(this, SIGNAL(actionSelected(int)));
}

void KvQSTBMessagePanel::finishShow() {
    KvQApplication::getKvQAppInstance()->setSystemRender(true);
    setUpdate();
    setVisible(true);
    // The input panel is hidden and disabled but not closed, so it keeps its text and receiver.
    // The flag tells prepareAction to bring it back, and it is set only if the input panel was
    // really enabled.
    if (KvQShapeComponent* input = KvQApplication::getInputPanel()) {
        if (input->isEnabled()) {
            input->setVisible(false);
            input->setEnabled(false);
            inputPanelHidden = true;
        }
    }
    enabled = true;
    shadowEnabled = true;
    open = true;
    if (KvQShapeCanvas::CANVAS) KvQShapeCanvas::CANVAS->forceScreenUpdate(this);
}

void KvQSTBMessagePanel::showOKMessage(QString message, int okId_, QString ok, int exitId_, int timeoutMS,
                                       int timeoutId_, int extraCloseKey_) {
    beginShow();
    form_ = 0;
    redIcon->setVisible(false);
    greenIcon->setVisible(false);
    okIcon->setVisible(true);
    extraCloseKey = extraCloseKey_;
    cancelLabel_->setVisible(false);
    // The codes may change only after beginShow, because closing an earlier message there still
    // reads the old timeoutId. The timer is started later for the same reason: that closing stops
    // it.
    timeoutId = timeoutId_;
    setDataByName(MESSAGE_TEXT, message);
    okId = okId_;
    setDataByName(OK_LABEL, QStringLiteral(" ") + ok);
    exitId = exitId_;
    if (timeoutMS > 0) timer.start(timeoutMS);
    okLabel_->setSelected(true);
    cancelLabel_->setSelected(false);
    finishShow();
}

void KvQSTBMessagePanel::showCancelOKMessage(QString message, int okId_, QString ok, int exitId_, int cancelId_,
                                             QString cancel, int timeoutMS, int timeoutId_) {
    beginShow();
    form_ = 1;
    redIcon->setVisible(true);
    greenIcon->setVisible(true);
    okIcon->setVisible(false);
    // The extra key belongs to the one-button form, so a value left from an earlier message is
    // dropped here.
    extraCloseKey = 0;
    cancelLabel_->setVisible(true);
    timeoutId = timeoutId_;
    setDataByName(MESSAGE_TEXT, message);
    okId = okId_;
    setDataByName(OK_LABEL, QStringLiteral(" ") + ok);
    cancelId = cancelId_;
    setDataByName(CANCEL_LABEL, QStringLiteral(" ") + cancel);
    exitId = exitId_;
    if (timeoutMS > 0) timer.start(timeoutMS);
    setUpdate();
    // The button that matches the time-out code is preselected. With okId 1 and cancelId 2,
    // timeoutId 1 selects OK and 2 selects Cancel; a code that matches neither also selects
    // Cancel.
    if (timeoutId == okId) {
        okLabel_->setSelected(true);
        cancelLabel_->setSelected(false);
    } else {
        okLabel_->setSelected(false);
        cancelLabel_->setSelected(true);
    }
    finishShow();
}

void KvQSTBMessagePanel::closeWith(int action) {
    // The timer and all state are reset before the answer goes out. The slot may show a new
    // message at once, and resetting afterwards would hide that one.
    timer.stop();
    setVisible(false);
    enabled = false;
    shadowEnabled = false;
    open = false;
    prepareAction(action);
}

void KvQSTBMessagePanel::handleKeyPress(QKeyEvent* e) {
    if (!e->isAutoRepeat()) {
        const int k = e->key();
        if (k == KvQKey::EXIT) {
            closeWith(exitId);
        } else if (k == KvQKey::OK) {
            // OK answers the selected button and falls back to okId when neither is selected.
            if (okLabel_->isSelected())
                closeWith(okId);
            else if (cancelLabel_->isSelected())
                closeWith(cancelId);
            else
                closeWith(okId);
        } else if (k == KvQKey::RED && form_ == 1) {
            closeWith(cancelId);
        } else if (k == KvQKey::GREEN) {
            // Unlike red, green is accepted in both forms, even though its icon is hidden in the
            // one-button form.
            closeWith(okId);
        } else if (k == KvQKey::CURSOR_LEFT && form_ == 1) {
            // The selection stops at the ends: left moves only from OK to Cancel, and right only
            // from Cancel to OK.
            if (okLabel_->isSelected()) {
                cancelLabel_->setSelected(true);
                okLabel_->setSelected(false);
            }
            okLabel_->setUpdate();
            cancelLabel_->setUpdate();
        } else if (k == KvQKey::CURSOR_RIGHT && form_ == 1) {
            if (cancelLabel_->isSelected()) {
                okLabel_->setSelected(true);
                cancelLabel_->setSelected(false);
            }
            okLabel_->setUpdate();
            cancelLabel_->setUpdate();
        } else if (form_ == 0 && extraCloseKey != 0 && k == extraCloseKey) {
            // Reached only when no rule above closed: one key press, one answer.
            closeWith(okId);
        }
    }
    // Also reached for auto-repeats, for keys without a meaning here and after a close, so the key
    // that closed the message is not passed on.
    consumeCurrentKeyEvent();
}

void KvQSTBMessagePanel::prepareAction(int action) {
    // Taken before the signal, since a slot that shows another message changes both the current
    // receiver and the showing count.
    const KvQModalReceiver::Answer answered = receiver.takeAnswer();
    emit actionSelected(action);
    receiver.endShowing(this, answered);
    if (receiver.shownSince(answered)) return;  // the receiver showed a new message: it stays up
    // A receiver that has registered but not yet shown its message is about to need the screen.
    // The input panel then stays hidden and the flag stays set, so the answer to that next message
    // restores it.
    if (inputPanelHidden && !receiver.hasNewRegistration()) {
        KvQApplication* app = KvQApplication::getKvQAppInstance();
        app->setSystemRender(false);
        inputPanelHidden = false;
        if (KvQShapeComponent* input = KvQApplication::getInputPanel()) KvQModal::restoreVisible(input);
        // System render is claimed again because the restored input panel is still waiting for its
        // own answer, and ends it when it sends that.
        app->setSystemRender(true);
        if (KvQShapeCanvas::CANVAS) KvQShapeCanvas::CANVAS->forceScreenUpdate(this);
    } else {
        KvQApplication::getKvQAppInstance()->setSystemRender(false);
    }
}

void KvQSTBMessagePanel::messageTimedOut() {
    // Only an open message times out: a collision with no message up answers nobody.
    if (!open) return;
    closeWith(timeoutId);
}

void KvQSTBMessagePanel::setVisible(bool v) {
    skipClear = true;
    visible = v;
    // Every hide leaves hidePending set, even if the panel was already hidden, and showing it
    // cancels a hide still pending.
    hidePending = !v;
    setUpdate();
}

void KvQSTBMessagePanel::setSize(KvQGUIRelativeSize* s) {
    KvQModal::forwardSize(basePanel, s);
}

void KvQSTBMessagePanel::setSelected(bool s) {
    // The text area exists only after contextInit, so an earlier call is ignored.
    if (textArea_) textArea_->setSelected(s);
}
