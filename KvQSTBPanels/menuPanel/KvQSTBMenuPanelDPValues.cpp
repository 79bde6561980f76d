// The main menu's value entry and the parental PIN: a setting's value from its list, the
// soft keyboard or the numeric panel, stored in the configuration database and applied
// by the settings object; the gate in front of protected items; the change of the PIN.
// The PIN is only ever compared and stored through KvQSTBPin: no text here keeps it.
#include <QWidget>

#include "KvQApplication.h"
#include "KvQGUIListView.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBPin.h"
#include "KvQSTBSystem.h"
#include "KvSTBControlFactory.h"
#include "inputPanel/KvQInputPanel.h"
#include "numericPanel/KvQNumericPanel.h"

namespace {
constexpr int kDefaultHelp = 72;
// Language items of the prompts and notices. dataMiner asks for the confirmation with a plain 261,
// so a change here must be made there too.
constexpr int kNewPinPrompt = 260, kConfirmPinPrompt = 261, kPinPrompt = 262, kWrongPin = 263, kPinChanged = 264;
constexpr int kNoticeMs = 3000;
// Action ids handed to the input panels, which come back as actionId; the slots act on kOk and
// treat other ids as a cancel.
constexpr int kOk = 1, kBack = 10;
const char* const kIconDir = "/opt/zad/bin/";
const char* const kRegExpSeparator = ",RegExp:";
// Four digits, no more, no less: the mask gives four places, the pattern refuses a
// shorter entry, and no default is offered.
const char* const kPinMask = "9999";
const char* const kPinPattern = "[0-9]{4}";

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
QString lang(int item) { return db().getLangItemById(item); }
}  // namespace

// The database gets index and text, the settings object gets applied. A third list value is stored
// as 3 with its text and applied as "3"; typed text is stored under index 1 and applied as it is.
// Storing comes first, so that whatever the applied value sets off can read the new one.
void KvQSTBMenuPanelDP::storeValue(const QString& name, int index, const QString& text, const QString& applied) {
    db().setPropertyValue(db().getPropertyID(name), index, text);
    if (menuPanel) menuPanel->settingsChanged = true;
    if (KvQSTBSystem::runTime) KvQSTBSystem::runTime->setDataByName(name.toStdString(), applied);
}

void KvQSTBMenuPanelDP::openSettingEntry(int row) {
    const KvQSTBMenuItems item = menuItems[row];
    // Filled in by the query below and decides how values is read: 0 for list rows, 1 for the soft
    // keyboard, 2 for a numeric mask. With another kind nothing opens.
    int kind = -1;
    const QString values = db().getMenuPropertyValueList(item.targetName, kind);
    if (kind == 0) {
        setDataByName(VALUES_LIST, values);
        moveSelectionToValueList();
        // The stored index counts from 1 and the list's rows from 0, so a stored 3 puts the cursor
        // on row 2.
        if (valuesList) valuesList->setDataIndex(db().getPropertySelectedValueIdx(item.targetName) - 1);
        // Used by the next reload, whether a value was chosen or LEFT gave up the choice.
        restoreRow = row;
    } else if (kind == 1) {
        KvQInputPanel* input = KvQApplication::getInputPanel();
        input->actionListener(this, SLOT(softKeyboardInput(QString, int)));
        const QString current = settingsList ? *settingsList->getDataByName(KvQGUIListView::CURRENT_ACTIVE) : QString();
        input->showInputPanel(KvQSTBSystem::getKeyLayout(), current, values, lang(item.helpItemId), kOk, kBack, 0, kBack);
    } else if (kind == 2) {
        // The text is a mask, with a pattern behind the separator if there is one:
        // "99:99,RegExp:[0-9:]+" splits at 5 into the mask "99:99" and, 8 characters on, the
        // pattern "[0-9:]+".
        const int at = values.indexOf(QLatin1String(kRegExpSeparator));
        const QString mask = at < 0 ? values : values.left(at);
        const QString pattern = at < 0 ? QString() : values.mid(at + int(qstrlen(kRegExpSeparator)));
        KvQNumericPanel* numeric = KvQApplication::getNumericPanel();
        numeric->actionListener(this, SLOT(softKeyboardInput(QString, int)));
        numeric->showNumericPanel(lang(item.helpItemId), QLatin1String(kIconDir) + item.iconName, mask,
                                  QStringLiteral("00:00"), pattern, false, kOk, kBack, 0);
    }
}

void KvQSTBMenuPanelDP::handleCurrentValueItemSelect() {
    setDataByName(HELP_ROW, lang(kDefaultHelp));
    // The menu list lost the selection but not its current row, which still names the setting
    // being changed.
    const int row = currentRow(menuList);
    if (row < 0 || row >= menuItems.size() || !valuesList) return;
    const QString name = menuItems[row].targetName;
    const int v = valuesList->getDataByName(KvQGUIListView::CURRENT_ACTIVE_IDX)->toInt();
    const QString text = *valuesList->getDataByName(KvQGUIListView::CURRENT_ACTIVE);
    storeValue(name, v, text, QString::number(v));
    returnSelectionToMenuList();
    // The reload fetches the settings' texts again, so the new value shows beside its item.
    delayTimer.start();
    setDataByName(HELP_ROW, lang(kDefaultHelp));
    if (menuList)
        if (QWidget* w = menuList->getQtRoot()) w->update();
}

