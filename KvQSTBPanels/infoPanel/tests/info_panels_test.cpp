// The information bar and the small live-TV views in the proxy, fed by the real provider
// over the generated air's guide: where the bar lies on an HD and an SD screen, its
// progress as painted, its icons (arrows, information mark, play-bar marks), the core's
// guide notice, the stream indicators of every generated service, and the extended
// information, volume, mute and notice views.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <cmath>
#include <cstdlib>

#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITextView.h"
#include "KvQKeys.h"
#include "KvQSTBNamedComponent.h"
#include "air/network_truth.h"
#include "info_test_env.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"
#include "proxy_air_services.h"

namespace {

using Dp = KvQSTBInfoPanelDP;
namespace air = stb::air;
using stb::test::serviceOf;

// A play bar as the proxy holds one: only its name matters to the bar.
class NamedBar : public KvQSTBNamedComponent {
public:
    explicit NamedBar(const char* n) { name = QString::fromLatin1(n); }
    void showPanel() override {}
    void hidePanel() override {}
};

// Works out in whole pixels where a part given in fractions of its parent should lie,
// independently of the panels' own layout. Offsets and lengths are cut to integers separately, and
// the far corner is inclusive, hence the - 1. In a 1280x720 parent at the origin, 0.05, 0.725,
// 0.9, 0.225 gives left 64, top 522, width 1152 and height 162, so the corner is at 1215, 683.
QRect laidOut(const QRect& parent, float x, float y, float w, float h) {
    const float W = float(parent.right() + 1 - parent.left()), H = float(parent.bottom() + 1 - parent.top());
    const int left = int(float(parent.left()) + W * x), top = int(float(parent.top()) + H * y);
    return QRect(QPoint(left, top), QPoint(left + int(W * w) - 1, top + int(H * h) - 1));
}


// Common ground for the cases below: each calls make() first, then drives the bar, the provider or
// the proxy directly and looks at the resulting state or the painted picture.
class InfoPanels : public stb::test::InfoTest {
protected:
    // Puts the box 37 percent into the event at index 4 of the first channel, so the expected
    // progress is known: a show of 3600 seconds would be 1332 seconds in. The clock is set before
    // makeProvider(), so the provider starts with that show running. Settings a case wants in
    // force from the start must be made before this call.
    void make(int w = 1280, int h = 720) {
        if (w != 1280 || h != 720) {
            // The canvas is replaced only for another screen size. The settings hold a plain
            // pointer to it, which must follow the new canvas because the old one is gone.
            delete canvas;
            makeCanvas(w, h);
            settings.canvasPtr = canvas;
        }
        settings.userChannelNo = 1;
        const Event e = event(absOf(1), 4);
        setWall(e.start + e.duration * 37 / 100);
        makeProvider();
    }
    // Hands the key straight to the component, so the result does not depend on which item has the
    // focus.
    void key(KvQShapeComponent* c, int code, bool repeat = false) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeat);
        c->handleKeyPress(&e);
    }
};

class BarOnScreen : public InfoPanels, public ::testing::WithParamInterface<QSize> {};

