#include "proxy_test_env.h"

#include <QCoreApplication>

namespace stb::test {

void ProxyTest::SetUp() {
    ControlTest::SetUp();
    makeCanvas();
    settings.canvasPtr = canvas;
    settings.info = &provider;
    settings.sub = &subDecoder;
    settings.ttx = &ttxDecoder;
}

void ProxyTest::TearDown() {
    KvQSTBProxy::hooks = nullptr;
    KvQSTBProxy::panelMaker = nullptr;
    KvQSTBProxy::selectMaker = nullptr;
    delete canvas;  // the tree, the proxy and its panels with it
    canvas = nullptr;
    wiring.reset();
    ControlTest::TearDown();
}

void ProxyTest::useLink(bool realCore) {
    if (realCore)
        KvSTBControlFactory::interfaceMaker = nullptr;
    else
        KvSTBControlFactory::interfaceMaker = [this] {
            link = new FakeLink();
            return link;
        };
}

void ProxyTest::makeProxy(bool realCore) {
    useLink(realCore);
    proxy = new KvQSTBProxy(0);
    front = KvSTBControlFactory::getSTBControl();
    attachPanels(canvas);
}

void ProxyTest::makeWiredProxy(bool realCore, KvQSTBPanelMaker* panels, KvQSTBSelectMaker* lists) {
    useLink(realCore);
    system.class_db_init();
    system.canvas = canvas;
    system.mainWindow = nullptr;  // no window to close: the test's canvas stays
    system.infoProvider = &provider;
    appRoot = new KvQGUIProxy();
    canvas->addItem(appRoot);
    system.guiRoot = appRoot;
    QObject::connect(&system, &KvQSTBSystem::exitRequested, [this](int code) { exits.push_back(code); });
    KvQSTBWiring::Parts parts;
    parts.system = &system;
    parts.tuner = tuner.get();
    parts.panelMaker = panels;
    parts.selectMaker = lists;
    wiring = KvQSTBWiring::wire(parts);
    ASSERT_NE(wiring, nullptr);
    proxy = wiring->proxy();
    front = KvSTBControlFactory::getSTBControl();
    attachPanels(appRoot);
}

void ProxyTest::attachPanels(KvQShapeComponent* parent) {
    subtitles = new StandInPanel("subtitles");
    teletext = new StandInPanel("teletext");
    menu = new StandInMenu();
    signal = new StandInSignalPage();
    info = new StandInInfoBar();
    extInfo = new StandInExtInfo();
    grid = new StandInGuide();
    chNo = new StandInPanel("chNo");
    list = new StandInGuide();
    sound = new StandInPanel("sound");
    notify = new StandInPanel("notify");
    mute = new StandInPanel("mute");
    proxy->subtitleLayer = subtitles;
    proxy->teletextLayer = teletext;
    proxy->menuPanel = menu;
    proxy->signalInfoPage = signal;
    proxy->infoPanel = info;
    proxy->extInfoPanel = extInfo;
    proxy->matrixPanel = grid;
    proxy->chNoPanel = chNo;
    proxy->listPanel = list;
    proxy->soundPanel = sound;
    proxy->notifyPanel = notify;
    proxy->mutePanel = mute;
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{subtitles, teletext, menu, signal, info, extInfo, grid, chNo}) {
        c->visible = false;  // hidden from the start, nothing left to clear
        proxy->addItem(c);
    }
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{list, sound, notify, mute}) c->visible = false;
    proxy->setDataProvider(&provider);
    parent->addItem(proxy);
    proxy->contextInit();
    // Panels attached on first use are attached now, so the tree owns every stand-in.
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{list, sound, notify, mute}) proxy->addItem(c);
}

void ProxyTest::answerLast(KvQSTBCommandInterface::Command code, int errorCode, int immediate) {
    const auto s = sent(code);
    ASSERT_FALSE(s.empty());
    link->answer(link->indexOf(s.back().id), errorCode, immediate);
    QCoreApplication::sendPostedEvents();
}

void ProxyTest::answerStatus(int errorCode, int word, float snr, float ber) {
    const auto s = sent(KvQSTBCommandInterface::GetVideoStatus);
    ASSERT_FALSE(s.empty());
    s.back().record->setSNR(snr);
    s.back().record->setBER(ber);
    answerLast(KvQSTBCommandInterface::GetVideoStatus, errorCode, word);
}

QString ProxyTest::notice() {
    if (!notify->visible) return QString();
    return *provider.getDataByName(KvQSTBInfoProvider::NOTIFY_TEXT);
}

}  // namespace stb::test
