// The canvas on the box's screen: on our Qt platform plugin, on the chip's DirectFB system,
// its components appear in the composed picture where their relative geometry puts them,
// over the main video layer wherever the canvas is left transparent.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>

#include "KvQDataProvider.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQShapeCanvas.h"
#include "qpa/qpa_test_support.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"

namespace {

constexpr std::uint32_t kVideo = 0x2040C0;

class CanvasOnTheScreen : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(stb::qpa::testing::startApplication("1280x720", "gui_osd_test")) << QGuiApplication::platformName().toStdString();
        ASSERT_TRUE(video_.show(kVideo));
    }
    void TearDown() override {
        delete canvas_;
        BoxRootTest::TearDown();
    }
    // Fetches composed pictures, letting Qt paint in between, until `ready` holds for one.
    bool pictureWhen(const std::function<bool()>& ready) {
        return stb::qpa::testing::composedPictureWhen(picture_, ready);
    }
    std::uint32_t at(int x, int y) const { return stb::qpa::testing::rgbAt(picture_, x, y); }

    KvQShapeCanvas* canvas_ = nullptr;
    KvQDataProvider dp_;
    stb::qpa::testing::VideoLayer video_;
    stb::screen::Picture picture_;
};

TEST_F(CanvasOnTheScreen, APanelAndItsLabelShowWhereTheirRelativeGeometrySays) {
    canvas_ = new KvQShapeCanvas();
    canvas_->setSeparateSize(1280, 720);
    canvas_->setDataProvider(&dp_);
    auto* panel = new KvQGUIPanel(new KvQGUIRelativeSize(0.1f, 0.1f, 0.5f, 0.5f));
    canvas_->addItem(panel);
    auto* label = new KvQGUILabel("L", new KvQGUIRelativeSize(0.1f, 0.1f, 0.5f, 0.2f), 1, 30);
    dp_.addDataListener("L", label);
    panel->addItem(label);
    dp_.setDataByName("L", QString(4, QChar(0x2588)));  // full blocks: solid text pixels
    canvas_->show();
    canvas_->setUpdate();

    // 0.1 and 0.5 of 1280x720; the panel's content is inset 32 by 16 pixels at 720 lines.
    const QRect panelRect(128, 72, 640, 360);
    ASSERT_EQ(panel->getBoundingRect(), panelRect);
    const QRect content = panelRect.adjusted(32, 16, -32, -16);
    // The label's rows and width by the same arithmetic (its left edge carries the label's
    // own text shift).
    const QRect l = label->getBoundingRect();
    EXPECT_TRUE(content.contains(l));
    EXPECT_EQ(l.top(), content.top() + int(0.1f * float(content.height())));
    EXPECT_EQ(l.height(), int(0.2f * float(content.height())));
    EXPECT_EQ(l.width(), int(0.5f * float(content.width())));

    const QPoint centre = panelRect.center();
    const QPoint inText(label->getContentRect().left() + 5, label->getContentRect().center().y());
    ASSERT_TRUE(pictureWhen([&] { return at(centre.x(), centre.y()) == 0 && at(inText.x(), inText.y()) == 0xCAD6DB; }))
        << std::hex << at(centre.x(), centre.y()) << " " << at(inText.x(), inText.y());
    ASSERT_EQ(picture_.width, 1280);
    ASSERT_EQ(picture_.height, 720);
    // The panel covers the video up to its border, whose 2-pixel pen runs two pixels inside
    // the bounding rectangle (so the outermost ring stays transparent), and no further.
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < 1280; ++x)
        if (at(x, centre.y()) != kVideo) {
            if (left < 0) left = x;
            right = x;
        }
    for (int y = 0; y < 720; ++y)
        if (at(centre.x(), y) != kVideo) {
            if (top < 0) top = y;
            bottom = y;
        }
    EXPECT_EQ(QRect(QPoint(left, top), QPoint(right, bottom)), panelRect.adjusted(1, 1, -1, -1));
    for (const QPoint p : {QPoint(0, 0), QPoint(1279, 719), QPoint(100, 500), QPoint(900, 300)})
        EXPECT_EQ(at(p.x(), p.y()), kVideo) << p.x() << "," << p.y();
}

}  // namespace
