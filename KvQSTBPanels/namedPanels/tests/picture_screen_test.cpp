// The picture viewer on the box's screen: our Qt plugin on the chip's DirectFB system, the
// pictures made by ffmpeg on a disk that stb-usb plugs. In the composed picture each file
// fills exactly the rectangle KvQGUIImage::fit gives it in the viewer's picture area, and
// DOWN brings the next one, a name with ";", quotes and non-ASCII among them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <functional>

#include "KvQGUIImage.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBPicturePanel.h"
#include "KvQShapeCanvas.h"
#include "qpa/qpa_test_support.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

constexpr std::uint32_t kVideo = 0x2040C0;

struct Picture {
    const char* name;
    const char* colour;  // ffmpeg's colour name
    std::uint32_t rgb;
    int width, height;
};

const Picture kPictures[] = {
    {"red.jpg", "red", 0xFF0000, 640, 480},
    {"gr\xC3\xBCn; \"q\".png", "lime", 0x00FF00, 320, 240},
    {"tall blue.bmp", "blue", 0x0000FF, 200, 300},
};

class PicturesOnTheScreen : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(stb::qpa::testing::startApplication("1280x720", "picture_screen_test"))
            << QGuiApplication::platformName().toStdString();
        ASSERT_TRUE(video_.show(kVideo));
        const std::string stick = rootDir() + "/stick";
        ASSERT_TRUE(stb::test::makeParents(stick + "/x"));
        const auto plugged = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", stick, "--size", "1G"},
                                                   {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(plugged.exitStatus, 0) << plugged.err;
        const std::string disk = plugged.out.substr(0, plugged.out.find('\n'));
        for (const Picture& p : kPictures) {
            const std::string path = disk + "/" + p.name;
            paths << QString::fromUtf8(path.c_str());
            const std::string source = std::string("color=c=") + p.colour + ":s=" + std::to_string(p.width) + "x" +
                                       std::to_string(p.height);
            const auto r = stb::test::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                                  "-frames:v", "1", hostPath(path)});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
        }
    }
    void TearDown() override {
        delete canvas_;
        BoxRootTest::TearDown();
    }
    bool pictureWhen(const std::function<bool()>& ready) {
        return stb::qpa::testing::composedPictureWhen(picture_, ready);
    }
    std::uint32_t at(int x, int y) const { return stb::qpa::testing::rgbAt(picture_, x, y); }
    // Near the colour in each channel (JPEG and the scaling blur the values a little).
    static bool near(std::uint32_t a, std::uint32_t b) {
        for (int s : {0, 8, 16})
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 24) return false;
        return true;
    }
    // The picture fills the rectangle fit gives it in the viewer's area, and not beyond.
    void expectShown(const Picture& p) {
        SCOPED_TRACE(p.name);
        KvQGUIPanel* area = viewer_->basePanel;
        const QRect box =
            KvQShapeComponent::relativeBox(area->getContentRect(), KvQGUIRelativeSize(0, 0.08f, 1, 0.92f));
        const QRect r = KvQGUIImage::fit(p.width, p.height, box.left(), box.top(), box.width(), box.height());
        EXPECT_EQ(viewer_->pictureImage->getBoundingRect(), r);
        const QRect inner = r.adjusted(3, 3, -3, -3);
        ASSERT_TRUE(pictureWhen([&] {
            return near(at(inner.left(), inner.top()), p.rgb) && near(at(inner.right(), inner.bottom()), p.rgb) &&
                   near(at(r.center().x(), r.center().y()), p.rgb);
        })) << std::hex << at(r.center().x(), r.center().y());
        // Beyond the fitted rectangle, inside the picture area: not the picture.
        if (r.left() - 3 > box.left()) {
            EXPECT_FALSE(near(at(r.left() - 3, r.center().y()), p.rgb));
        }
        if (r.top() - 3 > box.top()) {
            EXPECT_FALSE(near(at(r.center().x(), r.top() - 3), p.rgb));
        }
        if (r.bottom() + 3 < box.bottom()) {
            EXPECT_FALSE(near(at(r.center().x(), r.bottom() + 3), p.rgb));
        }
    }

    QStringList paths;
    KvQShapeCanvas* canvas_ = nullptr;
    KvQSTBPicturePanel* viewer_ = nullptr;
    stb::qpa::testing::VideoLayer video_;
    stb::screen::Picture picture_;
};

TEST_F(PicturesOnTheScreen, EachPictureShowsFittedAndDownBringsTheNext) {
    canvas_ = new KvQShapeCanvas();
    canvas_->setSeparateSize(1280, 720);
    canvas_->show();  // the box's screen is up before the browser opens the viewer
    QCoreApplication::processEvents();
    viewer_ = new KvQSTBPicturePanel(KvQGUIValueText::packNames(paths), 0, false);
    canvas_->addItem(viewer_);
    viewer_->showPanel();
    for (size_t i = 0; i < sizeof kPictures / sizeof kPictures[0]; ++i) {
        ASSERT_NO_FATAL_FAILURE(expectShown(kPictures[i]));
        EXPECT_EQ(*viewer_->getDataByName(KvQSTBPicturePanel::PIC_OF_PICS), QStringLiteral("%1/3").arg(i + 1));
        QKeyEvent press(QEvent::KeyPress, KvQKey::CURSOR_DOWN, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas_, &press);
        QKeyEvent release(QEvent::KeyRelease, KvQKey::CURSOR_DOWN, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas_, &release);
    }
    ASSERT_NO_FATAL_FAILURE(expectShown(kPictures[0]));  // DOWN from the last wraps
}

}  // namespace
