// Qt widgets on our platform plugin: drawn on DirectFB's OSD layer with alpha kept, shown in
// the box's composed picture over the video layer, and the remote's keys (FIFO, stb-remote,
// infrared code, a VNC viewer's keyboard, held keys) as QKeyEvents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "irinput/sim_irinput.h"
#include "qpa/qpa_directfb.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"
#include "testing/rfb_viewer.h"
#include "testing/subprocess.h"

namespace {

struct Key {
    QEvent::Type type;
    int key;
    QString text;
    bool repeat;
};

class OsdWidget : public QWidget {
public:
    OsdWidget() {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlags(Qt::FramelessWindowHint);
        setFocusPolicy(Qt::StrongFocus);
    }
    int paints = 0;
    std::vector<Key> keys;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(10, 10, 50, 30, QColor(255, 0, 0));
        p.fillRect(100, 10, 40, 40, QColor(0, 0, 255, 128));
        ++paints;
    }
    void keyPressEvent(QKeyEvent* e) override {
        keys.push_back({e->type(), e->key(), e->text(), e->isAutoRepeat()});
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        keys.push_back({e->type(), e->key(), e->text(), e->isAutoRepeat()});
    }
};

class QtOnDirectFB : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(stb::qpa::testing::startApplication("320x240", "qpa_test")) << QGuiApplication::platformName().toStdString();
        widget_ = std::make_unique<OsdWidget>();
        widget_->setGeometry(0, 0, 320, 240);
        widget_->show();
        widget_->activateWindow();
        widget_->setFocus();
        ASSERT_TRUE(waitFor([&] { return widget_->paints > 0; }));
    }
    void TearDown() override {
        widget_.reset();
        BoxRootTest::TearDown();
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return true;
    }
    void writeFifo(const std::string& lines) {
        const int fd = ::open(hostPath(stb::remote::fifoBoxPath()).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
        ::close(fd);
    }
    std::unique_ptr<OsdWidget> widget_;
};

TEST_F(QtOnDirectFB, AWidgetDrawsOnTheOsdLayerWithItsTransparencyKept) {
    IDirectFB* dfb = stb::qpa::guiDirectFB();
    IDirectFBDisplayLayer* osd = stb::qpa::guiOsdLayer();
    ASSERT_NE(dfb, nullptr);
    ASSERT_NE(osd, nullptr);
    DFBDisplayLayerID id = 99;
    osd->GetID(osd, &id);
    EXPECT_EQ(id, DLID_PRIMARY);
    EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(320, 240));
    // Whoever starts DirectFB later in the process (the core) gets the GUI's instance.
    IDirectFB* again = nullptr;
    ASSERT_EQ(stb::dfb::create(&again), DFB_OK);
    EXPECT_EQ(again, dfb);
    again->Release(again);

    IDirectFBSurface* surface = nullptr;
    ASSERT_EQ(osd->GetSurface(osd, &surface), DFB_OK);
    DFBSurfacePixelFormat format;
    surface->GetPixelFormat(surface, &format);
    EXPECT_EQ(format, DSPF_ARGB);
    void* data = nullptr;
    int pitch = 0;
    ASSERT_EQ(surface->Lock(surface, DSLF_READ, &data, &pitch), DFB_OK);
    auto pixel = [&](int x, int y) { return static_cast<const std::uint32_t*>(data)[y * (pitch / 4) + x]; };
    EXPECT_EQ(pixel(20, 20), 0xFFFF0000u);        // opaque red
    EXPECT_EQ(pixel(5, 5) >> 24, 0u);             // untouched: transparent, the video shows
    EXPECT_EQ(pixel(300, 200) >> 24, 0u);
    const std::uint32_t blue = pixel(120, 30);    // half-transparent blue, not premultiplied
    EXPECT_NEAR(int(blue >> 24), 128, 2);
    EXPECT_NEAR(int(blue & 0xFF), 255, 2);
    EXPECT_EQ((blue >> 8) & 0xFFFF, 0u);
    surface->Unlock(surface);
    surface->Release(surface);
    // A grab of the window (or of the whole screen) reads what the layer shows.
    for (const WId id : {widget_->winId(), WId(0)}) {
        const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(id).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(grabbed.size(), QSize(320, 240)) << id;
        EXPECT_EQ(grabbed.pixel(20, 20), 0xFFFF0000u) << id;
        EXPECT_EQ(qAlpha(grabbed.pixel(5, 5)), 0) << id;
        EXPECT_NEAR(qAlpha(grabbed.pixel(120, 30)), 128, 2) << id;
    }
    const QImage part = QGuiApplication::primaryScreen()->grabWindow(widget_->winId(), 100, 10, 40, 40).toImage();
    ASSERT_EQ(part.size(), QSize(40, 40));
    EXPECT_NEAR(qAlpha(part.pixel(20, 20)), 128, 2);
}

class Painted : public QWidget {
public:
    explicit Painted(QColor c) : colour(c) {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlags(Qt::FramelessWindowHint);
    }
    QColor colour;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), colour);
        ++paints;
    }
};

// Windows are composed in their stacking order; a hidden one leaves what lies below.
TEST_F(QtOnDirectFB, WindowsStackOnTheLayer) {
    Painted below(QColor(0, 255, 0));
    below.setGeometry(180, 130, 100, 100);
    below.show();
    Painted top(QColor(255, 0, 0, 128));
    top.setGeometry(200, 150, 40, 40);
    top.show();
    ASSERT_TRUE(waitFor([&] { return below.paints > 0 && top.paints > 0; }));
    IDirectFBSurface* surface = nullptr;
    ASSERT_EQ(stb::qpa::guiOsdLayer()->GetSurface(stb::qpa::guiOsdLayer(), &surface), DFB_OK);
    auto pixel = [&](int x, int y) {
        void* data = nullptr;
        int pitch = 0;
        surface->Lock(surface, DSLF_READ, &data, &pitch);
        const std::uint32_t p = static_cast<const std::uint32_t*>(data)[y * (pitch / 4) + x];
        surface->Unlock(surface);
        return p;
    };
    EXPECT_EQ(pixel(190, 140), 0xFF00FF00u);  // the window below alone
    const std::uint32_t blended = pixel(210, 160);  // half-transparent red over it
    EXPECT_EQ(blended >> 24, 0xFFu);
    EXPECT_NEAR(int((blended >> 16) & 0xFF), 128, 3);
    EXPECT_NEAR(int((blended >> 8) & 0xFF), 127, 3);
    EXPECT_EQ(pixel(300, 235) >> 24, 0u);  // nothing there
    top.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(pixel(210, 160), 0xFF00FF00u);
    below.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(pixel(210, 160) >> 24, 0u);
    surface->Release(surface);
}

// Presses and releases, none repeated, in this order and no others.
struct Want {
    QEvent::Type type;
    int key;
    const char* text;
};
void expectKeys(const std::vector<Key>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].key, want[i].key) << i;
        EXPECT_EQ(got[i].text, QString(want[i].text)) << i;
        EXPECT_FALSE(got[i].repeat) << i;
    }
}

