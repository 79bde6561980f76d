// The teletext layer over the teletext decoder fed the French capture: opening on page
// 100, page entry, stepping, colour links, the keys left to the proxy, and the page
// fitting the screen.
#include <QCoreApplication>
#include <QPixmap>

#include <gtest/gtest.h>

#include "KvQBoxTimer.h"
#include "KvQGUIProxy.h"
#include "KvQKeys.h"
#include "KvQSTBTeletextLayer.h"
#include "KvQSTBZvbiManager.h"
#include "KvQShapeCanvas.h"
#include "control_test_env.h"
#include "testing/damaged_captures.h"
#include "testing/test_data.h"
#include "ts/ts_packet.h"

namespace {

// Each test gets its own decoder, layer and canvas, and runs once per screen size in the list at
// the end of the file. SetUp feeds the capture while the layer is still hidden, so the pages are
// already cached when a test body opens the view. Tests then drive the layer through key() and
// look at three things: the layer's accessors, the label text and the decoder's state number.
class TeletextLayerTest : public stb::test::ControlTest, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
        const QSize screen = GetParam();
        makeCanvas(screen.width(), screen.height());
        ttx = new KvQSTBZvbiManager();
        settings.ttx = ttx;
        layer = new KvQSTBTeletextLayer(ttx);
        layer->visible = false;  // hidden until the proxy shows it
        layer->enabled = false;
        canvas->addItem(layer);
        QRect any;
        layer->handleDisplayChange(&any);
        feedCapture();
    }
    // The order matters: the layer leaves the canvas before it is deleted, and it goes before the
    // decoder whose pointer it was given. settings.ttx is cleared before the base class tears
    // down, so nothing there can follow a dangling pointer.
    void TearDown() override {
        canvas->removeItem(layer);
        delete layer;
        delete ttx;
        settings.ttx = nullptr;
        ControlTest::TearDown();
    }
    void settle() {
        QCoreApplication::processEvents();
        pump();
    }
    // Walks whole 188-byte transport packets and ignores a cut-off tail: 400 bytes give packets at
    // 0 and 188, and the last 24 bytes are dropped.
    void feedCapture(const std::string& ts = stb::test::readFile(stb::test::testData("ts/fr-arte-teletext-p889.ts"))) {
        for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + i);
            if (stb::ts::pid(p) != 0x42C) continue;
            const std::size_t off = stb::ts::payloadOffset(p);
            // A packet without payload has an offset of 188 or more and is skipped, which also
            // keeps the length from wrapping. A plain 4-byte header leaves 184 bytes to feed.
            if (off < 188) ttx->feed(p + off, 188 - off);
            settle();
        }
    }
    // Tells whether the press was consumed. The canvas is asked before release(), so the answer
    // belongs to the press and not to the release that follows.
    bool key(int k) {
        press(k);
        const bool consumed = KvQShapeCanvas::CANVAS->consumedKeyNumber() == KvQShapeComponent::KEY_EVENT_ID;
        release(k);
        settle();
        return consumed;
    }
    QString labelText() { return *layer->getDataByName(KvQSTBTeletextLayer::PAGE_NUMBER); }
    QString item(int id) { return db->getLangItemById(id); }
    // The decoder numbers pages with one decimal digit per four bits, so 0x889 becomes 8 * 100 + 8
    // * 10 + 9 = 889, comparable with shownPage().
    int requestedDecimal() {
        const int bcd = ttx->requested().pgno;
        return ((bcd >> 8) & 0xF) * 100 + ((bcd >> 4) & 0xF) * 10 + (bcd & 0xF);
    }
    KvQSTBZvbiManager* ttx = nullptr;
    KvQSTBTeletextLayer* layer = nullptr;
};

TEST_P(TeletextLayerTest, OpeningShowsPage100AndTheWholePageFitsTheScreen) {
    layer->setVisible(true);
    // Checked before settle(), because the arriving page empties the label.
    EXPECT_EQ(item(162) + " 100", labelText());
    settle();
    ASSERT_NE(nullptr, layer->page());
    EXPECT_EQ(QSize(492, 250), layer->pageImageSize());
    EXPECT_EQ(QString(), labelText()) << "the label goes when the page comes";
    const QRect holder = layer->holder()->getContentRect();
    const QSize drawn = layer->pageDrawSize();
    EXPECT_LE(drawn.width(), holder.width());
    EXPECT_LE(drawn.height(), holder.height());
    // 492 / 250 is 1.968; the tolerance leaves room for rounding the drawn size to whole pixels.
    EXPECT_NEAR(492.0 / 250.0, double(drawn.width()) / drawn.height(), 0.02) << "its aspect kept";
    EXPECT_EQ(1, layer->holder()->itemCount()) << "only the newest page is kept";
    // A second page replaces it.
    layer->setVisible(true);  // open already: nothing is requested again
    EXPECT_TRUE(key('8'));
    EXPECT_TRUE(key('8'));
    EXPECT_TRUE(key('9'));
    settle();
    EXPECT_EQ(1, layer->holder()->itemCount());
    paint();
}

