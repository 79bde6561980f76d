#pragma once
// Test support for the GUI: one QApplication on Qt's offscreen platform, a fresh canvas
// per test, the box clock replaced by a manual clock, Qt's messages collected, and shots
// of the canvas's backing store, which keeps its pixels between paints as a screen does,
// so incremental repaints can be compared.

#include <QImage>
#include <QKeyEvent>
#include <QStringList>

#include <memory>
#include <ostream>
#include <string>

#include "KvQDataProvider.h"
#include "KvQShapeCanvas.h"
#include "clock/clock.h"
#include "testing/box_root_test.h"

namespace stb::guitest {

// The process's QApplication (created on first use, offscreen platform).
void ensureApplication();

// Messages written through Qt's message output since the collector was installed.
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    QStringList lines() const;
    bool contains(const QString& part) const;
    void clear();
};

class GuiTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the canvas at the given size (1280x720 unless a test asks for another).
    void makeCanvas(int w = 1280, int h = 720);
    // Runs one paint of the canvas (shown on the offscreen screen) and returns a shot of
    // its backing store; grab() takes the shot without painting.
    const QImage& paint();
    const QImage& grab();
    // Key press and release with a DirectFB key symbol.
    void press(int key, bool autoRepeat = false);
    void release(int key, bool autoRepeat = false);
    void advanceMs(int ms) { clock_->advance(std::chrono::milliseconds(ms)); }

    KvQShapeCanvas* canvas = nullptr;
    QImage shot;
    std::shared_ptr<stb::clock::ManualClock> clock_;
    std::unique_ptr<MessageLog> log;
};

// The canvas on a data provider of the test's own, for views bound to its names.
class ProvidedCanvasTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        makeCanvas();
        canvas->setDataProvider(&dp);
    }
    void TearDown() override {
        delete canvas;  // before the provider its views listen to
        canvas = nullptr;
        GuiTest::TearDown();
    }

    KvQDataProvider dp;
};

// Colour of a pixel as #AARRGGBB, for readable failures.
std::string argb(const QImage& img, int x, int y);

}  // namespace stb::guitest

// Lets GoogleTest print Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }
