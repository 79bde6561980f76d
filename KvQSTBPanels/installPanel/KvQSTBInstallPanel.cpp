/*
 * Shows the channel installation and hands the screen back when it is over. The widgets are built
 * once and subscribed to named values of the data provider, so text and lists reach them without
 * passing through the panel. Control runs in a circle: panelShow sends INSTALL_START to the
 * provider, the settings list reports each choice to it, and the provider answers with events that
 * handleDataEvent turns into progress display, key lock and departure. The provider has to be set
 * before the component tree builds the panel, because contextInit uses it without a test.
 */
#include "KvQSTBInstallPanel.h"

#include <QDebug>
#include <QKeyEvent>
#include <QWidget>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

using DP = KvQSTBInstallPanelDP;

KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

void named(KvQShapeComponent* c, const char* name) {
    QString n = QString::fromLatin1(name);
    c->setName(n);
}

// Null when no proxy is registered or the object is of another type; handleKeyPress tests for that
// before it touches the menu.
KvQSTBProxy* proxyOf() { return qobject_cast<KvQSTBProxy*>(KvQSTBSystem::current().proxy); }

// Puts the main screen back on the channel the tuner state still holds, for the viewer who leaves
// without finishing. Without a front end or a tuner state nothing is tuned.
void retuneLive() {
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    if (front && tuner) front->tunerChangeMainScreenChannel(proxyOf(), tuner->absChannel);
}

}  // namespace

KvQSTBInstallPanel::KvQSTBInstallPanel() { setVisible(false); }

// The shared pointer is cleared before the delete, and only if it still names this provider: one
// registered later by another panel must stay.
KvQSTBInstallPanel::~KvQSTBInstallPanel() {
    if (provider && KvQSTBSystem::current().installProvider == provider) KvQSTBSystem::current().installProvider = nullptr;
    delete provider;
}

KvQSTBInstallPanel* KvQSTBInstallPanel::attachTo(KvQSTBProxy& proxy, KvQSTBSystem& system) {
    auto* panel = new KvQSTBInstallPanel();
    panel->provider = new KvQSTBInstallPanelDP(0);
    // Has to precede getInstallPanel below, which leads to contextInit and its subscriptions.
    panel->setDataProvider(panel->provider);
    panel->returnComponent = &proxy;
    proxy.installPanel = panel;
    system.installProvider = panel->provider;
    proxy.getInstallPanel();  // into the tree (which owns it from now), built there
    // Only the value 1 opens the panel by itself. A sweep sets 2 in the provider's startScanner,
    // and that value is put back if nothing was found.
    if (system.curInitialScan == 1) {
        proxy.setEnabled(false);
        proxy.setVisible(false);
        panel->setVisible(true);
        panel->setEnabled(true);
    } else {
        // Out of sight it must take no keys either: its settings list would take the
        // viewer's OK presses as the installation's steps and start a channel sweep,
        // which ends live television and whatever job runs.
        panel->setVisible(false);
        panel->setEnabled(false);
    }
    return panel;
}

void KvQSTBInstallPanel::repaint() {
    if (QWidget* root = getQtRoot()) root->update();
}

// The panel paints nothing of its own, so clearing the base panel is enough; before contextInit
// there is none.
void KvQSTBInstallPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

// The parent's rectangle is copied because the base class takes a pointer to it. referencePoint is
// read after the base call so that it follows the new contentRect. Without a parent the old
// geometry stays.
void KvQSTBInstallPanel::handleDisplayChange(QRect*) {
    KvQShapeInterface* p = getParent();
    if (!p) return;
    QRect parentBox = p->getBoundingRect();
    KvQShapeComponent::handleDisplayChange(&parentBox);
    referencePoint = contentRect.topLeft();
}