TEST_P(TeletextLayerTest, ThreeDigitsRequestAPage) {
    layer->setVisible(true);
    settle();
    EXPECT_TRUE(key('0'));
    EXPECT_EQ(QString(), labelText()) << "a page never begins with 0";
    EXPECT_TRUE(key('1'));
    EXPECT_EQ("1", labelText());
    EXPECT_TRUE(key('2'));
    EXPECT_EQ("12", labelText());
    // Left works as a backspace on the entry: "12" becomes "1", and the next two digits complete
    // 123. The third digit sends the request without a confirming key.
    EXPECT_TRUE(key(KvQKey::CURSOR_LEFT));
    EXPECT_EQ("1", labelText());
    EXPECT_TRUE(key('2'));
    EXPECT_TRUE(key('3'));
    EXPECT_EQ(item(163) + " 123", labelText());
    EXPECT_EQ(0x123, ttx->requested().pgno);
    // shownPage() takes the new number at the request, while the label still says that the page is
    // being fetched.
    EXPECT_EQ(123, layer->shownPage());
}

TEST_P(TeletextLayerTest, Page999KeepsTheOldPageAndTheHeaderRolling) {
    layer->setVisible(true);
    settle();
    // The pixmap's address serves as the page's identity: an unchanged pointer after the second
    // feed means that the old page was never replaced.
    QPixmap* before = layer->page();
    for (int k : {'9', '9', '9'}) EXPECT_TRUE(key(k));
    feedCapture();  // the broadcast goes on
    EXPECT_EQ(before, layer->page());
    // State 10 is waiting for the requested page with the header rolling; 11 is the page shown,
    // and 0 is the view closed.
    EXPECT_EQ(10, ttx->currentState());
}

TEST_P(TeletextLayerTest, UpAndDownStepThroughTheCachedPages) {
    layer->setVisible(true);
    settle();
    // The cached pages form a ring: down from 100, the lowest, reaches 889, and up from 889 comes
    // back to 100 before going on to 101.
    EXPECT_TRUE(key(KvQKey::CURSOR_DOWN));
    EXPECT_EQ(889, layer->shownPage()) << "down from 100 wraps to the last page held";
    EXPECT_EQ(889, requestedDecimal());
    EXPECT_TRUE(key(KvQKey::CURSOR_UP));
    EXPECT_EQ(100, layer->shownPage());
    EXPECT_TRUE(key(KvQKey::CURSOR_UP));
    EXPECT_EQ(101, layer->shownPage());
    EXPECT_EQ(QString(), labelText()) << "a cached page shows at once, and the label goes";
}

TEST_P(TeletextLayerTest, AColourKeyWithoutALinkKeepsThePageAndTheHeaderRolling) {
    layer->setVisible(true);
    settle();
    QPixmap* page100 = layer->page();
    ASSERT_NE(nullptr, page100);
    // Page 100 links red, green and yellow (to 100, 101 and 400), and blue to nothing.
    EXPECT_TRUE(key(KvQKey::BLUE));
    // A second pass of the broadcast gives a wrongly requested page the chance to arrive, so the
    // unchanged pointer below means something.
    feedCapture();
    EXPECT_EQ(page100, layer->page());
    EXPECT_EQ(10, ttx->currentState()) << "the header rolls";
    // With no link there is no page number to show, so the label is the fetching text alone.
    EXPECT_EQ(item(163), labelText());
    EXPECT_TRUE(key(KvQKey::GREEN));
    EXPECT_EQ(0x101, ttx->requested().pgno);
    EXPECT_NE(page100, layer->page());
}

TEST_P(TeletextLayerTest, ExitTextAndSubtitleAreLeftToTheProxy) {
    layer->setVisible(true);
    settle();
    // An unconsumed press is what lets the proxy act on these keys.
    for (int k : {KvQKey::EXIT, KvQKey::TEXT, KvQKey::SUBTITLE}) EXPECT_FALSE(key(k)) << k;
    press('1', true);  // a held key does nothing
    EXPECT_EQ(QString(), labelText());
}

TEST_P(TeletextLayerTest, HidingDropsThePageAndTellsTheDecoder) {
    layer->setVisible(true);
    settle();
    // Makes sure a page is really up, otherwise the checks after hiding would pass without proving
    // anything.
    ASSERT_EQ(11, ttx->currentState());
    layer->setVisible(false);
    EXPECT_EQ(nullptr, layer->page());
    EXPECT_EQ(0, layer->holder()->itemCount());
    EXPECT_EQ(0, ttx->currentState());
}

// TEXT, then a page number: the page shows, whatever page the stream's descriptor names
// (the decoder is asked for the number keyed), and a broadcast whose packets are damaged
// shows it as the clean one does.
TEST_P(TeletextLayerTest, APageKeyedInShowsFromADamagedBroadcastAsFromTheCleanOne) {
    // Runs the same opening and key sequence for both broadcasts. It returns an image and not the
    // pixmap, because hiding the layer drops the pixmap before the two results are compared.
    auto keyed = [&] {
        layer->setVisible(true);  // as TEXT opens it
        settle();
        for (int k : {'8', '8', '9'}) EXPECT_TRUE(key(k));
        settle();
        EXPECT_EQ(889, requestedDecimal());
        EXPECT_EQ(11, ttx->currentState()) << "page 889 is shown";
        paint();
        return layer->page() ? layer->page()->toImage() : QImage();
    };
    const QImage clean = keyed();
    layer->setVisible(false);  // TEXT again, and a zap back: the decoder starts afresh
    ttx->closePID();
    feedCapture(stb::test::damagedArteTeletext());
    const QImage damaged = keyed();
    // Two null images compare equal, so without this check the test would pass when neither run
    // showed a page.
    ASSERT_FALSE(clean.isNull());
    EXPECT_TRUE(clean == damaged) << "the page shown differs";
}

INSTANTIATE_TEST_SUITE_P(Screens, TeletextLayerTest, ::testing::Values(QSize(720, 576), QSize(1280, 720)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence the
                             // "x" in a suffix such as 720x576.
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
