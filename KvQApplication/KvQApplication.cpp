/*
 * Builds the modal layer on first use and hands out its panels through static accessors. The
 * constructor hangs the message, input and numeric panels under one interface component, hidden
 * and disabled, and makes the frame the canvas's application layer. Panels then claim the screen
 * with setSystemRender(true) and give it back with setSystemRender(false). Claiming it while it is
 * already latched first makes an open message answer as timed out.
 */
#include "KvQApplication.h"

#include "KvQGUIRelativeSize.h"
#include "KvQShapeCanvas.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "inputPanel/KvQInputPanel.h"
#include "numericPanel/KvQNumericPanel.h"

KvQApplication* KvQApplication::app = nullptr;
int KvQApplication::interfaceSize = 0;

KvQGUIRelativeSize* KvQApplication::interfaceGeometry(int s) {
    // Each step below 3 adds 0.02 to the margin m. Step 0 gives m = 0.06 and the values 0.11,
    // 0.10, 0.78, 0.80; step 3 gives m = 0 and 0.05, 0.04, 0.9, 0.92.
    const float m = float(double(float(3 - s)) / 100.0 + double(float(3 - s)) / 100.0);
    return new KvQGUIRelativeSize(float(double(m) + 0.05), float(double(m) + 0.04), float(0.9 - 2.0 * double(m)),
                                  float(0.92 - 2.0 * double(m)));
}

KvQApplication::KvQApplication() : QObject(nullptr) {
    interface_ = new KvQShapeComponent(interfaceGeometry(interfaceSize));
    addItem(interface_);
    QString n = QStringLiteral("appInterface");
    interface_->setName(n);
    interface_->setHandlesKeyReleases(true);
    messagePanel = new KvQSTBMessagePanel();
    inputPanel = new KvQInputPanel();
    numericPanel = new KvQNumericPanel();
    interface_->addItem(inputPanel);
    interface_->addItem(messagePanel);
    interface_->addItem(numericPanel);
    messagePanel->setVisible(false);
    messagePanel->setEnabled(false);
    inputPanel->setVisible(false);
    inputPanel->setEnabled(false);
    numericPanel->setEnabled(false);
    numericPanel->setVisible(false);
    n = QStringLiteral("KvQApplication");
    setName(n);
    clearOnEmerge = true;
    skipClear = false;
    setHandlesKeyReleases(true);
    visible = false;
    KvQShapeComponent::setVisible(true);
    connect(this, SIGNAL(screenRequestCollision()), messagePanel, SLOT(messageTimedOut()));
    KvQShapeCanvas::applicationLayer = this;
}

KvQApplication::~KvQApplication() {
    // The panels are children of the interface component and go with it: the component
    // part detaches each child before deleting it, so nothing is deleted twice and no
    // panel is deleted while it still stands in a list.
    if (KvQShapeCanvas::applicationLayer == this) KvQShapeCanvas::applicationLayer = nullptr;
    if (app == this) app = nullptr;
}

KvQApplication* KvQApplication::getKvQAppInstance() {
    // app is set only after the constructor returns, so nothing that runs inside the constructor
    // may call this accessor: it would start building a second frame.
    if (!app) app = new KvQApplication();
    return app;
}

KvQSTBMessagePanel* KvQApplication::getMessagePanel() { return getKvQAppInstance()->messagePanel; }
KvQNumericPanel* KvQApplication::getNumericPanel() { return getKvQAppInstance()->numericPanel; }
KvQInputPanel* KvQApplication::getInputPanel() { return getKvQAppInstance()->inputPanel; }

void KvQApplication::setSystemRender(bool on) {
    KvQShapeCanvas* c = KvQShapeCanvas::CANVAS;
    if (on) {
        if (c && c->isSystemRenderLatched()) {
            // The signal is delivered directly, so the open message has closed and answered before
            // the canvas is latched again below. In the other order its closing would switch off
            // the new claim.
            emit screenRequestCollision();
            c->forceScreenUpdate(this);
        }
        if (c) c->setSystemRender(true);
        setUpdate();
    } else {
        if (c) {
            c->setSystemRender(false);
            c->setUpdate();
        }
    }
}

void KvQApplication::clear(QPainter& p) {
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    p.setBrush(QBrush(QColor(0, 0, 0, 100)));
    p.drawRects(&boundingRect, 1);
    changeCompositionMode(p, old);
}