// Geometry is worked out on each call, the widgets only on the first: a second pass would add
// every widget and every subscription again.
void KvQSTBInstallPanel::contextInit() {
    handleDisplayChange(nullptr);
    if (built) return;
    backgroundColor = parentBackground();
    named(this, "PanelINSTALL");
    KvQDataProviderInterface* dp = getDataProvider();
    dp->addDataListener(DP::INSTALL_SCAN_STARTED, this);
    dp->addDataListener(DP::INSTALL_SCAN_FINISHED, this);
    dp->addDataListener(DP::INSTALL_DONE, this);

    baseSize = at(0.05f, 0.1f, 0.9f, 0.8f);
    basePanel = new KvQGUIPanel(baseSize);
    addItem(basePanel);
    named(basePanel, "install-basePanel:KvQGUIPanel");
    auto add = [&](KvQShapeComponent* c, const char* name) {
        basePanel->addItem(c);
        named(c, name);
    };
    // The same widget is usually passed twice, once as component and once as listener, since the
    // two parameters have different base types.
    auto bound = [&](const std::string& data, KvQShapeComponent* c, KvQDataListenerInterface* l, const char* name) {
        dp->addDataListener(data, l);
        add(c, name);
    };
    const int margin = basePanel->getContextXMargin();

    upIcon = new KvQGUISVGImage(at(0.055f, 0.15f, 0.04f, 0.06f), QStringLiteral("/opt/zad/bin/arrow_up.svg"),
                                KvQGUISVGImage::AspectParam(1));
    add(upIcon, "install-upIcon:KvQGUISVGImage");
    okIcon = new KvQGUISVGImage(at(0.72f, 0.21f, 0.04f, 0.06f), QStringLiteral("/opt/zad/bin/ok_button.svg"),
                                KvQGUISVGImage::AspectParam(1));
    add(okIcon, "install-rightIcon:KvQGUISVGImage");
    downIcon = new KvQGUISVGImage(at(0.055f, 0.27f, 0.04f, 0.06f), QStringLiteral("/opt/zad/bin/arrow_dn.svg"),
                                  KvQGUISVGImage::AspectParam(1));
    add(downIcon, "install-downIcon:KvQGUISVGImage");

    actionLabel = new KvQGUILabel(DP::INSTALL_ACTION_NAME, at(0.06f, 0.01f, 0.29f, 0.06f), 1, 20);
    bound(DP::INSTALL_ACTION_NAME, actionLabel, actionLabel, "install-bgActionLable:KvQGUILabel");
    progressBar = new KvQGUIProgressBar(DP::INSTALL_SCAN_PROGRESS, at(0.36f, 0.01f, 0.23f, 0.06f), 100);
    bound(DP::INSTALL_SCAN_PROGRESS, progressBar, progressBar, "install-progBar:KvQGUIProgressBar");
    // The bar and the frequency label stay hidden until INSTALL_SCAN_STARTED shows them.
    progressBar->setVisible(false);
    freqLabel = new KvQGUILabel(DP::INSTALL_CURRENT_FREQ_INFO, at(0.6f, 0.01f, 0.4f, 0.06f), 1, 20);
    bound(DP::INSTALL_CURRENT_FREQ_INFO, freqLabel, freqLabel, "install-currentFreqLable:KvQGUILabel");
    freqLabel->setVisible(false);
    // Shares the row with freqLabel: that one covers x 0.6 to 1.0, this one 0.64 to 0.99. The
    // provider empties INSTALL_ACTION_INFO when a sweep starts, which keeps the two texts apart.
    infoLabel = new KvQGUILabel(DP::INSTALL_ACTION_INFO, at(0.64f, 0.01f, 0.35f, 0.06f), 1, 40);
    bound(DP::INSTALL_ACTION_INFO, infoLabel, infoLabel, "install-infoLable:KvQGUILabel");
    divUpBar = new KvQGUIHorizontalBar(at(0.0f, 0.079f, 0.319f, 0.005f), margin);
    add(divUpBar, "install-divUpBar:KvQGUIHorizontalBar");
    selectLabel = new KvQGUILabel(DP::INSTALL_SELECT_INFO, at(0.06f, 0.085f, 0.88f, 0.06f), 1, 30);
    bound(DP::INSTALL_SELECT_INFO, selectLabel, selectLabel, "install-selectLable:KvQGUILabel");

    // Ends at 0.15 + 0.18 = 0.33, just above the dividing bar at 0.34; a taller list would run
    // into it.
    settingsList = new KvQGUIListView(DP::INSTALL_SETTINGS_LIST, at(0.1f, 0.15f, 0.6f, 0.18f), 3, 20, false);
    dp->addDataListener(DP::INSTALL_SETTINGS_LIST, settingsList);
    if (auto* listener = dynamic_cast<KvQDataListenerInterface*>(dp))
        settingsList->addDataListener(KvQGUIListView::ITEM_SELECTED_IDX, listener);
    // The link goes both ways: the list tells the provider that a row was chosen, and the provider
    // then reads the row's index back from the list.
    if (auto* provider = dynamic_cast<KvQSTBInstallPanelDP*>(dp)) provider->setDataProvider(settingsList);
    add(settingsList, "install-settingList:KvQGUIListView");
    settingsList->setSelected(true);

    midDivBar = new KvQGUIHorizontalBar(at(0.0f, 0.34f, 0.919f, 0.005f), margin);
    add(midDivBar, "install-midDivBar:KvQGUIHorizontalBar");
    chListTitle = new KvQGUILabel(DP::INSTALL_CHLIST_TITLE, at(0.01f, 0.35f, 0.99f, 0.06f), 1, 60);
    bound(DP::INSTALL_CHLIST_TITLE, chListTitle, chListTitle, "install-chListLable:KvQGUILabel");
    mhzList = new KvQGUIListView(DP::INSTALL_MHZLIST, at(0.1f, 0.41f, 0.2f, 0.45f), 8, 20, false);
    dp->addDataListener(DP::INSTALL_MHZLIST, mhzList);
    // Same top, height and row count as mhzList, and starting at 0.3 where that one ends, so each
    // name stands beside its frequency. The provider fills both with one entry per service in the
    // same order.
    channelNameList = new KvQGUIListView(DP::INSTALL_CHLIST, at(0.3f, 0.41f, 0.6f, 0.45f), 8, 20, false);
    dp->addDataListener(DP::INSTALL_CHLIST, channelNameList);
    channelNameList->setSlaveList(mhzList);
    add(mhzList, "install-channelMHzList:KvQGUIListView");
    add(channelNameList, "install-channelNameList:KvQGUIListView");
    channelNameList->setNoSelection(true);

    divBar = new KvQGUIHorizontalBar(at(0.0f, 0.882f, 0.719f, 0.005f), margin);
    add(divBar, "install-divBar:KvQGUIHorizontalBar");
    helpLabel = new KvQGUILabel(DP::INSTALL_SELECT_HELP, at(0.01f, 0.89f, 0.99f, 0.11f), 2, 60);
    bound(DP::INSTALL_SELECT_HELP, helpLabel, helpLabel, "install-helpLable:KvQGUILabel");
    built = true;
}