TEST_P(BarOnScreen, FillsItsRectanglesAndTheRestStays) {
    {
        const QSize size = GetParam();
        make(size.width(), size.height());
        // The copy keeps the picture without the bar apart from the image that the next paint()
        // returns by reference; the comparison below needs both.
        const QImage before = paint().copy();
        proxy->infoPanel->panelShow();
        const QImage& after = paint();
        const QRect area = proxy->getBoundingRect();
        EXPECT_EQ(bar->getBoundingRect(), laidOut(area, 0, 0, 1, 1));
        const QRect strip = laidOut(bar->getBoundingRect(), 0.05f, 0.725f, 0.9f, 0.225f);
        EXPECT_EQ(bar->basePanel->getBoundingRect(), strip);
        // The strip is painted; everything outside the strip and the edge icons is as it was.
        QRect touched = strip;
        // The icons are placed as fractions of the whole bar, not of the strip. Uniting the
        // rectangles yields one bounding box, so the pixels between the icons and the strip count
        // as inside as well.
        for (KvQShapeComponent* icon : std::initializer_list<KvQShapeComponent*>{bar->rightIcon, bar->leftIcon, bar->infoIcon})
            touched |= laidOut(bar->getBoundingRect(), icon->getSize()->getX(), icon->getSize()->getY(),
                               icon->getSize()->getWidth(), icon->getSize()->getHeight());
        // Two pixels of slack on each side leave room for rounding and soft edges.
        touched.adjust(-2, -2, 2, 2);
        int changedOutside = 0, changedInside = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                const bool changed = before.pixel(x, y) != after.pixel(x, y);
                (touched.contains(x, y) ? changedInside : changedOutside) += changed ? 1 : 0;
            }
        EXPECT_EQ(changedOutside, 0);
        // Asks for more than eight changed pixels per column of the strip on average: over 9216
        // for the 1152 pixel wide strip of the HD screen.
        EXPECT_GT(changedInside, strip.width() * 8);  // its frame, texts and bar
        // The progress as painted: the filled length within a pixel of progress_prec.
        const int progress = value(Dp::PROGRESS_PREC).toInt();
        EXPECT_EQ(progress, 37);
        const QRect handle = bar->progBar->getHandleRect();
        const QRect track = bar->progBar->getBoundingRect();
        // Grey and white fail this test because their red and blue are about equal; green is not
        // looked at.
        auto orange = [](QRgb c) { return qRed(c) > 120 && qRed(c) > qBlue(c) + 60; };
        // The widest orange run of the handle's rows.
        int first = -1, last = -1;
        // Measures from the first to the last orange pixel of each row and keeps the longest span,
        // so a gap within a row does not shorten it. The scan covers the whole track, not just the
        // handle, so a fill that runs too far is noticed. With no orange at all, first and last
        // stay -1 and the length comes out as 1.
        for (int row = handle.top(); row <= handle.bottom(); ++row) {
            int f = -1, l = -1;
            for (int x = track.left(); x <= track.right(); ++x)
                if (orange(after.pixel(x, row))) {
                    if (f < 0) f = x;
                    l = x;
                }
            if (f >= 0 && l - f > last - first) first = f, last = l;
        }
        const int end = last + 1;
        // The track's share of the base panel's content width, times the 37 percent, cut to whole
        // pixels. Both lengths are integers, so the tolerance of 1.5 allows a difference of one
        // pixel.
        const int wanted = int(float(bar->progBar->getSize()->getWidth() *
                                     float(bar->basePanel->getContentRect().width())) * 0.37f);
        EXPECT_NEAR(end - first, wanted, 1.5)
            << "painted " << first << ".." << last << " handle " << handle.x() << "," << handle.width() << " track " << track.x() << "," << track.width()
            << " base " << bar->basePanel->getContentRect().x() << "," << bar->basePanel->getContentRect().width();
        // The bar's texts.
        EXPECT_EQ(bar->chNumber->getContent(), "1");
        EXPECT_EQ(bar->chName->getContent(), tuner->serviceName);
        EXPECT_EQ(bar->prgDesc->getContent(), event(absOf(1), 4).name);
        EXPECT_EQ(bar->startTime->getContent(), clockOf(event(absOf(1), 4).start));
    }
}

// The HD size uses the canvas the fixture already has; the SD size goes through the replacement in
// make().
INSTANTIATE_TEST_SUITE_P(HdAndSd, BarOnScreen, ::testing::Values(QSize(1280, 720), QSize(720, 576)));

TEST_F(InfoPanels, ArrowsFollowTheNowNextKeysAndTheInformationMarkTheDescription) {
    make();
    bar->panelShow();
    EXPECT_TRUE(bar->rightIcon->visible);
    EXPECT_FALSE(bar->leftIcon->visible);
    key(bar, KvQKey::CURSOR_RIGHT, true);  // autorepeated: nothing
    EXPECT_FALSE(bar->leftIcon->visible);
    key(bar, KvQKey::CURSOR_RIGHT);
    EXPECT_TRUE(bar->leftIcon->visible);
    // Each round first brings the left arrow up with RIGHT, then expects the key to take it away.
    // In the first round RIGHT has been pressed twice by then, and a single LEFT is still enough:
    // it leads back to the running show, not one step back.
    for (int k : {KvQKey::CURSOR_LEFT, KvQKey::CHANNEL_UP, KvQKey::CHANNEL_DOWN}) {
        key(bar, KvQKey::CURSOR_RIGHT);
        key(bar, k);
        // Hiding can stay pending until the next paint, so the picture is painted before the flag
        // is read.
        paint();
        EXPECT_FALSE(bar->leftIcon->visible) << k;
    }
    // The mark depends on whether the published text is empty, and it follows while the bar is up,
    // without a new panelShow().
    dp->setDataByName(Dp::EXT_DESC, QStringLiteral("More"));
    EXPECT_TRUE(bar->infoIcon->visible);
    dp->setDataByName(Dp::EXT_DESC, QString());
    paint();
    EXPECT_FALSE(bar->infoIcon->visible);
    dp->setDataByName(Dp::EXT_DESC, QStringLiteral("More"));
    bar->panelHide();
    dp->setDataByName(Dp::EXT_DESC, QStringLiteral("More"));  // shown while closed too
    // Shown again with an empty text: a mark set meanwhile stays.
    dp->setDataByName(Dp::EXT_DESC, QStringLiteral("x"));
    bar->panelShow();
    EXPECT_TRUE(bar->infoIcon->visible);
    bar->panelHide();
    paint();
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{bar->rightIcon, bar->leftIcon, bar->infoIcon})
        EXPECT_FALSE(c->visible);
    EXPECT_FALSE(bar->isEnabled());
}

