#pragma once
// The information-bar provider on the proxy's test bed, over the guide database that the
// sweep of the generated air filled (8 days, from 2026-12-27 00:00 UTC): the provider
// made as the start-up makes it, the proxy's data provider; a list guide with real list
// views bound to the provider's lists (until the list guide itself comes); the sqlite3
// tool to read what the database holds and to write into it what the air could carry.
#include <QString>

#include <memory>
#include <string>

#include "KvQGUIListView.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBLiveTv.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBProxyPanels.h"
#include "KvQSTBSmallPanels.h"
#include "proxy_test_env.h"

namespace stb::test {

// The list guide's three lists, bound to the provider's names.
class ListGuideLists : public KvQSTBGuidePanel {
public:
    ListGuideLists() { visible = false; }
    void panelShow() override { setVisible(true); }
    void contextInit() override;
    KvQGUIListView* programList() override { return shows; }
    KvQGUIListView* taskList() override { return tasks; }
    KvQGUIListView* channels = nullptr;
    KvQGUIListView* shows = nullptr;
    KvQGUIListView* tasks = nullptr;
};

class InfoTest : public ProxyTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The proxy on the fake link or the real core (wired as start-up wires it, or with
    // the settings double), then the live-TV presentation in the stand-ins' places as the
    // start-up sets it up (KvQSTBLiveTv); the wired product takes the test's panel
    // factory when it has one.
    void makeProvider(bool wired = false, bool realCore = false, KvQSTBPanelMaker* panels = nullptr);
    // The box's wall clock.
    // The bar, the extended information and the small views in the proxy, for tests that
    // make their own provider (the guides' tests).
    void useRealPanels();
    // The guides' own box on the fake link: a provider of the test's own, the bar's real
    // views, then the real list guide and grid, closed, added as the start-up adds them.
    // The grid's first table is still being built on return.
    struct RealGuides {
        KvQSTBListPanel* list = nullptr;  // owned by the tree
        KvQSTBMatrixPanel* grid = nullptr;
    };
    RealGuides makeGuides() {
        makeProxy();
        RealGuides g;
        g.list = new KvQSTBListPanel();
        proxy->listPanel = g.list;
        dp = new KvQSTBInfoPanelDP();
        proxy->setDataProvider(dp);
        settings.info = dp;
        system.infoProvider = dp;
        useRealPanels();
        proxy->addItem(g.list);
        g.list->setEnabled(false);
        settings.listView = g.list->channelList;
        g.grid = addGrid();
        return g;
    }
    // The real grid, closed, in the proxy.
    KvQSTBMatrixPanel* addGrid() {
        auto* made = new KvQSTBMatrixPanel();
        proxy->matrixPanel = made;
        proxy->addItem(made);
        made->setEnabled(false);
        return made;
    }
    // The real list guide and grid, closed, added to a proxy already made as the start-up
    // adds them: the list guide's channel list is the settings object's and the system's.
    RealGuides addGuides() {
        RealGuides g;
        g.list = new KvQSTBListPanel();
        proxy->listPanel = g.list;
        proxy->addItem(g.list);
        g.list->setEnabled(false);
        settings.listView = g.list->channelList;
        system.channelListView = g.list->channelList;
        g.grid = addGrid();
        return g;
    }
    void setWall(qint64 secs);
    // Runs SQL on the information database with the guide attached as epgdb; the output
    // without its last line feed, or "error: ..." when it failed.
    std::string sql(const std::string& query);
    QString value(const std::string& name) { return *dp->getDataByName(name); }
    // The guide event of a channel by its place in start order: start, duration, name.
    struct Event {
        qint64 start = 0;
        int duration = 0;
        QString name;
    };
    Event event(int absChannel, int index);
    // Local "hh:mm" of a time as sqlite3 tells it.
    QString clockOf(qint64 secs);

    std::unique_ptr<KvQSTBLiveTv> tv;
    KvQSTBInfoPanelDP* dp = nullptr;  // the presentation's
    ListGuideLists* guide = nullptr;  // owned by the tree
    KvQSTBInfoPanel* bar = nullptr;  // its views, owned by the tree
    KvQSTBExtInfoPanel* extView = nullptr;
    KvQSTBSoundPanel* soundView = nullptr;
    KvQSTBMutePanel* muteView = nullptr;
    KvQSTBNotifyPanel* notifyView = nullptr;
};

}  // namespace stb::test
