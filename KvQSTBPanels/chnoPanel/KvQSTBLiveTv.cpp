/*
 * Creates the live-TV views and their two providers and connects them to the proxy and the
 * settings object. attach comes first, dropUnshownViews runs before the component tree is deleted,
 * and this object goes after the tree. The bar and the extended information are given no provider
 * of their own here, whereas the channel-number view gets its own.
 */
#include "KvQSTBLiveTv.h"

#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSmallPanels.h"
#include "KvQSTBSystem.h"

std::unique_ptr<KvQSTBLiveTv> KvQSTBLiveTv::attach(KvQSTBProxy& proxy, KvQSTBSystem& system) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<KvQSTBLiveTv> tv(new KvQSTBLiveTv());
    tv->system_ = &system;
    tv->provider_.reset(new KvQSTBInfoPanelDP());
    proxy.setDataProvider(tv->provider_.get());
    system.infoProvider = tv->provider_.get();

    tv->bar = new KvQSTBInfoPanel();
    proxy.infoPanel = tv->bar;
    tv->extInfo = new KvQSTBExtInfoPanel();
    proxy.extInfoPanel = tv->extInfo;
    tv->sound = new KvQSTBSoundPanel();
    proxy.soundPanel = tv->sound;
    tv->mute = new KvQSTBMutePanel();
    proxy.mutePanel = tv->mute;
    tv->notify = new KvQSTBNotifyPanel();
    proxy.notifyPanel = tv->notify;
    // The volume and notice views are made hidden. Hiding them once more would leave them
    // "hide pending" (their area to clear) outside any tree, and the proxy would take the
    // volume bar for shown at the first volume key.

    tv->chNoProvider_.reset(new KvQSTBChNoPanelDP());
    tv->chNo = new KvQSTBChNoPanel();
    // Set before addItem, so the provider is in place by the time the view builds and subscribes
    // its components.
    tv->chNo->setDataProvider(tv->chNoProvider_.get());
    proxy.chNoPanel = tv->chNo;
    tv->chNoProvider_->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_CHANGE, &proxy);
    tv->chNoProvider_->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_HIDE, &proxy);
    system.chNoProvider = tv->chNoProvider_.get();

    proxy.addItem(tv->bar);
    tv->bar->setEnabled(false);
    proxy.addItem(tv->extInfo);
    tv->extInfo->setEnabled(false);
    proxy.addItem(tv->chNo);
    tv->chNo->setEnabled(true);
    return tv;
}

void KvQSTBLiveTv::dropUnshownViews(KvQSTBProxy& proxy) {
    // An add count of 0 means no tree will delete the view. One that was added belongs to the tree
    // and must not be deleted here.
    if (sound && sound->getAddCount() == 0) {
        if (proxy.soundPanel == sound) proxy.soundPanel = nullptr;
        delete sound;
    }
    if (mute && mute->getAddCount() == 0) {
        if (proxy.mutePanel == mute) proxy.mutePanel = nullptr;
        delete mute;
    }
    if (notify && notify->getAddCount() == 0) {
        if (proxy.notifyPanel == notify) proxy.notifyPanel = nullptr;
        delete notify;
    }
    // Cleared for views in the tree too, so a second call does nothing and no pointer outlasts its
    // view.
    sound = nullptr;
    mute = nullptr;
    notify = nullptr;
}

KvQSTBLiveTv::~KvQSTBLiveTv() {
    // Cleared only while it still points to this object's provider, so a later registration
    // survives. The providers themselves are destroyed after this body.
    if (system_ && system_->infoProvider == provider_.get()) system_->infoProvider = nullptr;
    if (system_ && system_->chNoProvider == chNoProvider_.get()) system_->chNoProvider = nullptr;
}