TEST_F(InfoPanels, PlayBarMarksByTheBarsName) {
    make();
    // The names pin down the matching: text after Timeshift does not matter, a Record that follows
    // Timeshift does not count, and case does, so a lower-case record sets neither mark.
    struct Case {
        const char* name;
        bool timeshift, record;
    } cases[] = {{"videoPanel:Timeshift", true, false}, {"videoPanel:Timeshift:Pause", true, false},
                 {"videoPanel:Record", false, true},    {"videoPanel:Playback", false, false},
                 {"videoPanel:Music", false, false},    {"videoPanel:TimeshiftRecord", true, false},
                 {"videoPanel:record", false, false}};
    for (const Case& c : cases) {
        NamedBar playBar(c.name);
        // The proxy gets the address of a local object, so the pointer is cleared before the round
        // ends. The name is read when the bar is shown, which is why each round opens it anew.
        proxy->videoPanel = &playBar;
        bar->panelShow();
        EXPECT_EQ(bar->timeshiftIcon->visible, c.timeshift) << c.name;
        EXPECT_EQ(bar->recordIcon->visible, c.record) << c.name;
        bar->panelHide();
        proxy->videoPanel = nullptr;
    }
    bar->panelShow();  // no play bar: neither
    EXPECT_FALSE(bar->timeshiftIcon->visible);
    EXPECT_FALSE(bar->recordIcon->visible);
}

