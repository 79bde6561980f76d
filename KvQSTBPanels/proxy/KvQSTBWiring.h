#pragma once
// The product's wiring: every registration point of the control layer set from the
// product's own objects, in the start-up's order, and withdrawn again when the wiring
// goes. It is the one place where the settings object, the channel selection, the panel
// proxy with its control front, the adapter of the timed tasks and the parental lock,
// the GUI framework's hooks and the GUI database meet: stbapp's entry calls it, and so
// does every test that runs the product's objects together, so that no test leans on a
// hook the product never sets.
//
// What wire() sets, in this order:
//   Qt's locale codec                  file names as the disk has them (KvQFileNames),
//                                      process-wide and kept when the wiring goes
//   KvQSTBSettingsAccess::settings     the settings object's adapter (KvQSTBSystemAccess)
//   KvQSTBTunerStateAccess::current    the channel selection (KvQSTBTunerStateView)
//   KvQGUIHost::setSettings            the settings object's adapter (transparency, exit)
//   KvQSTBProxy::hooks                 the tasks' adapter (KvQSTBProxyTasks::install),
//                                      also the parental lock's peer
//   KvQSTBProxy::panelMaker            the panel factory given (null until it exists)
//   KvQSTBProxy::selectMaker           the selection maker given (null until it exists)
//   KvQSTBSystem::subManager, zvbiManager  the live-TV presentation's DVB subtitle and
//                                      teletext decoders (owned by the wiring)
// then makes the proxy, which makes the control front (the front registers its own
// KvQGUIHost::setControl), and after it:
//   KvQSTBProxy::subtitleLayer, teletextLayer  the two layers, the proxy's first children
//                                      (the tree owns them), and the settings object's
//                                      subtitle choices on the decoders
//   KvQSTBDatabase::setHost            the control front (restores of damaged databases)
//   the settings object's tuner... signals on the front, its notices and quit on the
//   proxy, and the USB watch (KvQSTBProxyTasks::watchUsb).
//
// GUI thread only. The wiring owns the adapters and the tasks' object, not the parts
// given, nor the proxy, which the start-up hands to the component tree (under guiRoot).
// Its destructor withdraws every point that still holds what it set.
#include <memory>

class KvQSTBDatabaseHost;
class KvQSTBPanelMaker;
class KvQSTBProxy;
class KvQSTBProxyTasks;
class KvQSTBSelectMaker;
class KvQSTBSystem;
class KvQSTBSubManager;
class KvQSTBSystemAccess;
class KvQSTBTunerState;
class KvQSTBTunerStateView;
class KvQSTBZvbiManager;

class KvQSTBWiring {
public:
    struct Parts {
        KvQSTBSystem* system = nullptr;     // the settings object, its settings loaded
        KvQSTBTunerState* tuner = nullptr;  // the channel selection, made after it
        KvQSTBPanelMaker* panelMaker = nullptr;
        KvQSTBSelectMaker* selectMaker = nullptr;
        int restartCount = 0;  // "-restartcount", handed to the control front
        bool presentation = true;  // the subtitle and teletext decoders and layers
    };

    // Wires the parts and makes the proxy (and with it the control front, which starts
    // the core). Null when a part is missing.
    static std::unique_ptr<KvQSTBWiring> wire(const Parts& parts);
    ~KvQSTBWiring();
    KvQSTBWiring(const KvQSTBWiring&) = delete;
    KvQSTBWiring& operator=(const KvQSTBWiring&) = delete;

    KvQSTBProxy* proxy() const { return proxy_; }
    KvQSTBSystemAccess& settings() const { return *settings_; }
    KvQSTBProxyTasks& tasks() const { return *tasks_; }

private:
    KvQSTBWiring() = default;

    std::unique_ptr<KvQSTBSystemAccess> settings_;
    std::unique_ptr<KvQSTBTunerStateView> tuner_;
    std::unique_ptr<KvQSTBProxyTasks> tasks_;
    KvQSTBPanelMaker* panelMaker_ = nullptr;
    KvQSTBSelectMaker* selectMaker_ = nullptr;
    KvQSTBProxy* proxy_ = nullptr;
    KvQSTBDatabaseHost* databaseHost_ = nullptr;
    KvQSTBSystem* system_ = nullptr;
    std::unique_ptr<KvQSTBSubManager> subManager_;
    std::unique_ptr<KvQSTBZvbiManager> zvbiManager_;
};
