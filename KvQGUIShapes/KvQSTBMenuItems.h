#pragma once
// One entry of the main menu, as a row of menu_structure (joined with language_items)
// gives it; a plain value copied member by member.

#include <QString>
#include <QVariant>

struct KvQSTBMenuItems {
    int pwdPropId = 0;   // 1 or more: the entry asks for the parental PIN first
    int listIndex = 0;   // position in its level's list, set when entered as a submenu
    int itemId = 0;      // the level the entry belongs to
    int leafItemId = 0;  // the entry's own id (and the level a submenu opens)
    int typeId = 0;      // 2 submenu, 3 setting, 4 panel
    int helpItemId = 0;  // language item of the help line
    QString targetName;  // setting name, panel name or factory request
    QString optPropName; // setting that must read "1" for the entry to be listed
    QString iconName;
    QString spareText1;
    QString itemText;    // the entry's text in the menu language
    QString spareText2;

    // From the columns of the menu statement: type_id, leaf_item_id, target_name,
    // icon_name, help_item_id, item_text, item_id, opt_prop_name, pwd_prop_id. A NULL or
    // non-numeric column gives 0 or an empty text.
    template <class Row>
    static KvQSTBMenuItems fromRow(const Row& row) {
        KvQSTBMenuItems m;
        m.typeId = row.value(0).toInt();
        m.leafItemId = row.value(1).toInt();
        m.targetName = row.value(2).toString();
        m.iconName = row.value(3).toString();
        m.helpItemId = row.value(4).toInt();
        m.itemText = row.value(5).toString();
        m.itemId = row.value(6).toInt();
        m.optPropName = row.value(7).toString();
        m.pwdPropId = row.value(8).toInt();
        return m;
    }
};
