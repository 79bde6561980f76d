#pragma once
// The live-TV presentation set up as the start-up sets it, in one place that stbapp's
// entry and the tests share: the information-bar provider made the proxy's data provider
// and the settings object's infoProvider; the information bar and the extended
// information in the proxy's tree, disabled; the volume, mute and notice views in the
// proxy's fields, hidden (the proxy adds them on first use); the channel-number entry's
// provider on its view, the view in the proxy's tree and enabled, the proxy listening to
// its commits, the settings object's chNoProvider.
//
// Call once the proxy exists (the link to the core up) and the settings and the tuner
// state are made, on the GUI thread. The object owns the two providers; the views belong
// to the component tree. Delete the object after the tree (as the start-up deletes the
// providers after the canvas); until then its providers must outlive every view.
#include <memory>

class KvQSTBChNoPanel;
class KvQSTBChNoPanelDP;
class KvQSTBExtInfoPanel;
class KvQSTBInfoPanel;
class KvQSTBInfoPanelDP;
class KvQSTBMutePanel;
class KvQSTBNotifyPanel;
class KvQSTBProxy;
class KvQSTBSoundPanel;
class KvQSTBSystem;

class KvQSTBLiveTv {
public:
    static std::unique_ptr<KvQSTBLiveTv> attach(KvQSTBProxy& proxy, KvQSTBSystem& system);
    ~KvQSTBLiveTv();
    KvQSTBLiveTv(const KvQSTBLiveTv&) = delete;
    KvQSTBLiveTv& operator=(const KvQSTBLiveTv&) = delete;

    // The volume, mute and notice views the proxy never showed belong to no tree: before
    // the tree goes they are deleted here and the proxy's fields cleared.
    void dropUnshownViews(KvQSTBProxy& proxy);

    KvQSTBInfoPanelDP* provider() const { return provider_.get(); }
    KvQSTBChNoPanelDP* chNoProvider() const { return chNoProvider_.get(); }
    KvQSTBInfoPanel* bar = nullptr;
    KvQSTBExtInfoPanel* extInfo = nullptr;
    KvQSTBSoundPanel* sound = nullptr;
    KvQSTBMutePanel* mute = nullptr;
    KvQSTBNotifyPanel* notify = nullptr;
    KvQSTBChNoPanel* chNo = nullptr;

private:
    KvQSTBLiveTv() = default;
    std::unique_ptr<KvQSTBInfoPanelDP> provider_;
    std::unique_ptr<KvQSTBChNoPanelDP> chNoProvider_;
    KvQSTBSystem* system_ = nullptr;
};