// The provider is reset first, so the panel appears with the first step's texts and not with those
// of the last run. A repeated search comes here after leave() has hidden and disabled the panel,
// hence both are set again.
void KvQSTBInstallPanel::panelShow() {
    if (KvQDataProviderInterface* dp = getDataProvider())
        if (auto* listener = dynamic_cast<KvQDataListenerInterface*>(dp)) listener->handleDataEvent(DP::INSTALL_START);
    if (progressBar) {
        progressBar->setUpdate();
        progressBar->setVisible(false);
    }
    if (freqLabel) freqLabel->setVisible(false);
    setVisible(true);
    setEnabled(true);
    setUpdate();
    repaint();
}

// The covered component returns before the panel goes. Disabling the panel matters as much as
// hiding it, because its settings list would otherwise go on taking keys.
void KvQSTBInstallPanel::leave() {
    if (returnComponent) {
        returnComponent->setEnabled(true);
        returnComponent->setVisible(true);
    }
    setUpdate();
    setVisible(false);
    setEnabled(false);
    repaint();
}

void KvQSTBInstallPanel::handleKeyPress(QKeyEvent* e) {
    if (!e) return;
    // The light answers even a key that is dropped below; a held key gets 1, a fresh press 4.
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) front->tunerBlinkLed(e->isAutoRepeat() ? 1 : 4);
    // Set by INSTALL_SCAN_STARTED and cleared only by INSTALL_DONE, so LEFT and EXIT stay locked
    // after the sweep too, until the final choice is made.
    if (scanRunning) return;
    if (e->key() == KvQKey::CURSOR_LEFT) {
        KvQSTBProxy* proxy = proxyOf();
        // LEFT leads back to the menu only if the menu hid itself for this page; otherwise the key
        // does nothing here.
        if (!proxy || !proxy->menuPanel || !proxy->menuPanel->hiddenForSubPage()) return;
        retuneLive();
        // Consumed before the menu returns, so that the same press does not act there as well.
        consumeCurrentKeyEvent();
        proxy->menuPanel->restoreVisible();
        leave();
    } else if (e->key() == KvQKey::EXIT) {
        // EXIT goes to live television and leaves a waiting menu hidden.
        retuneLive();
        leave();
    }
}

void KvQSTBInstallPanel::handleDataEvent(const std::string& name) {
    if (name == DP::INSTALL_SCAN_STARTED) {
        if (progressBar) {
            progressBar->setVisible(true);
            progressBar->setUpdate();
        }
        if (freqLabel) freqLabel->setVisible(true);
        scanRunning = true;
        repaint();
    } else if (name == DP::INSTALL_SCAN_FINISHED) {
        if (progressBar) {
            progressBar->setUpdate();
            progressBar->setVisible(false);
        }
        // Only the progress display ends here; scanRunning stays set because the final step is
        // still to come.
        if (freqLabel) freqLabel->setVisible(false);
        repaint();
    } else if (name == DP::INSTALL_DONE) {
        setUpdate();
        if (returnComponent) returnComponent->setUpdate();
        scanRunning = false;
        leave();
    }
}

bool KvQSTBInstallPanel::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler InstPan!";
        return true;
    }
    // replyEventType is known only at run time. The cast below is valid only for events of that
    // type, so this test must stay in front of it.
    if (int(e->type()) != KvQSTBSystem::current().replyEventType) return true;
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    if (r->getCommand() != KvQSTBCommandInterface::SetResolution) qCritical() << "Event was unknown cmd=" << r->getCommand();
    // The reply belongs to the front end and goes back to it even when the command was unexpected.
    // The command has to be read before this, as r must not be used afterwards.
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) front->releaseDataObj(r);
    return true;
}
