/*
 * Loads one level of the menu tree from the configuration database, publishes it as named lists
 * and turns keys and list events into moves through the tree. A choice passes from handleDataEvent
 * through gate to handleCurrentMenuItemSelect, which enters a submenu, opens a setting or opens a
 * target. Moving between levels only sets currentMenuId and restoreRow and starts delayTimer;
 * dataMiner then queries, filters and publishes once the event loop runs again. List rows index
 * menuItems directly, so that vector and the published rows must keep the same order and length.
 */
#include "KvQSTBMenuPanelDP.h"

#include <QSqlQuery>
#include <QStringList>

#include "KvQGUIListView.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBMenuTargets.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvQShapeComponent.h"

const std::string KvQSTBMenuPanelDP::MENU_LIST = "menu_list";
const std::string KvQSTBMenuPanelDP::SETINGS_LIST = "settings_list";
const std::string KvQSTBMenuPanelDP::VALUES_LIST = "values_list";
const std::string KvQSTBMenuPanelDP::MENU_PATH = "menu_path";
const std::string KvQSTBMenuPanelDP::HELP_ROW = "help_row";
const QString KvQSTBMenuPanelDP::DB_MENU_CONF = QStringLiteral("conf");
const QString KvQSTBMenuPanelDP::DB_MENU_INFO = QStringLiteral("info");
KvQSTBMenuPanelDP::TargetOpener KvQSTBMenuPanelDP::targetOpener = nullptr;

namespace {
// Menu ids double as language items: lang(currentMenuId) gives a level's title, and the root is 1
// in both roles.
constexpr int kRootTitle = 1;
constexpr int kDefaultHelp = 72;
// Values of typeId; an item of another type only gets its help text shown.
constexpr int kSubmenu = 2, kSetting = 3, kTarget = 4;

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
QString lang(int item) { return db().getLangItemById(item); }
}  // namespace

KvQSTBMenuPanelDP::KvQSTBMenuPanelDP() : nonSettingMark(QChar(0x2023)) {
    // An interval of 0 defers the reload until the running handler has returned, and several
    // starts before that end in one reload.
    delayTimer.setInterval(0);
    delayTimer.setSingleShot(true);
    connect(&delayTimer, &QTimer::timeout, this, &KvQSTBMenuPanelDP::delayedHandling);
    setDataByName(MENU_LIST, "");
    setDataByName(SETINGS_LIST, "");
    setDataByName(VALUES_LIST, "");
    setDataByName(MENU_PATH, lang(kRootTitle));
    setDataByName(HELP_ROW, lang(kDefaultHelp));
    // What the settings object asks of the menu: the root anew (the menu language
    // changed), the level with the values now stored, no store at closing (the box
    // restarts or the screen changes under the menu).
    if (KvQSTBSystem* s = KvQSTBSystem::runTime) {
        connect(s, &KvQSTBSystem::menuShowMenu, this, [this] { handleRemoteEvent(EVT_SHOW_MENU); });
        connect(s, &KvQSTBSystem::menuReload, this, [this] {
            // The row is read now because the reload comes later; without a current row, -1
            // becomes 0.
            restoreRow = qMax(0, currentRow(menuList));
            delayTimer.start();
        });
        connect(s, &KvQSTBSystem::clearMenuSaveMark, this, [this] {
            if (menuPanel) menuPanel->settingsChanged = false;
        });
    }
}

KvQSTBMenuPanelDP::~KvQSTBMenuPanelDP() = default;

void KvQSTBMenuPanelDP::delayedHandling() { dataMiner(); }

// The list counts its current row from 1 and menuItems from 0, so "3" gives 2; a text that is no
// number gives -1, which the callers reject or clamp.
int KvQSTBMenuPanelDP::currentRow(KvQGUIListView* list) {
    if (!list) return -1;
    bool ok = false;
    const int r = list->getDataByName(KvQGUIListView::CURRENT_ACTIVE_IDX)->toInt(&ok);
    return ok ? r - 1 : -1;
}

