// The proxy's named panels and the results of the selection lists, with stand-ins for
// the panel factory, the panels and the lists.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "KvQDataProvider.h"
#include "proxy_test_env.h"

namespace {

class StandInNamed : public KvQSTBNamedComponent {
public:
    explicit StandInNamed(const QString& n) { name = n; }
    void showPanel() override { setVisible(true); }
    void hidePanel() override {
        ++hides;
        setVisible(false);
        setEnabled(false);
    }
    int hides = 0;
};

class Factory : public KvQSTBPanelMaker {
public:
    // The request is recorded before its kind is looked at, so an unknown one counts too. The kind
    // is the part before the 0x0C separator: "USBFilePanel", 0x0C, "4" gives USBFilePanel.
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        requests.push_back(request);
        const QString kind = request.section(QChar(0x0C), 0, 0);
        if (kind == "scheduleEditPanel" || kind == "editChannelsPanel" || kind == "USBFilePanel")
            return last = new StandInNamed(kind);
        if (kind == "videoPanelPlayback") return last = new StandInNamed("videoPanel:Playback");
        if (kind == "videoPanelMusic") return last = new StandInNamed("videoPanel:Music");
        return last = nullptr;
    }
    std::vector<QString> requests;
    // Null after an unknown request, and overwritten by the next one, so a test copies the pointer
    // before it asks for another panel.
    StandInNamed* last = nullptr;
};

using stb::test::StandInList;

class Panels : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        KvQSTBProxy::panelMaker = &factory;
        makeProxy();
    }
    // Puts a list in the state the proxy expects of an open one: added as its item, set as
    // selectPanel, and with the proxy listening for the selected index.
    StandInList* open(const QString& name, int kind, const QStringList& codes) {
        auto* l = new StandInList(name, kind, codes);
        proxy->addItem(l);
        proxy->selectPanel = l;
        l->values.addDataListener(KvQSTBSelectList::SELECTED_IDX, proxy);
        return l;
    }
    Factory factory;
};

TEST_F(Panels, NamedPanelsOpenReplaceAndClose) {
    proxy->showNamedPanel("scheduleEditPanel");
    StandInNamed* schedule = factory.last;
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(proxy->namedPanel, schedule);
    EXPECT_TRUE(proxy->isNamedPanelVisible());
    EXPECT_EQ(notice(), "");  // the loading notice ended
    proxy->showNamedPanel("editChannelsPanel");  // replaces it
    // The replaced panel can still be read here because its deletion has been requested but not
    // yet carried out.
    EXPECT_EQ(schedule->hides, 1);
    EXPECT_TRUE(schedule->isDeleteRequested());
    StandInNamed* editor = factory.last;
    EXPECT_EQ(proxy->namedPanel, editor);
    proxy->showNamedPanel("editChannelsPanel");  // the same one again closes it
    EXPECT_EQ(proxy->namedPanel, nullptr);
    // Three calls but two requests: the closing call does not go to the factory.
    EXPECT_EQ(factory.requests.size(), 2u);
}

TEST_F(Panels, PlayBarsAreKeptApartFromNamedPanels) {
    proxy->showNamedPanel("scheduleEditPanel");
    StandInNamed* schedule = factory.last;
    proxy->showNamedPanel("videoPanelPlayback");
    EXPECT_EQ(proxy->videoPanel, factory.last);
    EXPECT_TRUE(proxy->isVideoPlaybackActive());
    EXPECT_EQ(proxy->namedPanel, nullptr);  // the schedule editor was closed on the way
    EXPECT_TRUE(schedule->isDeleteRequested());
    proxy->videoHide();
    EXPECT_FALSE(proxy->videoPanel->visible);
    EXPECT_NE(proxy->videoPanel, nullptr);  // hidden, still open
}

TEST_F(Panels, AnUnknownRequestChangesNothing) {
    proxy->showNamedPanel("noSuchPanel");
    EXPECT_EQ(proxy->namedPanel, nullptr);
    EXPECT_EQ(notice(), "");
    EXPECT_FALSE(proxy->notifyPinned);
}

TEST_F(Panels, SubtitleListChoices) {
    tuner->setUserChannelNo(1);
    // The last two fields of a txt code give the page as magazine * 256 + page, magazine 0
    // standing for 8: "0,136" is 8 * 256 + 136 = 2184, and "1,0x" is 256, the "0x" counting as 0.
    const QStringList codes = {"auto", "_off", "deu,txt,0,0,136", "eng,dvb,0,1234", "fra,txt,0,1,0x", "ita,txt,0,0,0"};
    const struct {
        int row;
        int dvbOpened, page, stops;
    } cases[] = {{1, -1, 0, 1}, {2, -1, 2184, 0}, {3, 1234, 0, 0}, {4, -1, 256, 0}, {5, -1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Cleared for each row, so a result left by the row before cannot satisfy this one.
        subDecoder.open = -1;
        ttxDecoder.pages.clear();
        ttxDecoder.stops = 0;
        StandInList* list = open("sub", 1, codes);
        list->choose(c.row);
        EXPECT_EQ(proxy->selectPanel, nullptr);  // the list closed
        EXPECT_TRUE(list->isDeleteRequested());
        EXPECT_EQ(subDecoder.open, c.dvbOpened);
        EXPECT_EQ(ttxDecoder.pages.empty() ? 0 : ttxDecoder.pages.back(), c.page);
        EXPECT_EQ(ttxDecoder.stops, c.stops);
        EXPECT_EQ(db->getCurrentUserChannelSubLangCode(tuner->absChannel), codes[c.row]);
    }
}

TEST_F(Panels, AudioOutputListStoresAndAppliesTheRow) {
    StandInList* list = open("channels", 2, {"a", "b", "c"});
    list->choose(2);
    // Rows count from 0 and the stored value from 1, so row 2 is kept as 3.
    EXPECT_EQ(settings.values["audioOutput"], "3");
    EXPECT_EQ(db->getPropertySelectedValueIdx("audioOutput"), 3);
}

TEST_F(Panels, MediaViewsNeedUsbStorage) {
    settings.usbPresent = 0;
    open("media", 3, {})->choose(1);
    EXPECT_EQ(notice(), text(174));
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_TRUE(factory.requests.empty());
    settings.usbPresent = 1;
    // Takes down the missing-storage notice before the second attempt.
    proxy->notifyHide();
    open("media", 3, {})->choose(1);
    ASSERT_EQ(factory.requests.size(), 1u);
    EXPECT_EQ(factory.requests[0], QString("USBFilePanel") + QChar(0x0C) + "4");  // music
    EXPECT_EQ(proxy->selectPanel, nullptr);
}

}  // namespace
