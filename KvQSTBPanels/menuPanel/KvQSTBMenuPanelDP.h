#pragma once
// The main menu's data provider: one level of the menu tree (menu_structure joined with
// the texts of the menu language) at a time, published as the named lists the view
// shows, the path of entered submenus, the navigation keys the view passes on, and what
// a chosen item does: a submenu is entered, a setting's value entered (a value list, the
// soft keyboard or the numeric panel), a target opened. The parental PIN gate in front of
// protected items and the change of the PIN are here too (KvQSTBMenuPanelDPValues.cpp).
//
// GUI thread only: keys, list events, the modal panels' answers and delayTimer all run
// there. The view owns the list widgets; the provider holds pointers to them.
#include <QString>
#include <QTimer>
#include <QVector>

#include <string>

#include "KvQDataProvider.h"
#include "KvQSTBMenuItems.h"

class KvQGUIListView;
class KvQSTBMenuPanel;

class KvQSTBMenuPanelDP : public KvQDataProvider, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static const std::string MENU_LIST;     // "menu_list": the items' texts
    static const std::string SETINGS_LIST;  // "settings_list": the settings' current values
    static const std::string VALUES_LIST;   // "values_list": the values of the setting being changed
    static const std::string MENU_PATH;     // "menu_path": the titles from the root
    static const std::string HELP_ROW;      // "help_row"
    static const QString DB_MENU_CONF;      // "conf"
    static const QString DB_MENU_INFO;      // "info"
    static const int EVT_SHOW_MENU = 0x7C000 + 4;  // open at the root

    // What a target item (type 4) opens; called with the item after its help text was
    // published. Unset: the item's target is asked of the panel factory as a named
    // panel, shown in place of the menu, which waits to come back.
    using TargetOpener = void (*)(KvQSTBMenuPanelDP& menu, const KvQSTBMenuItems& item);
    static TargetOpener targetOpener;

    KvQSTBMenuPanelDP();
    ~KvQSTBMenuPanelDP() override;

    void setDataProvider(KvQDataProviderInterface* p) { menuListProvider = p; }

    // Loads the level currentMenuId and publishes it.
    void dataMiner() override;
    // Navigation: EVT_SHOW_MENU, RIGHT, LEFT and EXIT.
    void handleRemoteEvent(int code) override;
    // "ITEM_SELECTED" of the item list or the value list.
    void handleDataEvent(const std::string& name) override;

    void getMenuLeafsItemId();
    void handleCurrentMenuItemSelect(int row);
    void moveSelectionToValueList();
    void returnSelectionToMenuList();
    // Stores the value chosen in the value list.
    void handleCurrentValueItemSelect();
    // Starts the change of the parental PIN (the current PIN first when one is set); the
    // panel factory's "changePwdPanel" asks for it by name.
    Q_INVOKABLE void handleChangePassword();
    // The default target: a named panel from the factory (":" separates its fields).
    void openNamedPanel(const KvQSTBMenuItems& item);

    // The items of the level on screen, the submenus entered (most recent first).
    const QVector<KvQSTBMenuItems>& items() const { return menuItems; }
    int menuId() const { return currentMenuId; }

public slots:
    void delayedHandling();
    void softKeyboardInput(QString input, int actionId);
    void userNumericInput(QString, int) {}
    void passwordInput(QString input, int actionId);

public:
    bool changePwdMode = false;
    QString newPwdFirst;
    KvQGUIListView* menuList = nullptr;
    KvQGUIListView* settingsList = nullptr;
    KvQGUIListView* valuesList = nullptr;
    KvQSTBMenuPanel* menuPanel = nullptr;
    QVector<KvQSTBMenuItems> menuItems;
    QVector<KvQSTBMenuItems> pathItems;
    int currentMenuId = 1;
    int lastKeyEventId = 0;
    int restoreRow = 0;
    QString nonSettingMark;
    QTimer delayTimer;
    KvQDataProviderInterface* menuListProvider = nullptr;

private:
    // The row (from 0) current in a list, -1 without one.
    static int currentRow(KvQGUIListView* list);
    void enterSubmenu(int row);
    void goBack();
    // The PIN gate in front of the item at row.
    void gate(int row);
    void openSettingEntry(int row);
    // The PIN prompt with the help text of the language item; the answer comes to
    // passwordInput.
    void askPin(int helpItem);
    void notice(int item);
    void endPinChange();
    // The key and the settings object: the value shown as stored, the value applied.
    void storeValue(const QString& name, int index, const QString& text, const QString& applied);

    int gateRow = -1;             // the protected item waiting for its PIN
    bool currentPinAsked = false; // the change waits for the current PIN
    int promptAfterPublish = 0;   // a PIN prompt to open once the level is published again
};
