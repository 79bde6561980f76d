/*
 * Builds the on-screen menu and controls when it shows, hides and takes keys. The widgets are
 * wired to a data provider both ways: it feeds them their texts and rows, and the lists report the
 * active and the chosen row back to it. Key presses go to the provider, which gets a show event
 * whenever the hidden menu opens. Hiding stores the configuration if a setting was changed. While
 * a page opened from the menu is in front, `subPageOpen` marks the menu as waiting, and
 * restoreVisible() brings it back without that event.
 */
#include "KvQSTBMenuPanel.h"

#include <QFileInfo>
#include <QKeyEvent>

#include "KvQDataProviderInterface.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDebugExport.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBSystem.h"
#include "KvSTBControlFactory.h"
#include "boxroot/boxroot.h"

namespace {

// Null when the view has no provider or one of another type; contextInit() then still builds the
// widgets, but connects none of them.
KvQSTBMenuPanelDP* menuProvider(KvQShapeComponent& view) {
    return dynamic_cast<KvQSTBMenuPanelDP*>(view.getDataProvider());
}

void listenToList(KvQGUIListView* list, KvQSTBMenuPanelDP* dp) {
    list->addDataListener(KvQGUIListView::CURRENT_ACTIVE, dp);
    list->addDataListener(KvQGUIListView::ITEM_SELECTED, dp);
}
}  // namespace

// Starting hidden makes the first setVisible(true) take the opening branch, which sends the
// provider its show event.
KvQSTBMenuPanel::KvQSTBMenuPanel() { visible = false; }

KvQSTBMenuPanel::~KvQSTBMenuPanel() = default;

// The rectangle passed in is ignored: the menu takes its parent's area, or the whole canvas when
// it has no parent or is its own.
void KvQSTBMenuPanel::handleDisplayChange(QRect*) {
    KvQShapeInterface* p = getParent();
    QRect r = p && p != this ? p->getBoundingRect() : QRect(0, 0, KvQCanvasWidth, KvQCanvasHeight);
    KvQShapeComponent::handleDisplayChange(&r);
    referencePoint = contentRect.topLeft();
}

void KvQSTBMenuPanel::contextInit() {
    handleDisplayChange(nullptr);
    // Later calls only refresh the geometry; building again would add every widget and listener a
    // second time.
    if (contextBuilt) return;
    name = QStringLiteral("PanelMENU");
    backgroundColor = parentBackground();
    KvQSTBMenuPanelDP* dp = menuProvider(*this);
    if (dp) dp->menuPanel = this;

    basePanelSize = new KvQGUIRelativeSize(0.05f, 0.2f, 0.9f, 0.6f);
    basePanel = new KvQGUIPanel(basePanelSize);
    addItem(basePanel);
    basePanel->name = QStringLiteral("menu-basePanel:KvQGUIPanel");

    pathLabel = new KvQGUILabel(KvQSTBMenuPanelDP::MENU_PATH, new KvQGUIRelativeSize(0, 0, 1, 0.079f), 1, 20);
    pathLabel->setFlags(0x1021);
    if (dp) dp->addDataListener(KvQSTBMenuPanelDP::MENU_PATH, pathLabel);
    basePanel->addItem(pathLabel);
    pathLabel->showAsPath = true;  // the titles side by side
    pathLabel->name = QStringLiteral("menu-menuPath:KvQGUILabel");

    // This list and the values list below share one rectangle, the right 40 percent of the panel,
    // beside the menu list's 60. The values list therefore starts hidden.
    settingsList = new KvQGUIListView(KvQSTBMenuPanelDP::SETINGS_LIST, new KvQGUIRelativeSize(0.6f, 0.093f, 0.4f, 0.7f),
                                      8, 20, false);
    settingsList->setFlags(0x121);
    settingsList->setSlaveStatus(true);
    settingsList->setEnabled(false);
    if (dp) {
        dp->settingsList = settingsList;
        dp->addDataListener(KvQSTBMenuPanelDP::SETINGS_LIST, settingsList);
        listenToList(settingsList, dp);
    }
    basePanel->addItem(settingsList);
    settingsList->name = QStringLiteral("menu-settingList:KvQGUIListView");
    settingsList->setClearOnEmerge(true);

    menuList = new KvQGUIListView(KvQSTBMenuPanelDP::MENU_LIST, new KvQGUIRelativeSize(0, 0.093f, 0.6f, 0.7f), 8, 20,
                                  false);
    menuList->setFlags(0x121);
    if (dp) {
        dp->menuList = menuList;
        dp->addDataListener(KvQSTBMenuPanelDP::MENU_LIST, menuList);
        listenToList(menuList, dp);
        // The provider in turn reads from the menu list, so data flows both ways between them.
        dp->setDataProvider(static_cast<KvQDataProviderInterface*>(menuList));
    }
    basePanel->addItem(menuList);
    // The settings list is the slave and has to exist by now, which is why it is built before its
    // master.
    menuList->setSlaveList(settingsList);
    menuList->setSelected(true);
    menuList->setUnselectBehaviourMasterOnly(true);
    menuList->name = QStringLiteral("menu-menuList:KvQGUIListView");

    valuesList = new KvQGUIListView(KvQSTBMenuPanelDP::VALUES_LIST, new KvQGUIRelativeSize(0.6f, 0.093f, 0.4f, 0.7f), 8,
                                    20, false);
    valuesList->setFlags(0x121);
    valuesList->setEnabled(false);
    if (dp) {
        dp->valuesList = valuesList;
        dp->addDataListener(KvQSTBMenuPanelDP::VALUES_LIST, valuesList);
        listenToList(valuesList, dp);
    }
    basePanel->addItem(valuesList);
    valuesList->setVisible(false);
    valuesList->setEnabled(false);
    valuesList->setClearOnEmerge(true);
    valuesList->name = QStringLiteral("menu-valueList:KvQGUIListView");

    helpLabel = new KvQGUILabel(KvQSTBMenuPanelDP::HELP_ROW, new KvQGUIRelativeSize(0, 0.84f, 1, 0.15f), 2, 20);
    if (dp) dp->addDataListener(KvQSTBMenuPanelDP::HELP_ROW, helpLabel);
    basePanel->addItem(helpLabel);
    helpLabel->name = QStringLiteral("menu-helpText:KvQGUILabel");

    upperDivBar = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0, 0.08f, 0.4419f, 0.005f), basePanel->getContextXMargin());
    basePanel->addItem(upperDivBar);
    upperDivBar->name = QStringLiteral("menu-upperDivBar:KvQGUIHorizontalBar");
    lowerDivBar = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0, 0.825f, 0.4419f, 0.005f), basePanel->getContextXMargin());
    basePanel->addItem(lowerDivBar);
    lowerDivBar->name = QStringLiteral("menu-lowerDivBar:KvQGUIHorizontalBar");
    contextBuilt = true;
}

