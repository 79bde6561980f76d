#include "info_test_env.h"

#include <chrono>
#include <cstdlib>

#include "KvQDataTimeProvider.h"
#include "KvQGUILabel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSystemAccess.h"
#include "testing/subprocess.h"

namespace stb::test {

void ListGuideLists::contextInit() {
    if (channels) return;
    KvQDataProviderInterface* dp = getDataProvider();
    auto list = [&](const std::string& dataName, float x) {
        auto* l = new KvQGUIListView(dataName, new KvQGUIRelativeSize(x, 0.1f, 0.3f, 0.6f), 10, 20, false);
        addItem(l);
        dp->addDataListener(dataName, l);
        l->handleDataEvent(dataName);
        return l;
    };
    channels = list(KvQSTBInfoPanelDP::CHANNEL_LIST, 0.0f);
    tasks = list(KvQSTBInfoPanelDP::TASK_LIST, 0.3f);
    shows = list(KvQSTBInfoPanelDP::SHOW_LIST, 0.4f);
}

void InfoTest::SetUp() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ProxyTest::SetUp();
    KvQDataTimeProvider::getInstance()->blockSignals(true);
}

void InfoTest::TearDown() {
    // The tree goes first, then the providers its views listened to, as at the end of
    // the start-up; the lists the settings point at go with the tree.
    settings.listView = nullptr;
    system.channelListView = nullptr;
    if (dp) dp->close();
    KvQDataListenerInterface* timeLabel = bar ? bar->time : nullptr;
    // Views the proxy never added belong to nobody's tree.
    for (KvQShapeComponent* v : std::initializer_list<KvQShapeComponent*>{soundView, muteView, notifyView})
        if (v && v->getAddCount() == 0) delete v;
    delete KvQSTBScheduler::singelton;  // waits for its writes
    if (proxy) proxy->setDataProvider(&provider);
    settings.info = &provider;
    settings.chNo = nullptr;
    ProxyTest::TearDown();
    if (timeLabel) {
        EXPECT_FALSE(KvQDataTimeProvider::getInstance()->hasDataListener(KvQDataTimeProvider::CURRENT_TIME, timeLabel))
            << "the bar's time label still listens to the clock";
    }
    KvQDataListenerInterface* dpListener = dp;
    if (tv)
        tv.reset();  // its providers with it
    else
        delete dp;  // a test's own provider (the guides')
    dp = nullptr;
    if (dpListener) {
        EXPECT_FALSE(KvQDataTimeProvider::getInstance()->hasDataListener(KvQDataTimeProvider::CURRENT_TIME, dpListener))
            << "the provider still listens to the clock";
    }
    KvQDataTimeProvider::getInstance()->blockSignals(false);
}

void InfoTest::makeProvider(bool wired, bool realCore, KvQSTBPanelMaker* panels) {
    if (wired)
        makeWiredProxy(realCore, panels);
    else
        makeProxy(realCore);
    guide = new ListGuideLists();
    proxy->listPanel = guide;
    tv = KvQSTBLiveTv::attach(*proxy, system);
    dp = tv->provider();
    bar = tv->bar;
    extView = tv->extInfo;
    soundView = tv->sound;
    muteView = tv->mute;
    notifyView = tv->notify;
    settings.info = dp;  // the settings double stands for the settings object here
    settings.chNo = tv->chNoProvider();
    // The list guide is built on its first use, then its channel list is the settings
    // object's.
    dp->updateTimeProgLists(false, false);
    settings.listView = guide->channels;
    system.channelListView = guide->channels;
}

void InfoTest::useRealPanels() {
    bar = new KvQSTBInfoPanel();
    proxy->infoPanel = bar;
    proxy->addItem(bar);
    bar->setEnabled(false);
    extView = new KvQSTBExtInfoPanel();
    proxy->extInfoPanel = extView;
    proxy->addItem(extView);
    extView->setEnabled(false);
    proxy->soundPanel = soundView = new KvQSTBSoundPanel();
    proxy->mutePanel = muteView = new KvQSTBMutePanel();
    proxy->notifyPanel = notifyView = new KvQSTBNotifyPanel();
}

void InfoTest::setWall(qint64 secs) { clock_->setWall(stb::clock::WallTime(std::chrono::seconds(secs))); }

std::string InfoTest::sql(const std::string& query) {
    // The product may be writing the files: sqlite3 waits on their lock (the bounds only
    // catch a hang).
    const auto r = runProcess({"sqlite3", "-cmd", ".timeout 60000", hostPath("/tmp/dvb_info.db"),
                               "ATTACH DATABASE '" + hostPath("/tmp/dvb_info_epg.db") + "' AS epgdb; " + query},
                              {}, {}, 300000);
    std::string out = r.exitStatus == 0 ? r.out : "error: " + r.err;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

InfoTest::Event InfoTest::event(int absChannel, int index) {
    const std::string language = db->getEPGISOLangCode(absChannel).toStdString();
    const QStringList f = QString::fromStdString(
                              sql("SELECT e.start_epoch || '|' || e.dur_sec || '|' || l.ev_name FROM epglist e, "
                                  "epglist_lang l WHERE e.channel=" + std::to_string(absChannel) +
                                  " AND e.entry=l.source_oid AND l.lang='" + language +
                                  "' ORDER BY e.start_epoch LIMIT 1 OFFSET " + std::to_string(index) + ";"))
                              .split('|');
    Event e;
    if (f.size() < 3) return e;
    e.start = f[0].toLongLong();
    e.duration = f[1].toInt();
    e.name = f.mid(2).join('|');
    return e;
}

QString InfoTest::clockOf(qint64 secs) {
    return QString::fromStdString(sql("SELECT strftime('%H:%M', " + std::to_string(secs) + ", 'unixepoch', 'localtime');"));
}

}  // namespace stb::test
