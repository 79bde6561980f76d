// The picture viewer on pictures that ffmpeg made on a USB disk: each shows fitted as the
// image widget fits it, UP and DOWN step and wrap with the counter, names with ";",
// blanks, quotes and non-ASCII open the right file, a picture too large or damaged leaves
// an empty area with its counter, and the full-screen show moves on the box clock with
// the on-screen display opaque until the viewer goes.
#include <gtest/gtest.h>

#include <QPointer>

#include "KvQGUIImage.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIValueText.h"
#include "KvQSTBPicturePanel.h"
#include "named_panels_env.h"
#include "testing/subprocess.h"

namespace {

// The fixture writes every kPictures row to the box's disk folder and collects the paths in the
// same order, so one index means the same picture in the table, in the request and in the viewer.
// A test packs those paths into a request, opens the viewer through the proxy, and moves it with
// keys or by advancing the box clock. It then hands the expected index to expectShowing, which
// holds the panel's texts, image size and rectangle against the table row. The last test instead
// makes a picture of its own and reads a painted pixel.
constexpr int UP = 0xF002, DOWN = 0xF003, EXIT = 0xF062;

// The size in source must agree with width and height, because expectShowing compares the loaded
// image's size with these two.
struct Picture {
    const char* name;
    const char* source;  // ffmpeg's lavfi source; null: a damaged file
    int width, height;
};

// The disk's pictures in the order the browser lists them.
const Picture kPictures[] = {
    {"holiday.jpg", "testsrc=size=640x480", 640, 480},
    {"b; \"quoted\" \xC3\xBC" "ber.png", "testsrc=size=320x240", 320, 240},
    {"tall.bmp", "testsrc=size=200x300", 200, 300},
    {"huge.jpg", "color=c=red:s=6000x6000", 6000, 6000},
    {"damaged.jpg", nullptr, 0, 0},
};
constexpr int kCount = int(sizeof kPictures / sizeof kPictures[0]);

class PicturePanel : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so without this
        // check the pictures would be made on a half-built fixture.
        if (HasFatalFailure()) return;
        // ffmpeg does not create missing folders, so this one has to exist before the first
        // picture is written.
        ASSERT_TRUE(stb::test::makeParents(hostPath("/media/disk1/pictures/x")));
        for (const Picture& p : kPictures) {
            const std::string path = "/media/disk1/pictures/" + std::string(p.name);
            paths << QString::fromStdString(path);
            if (!p.source) {
                // The content starts as a JPEG does and goes on as plain text, so the file exists
                // and can be read but holds no picture to decode.
                ASSERT_TRUE(stb::test::writeFile(hostPath(path), std::string("\xFF\xD8\xFF\xE0 not a picture")));
                continue;
            }
            // The lavfi source never ends by itself; one frame makes it a still, in the format
            // ffmpeg picks from the file's extension.
            const auto r = stb::test::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", p.source,
                                                  "-frames:v", "1", hostPath(path)});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
        }
    }
    // The request the USB browser sends for the pictures, starting at one of them.
    QString request(const char* kind, int start) {
        // A form feed parts the kind, the packed names and the start index. packNames leaves no
        // form feed in its result, so no file name can split the request.
        const QChar ff(0x0C);
        return QString::fromLatin1(kind) + ff + KvQGUIValueText::packNames(paths) + ff + QString::number(start);
    }
    KvQSTBPicturePanel* viewer() { return dynamic_cast<KvQSTBPicturePanel*>(proxy->namedPanel); }
    // Both pointers are followed unchecked, so a test asserts that viewer() is not null first.
    QString value(const std::string& name) { return *viewer()->getDataByName(name); }
    // The picture on screen is entry i, fitted into the viewer's picture area.
    void expectShowing(int i) {
        // The checks stop early by kind of entry: a damaged file has only its texts and an invalid
        // size, a refused one still reports its size, and only the others have a rectangle and a
        // pixmap to compare.
        SCOPED_TRACE(kPictures[i].name);
        KvQSTBPicturePanel* v = viewer();
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->pictureImage, nullptr);
        EXPECT_EQ(v->currentIndex, i);
        // The index counts from 0 and the counter from 1: entry 0 of the five shows 1/5.
        EXPECT_EQ(value(KvQSTBPicturePanel::PIC_OF_PICS), QStringLiteral("%1/%2").arg(i + 1).arg(kCount));
        EXPECT_EQ(value(KvQSTBPicturePanel::PANEL_NAME),
                  KvQGUIValueText::cell(QString::fromUtf8(kPictures[i].name)));
        const KvQGUIImage& image = *v->pictureImage;
        if (!kPictures[i].source) {
            EXPECT_FALSE(image.getImageSize().isValid()) << "a damaged file shows nothing";
            return;
        }
        EXPECT_EQ(image.getImageSize(), QSize(kPictures[i].width, kPictures[i].height));
        // The limit is 16,777,216 pixels; huge.jpg has 36,000,000 and is the one row above it.
        if (kPictures[i].width * kPictures[i].height > 4096 * 4096) {
            EXPECT_TRUE(image.isRefused());
            return;
        }
        EXPECT_FALSE(image.isRefused());
        KvQShapeInterface* area = v->fullScreen ? static_cast<KvQShapeInterface*>(v) : v->basePanel;
        // Full screen gives the picture the whole content area; otherwise the top 8 % stays free
        // and the picture is fitted into the 92 % below.
        const QRect box = KvQShapeComponent::relativeBox(
            area->getContentRect(), v->fullScreen ? KvQGUIRelativeSize(0, 0, 1, 1) : KvQGUIRelativeSize(0, 0.08f, 1, 0.92f));
        EXPECT_EQ(const_cast<KvQGUIImage&>(image).getBoundingRect(),
                  KvQGUIImage::fit(kPictures[i].width, kPictures[i].height, box.left(), box.top(), box.width(),
                                   box.height()));
        ASSERT_NE(image.getPixmap(), nullptr);
        EXPECT_FALSE(image.getPixmap()->isNull());
    }
    QStringList paths;
};

