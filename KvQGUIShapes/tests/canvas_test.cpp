// The canvas: held-key gate on the box clock, repeats, releases, forced updates, the
// settings and control front it reads, the key log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "KvQGUIHost.h"
#include "KvQKeys.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// Keeps what reaches a component after the canvas has filtered the keys. Entry i of keys, repeats
// and texts belongs to the same press; with consume set, the probe claims the press it is
// handling.
class KeyProbe : public KvQShapeComponent {
public:
    void handleKeyPress(QKeyEvent* e) override {
        keys.push_back(e->key());
        repeats.push_back(e->isAutoRepeat());
        texts.push_back(e->text());
        if (consume) consumeCurrentKeyEvent();
    }
    void handleKeyRelease(QKeyEvent* e) override { released.push_back(e->key()); }
    std::vector<int> keys;
    std::vector<bool> repeats;
    std::vector<QString> texts;
    std::vector<int> released;
    bool consume = false;
};

// Serves as both fronts, so one object shows the transparency being read from the settings and
// handed to the control.
struct Hooks : KvQGUISettingsHooks, KvQGUIControlHooks {
    int level = 3;
    std::vector<int> opacity;
    std::vector<int> exits;
    int osdTransparency() override { return level; }
    void systemExit(int code) override { exits.push_back(code); }
    void tunerSetOpacity(int l) override { opacity.push_back(l); }
};

class CanvasTest : public GuiTest {
protected:
    void TearDown() override {
        KvQGUIHost::setSettings(nullptr);
        KvQGUIHost::setControl(nullptr);
        GuiTest::TearDown();
    }
};

}  // namespace

// Follows one hold through the gate: the press at 0 ms is dispatched, the one at 1100 ms is
// dropped and the one at 1101 ms gets through. Events are sent synchronously and the test moves
// the time itself, so both edges are exact.
TEST_F(CanvasTest, HeldKeyGateOnBoxClock) {
    makeCanvas();
    auto* probe = new KeyProbe();
    canvas->addItem(probe);
    QSignalSpy entered(canvas, &KvQShapeCanvas::keyEventEntered);
    // The counter is static and runs on across test cases, so the checks are relative to its value
    // here.
    const int firstId = KvQShapeComponent::KEY_EVENT_ID;
    press(KvQKey::CURSOR_DOWN);
    EXPECT_EQ(KvQShapeComponent::KEY_EVENT_ID, firstId + 1);
    advanceMs(1100);
    press(KvQKey::CURSOR_DOWN);  // inside the gate: dropped
    EXPECT_EQ(probe->keys.size(), 1u);
    advanceMs(1);
    // Shift, a text and no repeat flag set this event apart from the stored press, so the probe
    // can tell which of the two was delivered.
    QKeyEvent withText(QEvent::KeyPress, KvQKey::CURSOR_DOWN, Qt::ShiftModifier, QStringLiteral("x"), false, 1);
    QApplication::sendEvent(canvas, &withText);  // from 1101 ms on: the stored copy
    ASSERT_EQ(probe->keys.size(), 2u);
    EXPECT_TRUE(probe->repeats[1]);
    EXPECT_TRUE(probe->texts[1].isEmpty());
    EXPECT_EQ(KvQShapeComponent::KEY_EVENT_ID, firstId + 1);  // repeats keep the press's number
    // The signal counts the dropped press too: three entered, two dispatched.
    EXPECT_EQ(entered.count(), 3);
    press(KvQKey::CURSOR_UP);  // another key starts a new hold at once
    EXPECT_EQ(probe->keys.size(), 3u);
    EXPECT_EQ(KvQShapeComponent::KEY_EVENT_ID, firstId + 2);
    release(KvQKey::CURSOR_UP);
    press(KvQKey::CURSOR_UP);  // after a release a press is new, even within the gate
    EXPECT_EQ(probe->keys.size(), 4u);
}

TEST_F(CanvasTest, ConsumedPressEndsItsRepeatsAndRelease) {
    makeCanvas();
    auto* probe = new KeyProbe();
    probe->setHandlesKeyReleases(true);
    probe->consume = true;
    canvas->addItem(probe);
    press(KvQKey::OK);
    // Well past the 1100 ms gate, so a repeat would be due had the press not been consumed.
    advanceMs(2000);
    press(KvQKey::OK);
    release(KvQKey::OK);
    EXPECT_EQ(probe->keys.size(), 1u);
    EXPECT_TRUE(probe->released.empty());
}

TEST_F(CanvasTest, AutorepeatReleaseEndsHoldWithoutDispatch) {
    makeCanvas();
    auto* probe = new KeyProbe();
    probe->setHandlesKeyReleases(true);
    canvas->addItem(probe);
    press(KvQKey::CURSOR_LEFT);
    // A release flagged as auto-repeat clears the held state but does not reach the probe; the
    // plain release at the end does.
    release(KvQKey::CURSOR_LEFT, true);
    EXPECT_TRUE(probe->released.empty());
    EXPECT_FALSE(canvas->isKeyHeld());
    press(KvQKey::CURSOR_LEFT);  // a new press: the platform's repeat pairs are dispatched at once
    EXPECT_EQ(probe->keys.size(), 2u);
    release(KvQKey::CURSOR_LEFT);
    EXPECT_EQ(probe->released.size(), 1u);
}