void KvQSTBMenuPanelDP::getMenuLeafsItemId() {
    menuItems.clear();
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::MenuEntries);
    q->bindValue(QStringLiteral(":whereItemId"), currentMenuId);
    const int langCode = KvQSTBSystem::runTime ? KvQSTBSystem::runTime->curMenuLanguage : 1;
    q->bindValue(QStringLiteral(":whereLangCode"), langCode);
    // If the query fails, menuItems stays empty and the level is published without rows; endQuery
    // is called either way.
    if (db().executeQuery(*q, "void KvQSTBMenuPanelDP::getMenuLeafsItemId()")) {
        while (q->next()) {
            KvQSTBMenuItems item = KvQSTBMenuItems::fromRow(*q);
            item.listIndex = 0;
            menuItems.append(item);
        }
    }
    db().endQuery(*q, KvQSTBDatabase::DB_CONF);
}

void KvQSTBMenuPanelDP::dataMiner() {
    getMenuLeafsItemId();
    QStringList texts, values;
    for (int i = 0; i < menuItems.size();) {
        const KvQSTBMenuItems& item = menuItems[i];
        if (!item.optPropName.isEmpty()) {
            const QString* gateValue =
                KvQSTBSystem::runTime ? KvQSTBSystem::runTime->getDataByName(item.optPropName.toStdString()) : nullptr;
            // An item with a gate property stays only while that property reads "1"; a missing
            // value hides it as "0" does. After the removal the next item sits at i, so i must not
            // advance.
            if (!gateValue || *gateValue != QLatin1String("1")) {
                menuItems.remove(i);
                continue;
            }
        }
        texts << item.itemText;
        // Each kept item adds one cell to both lists, the mark standing in for a value, so that a
        // setting's value stays beside its text.
        values << (item.typeId == kSetting ? db().getPropertyText(item.targetName) : nonSettingMark);
        ++i;
    }
    // A text with ";" or a line break would split its row from its item.
    setDataByName(SETINGS_LIST, KvQGUIValueText::listValue(values));
    setDataByName(MENU_LIST, KvQGUIValueText::listValue(texts));
    if (menuList) menuList->setDataIndex(restoreRow);
    QString path;
    // pathItems has the latest submenu first, so it is walked backwards. Entering 20 from the root
    // and then 35 from 20 leaves itemIds 20, 1 and gives the titles of 1;20;35, the last from
    // currentMenuId.
    for (int i = pathItems.size() - 1; i >= 0; --i) path += KvQGUIValueText::cell(lang(pathItems[i].itemId)) + ';';
    path += KvQGUIValueText::cell(lang(currentMenuId));
    setDataByName(MENU_PATH, path);
    // restoreRow serves one publication; a later reload starts at the first row unless its caller
    // sets it again.
    restoreRow = 0;
    // A kept first entry means the new PIN waits for its confirmation, so the second prompt opens
    // here, after the level is published.
    if (!newPwdFirst.isEmpty()) {
        askPin(261);
    } else if (promptAfterPublish) {
        const int item = promptAfterPublish;
        promptAfterPublish = 0;
        askPin(item);
    }
}

void KvQSTBMenuPanelDP::enterSubmenu(int row) {
    KvQSTBMenuItems item = menuItems[row];
    // The row is kept in the path entry so that goBack can put the cursor back on this submenu.
    item.listIndex = row;
    pathItems.prepend(item);
    currentMenuId = item.leafItemId;
    delayTimer.start();
}

void KvQSTBMenuPanelDP::goBack() {
    if (pathItems.isEmpty()) {
        currentMenuId = 1;
    } else {
        // The entry's itemId is the level it was chosen from, its leafItemId the level it led to;
        // going back takes the former.
        currentMenuId = pathItems.front().itemId;
        restoreRow = pathItems.front().listIndex;
        pathItems.removeFirst();
    }
    delayTimer.start();
}

