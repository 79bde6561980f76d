#include "KvQSTBWiring.h"

#include "KvQGUIHost.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBProxy.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBSystem.h"
#include "KvQSTBSystemAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"

std::unique_ptr<KvQSTBWiring> KvQSTBWiring::wire(const Parts& parts) {
    if (!parts.system || !parts.tuner) return nullptr;
    std::unique_ptr<KvQSTBWiring> w(new KvQSTBWiring());
    KvQSTBSystem& system = *parts.system;

    w->settings_ = std::make_unique<KvQSTBSystemAccess>(system);  // registers itself
    w->tuner_ = std::make_unique<KvQSTBTunerStateView>(*parts.tuner);
    KvQSTBTunerStateAccess::current = w->tuner_.get();
    KvQGUIHost::setSettings(w->settings_.get());

    // Before the proxy: its constructor runs the parental lock once.
    w->tasks_ = std::make_unique<KvQSTBProxyTasks>();
    w->tasks_->install();
    w->panelMaker_ = parts.panelMaker;
    w->selectMaker_ = parts.selectMaker;
    KvQSTBProxy::panelMaker = parts.panelMaker;
    KvQSTBProxy::selectMaker = parts.selectMaker;

    w->proxy_ = new KvQSTBProxy(parts.restartCount);
    KvQSTBProxy* proxy = w->proxy_;
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    if (front) {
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

    w->tasks_->watchUsb();
    return w;
}

KvQSTBWiring::~KvQSTBWiring() {
    if (KvQSTBDatabase::db && databaseHost_ && KvQSTBDatabase::db->host() == databaseHost_)
        KvQSTBDatabase::db->setHost(nullptr);
    if (KvQSTBProxy::selectMaker == selectMaker_) KvQSTBProxy::selectMaker = nullptr;
    if (KvQSTBProxy::panelMaker == panelMaker_) KvQSTBProxy::panelMaker = nullptr;
    tasks_.reset();  // withdraws the proxy's hooks and the peers
    if (KvQGUIHost::settings() == settings_.get()) KvQGUIHost::setSettings(nullptr);
    if (KvQSTBTunerStateAccess::current == tuner_.get()) KvQSTBTunerStateAccess::current = nullptr;
    settings_.reset();  // withdraws KvQSTBSettingsAccess::settings
}