TEST_F(CanvasTest, ForceScreenUpdateRestoresUpdateState) {
    makeCanvas();
    auto* c = new KvQShapeComponent();
    canvas->addItem(c);
    ASSERT_TRUE(canvas->updatesEnabled());
    canvas->forceScreenUpdate(c);
    EXPECT_TRUE(canvas->updatesEnabled());  // a caller outside a key event keeps painting
    // The opposite starting state: the call has to leave updates as it found them, not simply
    // switch them on.
    canvas->setUpdatesEnabled(false);
    canvas->forceScreenUpdate(c);
    EXPECT_FALSE(canvas->updatesEnabled());
    canvas->setUpdatesEnabled(true);
    press(KvQKey::OK);
    EXPECT_TRUE(canvas->updatesEnabled());  // the key handler switches them back on
}

TEST_F(CanvasTest, PaintWithoutSettingsOrControlFrontDoesNotCrash) {
    makeCanvas();
    canvas->addItem(new KvQShapeComponent());
    paint();
    paint();
    Hooks hooks;
    KvQGUIHost::setSettings(&hooks);
    paint();
    EXPECT_TRUE(hooks.opacity.empty());  // no control front yet
    KvQGUIHost::setControl(&hooks);
    paint();  // frame clean: draws nothing, but applies the transparency once
    // A second paint at the same level must not send it again, hence the single entry below.
    paint();
    ASSERT_EQ(hooks.opacity.size(), 1u);
    EXPECT_EQ(hooks.opacity[0], 3);
}

TEST_F(CanvasTest, KeyLogAtDebugLevelWithDigitsMaskedWhileAsked) {
    makeCanvas();
    // Off unless asked for: a key leaves no line.
    press(0x36);
    release(0x36);
    EXPECT_FALSE(log->contains("KEYP")) << "the key trace without being asked for";
    KvQShapeCanvas::setKeyLogOn(true);
    // Switches the log off on leaving the test body, since the setting is static and would carry
    // over into later cases.
    struct Off {
        ~Off() { KvQShapeCanvas::setKeyLogOn(false); }
    } off;
    QtMsgType seenType = QtCriticalMsg;
    // A message handler is a plain function pointer, so the lambda can't capture and reaches the
    // local through a static pointer. seenType starts as critical, so a debug value can only come
    // from a KEYP line. The collector gets nothing while this handler is in place.
    static QtMsgType* typeOut = nullptr;
    typeOut = &seenType;
    QtMessageHandler prev = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& m) {
        if (m.startsWith(QLatin1String("KEYP")) && typeOut) *typeOut = t;
    });
    press(0x35);
    release(0x35);
    qInstallMessageHandler(prev);
    EXPECT_EQ(seenType, QtDebugMsg);
    log->clear();
    press(0x37);
    release(0x37);
    EXPECT_TRUE(log->contains("KEYP CODE= 55"));
    EXPECT_TRUE(log->contains("KEYR CODE= 55"));
    KvQShapeCanvas::setKeyLogMasked(true);
    log->clear();
    press(0x38);
    release(0x38);
    press(KvQKey::OK);
    release(KvQKey::OK);
    KvQShapeCanvas::setKeyLogMasked(false);
    // Looks for 56, which is 0x38 in decimal, anywhere in the log, so the release line is covered
    // as well as the press line.
    EXPECT_FALSE(log->contains("56"));
    EXPECT_TRUE(log->contains("KEYP CODE= *"));
    EXPECT_TRUE(log->contains(QString("KEYP CODE= %1").arg(KvQKey::OK)));
}

TEST_F(CanvasTest, SeparateSizeAnySize) {
    makeCanvas(1024, 600);
    EXPECT_EQ(KvQShapeComponent::KvQCanvasWidth, 1024);
    EXPECT_EQ(KvQShapeComponent::KvQCanvasHeight, 600);
    EXPECT_EQ(canvas->QWidget::size(), QSize(1024, 600));
    EXPECT_EQ(canvas->getContentRect(), QRect(0, 0, 1024, 600));
}

TEST_F(CanvasTest, CanvasBeforeAnySizeHasEmptyRectangles) {
    // The sizes are static and keep an earlier case's values, so they are zeroed here. makeCanvas
    // would set them again, hence the canvas is built directly.
    KvQShapeComponent::KvQCanvasWidth = 0;
    KvQShapeComponent::KvQCanvasHeight = 0;
    canvas = new KvQShapeCanvas();
    // Inclusive corners (0, 0) and (-1, -1) make an empty rectangle: the width is -1 - 0 + 1 = 0.
    EXPECT_EQ(canvas->getContentRect(), QRect(QPoint(0, 0), QPoint(-1, -1)));
    EXPECT_EQ(canvas->getName(), "Unnamed:KvQShapeCanvas");
}
