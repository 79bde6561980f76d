#include "KvQSTBProductPanels.h"

#include <QDebug>

#include <initializer_list>

#include "KvQSTBInfoPanel.h"
#include "KvQSTBInstallPanel.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBLiveTv.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBMenuSystemInfoPanel.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"

namespace {

// Where the proxy needs a layer the wiring did not make: nothing on screen.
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

}  // namespace

std::unique_ptr<KvQSTBProductPanels> KvQSTBProductPanels::assemble(KvQSTBProxy& proxy, KvQSTBSystem& system) {
    std::unique_ptr<KvQSTBProductPanels> made(new KvQSTBProductPanels());
    made->system_ = &system;

    // The main menu with its provider (attached before the view is shown).
    made->menu_ = std::make_unique<KvQSTBMenuPanelDP>();
    auto* menu = new KvQSTBMenuPanel();
    menu->setDataProvider(made->menu_.get());
    menu->visible = false;
    proxy.addItem(menu);
    proxy.menuPanel = menu;
    menu->setEnabled(false);
    system.menuProvider = made->menu_.get();

    // The guides: the list guide first, whose channel list the information-bar provider
    // fills; the grid after it.
    auto* list = new KvQSTBListPanel();
    list->visible = false;
    proxy.listPanel = list;

    // Live TV: the information bar with its provider, the extended information, the
    // volume, mute and notice views and the channel-number entry.
    made->liveTv_ = KvQSTBLiveTv::attach(proxy, system);
    made->infoBar_ = made->liveTv_->bar;

    proxy.addItem(list);
    list->setEnabled(false);
    auto* grid = new KvQSTBMatrixPanel();
    grid->visible = false;
    proxy.matrixPanel = grid;
    proxy.addItem(grid);
    grid->setEnabled(false);

    // The wiring made the subtitle and teletext layers; a stand-in only where it did not.
    if (!proxy.subtitleLayer) {
        auto* subtitles = new AbsentLayer("subtitleLayer");
        proxy.addItem(subtitles);
        proxy.subtitleLayer = subtitles;
    }
    if (!proxy.teletextLayer) {
        auto* teletext = new AbsentLayer("teletextLayer");
        proxy.addItem(teletext);
        proxy.teletextLayer = teletext;
    }

    // The signal information page and the installation panel (under the application
    // root, shown at once on a box not installed yet).
    auto* signal = new KvQSTBMenuSystemInfoPanel();
    signal->visible = false;
    proxy.addItem(signal);
    proxy.signalInfoPage = signal;
    signal->setEnabled(false);
    made->installPanel_ = KvQSTBInstallPanel::attachTo(proxy, system);
    return made;
}

KvQSTBProductPanels::~KvQSTBProductPanels() {
    if (!system_) return;
    if (system_->menuProvider == menu_.get()) system_->menuProvider = nullptr;
}

KvQSTBInfoPanelDP* KvQSTBProductPanels::infoProvider() const { return liveTv_ ? liveTv_->provider() : nullptr; }

void KvQSTBProductPanels::dropUnshownViews(KvQSTBProxy& proxy) {
    if (liveTv_) liveTv_->dropUnshownViews(proxy);
}