// Takes the answers of both the soft keyboard and the numeric panel; the setting is the one at the
// menu list's current row.
void KvQSTBMenuPanelDP::softKeyboardInput(QString input, int actionId) {
    if (actionId != kOk) return;
    const int row = currentRow(menuList);
    if (row < 0 || row >= menuItems.size()) return;
    storeValue(menuItems[row].targetName, 1, input, input);
    setDataByName(HELP_ROW, lang(kDefaultHelp));
    dataMiner();
    // These two kinds of entry leave restoreRow alone, so dataMiner has just moved the cursor to
    // it; this puts it back on the setting.
    if (menuList) menuList->setDataIndex(row);
}

void KvQSTBMenuPanelDP::askPin(int helpItem) {
    KvQNumericPanel* numeric = KvQApplication::getNumericPanel();
    numeric->actionListener(this, SLOT(passwordInput(QString, int)));
    numeric->showNumericPanel(lang(helpItem), QLatin1String(kIconDir) + QStringLiteral("key.svg"),
                              QLatin1String(kPinMask), QString(), QLatin1String(kPinPattern), true, kOk, kBack, 0);
}

void KvQSTBMenuPanelDP::notice(int item) {
    if (KvQSTBSystem::runTime) emit KvQSTBSystem::runTime->handleNotifyMessage(lang(item), kNoticeMs);
}

// newPwdFirst has to be emptied on every way out of a change, or dataMiner would ask for the
// confirmation at each later publication.
void KvQSTBMenuPanelDP::endPinChange() {
    changePwdMode = false;
    currentPinAsked = false;
    newPwdFirst.clear();
    promptAfterPublish = 0;
}

// Lets an item without a password property through at once. For a protected one it drops a PIN
// change under way, so that passwordInput takes the answer as an unlock, and asks only if a PIN is
// set and pinEntered is not.
void KvQSTBMenuPanelDP::gate(int row) {
    if (menuItems[row].pwdPropId <= 0) {
        handleCurrentMenuItemSelect(row);
        return;
    }
    endPinChange();
    const bool unlocked = KvQSTBSystem::runTime && KvQSTBSystem::runTime->pinEntered;
    if (!KvQSTBPin::hasPin() || unlocked) {
        handleCurrentMenuItemSelect(row);
        return;
    }
    gateRow = row;
    askPin(kPinPrompt);
}

void KvQSTBMenuPanelDP::handleChangePassword() {
    endPinChange();
    changePwdMode = true;
    // Whoever changes a set PIN must know it, also on a box unlocked a while ago.
    currentPinAsked = KvQSTBPin::hasPin();
    askPin(currentPinAsked ? kPinPrompt : kNewPinPrompt);
}

// Serves both the gate and the PIN change, told apart by changePwdMode. A change runs through up
// to three answers: the current PIN, the new one and its repetition, with a reload between them
// whose dataMiner opens the next prompt.
void KvQSTBMenuPanelDP::passwordInput(QString input, int actionId) {
    if (actionId != kOk) {
        endPinChange();
        gateRow = -1;
        return;
    }
    if (!changePwdMode) {
        const int row = gateRow;
        // Cleared before anything is opened, so one answer releases the waiting item once.
        gateRow = -1;
        if (KvQSTBPin::check(input)) {
            // Later protected items pass the gate without a prompt for as long as this stays set.
            if (KvQSTBSystem::runTime) KvQSTBSystem::runTime->pinEntered = true;
            handleCurrentMenuItemSelect(row);
        } else {
            notice(kWrongPin);
        }
        return;
    }
    if (currentPinAsked) {
        if (!KvQSTBPin::check(input)) {
            endPinChange();
            notice(kWrongPin);
            return;
        }
        currentPinAsked = false;
        promptAfterPublish = kNewPinPrompt;  // once this prompt has closed
        delayTimer.start();
        return;
    }
    if (newPwdFirst.isEmpty()) {
        // An empty newPwdFirst means that no first entry was made, so only an entry that passes
        // this check may be kept there.
        if (!KvQSTBPin::isValidPin(input)) {
            endPinChange();
            notice(kWrongPin);
            return;
        }
        newPwdFirst = input;
        delayTimer.start();
        return;
    }
    // Compared before endPinChange, which empties newPwdFirst. With "1234" and then "1243" same is
    // false, set() is not called and the stored PIN stays.
    const bool same = input == newPwdFirst;
    endPinChange();
    if (same && KvQSTBPin::set(input)) {
        // The settings object reloads the stored form; it is told nothing of the digits.
        if (KvQSTBSystem::runTime) KvQSTBSystem::runTime->setDataByName(KvQSTBSystem::ParentCtrPwd, QString());
        if (menuPanel) menuPanel->settingsChanged = true;
        // The connections are closed, where that succeeds, before the front end is asked to store
        // the database. This happens at once and does not wait for the menu to be hidden.
        db().tryClosingOpenConnections();
        KvQSTBSystem* s = KvQSTBSystem::runTime;
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
            front->tunerStoreConfigurationDatabase(s ? s->proxy : nullptr);
        notice(kPinChanged);
    } else {
        notice(kWrongPin);
    }
    setDataByName(HELP_ROW, lang(kDefaultHelp));
}
