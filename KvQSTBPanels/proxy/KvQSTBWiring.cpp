/*
 * Sets up the links between the settings object, the channel selection, the proxy and its control
 * front, and takes them down again. wire() creates the adapters it owns, publishes plain pointers
 * to them in static members and in fields of the settings object, and only then constructs the
 * proxy, because the proxy's constructor already uses them. Signal connections and layers follow,
 * since they need the finished proxy. The destructor compares a registration point with the value
 * kept here before clearing it, so a point that someone else has since taken over stays as it is.
 */
#include "KvQSTBWiring.h"

#include "KvQFileNames.h"
#include "KvQGUIHost.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBProxy.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBTeletextLayer.h"
#include "KvQSTBZvbiManager.h"
#include "KvQSTBSystem.h"
#include "KvQSTBSystemAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"

std::unique_ptr<KvQSTBWiring> KvQSTBWiring::wire(const Parts& parts) {
    // Checked before anything is registered, so a null return leaves no hook behind. The two
    // makers may be null.
    if (!parts.system || !parts.tuner) return nullptr;
    std::unique_ptr<KvQSTBWiring> w(new KvQSTBWiring());
    KvQSTBSystem& system = *parts.system;
    // Before anything lists a disk: names that are no UTF-8 are listed and open.
    KvQFileNames::install();

    w->settings_ = std::make_unique<KvQSTBSystemAccess>(system);  // registers itself
    w->tuner_ = std::make_unique<KvQSTBTunerStateView>(*parts.tuner);
    KvQSTBTunerStateAccess::current = w->tuner_.get();
    KvQGUIHost::setSettings(w->settings_.get());

    // Before the proxy: its constructor runs the parental lock once.
    w->tasks_ = std::make_unique<KvQSTBProxyTasks>();
    w->tasks_->install();
    // The decoders before the proxy, whose layers reach them through the settings object.
    w->system_ = &system;
    if (parts.presentation) {
        // Without presentation both managers stay null, and the settings object's two fields are
        // left untouched.
        w->subManager_ = std::make_unique<KvQSTBSubManager>();
        w->zvbiManager_ = std::make_unique<KvQSTBZvbiManager>();
        system.subManager = w->subManager_.get();
        system.zvbiManager = w->zvbiManager_.get();
    }
    w->panelMaker_ = parts.panelMaker;
    w->selectMaker_ = parts.selectMaker;
    KvQSTBProxy::panelMaker = parts.panelMaker;
    KvQSTBProxy::selectMaker = parts.selectMaker;

    w->proxy_ = new KvQSTBProxy(parts.restartCount);
    KvQSTBProxy* proxy = w->proxy_;
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    if (front) {
        // Kept only when a front exists; otherwise it stays null and the destructor leaves the
        // database's host alone.
        w->databaseHost_ = front;
        KvQSTBDatabase::getInstance()->setHost(front);
        w->settings_->connectFront(front);
    }

    // The settings object's calls on the proxy; the proxy is the context, so they end
    // with it.
    QObject::connect(&system, &KvQSTBSystem::menuHide, proxy, &KvQSTBProxy::menuHide);
    QObject::connect(&system, &KvQSTBSystem::notifyHide, proxy, &KvQSTBProxy::notifyHide);
    QObject::connect(&system, &KvQSTBSystem::handleNotifyMessage, proxy,
                     [proxy](const QString& text, int ms) { proxy->handleNotifyMessage(text, ms); });
    QObject::connect(&system, &KvQSTBSystem::globalNotifyMessage, proxy,
                     [proxy](const QString& text) { proxy->globalNotifyMessage(text); });
    QObject::connect(&system, &KvQSTBSystem::quit, proxy, [proxy] { proxy->quit(); });

    if (parts.presentation) {
        // Subtitles paint under every panel; teletext is hidden until the viewer asks.
        auto* subtitles = new KvQSTBSubtitleLayer();
        auto* teletext = new KvQSTBTeletextLayer(w->zvbiManager_.get());
        teletext->visible = false;
        teletext->setEnabled(false);
        proxy->subtitleLayer = subtitles;
        proxy->teletextLayer = teletext;
        proxy->addItem(subtitles);
        proxy->addItem(teletext);
        KvQSTBSubManager* sub = w->subManager_.get();
        KvQSTBZvbiManager* ttx = w->zvbiManager_.get();
        // The managers get the address of the proxy's layer fields, not the layers themselves, so
        // a read through it yields whatever the field holds at that moment.
        sub->setLayerSlot(&proxy->subtitleLayer);
        ttx->setLayerSlots(&proxy->subtitleLayer, &proxy->teletextLayer);
        // The manager is the context here, so this connection ends with the wiring's decoders, not
        // with the proxy. The cast keeps the adapter's low eight bits: 1 stays 1, -1 becomes 255.
        QObject::connect(&system, &KvQSTBSystem::openSubtitlePID, sub,
                         [sub](int pid, int adapter) { sub->openPID(pid, static_cast<unsigned char>(adapter)); });
        QObject::connect(&system, &KvQSTBSystem::closeSubtitlePID, sub, [sub] { sub->closePID(); });
        QObject::connect(&system, &KvQSTBSystem::showSubtitlePage, ttx, [ttx](int page) { ttx->showSubtitlePage(page); });
        QObject::connect(&system, &KvQSTBSystem::stopSubtitles, ttx, [ttx] { ttx->stopSubtitles(); });
    }

    w->tasks_->watchUsb();
    return w;
}

KvQSTBWiring::~KvQSTBWiring() {
    // The stored host is only compared, never dereferenced.
    if (KvQSTBDatabase::db && databaseHost_ && KvQSTBDatabase::db->host() == databaseHost_)
        KvQSTBDatabase::db->setHost(nullptr);
    if (KvQSTBProxy::selectMaker == selectMaker_) KvQSTBProxy::selectMaker = nullptr;
    if (KvQSTBProxy::panelMaker == panelMaker_) KvQSTBProxy::panelMaker = nullptr;
    tasks_.reset();  // withdraws the proxy's hooks and the peers
    if (KvQGUIHost::settings() == settings_.get()) KvQGUIHost::setSettings(nullptr);
    if (KvQSTBTunerStateAccess::current == tuner_.get()) KvQSTBTunerStateAccess::current = nullptr;
    // Reads through the settings object, which must therefore outlive the wiring. The fields are
    // cleared before the managers are deleted below, so they never point at a deleted one.
    if (system_ && subManager_ && system_->subManager == subManager_.get()) system_->subManager = nullptr;
    if (system_ && zvbiManager_ && system_->zvbiManager == zvbiManager_.get()) system_->zvbiManager = nullptr;
    subManager_.reset();
    zvbiManager_.reset();
    // Must come after the comparison with KvQGUIHost::settings() above, as get() is null from here
    // on. The tuner view goes last, as a member, after this body.
    settings_.reset();  // withdraws KvQSTBSettingsAccess::settings
}
