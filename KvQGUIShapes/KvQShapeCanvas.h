#pragma once
// The one root widget of the on-screen display: a top-level QWidget that is also the root
// component. It turns Qt's paint, key, resize, close and timer events into passes over the
// tree, skips paints when nothing was marked, gates held keys (1101 ms on the box clock)
// and, while system render is latched, paints and dispatches keys to the application
// layer of modal panels instead of the screen tree. GUI thread only.
//
// Unlike the Qt 4 widget it does not set Qt::WA_PaintOnScreen: on Qt 5 that attribute
// leaves the painter inactive. The screen mode belongs to the platform plugin, so
// setSeparateSize only sets the widget's geometry.

#include <QKeyEvent>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <set>

#include "KvQSTBResizeInterface.h"
#include "KvQShapeComponent.h"

class KvQShapeCanvas : public QWidget, public KvQShapeComponent, public KvQSTBResizeInterface {
    Q_OBJECT
public:
    explicit KvQShapeCanvas(QWidget* parent = nullptr);
    ~KvQShapeCanvas() override;

    static KvQShapeCanvas* CANVAS;
    // The application layer's component, registered by the application frame.
    static KvQShapeComponent* applicationLayer;
    // Held-key gate, in milliseconds of the box clock.
    static constexpr std::int64_t kRepeatGateMs = 1101;

    QColor& getBackgroundColor() override { return backgroundColor; }
    bool isRoot() override { return true; }
    void setSeparateSize(int width, int height) override;
    void quit() override {}
    void handleTimer(QTimerEvent*) override {}

    void forceScreenUpdate(KvQShapeComponent* component);
    void setSystemRender(bool on) { systemRenderRequest = on; }
    bool isSystemRenderLatched() const { return systemRenderLatched; }
    bool isForcedUpdate() const { return forcedUpdate; }

    // State read by the components.
    bool isKeyHeld() const { return keyHeldLatch; }
    // The key clock: milliseconds of the box clock since the canvas last accepted a key
    // press (since its construction before the first). A time of day, as on the box: it
    // counts from 0 again every 24 hours.
    std::int64_t msSinceLastKeyPress() const;
    static constexpr std::int64_t kKeyClockWrapMs = 86400000;
    int consumedKeyNumber() const { return consumedKey; }
    void setConsumedKeyNumber(int n) { consumedKey = n; }
    void clearFrameClean() { frameClean = false; }
    bool isFrameClean() const { return frameClean; }

    // The key trace (a debug line per press and release), off unless the program was asked
    // for its debug output. While masked (a numeric panel with hidden digits is open),
    // digit keys are logged as "*".
    static void setKeyLogOn(bool on);
    static void setKeyLogMasked(bool masked);
    static bool isKeyLogMasked();

signals:
    void keyEventEntered(QKeyEvent* event);

protected:
    void timerEvent(QTimerEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    KvQShapeComponent* target();
    static void logKey(const char* what, int key, bool masked);

    bool keyHeldLatch = false;
    int consumedKey = -1;
    std::int64_t repeatStartMs = 0;
    std::int64_t lastKeyPressMs = 0;
    bool frameClean = false;
    bool opacityPending = true;
    std::unique_ptr<QKeyEvent> repeatKeyEvent;
    bool repeatArmed = false;
    bool systemRenderRequest = false;
    bool systemRenderLatched = false;
    bool forcedUpdate = false;
    std::set<int> maskedKeys;  // digits pressed while the log was masked, until released
};
