#include "KvQSTBProductPanels.h"

#include <QDebug>

#include <initializer_list>

#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSmallPanels.h"
#include "KvQSTBSystem.h"

namespace {

// Where the proxy needs a panel this build does not have yet: nothing on screen.
class AbsentLayer : public KvQShapeComponent {
public:
    explicit AbsentLayer(const char* what) {
        name = QString::fromLatin1(what);
        visible = false;
    }
    void setVisible(bool v) override {
        if (v) qInfo().noquote() << name << "is not in this build";
        KvQShapeComponent::setVisible(false);
    }
};

class AbsentGuide : public KvQSTBGuidePanel {
public:
    explicit AbsentGuide(const char* what) {
        name = QString::fromLatin1(what);
        visible = false;
    }
    void panelShow() override { qInfo().noquote() << name << "is not in this build"; }
    void setVisible(bool v) override {
        if (v) qInfo().noquote() << name << "is not in this build";
        KvQShapeComponent::setVisible(false);
    }
};

}  // namespace

std::unique_ptr<KvQSTBProductPanels> KvQSTBProductPanels::assemble(KvQSTBProxy& proxy, KvQSTBSystem& system) {
    std::unique_ptr<KvQSTBProductPanels> made(new KvQSTBProductPanels());
    made->system_ = &system;

    // The main menu with its provider (attached before the view is shown).
    made->menu_ = std::make_unique<KvQSTBMenuPanelDP>();
    auto* menu = new KvQSTBMenuPanel();
    menu->setDataProvider(made->menu_.get());

    made->info_ = std::make_unique<KvQSTBInfoPanelDP>();
    proxy.setDataProvider(made->info_.get());

    KvQShapeComponent* subtitles = new AbsentLayer("subtitleLayer");
    KvQShapeComponent* teletext = new AbsentLayer("teletextLayer");

    auto* bar = new KvQSTBInfoPanel();
    made->infoBar_ = bar;
    auto* extInfo = new KvQSTBExtInfoPanel();
    auto* sound = new KvQSTBSoundPanel();
    KvQSTBGuidePanel* list = new AbsentGuide("listPanel");
    auto* notify = new KvQSTBNotifyPanel();
    KvQSTBGuidePanel* grid = new AbsentGuide("matrixPanel");
    auto* mute = new KvQSTBMutePanel();
    made->chNo_ = std::make_unique<KvQSTBChNoPanelDP>();
    auto* chNo = new KvQSTBChNoPanel();
    chNo->setDataProvider(made->chNo_.get());
    made->chNo_->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_CHANGE, &proxy);
    made->chNo_->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_HIDE, &proxy);

    system.infoProvider = made->info_.get();
    system.chNoProvider = made->chNo_.get();
    system.menuProvider = made->menu_.get();

    // Every panel starts out of sight: each is shown by its key or by the proxy, and the
    // proxy takes a visible one for one to be closed.
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{subtitles, teletext, menu, bar, extInfo, grid,
                                                                         chNo, sound, notify, mute})
        c->visible = false;
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{subtitles, teletext, menu, bar, extInfo, grid, chNo})
        proxy.addItem(c);
    proxy.subtitleLayer = subtitles;
    proxy.teletextLayer = teletext;
    proxy.menuPanel = menu;
    proxy.infoPanel = bar;
    proxy.extInfoPanel = extInfo;
    proxy.matrixPanel = grid;
    proxy.chNoPanel = chNo;
    proxy.soundPanel = sound;
    proxy.listPanel = list;
    proxy.notifyPanel = notify;
    proxy.mutePanel = mute;
    // Not yet in this build: the installation panel and the system-information page
    // (the proxy checks for both).

    teletext->setVisible(false);
    teletext->setEnabled(false);
    subtitles->setVisible(false);
    subtitles->setEnabled(false);
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{bar, extInfo, list, menu, grid})
        c->setEnabled(false);
    notify->setVisible(false);
    sound->setVisible(false);
    chNo->setEnabled(true);
    return made;
}

KvQSTBProductPanels::~KvQSTBProductPanels() {
    if (!system_) return;
    if (system_->infoProvider == info_.get()) system_->infoProvider = nullptr;
    if (system_->chNoProvider == chNo_.get()) system_->chNoProvider = nullptr;
    if (system_->menuProvider == menu_.get()) system_->menuProvider = nullptr;
}
