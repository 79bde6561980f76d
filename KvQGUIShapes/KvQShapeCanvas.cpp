/*
 * Connects Qt's event loop to the component tree. A key is dispatched with widget updates switched
 * off, so whatever the handlers change appears in one synchronous repaint made by
 * forceScreenUpdate afterwards. That paint runs two passes with one painter, first clearing and
 * then drawing, over the tree that target() names. Components mark themselves, which resets the
 * clean flag, and a paint event that finds the flag set draws nothing. The held-key latch stays on
 * from a press to its release, when the enable states requested meanwhile take effect.
 */
#include "KvQShapeCanvas.h"

#include <QCloseEvent>
#include <QDebug>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>

#include <cstdio>

#include "KvQGUIHost.h"
#include "clock/clock.h"

KvQShapeCanvas* KvQShapeCanvas::CANVAS = nullptr;
KvQShapeComponent* KvQShapeCanvas::applicationLayer = nullptr;

namespace {
bool g_keyLogOn = false;
bool g_keyLogMasked = false;
}

void KvQShapeCanvas::setKeyLogOn(bool on) { g_keyLogOn = on; }
void KvQShapeCanvas::setKeyLogMasked(bool masked) { g_keyLogMasked = masked; }
bool KvQShapeCanvas::isKeyLogMasked() { return g_keyLogMasked; }

KvQShapeCanvas::KvQShapeCanvas(QWidget* parent) : QWidget(parent), KvQShapeComponent() {
    repeatStartMs = stb::clock::monotonicMs();
    lastKeyPressMs = repeatStartMs;
    CANVAS = this;
    name = QStringLiteral("Unnamed:KvQShapeCanvas");
    visible = true;
    handlesKeyReleases = true;
    clearOnEmerge = true;
    skipClear = false;
    referencePoint = QPoint(0, 0);
    contentRect = QRect(QPoint(0, 0), QPoint(KvQCanvasWidth - 1, KvQCanvasHeight - 1));
    boundingRect = contentRect;
    backgroundColor = QColor(0, 0, 0, 0);
    // With these two attributes Qt does not fill the background before a paint event, so a paint
    // skipped as clean leaves the last picture standing.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    std::fputs("##########################App starting...", stdout);
    std::fflush(stdout);
    // The consumed number starts at -1, so no event counts as consumed before the first press.
    KEY_EVENT_ID = 0;
}

KvQShapeCanvas::~KvQShapeCanvas() {
    // The tree goes with the component part; CANVAS stays valid until then so that
    // components deleted with it can still reach the canvas state.
    deleteAllItems();
    if (CANVAS == this) CANVAS = nullptr;
}

KvQShapeComponent* KvQShapeCanvas::target() {
    if (systemRenderLatched && applicationLayer) return applicationLayer;
    return this;
}

void KvQShapeCanvas::logKey(const char* what, int key, bool masked) {
    if (!g_keyLogOn) return;
    if (masked)
        qDebug().noquote() << what << "*";
    else
        qDebug().noquote() << what << key;
}

void KvQShapeCanvas::paintEvent(QPaintEvent*) {
    // Taken over once per paint, so both passes use the same target and keys go to the tree that
    // was painted last.
    systemRenderLatched = systemRenderRequest;
    if (!frameClean) {
        QPainter p(this);
        if (p.isActive()) {
            p.setRenderHint(QPainter::Antialiasing, false);
            // Source mode replaces pixels including their alpha, so filling with a transparent
            // colour erases instead of blending.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            KvQShapeComponent* t = target();
            t->KvQClearEvent(p);
            t->KvQDrawEvent(p);
            frameClean = true;
        }
        p.end();
    }
    if (opacityPending) {
        // The settings object and the control front may not exist (yet): apply the
        // transparency once both are there.
        KvQGUISettingsHooks* s = KvQGUIHost::settings();
        KvQGUIControlHooks* c = KvQGUIHost::control();
        if (s && c) {
            c->tunerSetOpacity(s->osdTransparency());
            opacityPending = false;
        }
    }
}