void KvQSTBMenuPanelDP::handleRemoteEvent(int code) {
    switch (code) {
    case EVT_SHOW_MENU:
        if (menuList) menuList->setDataIndex(0);
        returnSelectionToMenuList();
        currentMenuId = 1;
        restoreRow = 0;
        pathItems.clear();
        setDataByName(MENU_PATH, lang(kRootTitle));
        setDataByName(HELP_ROW, lang(kDefaultHelp));
        dataMiner();
        break;
    case KvQKey::CURSOR_RIGHT:
        if (menuList && menuList->isSelected()) handleDataEvent(KvQGUIListView::ITEM_SELECTED);
        break;
    case KvQKey::CURSOR_LEFT:
        if (menuList && menuList->isSelected()) {
            goBack();
        } else if (valuesList && valuesList->isSelected()) {
            // Leaves the setting unchanged; restoreRow still holds the row openSettingEntry noted,
            // so the reload returns to it.
            returnSelectionToMenuList();
            delayTimer.start();
        }
        break;
    case KvQKey::EXIT:
        returnSelectionToMenuList();
        currentMenuId = 1;
        restoreRow = 0;
        pathItems.clear();
        // With no items left, the range checks refuse a late list event or PIN answer until a
        // level is loaded again.
        menuItems.clear();
        break;
    default:
        break;
    }
}

// Which list is selected decides what OK and LEFT mean, so selection and visibility change
// together, or not at all when a widget is missing.
void KvQSTBMenuPanelDP::moveSelectionToValueList() {
    if (!menuList || !settingsList || !valuesList) return;
    menuList->setSelected(false);
    settingsList->setVisible(false);
    valuesList->setVisible(true);
    valuesList->setSelected(true);
    valuesList->setEnabled(true);
}

void KvQSTBMenuPanelDP::returnSelectionToMenuList() {
    if (!menuList || !settingsList || !valuesList) return;
    menuList->setSelected(true);
    valuesList->setSelected(false);
    settingsList->setVisible(true);
    valuesList->setVisible(false);
    valuesList->setEnabled(false);
}

void KvQSTBMenuPanelDP::handleDataEvent(const std::string& name) {
    // One action per key press: the OK that moved the focus to the value list reaches
    // that list next and must not choose a value.
    if (lastKeyEventId == KvQShapeComponent::KEY_EVENT_ID) return;
    lastKeyEventId = KvQShapeComponent::KEY_EVENT_ID;
    if (name != KvQGUIListView::ITEM_SELECTED) return;
    if (menuList && menuList->isSelected()) {
        const int row = currentRow(menuList);
        if (row < 0 || row >= menuItems.size()) return;
        gate(row);
    } else if (valuesList && valuesList->isSelected()) {
        handleCurrentValueItemSelect();
    }
}

void KvQSTBMenuPanelDP::handleCurrentMenuItemSelect(int row) {
    // Checked again because a PIN answer arrives later, when the items may have changed since the
    // row was noted.
    if (row < 0 || row >= menuItems.size()) return;
    const KvQSTBMenuItems item = menuItems[row];
    setDataByName(HELP_ROW, lang(item.helpItemId));
    switch (item.typeId) {
    case kSubmenu:
        enterSubmenu(row);
        break;
    case kSetting:
        openSettingEntry(row);
        break;
    case kTarget:
        if (targetOpener)
            targetOpener(*this, item);
        else
            openNamedPanel(item);
        break;
    default:
        break;
    }
}

void KvQSTBMenuPanelDP::openNamedPanel(const KvQSTBMenuItems& item) {
    KvQSTBProxy* proxy = KvQSTBSystem::runTime ? qobject_cast<KvQSTBProxy*>(KvQSTBSystem::runTime->proxy) : nullptr;
    if (!proxy) return;
    // The page's LEFT brings the menu back at this level; nothing opened, nothing waits.
    if (menuPanel) menuPanel->subPageOpen = true;
    // open() hides the menu before it returns, so the flag has to be up beforehand; a false result
    // means the menu stayed and the flag is lowered.
    if (!KvQSTBMenuTargets::open(*proxy, item.targetName) && menuPanel) menuPanel->subPageOpen = false;
}
