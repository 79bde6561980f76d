#pragma once
// The product's panels, as start-up assembles them under the panel proxy: every real
// panel of this build made, put into the proxy's fields and (those the proxy shows in its
// own area) under it, with the providers made and handed to the settings object. A panel
// that lands in the build takes its place here, in one line. The subtitle and teletext
// layers are the wiring's; where it made none the proxy gets an empty stand-in, which
// shows nothing and says so in the log when asked to show.
//
// GUI thread. The component tree owns the panels (they go with the canvas); this object
// owns the providers, so it must outlive the canvas' tree and the settings object's use.
#include <memory>

class KvQDataProvider;
class KvQSTBInfoPanel;
class KvQSTBInfoPanelDP;
class KvQSTBLiveTv;
class KvQSTBMenuPanelDP;
class KvQSTBProxy;
class KvQSTBSystem;
class KvQShapeComponent;

class KvQSTBProductPanels {
public:
    // Makes the providers and the panels, in the start-up's order, sets the proxy's
    // fields, adds the proxy's children and sets the initial visibility.
    static std::unique_ptr<KvQSTBProductPanels> assemble(KvQSTBProxy& proxy, KvQSTBSystem& system);
    // Takes the providers back from the settings object (when they are still its own).
    ~KvQSTBProductPanels();
    KvQSTBProductPanels(const KvQSTBProductPanels&) = delete;
    KvQSTBProductPanels& operator=(const KvQSTBProductPanels&) = delete;

    KvQSTBInfoPanelDP* infoProvider() const;
    // Before the tree is deleted: the views the proxy never showed, which no tree owns.
    void dropUnshownViews(KvQSTBProxy& proxy);
    KvQSTBInfoPanel* infoBar() const { return infoBar_; }
    // The installation panel.
    KvQShapeComponent* installPanel() const { return installPanel_; }

private:
    KvQSTBProductPanels() = default;

    KvQSTBSystem* system_ = nullptr;
    std::unique_ptr<KvQSTBLiveTv> liveTv_;  // the live-TV providers and views
    std::unique_ptr<KvQSTBMenuPanelDP> menu_;
    KvQSTBInfoPanel* infoBar_ = nullptr;
    KvQShapeComponent* installPanel_ = nullptr;
};