// The infrared table irkeymap would load: OK and INFO codes of the box's remote.
void loadIrTable() {
    std::vector<stb::sim::irinput::Slot> table{{0xE60815, KEY_OK}, {0xE60812, KEY_INFO},
                                               {stb::sim::irinput::kEndCode, 511}};
    table.resize(256, {0, 0});
    const int fd = stb::devport::open("/dev/input/protocol", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(stb::devport::ioctl(fd, stb::chip::kRcSetKeyTable, table.data()), 0);
    stb::devport::close(fd);
}

TEST_F(QtOnDirectFB, RemoteKeysArriveAsDirectFbKeySymbols) {
    ASSERT_NO_FATAL_FAILURE(loadIrTable());
    writeFifo("OK\n5\nir:E60812\n");
    ASSERT_TRUE(waitFor([&] { return widget_->keys.size() >= 6; })) << widget_->keys.size();
    stb::remote::vncKey(0xff1b, true);  // Escape
    stb::remote::vncKey(0xff1b, false);
    ASSERT_TRUE(waitFor([&] { return widget_->keys.size() >= 8; })) << widget_->keys.size();
    const std::vector<Want> want{{QEvent::KeyPress, DIKS_OK, ""},   {QEvent::KeyRelease, DIKS_OK, ""},
                         {QEvent::KeyPress, '5', "5"},      {QEvent::KeyRelease, '5', "5"},
                         {QEvent::KeyPress, DIKS_INFO, ""}, {QEvent::KeyRelease, DIKS_INFO, ""},
                         {QEvent::KeyPress, DIKS_EXIT, ""}, {QEvent::KeyRelease, DIKS_EXIT, ""}};
    expectKeys(widget_->keys, want);
    EXPECT_EQ(DIKS_OK, 0xF00B);
    EXPECT_EQ(DIKS_EXIT, 0xF062);
}

TEST_F(QtOnDirectFB, AHeldKeyRepeatsAndReleases) {
    stb::remote::press(DIKS_CURSOR_DOWN);
    auto repeats = [&] {
        int n = 0;
        for (const Key& k : widget_->keys) n += k.type == QEvent::KeyPress && k.repeat;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return repeats() >= 2; }));
    stb::remote::release(DIKS_CURSOR_DOWN);
    ASSERT_TRUE(waitFor([&] { return !widget_->keys.empty() && widget_->keys.back().type == QEvent::KeyRelease; }));
    EXPECT_EQ(widget_->keys.front().key, DIKS_CURSOR_DOWN);
    EXPECT_FALSE(widget_->keys.front().repeat);
    for (const Key& k : widget_->keys) EXPECT_EQ(k.key, DIKS_CURSOR_DOWN);
    EXPECT_FALSE(widget_->keys.back().repeat);
}