void KvQShapeCanvas::keyPressEvent(QKeyEvent* e) {
    const int k = e->key();
    // A digit typed into a hidden entry stays hidden up to its release, also when the
    // entry closed on it.
    const bool masked = g_keyLogMasked && k >= 0x30 && k <= 0x39;
    if (masked) maskedKeys.insert(k);
    logKey("KEYP CODE=", k, masked);
    lastKeyPressMs = stb::clock::monotonicMs();
    emit keyEventEntered(e);
    if (repeatArmed && repeatKeyEvent && repeatKeyEvent->key() == k) {
        // The gate runs from the first press and is not restarted by repeats: with a press at 0
        // ms, a repeat at 1000 is dropped, and those at 1101 and 1150 both pass.
        if (stb::clock::monotonicMs() - repeatStartMs >= kRepeatGateMs) {
            setUpdatesEnabled(false);
            target()->KvQKeyPressEvent(repeatKeyEvent.get());
            forceScreenUpdate(this);
            setUpdatesEnabled(true);
        }
    } else {
        repeatStartMs = stb::clock::monotonicMs();
        keyHeldLatch = true;
        repeatKeyEvent = std::make_unique<QKeyEvent>(QEvent::KeyPress, k, Qt::NoModifier, QString(), true, 1);
        // Only a new press gets a new number. Repeats keep it, so in the base dispatch a consumed
        // press stays consumed while the key is held.
        ++KEY_EVENT_ID;
        setUpdatesEnabled(false);
        target()->KvQKeyPressEvent(e);
        forceScreenUpdate(this);
        setUpdatesEnabled(true);
    }
    repeatArmed = true;
    e->accept();
}

std::int64_t KvQShapeCanvas::msSinceLastKeyPress() const {
    const std::int64_t idle = stb::clock::monotonicMs() - lastKeyPressMs;
    // An idle time of 86400500 ms is reported as 500.
    return idle < 0 ? 0 : idle % kKeyClockWrapMs;
}

void KvQShapeCanvas::keyReleaseEvent(QKeyEvent* e) {
    logKey("KEYR CODE=", e->key(), maskedKeys.count(e->key()) > 0);
    if (!e->isAutoRepeat()) maskedKeys.erase(e->key());
    repeatArmed = false;
    setUpdatesEnabled(false);
    if (!e->isAutoRepeat()) {
        target()->KvQKeyReleaseEvent(e);
        forceScreenUpdate(this);
    }
    setUpdatesEnabled(true);
    keyHeldLatch = false;
    target()->copyShadowState();
    e->accept();
}

void KvQShapeCanvas::setSeparateSize(int width, int height) {
    KvQCanvasHeight = height;
    KvQCanvasWidth = width;
    setGeometry(0, 0, width, height);
    setUpdate();
}

void KvQShapeCanvas::resizeEvent(QResizeEvent* e) {
    KvQCanvasWidth = e->size().width();
    KvQCanvasHeight = e->size().height();
    // Must precede the resize pass: the root counts as its own parent, so the layout of the whole
    // tree starts from this rectangle.
    contentRect.setSize(e->size());
    setUpdatesEnabled(false);
    KvQResizeEvent(e);
    setUpdate();
    setUpdatesEnabled(true);
}

void KvQShapeCanvas::forceScreenUpdate(KvQShapeComponent* component) {
    // Restores the update state it found: a caller outside a key event keeps painting.
    const bool wasEnabled = updatesEnabled();
    setUpdatesEnabled(true);
    // While this is set, the clear pass deletes no components, so one that forces a repaint from
    // its own code is still alive when the call returns.
    if (component != this) forcedUpdate = true;
    repaint();
    QThread::yieldCurrentThread();
    forcedUpdate = false;
    setUpdatesEnabled(wasEnabled);
}

void KvQShapeCanvas::timerEvent(QTimerEvent* e) {
    setUpdatesEnabled(false);
    KvQTimerEvent(e);
    // Enabling updates again makes Qt schedule a paint event, which draws only if something was
    // marked.
    setUpdatesEnabled(true);
}

void KvQShapeCanvas::closeEvent(QCloseEvent* e) {
    KvQCloseEvent();
    e->accept();
}