// Three cases: opening from hidden looks for the USB marker and tells the provider, showing a
// visible menu only resets the flags, and hiding leaves the area to be cleared and stores changed
// settings.
void KvQSTBMenuPanel::setVisible(bool v) {
    if (v && !visible) {
        KvQSTBSystem* s = KvQSTBSystem::runTime;
        // Without a USB device the debug export entry keeps its last value, as the marker is
        // looked for only on a mounted disk.
        if (s && s->curUSBDevPresent == 1) {
            // On the USB disk, this folder or file shows the debug export in the menu.
            const QString marker = KvQSTBSystem::mountedUSB + QLatin1Char('/') + QLatin1String(KvQSTBDebugExport::kBaseFolder);
            const bool there = QFileInfo::exists(QString::fromStdString(stb::boxroot::path(marker.toStdString())));
            s->setDataByName(KvQSTBSystem::OrmelDebugExport, there ? "1" : "0");
        }
        if (KvQDataProviderInterface* dp = getDataProvider()) dp->handleRemoteEvent(KvQSTBMenuPanelDP::EVT_SHOW_MENU);
        visible = true;
        skipClear = true;
        hidePending = false;
        subPageOpen = false;
        setUpdate();
        return;
    }
    if (v) {
        skipClear = false;
        visible = true;
        hidePending = false;
        subPageOpen = false;
        setUpdate();
        return;
    }
    skipClear = false;
    visible = false;
    hidePending = true;
    // Changes are collected while the menu is open and stored once on hiding. The open database
    // connections are closed before the store is requested.
    if (settingsChanged) {
        KvQSTBDatabase::getInstance()->tryClosingOpenConnections();
        KvQSTBSystem* s = KvQSTBSystem::runTime;
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
            front->tunerStoreConfigurationDatabase(s ? s->proxy : nullptr);
        settingsChanged = false;
    }
    setUpdate();
}

void KvQSTBMenuPanel::restoreVisible() {
    // Does nothing unless the menu is waiting behind a page it opened, so a stray call cannot
    // bring up a closed menu.
    if (!subPageOpen) return;
    setEnabled(true);
    if (!visible) skipClear = true;
    visible = true;
    hidePending = false;
    subPageOpen = false;
    setUpdate();
}

KvQShapeComponent* KvQSTBMenuPanel::menuBase() { return basePanel; }

void KvQSTBMenuPanel::handleKeyPress(QKeyEvent* e) {
    KvQDataProviderInterface* dp = getDataProvider();
    // Auto-repeat is dropped, so a key held down counts as one press.
    if (!dp || e->isAutoRepeat()) return;
    if (!visible || !enabled) return;
    dp->handleRemoteEvent(e->key());
}

void KvQSTBMenuPanel::clear(QPainter& p) {
    // Only the base panel's area is erased, not the full area the menu takes from its parent;
    // before contextInit() there is nothing to erase.
    if (basePanel) basePanel->clear(p);
}