// The box as a person sees it: DirectFB on the chip's system (the default on a PC), the
// widget on the OSD layer over a main video layer filled through plain DirectFB, watched
// with stb-screen and over VNC, and typed on with stb-remote and the viewer's keyboard.
class OnTheComposedPicture : public QtOnDirectFB {
protected:
    void SetUp() override {
        vncPort_ = stb::test::freeVncPort();
        ASSERT_GT(vncPort_, 5900);
        ::setenv("STB_VNC_PORT", std::to_string(vncPort_).c_str(), 1);
        QtOnDirectFB::SetUp();
    }
    void TearDown() override {
        video_.reset();
        QtOnDirectFB::TearDown();
        ::unsetenv("STB_VNC_PORT");
    }
    // What the television shows, as stb-screen --shot saves it.
    QImage shot() {
        const std::string png = rootDir() + "/shot.png";
        const auto r = stb::test::runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", png});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    }
    int vncPort_ = 0;
    std::unique_ptr<stb::qpa::testing::VideoLayer> video_ = std::make_unique<stb::qpa::testing::VideoLayer>();
};

TEST_F(OnTheComposedPicture, TheWidgetCoversTheVideoWhereOpaqueAndLetsItThroughElsewhere) {
    const QRgb video = qRgb(0x20, 0x80, 0x40);
    ASSERT_TRUE(video_->show(0x208040));
    const QImage picture = shot();
    ASSERT_EQ(picture.size(), QSize(320, 240));
    EXPECT_EQ(picture.pixel(20, 20), qRgb(255, 0, 0));  // opaque red covers the video
    EXPECT_EQ(picture.pixel(59, 39), qRgb(255, 0, 0));
    for (const QPoint p : {QPoint(5, 5), QPoint(60, 20), QPoint(20, 40), QPoint(300, 200), QPoint(319, 239)})
        EXPECT_EQ(picture.pixel(p), video) << p.x() << "," << p.y();  // transparent: the video
    // Half-transparent blue over the video.
    const QRgb mixed = picture.pixel(120, 30);
    EXPECT_NEAR(qRed(mixed), 0x20 * 127 / 255, 3);
    EXPECT_NEAR(qGreen(mixed), 0x80 * 127 / 255, 3);
    EXPECT_NEAR(qBlue(mixed), (0x40 * 127 + 255 * 128) / 255, 3);

    // The box's own reader (what the VNC server sends) gives the same pixels.
    stb::screen::Picture own;
    stb::screen::PictureReader reader;
    ASSERT_EQ(reader.fetch(own, 20000), stb::screen::ReadResult::Ok);
    ASSERT_EQ(own.width, 320);
    for (const QPoint p : {QPoint(20, 20), QPoint(5, 5), QPoint(120, 30)})
        EXPECT_EQ(own.pixels[std::size_t(p.y() * own.width + p.x())] & 0xFFFFFFu, picture.pixel(p) & 0xFFFFFFu);
}

TEST_F(OnTheComposedPicture, TheOpacityTheCoreSetsOnTheOsdLayerBlendsTheWidgetOverTheVideo) {
    ASSERT_TRUE(video_->show(0x208040));
    // As the core's bridge sets the OSD transparency: through an interface of its own.
    IDirectFB* dfb = stb::qpa::guiDirectFB();
    IDirectFBDisplayLayer* layer = nullptr;
    ASSERT_EQ(dfb->GetDisplayLayer(dfb, DLID_PRIMARY, &layer), DFB_OK);
    ASSERT_EQ(layer->SetCooperativeLevel(layer, DLSCL_ADMINISTRATIVE), DFB_OK);
    struct Case {
        int alpha;
        QRgb red;  // what the opaque red rectangle over the video looks like
    };
    for (const Case& c : {Case{153, qRgb((255 * 153 + 0x20 * 102) / 255, 0x80 * 102 / 255, 0x40 * 102 / 255)},
                          Case{0, qRgb(0x20, 0x80, 0x40)}, Case{255, qRgb(255, 0, 0)}}) {
        ASSERT_EQ(layer->SetOpacity(layer, std::uint8_t(c.alpha)), DFB_OK);
        const QRgb seen = shot().pixel(20, 20);
        EXPECT_NEAR(qRed(seen), qRed(c.red), 3) << "alpha " << c.alpha;
        EXPECT_NEAR(qGreen(seen), qGreen(c.red), 3) << "alpha " << c.alpha;
        EXPECT_NEAR(qBlue(seen), qBlue(c.red), 3) << "alpha " << c.alpha;
    }
    layer->Release(layer);
}

TEST_F(OnTheComposedPicture, KeysFromStbRemoteAndAVncViewerReachTheWidget) {
    ASSERT_NO_FATAL_FAILURE(loadIrTable());
    const auto sent = stb::test::runProcess({STB_REMOTE_BIN, "--root", rootDir(), "GREEN", "ir:E60815"});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    ASSERT_TRUE(waitFor([&] { return widget_->keys.size() >= 4; })) << widget_->keys.size();
    stb::test::RfbViewer viewer;
    ASSERT_TRUE(viewer.connect(vncPort_));
    EXPECT_EQ(viewer.width(), 320);
    viewer.key(0xFFBE, true);  // F1: RED
    viewer.key(0xFFBE, false);
    viewer.key('7', true);
    viewer.key('7', false);
    ASSERT_TRUE(waitFor([&] { return widget_->keys.size() >= 8; })) << widget_->keys.size();
    const std::vector<Want> want{{QEvent::KeyPress, DIKS_GREEN, ""}, {QEvent::KeyRelease, DIKS_GREEN, ""},
                         {QEvent::KeyPress, DIKS_OK, ""},    {QEvent::KeyRelease, DIKS_OK, ""},
                         {QEvent::KeyPress, DIKS_RED, ""},   {QEvent::KeyRelease, DIKS_RED, ""},
                         {QEvent::KeyPress, '7', "7"},       {QEvent::KeyRelease, '7', "7"}};
    expectKeys(widget_->keys, want);
}

}  // namespace
