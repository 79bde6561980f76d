/*
 * Builds the number entry's components once and turns keys into showing, hiding and provider
 * events. contextInit creates a label and two lists and subscribes each to one value of the
 * provider, so what is typed comes back to them as data events and not through calls from this
 * class. handleKeyPress changes the visibility first and then passes the key on. The provider has
 * to be set before the first contextInit, because the subscriptions are made only there.
 */
#include "KvQSTBChNoPanel.h"

#include <QKeyEvent>

#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQSTBChNoPanelDP.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBSmallPanels.h"

namespace {

// Right alignment lines the numbers up against the names, and TextDontClip lets a number wider
// than its narrow column be drawn whole.
constexpr int kNumberFlags = Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip;

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

}  // namespace

KvQSTBChNoPanel::KvQSTBChNoPanel() { visible = false; }
KvQSTBChNoPanel::~KvQSTBChNoPanel() = default;

void KvQSTBChNoPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBChNoPanel::contextInit() {
    // The layout is redone on each call, ahead of the guard, so a repeated call picks up the
    // parent's current rectangle without building a second set of components.
    handleDisplayChange(nullptr);
    if (initialised) return;
    named(this, "PanelCHNO");
    backgroundColor = parentBackground();
    KvQDataProviderInterface* dp = getDataProvider();
    baseGeometry = new KvQGUIRelativeSize(0.6f, 0.095f, 0.35f, 0.6f);
    basePanel = new KvQGUIPanel(baseGeometry);
    addItem(basePanel);
    named(basePanel, "chno-basePanel:KvQGUIPanel");

    numberLabel = new KvQGUILabel(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NO,
                                  new KvQGUIRelativeSize(0.0f, 0.01f, 1.0f, 0.2f), 1, 4);
    basePanel->addItem(numberLabel);
    if (dp) dp->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NO, numberLabel);
    named(numberLabel, "chno-chNumber:KvQGUILabel");

    numberList = new KvQGUIListView(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NOLIST,
                                    new KvQGUIRelativeSize(-0.02f, 0.21f, 0.22f, 0.75f), 11, 20, false);
    basePanel->addItem(numberList);
    if (dp) dp->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NOLIST, numberList);
    named(numberList, "chno-numberList:KvQGUIListView");
    numberList->setEnabled(false);
    numberList->setFlags(kNumberFlags);

    nameList = new KvQGUIListView(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NAMELIST,
                                  new KvQGUIRelativeSize(0.23f, 0.21f, 0.77f, 0.75f), 11, 20, false);
    basePanel->addItem(nameList);
    if (dp) dp->addDataListener(KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NAMELIST, nameList);
    named(nameList, "chno-channelList:KvQGUIListView");
    nameList->setEnabled(false);
    nameList->setSlaveList(numberList);
    nameList->setSlaveStatus(true);
    initialised = true;
}

void KvQSTBChNoPanel::handleKeyPress(QKeyEvent* e) {
    if (!e || e->isAutoRepeat()) return;
    const int key = e->key();
    if (KvQKey::isDigit(key)) {
        setVisible(true);
        setUpdate();
    } else if (key == KvQKey::EXIT) {
        // When hiding, the update is requested while the view still counts as visible; when
        // showing, it follows setVisible.
        setUpdate();
        setVisible(false);
    }
    // Forwarded last, so on the first digit the view is already visible when the provider
    // publishes its results.
    if (KvQDataProviderInterface* dp = getDataProvider()) dp->handleRemoteEvent(key);
}

void KvQSTBChNoPanel::setVisible(bool v) { KvQSTBSetPanelVisible(*this, v); }

void KvQSTBChNoPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}
