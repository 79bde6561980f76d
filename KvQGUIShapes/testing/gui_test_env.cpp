/*
 * Gives a GUI test a canvas it can drive and look at without a display. SetUp creates the
 * application if there is none, installs a manual clock and starts collecting Qt messages;
 * makeCanvas has to run before press, release, paint or grab, which use the canvas. Keys go to it
 * as synchronous Qt events, and pictures come back through the offscreen screen. Collected
 * messages sit in globals behind one mutex.
 */
#include "gui_test_env.h"

#include <QApplication>
#include <QMutex>
#include <QScreen>

#include <cstdlib>

namespace stb::guitest {

namespace {
QMutex g_mutex;
QStringList g_lines;
// One slot holds the handler to restore, so one MessageLog may be alive at a time.
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    {
        QMutexLocker lock(&g_mutex);
        g_lines << msg;
    }
    if (g_previous && std::getenv("STB_GUI_TEST_VERBOSE")) g_previous(type, ctx, msg);
}
// Paints the whole screen black once.
class Blackout : public KvQShapeComponent {
public:
    Blackout() { visible = true; }
    void draw(QPainter& p) override { p.fillRect(QRect(0, 0, KvQCanvasWidth, KvQCanvasHeight), Qt::black); }
};
}  // namespace

void ensureApplication() {
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance()) return;
    // Qt reads the platform name while the application is constructed, so it is set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
}

MessageLog::MessageLog() { g_previous = qInstallMessageHandler(collect); }
MessageLog::~MessageLog() { qInstallMessageHandler(g_previous); }
QStringList MessageLog::lines() const {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}
bool MessageLog::contains(const QString& part) const {
    for (const QString& l : lines())
        if (l.contains(part)) return true;
    return false;
}
void MessageLog::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

void GuiTest::SetUp() {
    stb::test::BoxRootTest::SetUp();
    ensureApplication();
    clock_ = std::make_shared<stb::clock::ManualClock>();
    stb::clock::setClock(clock_);
    log = std::make_unique<MessageLog>();
}

void GuiTest::TearDown() {
    // The canvas goes first, while the manual clock and the collector are still in place.
    delete canvas;
    canvas = nullptr;
    log.reset();
    stb::clock::setClock(nullptr);
    stb::test::BoxRootTest::TearDown();
}

void GuiTest::makeCanvas(int w, int h) {
    canvas = new KvQShapeCanvas();
    canvas->setSeparateSize(w, h);
    canvas->show();  // the backing store keeps its pixels between paints, as the screen does
    QApplication::processEvents();
    // A new backing store holds whatever the heap held (an earlier case's pictures) and the
    // canvas paints only its components: black it out once, so a case starts from a black
    // screen whatever ran before it.
    auto* blackout = new Blackout();
    canvas->addItem(blackout);
    blackout->setDirty();
    canvas->repaint();
    // Removed before deletion, so later paints neither reach a dead component nor black the screen
    // again.
    canvas->removeItem(blackout);
    delete blackout;
}

const QImage& GuiTest::paint() {
    canvas->repaint();
    return grab();
}

const QImage& GuiTest::grab() {
    // Overwrites shot, to which earlier paint() and grab() results refer: copy a picture to
    // compare it with a later one.
    shot = QGuiApplication::primaryScreen()->grabWindow(canvas->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    return shot;
}

void GuiTest::press(int key, bool autoRepeat) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat, 1);
    QApplication::sendEvent(canvas, &e);
}

void GuiTest::release(int key, bool autoRepeat) {
    QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat, 1);
    QApplication::sendEvent(canvas, &e);
}

std::string argb(const QImage& img, int x, int y) {
    return QStringLiteral("#%1").arg(img.pixel(x, y), 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

}  // namespace stb::guitest