TEST_F(PicturePanel, NamesTravelWholeThroughTheRequest) {
    EXPECT_EQ(KvQGUIValueText::unpackNames(KvQGUIValueText::packNames(paths)), paths);
    // The first name already looks percent-escaped: packing that left its "%" alone could bring it
    // back as "a;;b". The empty name must survive as an entry too.
    const QStringList odd = {QStringLiteral("a%3B;b"), QString(QChar(0x0C)) + "|x\n", QString()};
    EXPECT_EQ(KvQGUIValueText::unpackNames(KvQGUIValueText::packNames(odd)), odd);
    EXPECT_FALSE(KvQGUIValueText::packNames(odd).contains(QChar(0x0C)));
}

TEST_F(PicturePanel, UpAndDownStepAndWrapThroughThePicturesWithTheirCounter) {
    proxy->showNamedPanel(request("picturePanel", 0));
    ASSERT_NE(viewer(), nullptr);
    paint();
    expectShowing(0);
    EXPECT_NE(viewer()->upArrow, nullptr);
    for (int i = 1; i < kCount; ++i) {
        key(DOWN);
        expectShowing(i);
    }
    key(DOWN);
    expectShowing(0);
    key(UP);
    expectShowing(kCount - 1);
    // The viewer stands on the damaged last entry here, so the notice has to go even when nothing
    // could be decoded.
    EXPECT_FALSE(proxy->notifyPinned) << "the please-wait notice goes with the picture";
    paint();
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);
}

TEST_F(PicturePanel, AStartOutsideTheListShowsAnEmptyPictureAndDownGoesToTheFirst) {
    proxy->showNamedPanel(request("picturePanel", kCount + 2));
    ASSERT_NE(viewer(), nullptr);
    // The start index is not clamped: 7 with five pictures reads 8/5.
    EXPECT_EQ(value(KvQSTBPicturePanel::PIC_OF_PICS), QStringLiteral("%1/%2").arg(kCount + 3).arg(kCount));
    EXPECT_EQ(value(KvQSTBPicturePanel::PANEL_NAME), "");
    key(DOWN);
    expectShowing(0);
}

TEST_F(PicturePanel, ARequestWithoutFilesShowsOneEmptyEntryWithoutArrows) {
    proxy->showNamedPanel(QStringLiteral("picturePanel"));
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(value(KvQSTBPicturePanel::PIC_OF_PICS), "1/1");
    EXPECT_EQ(viewer()->upArrow, nullptr);
    // With a single entry the step wraps onto itself, so the index stays 0.
    key(DOWN);
    EXPECT_EQ(viewer()->currentIndex, 0);
}

TEST_F(PicturePanel, TheSlideShowMovesOnTheBoxClockWithTheDisplayOpaque) {
    const size_t before = link->opacities.size();
    proxy->showNamedPanel(request("picturePanelFullScr", 0));
    KvQSTBPicturePanel* v = viewer();
    ASSERT_NE(v, nullptr);
    // The recorded list must have grown, or the 255 below could be a value from before the viewer
    // opened.
    ASSERT_GT(link->opacities.size(), before);
    EXPECT_EQ(link->opacities.back(), 255) << "opaque while the show runs";
    paint();
    expectShowing(0);
    // The fifth round expects entry 0 again, so the show's wrap is covered as well.
    for (int i = 1; i <= kCount; ++i) {
        advance(3000 - 1);  // a picture every 3 s of box time
        EXPECT_EQ(v->currentIndex, i - 1) << "not before its time";
        advance(1);
        paint();
        expectShowing(i % kCount);  // the refused and the damaged pictures do not stop it
    }
    // The QPointer turns null when the viewer is destroyed; v itself would dangle and must not be
    // used after the hide.
    QPointer<QObject> alive(v);
    proxy->namedPanelHide();
    paint();
    ASSERT_TRUE(alive.isNull());
    // The expected level is picked by the user's setting; a setting of 2, for example, expects
    // 204.
    static const int alphas[] = {0, 255, 204, 191, 153, 100};
    EXPECT_EQ(link->opacities.back(), alphas[system.curOSDTransparency]) << "the setting's level given back";
}

}  // namespace

namespace {

TEST_F(PicturePanel, ThePictureIsPaintedWhereItIsFitted) {
    // One plain colour lets a single pixel prove the painting, which the patterned test pictures
    // would not.
    const auto r = stb::test::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=640x480",
                                          "-frames:v", "1", hostPath("/media/disk1/pictures/red.jpg")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    proxy->showNamedPanel(QStringLiteral("picturePanel") + QChar(0x0C) + "/media/disk1/pictures/red.jpg" +
                          QChar(0x0C) + "0");
    ASSERT_NE(viewer(), nullptr);
    const QImage& s = paint();
    const QRect shown = viewer()->pictureImage->getBoundingRect();
    const QRgb c = s.pixel(shown.center());
    // JPEG is lossy, so the red is checked within bounds and not as exactly 255, 0, 0.
    EXPECT_GT(qRed(c), 200) << std::hex << c;
    EXPECT_LT(qGreen(c), 60) << std::hex << c;
}

}  // namespace