// Records which names a provider publishes.
class Published : public KvQDataListenerInterface {
public:
    // Keeps one entry per call, repeats included, so the size tells how often the provider
    // published.
    void handleDataEvent(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

TEST_F(InfoPanels, TheCoresGuideNoticeRebuildsTheDayList) {
    make();
    Published seen;
    dp->addDataListener(Dp::SHOW_LIST, &seen);
    // Delivers a notice as the core would, but synchronously: the record is a local and is needed
    // only until handleStbException() returns.
    auto notice = [&](int command, int immediate) {
        COrmelStbShowChannelData record;
        record.setCommand(KvQSTBCommandInterface::Command(command));
        record.setImmediate(immediate);
        COrmelQtEvent e(settings.replyEventType());
        e.setData(&record);
        bar->handleStbException(&e);
    };
    // Each of the first two notices has one of the two values right and the other wrong, and the
    // third call has no event at all. None may publish the list; only 14 together with 3003 does,
    // and exactly once.
    notice(14, 3002);
    notice(27, 3003);
    bar->handleStbException(nullptr);
    EXPECT_TRUE(seen.names.empty());
    notice(14, 3003);
    EXPECT_EQ(seen.names.size(), 1u);
    // The listener is a local that dies before the provider does, so it must be taken off the
    // provider's list first.
    dp->removeDataListener(Dp::SHOW_LIST, &seen);
}

TEST_F(InfoPanels, EveryServicesIndicatorsFollowItsStreamsAndPayState) {
    make();
    const int channels = db->getUserMaxChannel("default");
    ASSERT_EQ(channels, 7);
    for (int n = 1; n <= channels; ++n) {
        // Selecting the number alone does not refresh the bar; the event makes the provider work
        // out the new service's values. The bar has not been opened yet, so the icons are seen to
        // follow while it is closed.
        tuner->setUserChannelNo(n);
        dp->handleRemoteEvent(Dp::EVT_SHOW_RUNNING);
        const air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
        ASSERT_NE(s, nullptr) << n;
        SCOPED_TRACE(s->name);
        int audio = 0;
        bool subtitles = false, teletext = false;
        for (const air::AirStream& st : s->streams) {
            // Counts audio streams, as the comparison adds 0 or 1. A single one leaves the icon
            // off; it takes a choice of two or more.
            audio += st.kind == air::StreamKind::Audio;
            subtitles |= st.kind == air::StreamKind::Subtitles;
            teletext |= st.kind == air::StreamKind::Teletext;
        }
        // Subtitles may also be carried as teletext pages, which do not appear as a subtitle
        // stream, so the database is asked for them too.
        subtitles |= !db->getTeletextSubtitleLangCodes(tuner->absChannel).isEmpty();
        EXPECT_EQ(bar->audioIcon->visible, audio >= 2);
        EXPECT_EQ(bar->subtitleIcon->visible, subtitles);
        EXPECT_EQ(bar->teletextIcon->visible, teletext);
        EXPECT_EQ(bar->conaxIcon->visible, s->scrambled);
        EXPECT_EQ(tuner->payState, s->scrambled);
    }
    // They keep their state across the bar's close and open.
    const bool audio = bar->audioIcon->visible;
    bar->panelShow();
    bar->panelHide();
    bar->panelShow();
    EXPECT_EQ(bar->audioIcon->visible, audio);
}

TEST_F(InfoPanels, ExtendedInformationBoxMovesItsTextBoxNotItself) {
    make();
    ASSERT_TRUE(extView->initialised);
    EXPECT_EQ(extView->getRows(), 11);
    // Zero rows is raised to the minimum of one.
    extView->setRows(0);
    EXPECT_EQ(extView->getRows(), 1);
    extView->setRows(5);
    const QRect own = extView->getBoundingRect();
    // The fractions apply within the view's own rectangle: the inner panel moves and the view
    // stays where it was.
    extView->setSize(new KvQGUIRelativeSize(0.05f, 0.1f, 0.9f, 0.3f));
    extView->setVisible(true);  // laid out anew when it is painted
    paint();
    EXPECT_EQ(extView->getBoundingRect(), own);
    EXPECT_EQ(extView->basePanel->getBoundingRect(), laidOut(own, 0.05f, 0.1f, 0.9f, 0.3f));
    // Added again: nothing new is built.
    KvQGUITextView* text = extView->textArea;
    // Adding an item to the proxy is what builds its contents, so a second round must find them
    // built and keep the same text area.
    proxy->removeItem(extView);
    proxy->addItem(extView);
    EXPECT_EQ(extView->textArea, text);
    EXPECT_EQ(extView->itemCount(), 1);
    // Hidden while hidden: its area is still cleared at the next paint.
    extView->setVisible(false);
    paint();
    extView->setVisible(false);
    EXPECT_TRUE(extView->isHidePending());
}

TEST_F(InfoPanels, TheVolumeBarOpensOnTheStoredLevel) {
    // Set before make(), so the provider starts from this level.
    settings.volumeLevel = 65;
    make();
    proxy->setVolumeLevel(65);  // the proxy's own setter, which also opens the bar
    ASSERT_TRUE(soundView->initialised);
    EXPECT_EQ(soundView->volumeBar->getProgress(), 65);
    // One step down is 5, from 65 to 60, and the open bar follows at once.
    dp->handleRemoteEvent(Dp::EVT_VOLUME_DN);
    EXPECT_EQ(soundView->volumeBar->getProgress(), 60);
    EXPECT_TRUE(soundView->isVisible());
    // A fresh bar starts from what the provider holds, not from a fixed level.
    KvQSTBSoundPanel other;
    // The new bar shows 60, the level after the step, not the 65 the case began with. It is a
    // local, so it is removed from the proxy before it goes out of scope.
    proxy->addItem(&other);
    EXPECT_EQ(other.volumeBar->getProgress(), 60);
    proxy->removeItem(&other);
}

TEST_F(InfoPanels, MuteShowsItsItemAndANoticeIsElidedInTheMiddle) {
    make();
    press(KvQKey::MUTE);
    release(KvQKey::MUTE);
    ASSERT_TRUE(muteView->initialised);
    EXPECT_TRUE(muteView->isVisible());
    auto* muteLabel = dynamic_cast<KvQGUILabel*>(asComponent(muteView->basePanel->itemAt(0)));
    ASSERT_NE(muteLabel, nullptr);
    paint();
    EXPECT_EQ(muteLabel->getContent(), db->getLangItemById(111));
    EXPECT_FALSE(muteLabel->elideText);
    // At 97 characters the text is meant to be too long for the label. Shortening happens only in
    // the drawing, so getContent() still returns all of it, and cutting the middle keeps both the
    // beginning and the closing word readable.
    const QString longText = QStringLiteral("USB device ") + QString(80, QChar('x')) + QStringLiteral(" ready");
    proxy->handleNotifyMessage(longText, 3000);
    ASSERT_TRUE(notifyView->initialised);
    EXPECT_TRUE(notifyView->isVisible());
    auto* label = dynamic_cast<KvQGUILabel*>(asComponent(notifyView->basePanel->itemAt(0)));
    ASSERT_NE(label, nullptr);
    paint();
    EXPECT_EQ(label->getContent(), longText);
    EXPECT_TRUE(label->elideText);
    EXPECT_EQ(label->elideMode, Qt::ElideMiddle);
}

}  // namespace
