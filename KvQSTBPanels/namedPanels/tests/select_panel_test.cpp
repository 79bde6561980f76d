// The selection panel as the proxy opens it for the remote's LANGUAGE, SUBTITLE and
// AUDIO keys, made by the product's selection maker: the rows, the icon of the choice,
// OK and RIGHT confirm the current row, LEFT closes without a choice.
#include <gtest/gtest.h>

#include <QPointer>

#include "KvQGUIListView.h"
#include "KvQGUISVGImage.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBSelectPanel.h"
#include "KvQSTBTunerState.h"
#include "named_panels_env.h"

namespace {

constexpr int LANGUAGE = 0xF01E, SUBTITLE = 0xF020, AUDIO = 0xF037;
constexpr int LEFT = 0xF000, RIGHT = 0xF001, DOWN = 0xF003, OK = 0xF00B;

class SelectPanel : public stb::test::NamedPanelsTest {
protected:
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before tuner and db are used. The channel is set first because the tracks are read for the
    // absolute channel the tuner then holds.
    void SetUp() override {
        NamedPanelsTest::SetUp();
        if (HasFatalFailure()) return;
        tuner->setUserChannelNo(1);
        tracks = db->getAudioLangCodes(tuner->absChannel);
    }
    // Null when no panel is open and also when the proxy holds one of another class, so the tests
    // assert on it before use.
    KvQSTBSelectPanel* open() { return dynamic_cast<KvQSTBSelectPanel*>(proxy->selectPanel); }
    QStringList tracks;
};

TEST_F(SelectPanel, TheLanguageKeyOffersTheChannelsTracksAndOkChoosesOne) {
    ASSERT_GE(tracks.size(), 1);
    // A known start: with automatic stored, one DOWN moves from the top row to the one after it,
    // which is tracks[0].
    db->updateCurrentUserChannelAudioLangCode(tuner->absChannel, "auto");
    key(LANGUAGE);
    KvQSTBSelectPanel* panel = open();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getName(), "PanelSELECT");
    EXPECT_EQ(panel->selectTag, "audio");
    EXPECT_EQ(panel->selectType, 0);
    ASSERT_NE(panel->selectIcon, nullptr);
    EXPECT_EQ(panel->selectIcon->getFileName(), "/opt/zad/bin/multi_audio.svg");
    EXPECT_EQ(*panel->getDataByName(KvQSTBSelectPanel::SELECT_DESC), text(24));
    paint();
    EXPECT_EQ(panel->selectListView->getItemCount(), tracks.size() + 1);  // automatic, then each track
    EXPECT_EQ(panel->selectListView->getRowTexts().value(0), text(126));
    EXPECT_TRUE(panel->visible);

    // Confirming may delete the panel at once or only mark it for deletion. The QPointer turns
    // null in the first case, and the short-circuit below then keeps the stale raw pointer from
    // being read.
    QPointer<QObject> alive(panel);
    key(DOWN);
    key(OK);
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), tracks[0]) << "row 2: the first track";
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_TRUE(alive.isNull() || panel->isDeleteRequested());
}

TEST_F(SelectPanel, RightConfirmsAsOkDoesAndRepeatedKeysConfirmNothing) {
    db->updateCurrentUserChannelAudioLangCode(tuner->absChannel, "auto");
    key(LANGUAGE);
    KvQSTBSelectPanel* panel = open();
    ASSERT_NE(panel, nullptr);
    // The second argument marks the press as an auto-repeat. The same panel must still be open
    // after both, and only the fresh RIGHT below closes it.
    key(OK, true);
    key(RIGHT, true);
    EXPECT_EQ(proxy->selectPanel, panel);
    key(RIGHT);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), "auto") << "the top row: automatic";
}

TEST_F(SelectPanel, LeftClosesWithoutAChoiceAlsoWhenRepeated) {
    if (!tracks.isEmpty()) db->updateCurrentUserChannelAudioLangCode(tuner->absChannel, tracks.back());
    // Read back rather than assumed, so the comparison at the end also holds for a channel without
    // tracks.
    const QString stored = db->getCurrentUserChannelAudioLangCode(tuner->absChannel);
    key(LANGUAGE);
    KvQSTBSelectPanel* panel = open();
    ASSERT_NE(panel, nullptr);
    QPointer<QObject> alive(panel);
    key(DOWN);
    // Unlike OK and RIGHT, LEFT acts on a repeated press too, and the row DOWN moved to is not
    // stored.
    key(LEFT, true);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_TRUE(alive.isNull() || panel->isDeleteRequested());
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), stored);
}

TEST_F(SelectPanel, SubtitleAndAudioOpenTheirListsWithTheirIcons) {
    struct Case {
        int key;
        const char* tag;
        int type;
        const char* icon;
    };
    const Case cases[] = {{SUBTITLE, "sub", 1, "/opt/zad/bin/multi_sub.svg"},
                          {AUDIO, "channels", 2, "/opt/zad/bin/audio_channel.svg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        key(c.key);
        KvQSTBSelectPanel* panel = open();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->selectTag, c.tag);
        EXPECT_EQ(panel->selectType, c.type);
        ASSERT_NE(panel->selectIcon, nullptr);
        EXPECT_EQ(panel->selectIcon->getFileName(), c.icon);
        // Closes this panel so that the next case's key starts with none open.
        key(LEFT);
        EXPECT_EQ(proxy->selectPanel, nullptr);
    }
}

// An event carries only the name of the changed value, so the listener fetches the value from the
// panel itself. The panel pointer must therefore be set before the first event; it is borrowed,
// not owned.
class Owner : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string& name) override {
        if (name == KvQSTBSelectPanel::SELECTED_IDX) seen.push_back(*panel->getDataByName(name));
    }
    KvQSTBSelectPanel* panel = nullptr;
    std::vector<QString> seen;
};

TEST_F(SelectPanel, ThePanelReadsItsTypeOnceAndBuildsOnce) {
    // A type outside 0 to 3: no icon, the rest laid out as always.
    auto* panel = new KvQSTBSelectPanel(QStringLiteral("Title"), QStringLiteral("a;b;c"));
    // Set before addItem, which builds the panel and picks the icon by this type.
    panel->selectType = 7;
    Owner owner;
    owner.panel = panel;
    panel->addDataListener(KvQSTBSelectPanel::SELECTED_IDX, &owner);
    proxy->addItem(panel);
    EXPECT_EQ(panel->selectIcon, nullptr);
    ASSERT_NE(panel->selectListView, nullptr);
    // Type 0 has an icon, as the LANGUAGE key shows, so a second build would be noticed by a
    // non-null icon or a new list.
    panel->selectType = 0;  // too late
    KvQGUIListView* list = panel->selectListView;
    panel->contextInit();  // once more: the layout only
    EXPECT_EQ(panel->selectListView, list);
    EXPECT_EQ(panel->selectIcon, nullptr);
    panel->setEnabled(true);
    panel->setVisible(true);
    key(OK);
    key(OK);
    // The index counts from 1: the cursor stays on "a", so each OK reports "1", and the second is
    // reported although the value has not changed.
    EXPECT_EQ(owner.seen, (std::vector<QString>{"1", "1"})) << "every confirmation tells the owner";
    // The test made the panel, so it takes it out of the proxy before deleting it, leaving the
    // proxy no pointer to freed memory.
    proxy->removeItem(panel);
    delete panel;
}

}  // namespace
