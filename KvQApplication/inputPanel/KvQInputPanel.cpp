/*
 * Lets the user compose a text from a key table and answers it once it matches the caller's
 * pattern. contextInit builds the widgets once, and showInputPanel fills them through named data
 * and opens the panel. Key presses then either move the focus between keyboard and text field,
 * type through handleSoftKey, or close the panel. The text lives in entered, and the label shows
 * whatever was last published under INPUT_TEXT. Digit and colour keys need press and release
 * together: tapPending and columnJumped carry the state between the two handlers.
 */
#include "KvQInputPanel.h"

#include <QKeyEvent>

#include "KvQApplication.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUITableView.h"
#include "KvQKeys.h"
#include "KvQShapeCanvas.h"

const std::string KvQInputPanel::HELP_TEXT = "help_text";
const std::string KvQInputPanel::KEY_LAYOUT = "key_layout";
const std::string KvQInputPanel::INPUT_TEXT = "input_text";
const QString KvQInputPanel::delKey = QString(QChar(0x2770));

KvQInputPanel::KvQInputPanel() = default;

int KvQInputPanel::columnOf(int k) {
    // Digits 1 to 9 map to columns 0 to 8, so key 5 (0x35) gives 4, and 0 follows as column 9.
    // With the four colour keys this covers the 14 columns the key table is created with.
    if (k >= 0x31 && k <= 0x39) return k - 0x31;
    if (k == 0x30) return 9;
    if (k == KvQKey::RED) return 10;
    if (k == KvQKey::GREEN) return 11;
    if (k == KvQKey::YELLOW) return 12;
    if (k == KvQKey::BLUE) return 13;
    return -1;
}

static void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

void KvQInputPanel::contextInit() {
    // A second call must not build the children again, as they would be added to the panel twice.
    if (contextReady) return;
    named(this, "InputPanel");
    backgroundColor = getParent()->getBackgroundColor();
    setDataProvider(this);
    basePanelSize = new KvQGUIRelativeSize(0.05f, 0.095f, 0.9f, 0.6f);
    auto* panel = new KvQGUIPanel(basePanelSize);
    basePanel = panel;
    addItem(basePanel);
    named(basePanel, "inputBaseWindow");
    textLabel_ = new KvQGUILabel(INPUT_TEXT, new KvQGUIRelativeSize(0.0f, 0.01f, 0.915f, 0.11f), 1, 30);
    addDataListener(INPUT_TEXT, textLabel_);
    basePanel->addItem(textLabel_);
    textLabel_->elideText = true;
    named(textLabel_, "inpPanel-textInput:KvQGUILabel");
    textLabel_->inputMode = true;
    keyboard_ = new KvQGUITableView(KEY_LAYOUT, new KvQGUIRelativeSize(0.0f, 0.14f, 1.0f, 0.7f), 5, 14);
    addDataListener(KEY_LAYOUT, keyboard_);
    keyboard_->headerRow = true;
    basePanel->addItem(keyboard_);
    keyboard_->setSelectable(true);
    keyboard_->setSelected(true);
    basePanel->setEnabled(true);
    named(keyboard_, "inputKeyTable");
    okIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.92f, 0.01f, 0.08f, 0.11f),
                                QStringLiteral("/opt/zad/bin/ok_button.svg"), KvQGUISVGImage::FillHeight);
    basePanel->addItem(okIcon);
    named(okIcon, "ok_icon-image:KvQGUISVGImage");
    okIcon->setVisible(false);
    okIcon->setDirty();
    // Shares its rectangle with okIcon, so the code that moves the focus shows one and hides the
    // other: the arrow while the keyboard has the focus, the OK button while the text field has
    // it.
    upIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.92f, 0.01f, 0.08f, 0.11f),
                                QStringLiteral("/opt/zad/bin/arrow_up.svg"), KvQGUISVGImage::FillHeight);
    basePanel->addItem(upIcon);
    named(upIcon, "up_icon-image:KvQGUISVGImage");
    upIcon->setVisible(true);
    upIcon->setDirty();
    divider = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0.0f, 0.85f, 0.8f, 0.05f), panel->getContextXMargin());
    basePanel->addItem(divider);
    named(divider, "inputPanel-divBar:KvQGUIHorizontalBar");
    helpLabel = new KvQGUILabel(HELP_TEXT, new KvQGUIRelativeSize(0.0f, 0.88f, 1.0f, 0.1f), 1, 30);
    addDataListener(HELP_TEXT, helpLabel);
    basePanel->addItem(helpLabel);
    named(helpLabel, "inputPanel-helpLabel:KvQGUILabel");
    contextReady = true;
    setDataByName(KEY_LAYOUT, QString());
    setDataByName(INPUT_TEXT, QString());
    setDataByName(HELP_TEXT, QString());
}

void KvQInputPanel::showInputPanel(QString keyLayout, QString dflt, QString validRex, QString helpText, int okId_,
                                   int exitId_, int timeoutMS, int timeoutId_) {
    // Comes before any field is changed, since claiming the screen can first close an open message
    // and run its receiver's slot.
    KvQApplication::getKvQAppInstance()->setSystemRender(true);
    setHandlesKeyReleases(true);
    defaultText = dflt;
    entered.clear();
    pattern.setPattern(validRex);
    timeoutAction = timeoutId_;
    setDataByName(KEY_LAYOUT, keyLayout);
    setDataByName(INPUT_TEXT, entered);
    setDataByName(HELP_TEXT, helpText);
    // Row 0 is the legend, so the cursor starts on the first real key, row 1, column 0.
    keyboard_->setSelectedRowColumn(1, 0);
    keyboard_->setSelected(true);
    upIcon->setVisible(true);
    okIcon->setVisible(false);
    textLabel_->setSelected(false);
    okId = okId_;
    exitId = exitId_;
    beginShowing(timeoutMS);
    finishShowing();
}

// Edits entered and republishes it. The "_" cell types a space and delKey removes the last
// character, doing nothing on an empty text; the content of other cells is appended whole, even if
// longer than one character. Reverting the colour clears the red left by a rejected text.
void KvQInputPanel::handleSoftKey(QString key) {
    if (key == QLatin1String("_"))
        entered.append(QLatin1Char(' '));
    else if (key == delKey)
        entered.chop(1);
    else
        entered.append(key);
    textLabel_->revertTextColor();
    setDataByName(INPUT_TEXT, entered);
}

void KvQInputPanel::focusKeyboard() {
    keyboard_->setSelected(true);
    textLabel_->setSelected(false);
    upIcon->setVisible(true);
    okIcon->setVisible(false);
}

void KvQInputPanel::handleKeyPress(QKeyEvent* e) {
    if (!open) return;
    const int k = e->key();
    const bool rep = e->isAutoRepeat();
    if (!rep && k == KvQKey::CURSOR_UP && keyboard_->isSelected() && keyboard_->getLastSelectedRow() == 1 &&
        keyboard_->getSelectedRow() == 1) {
        keyboard_->setSelected(false);
        textLabel_->setSelected(true);
        upIcon->setVisible(false);
        okIcon->setVisible(true);
    } else if (!rep && k == KvQKey::CURSOR_DOWN && textLabel_->isSelected()) {
        focusKeyboard();
    }
    // With nothing typed, left at the edge of the keyboard or on the text field leaves the panel
    // like EXIT. The return matters: the code below would go on handling the key for a closed
    // panel.
    if (!rep && k == KvQKey::CURSOR_LEFT &&
        (textLabel_->isSelected() ||
         (keyboard_->isSelected() && keyboard_->getSelectedColumn() == 0 && keyboard_->getLastSelectedColumn() == 0)) &&
        textLabel_->getContent().isEmpty()) {
        closeWith(defaultText, exitId);
        return;
    }
    if (keyboard_->isSelected()) {
        const int c = columnOf(k);
        if (c >= 0) {
            if (!rep) {
                // A first press only arms the key. If the cursor is in another column it jumps
                // there, and columnJumped stops the release from stepping further. A short press
                // of 5 with the cursor already in column 4 therefore moves one row down on
                // release.
                tapPending = true;
                if (keyboard_->getSelectedColumn() != c) {
                    keyboard_->setSelectedRowColumn(keyboard_->getNumRows(), c);
                    columnJumped = true;
                }
            } else if (tapPending) {
                // Holding the key types the selected cell on the first repeat. Clearing tapPending
                // makes later repeats type nothing and keeps the release from moving the cursor.
                tapPending = false;
                handleSoftKey(keyboard_->getSelectedCellContent());
            }
        } else if (!rep && k == KvQKey::OK) {
            handleSoftKey(keyboard_->getSelectedCellContent());
        }
    } else {
        // Here digits are typed directly, because Qt's digit key codes equal the character codes.
        // Auto-repeat is not filtered, so a held digit is entered repeatedly.
        if (textLabel_->isSelected() && KvQKey::isDigit(k)) {
            handleSoftKey(QString(QChar(k)));
        } else if (!rep && k == KvQKey::OK) {
            if (pattern.exactMatch(entered)) {
                closeWith(entered, okId);
                return;
            }
            // A text that does not match keeps the panel open: it turns red and the focus returns
            // to the keyboard for correction. No answer is sent.
            textLabel_->setTextColor(QColor(Qt::red));
            textLabel_->setUpdate();
            focusKeyboard();
        }
    }
    if (!rep && k == KvQKey::EXIT) closeWith(defaultText, exitId);
}

void KvQInputPanel::handleKeyRelease(QKeyEvent* e) {
    const int c = columnOf(e->key());
    if (keyboard_->isSelected() && c >= 0 && tapPending && !columnJumped && keyboard_->getSelectedColumn() == c)
        keyboard_->setSelectedRowColumn(keyboard_->getSelectedRow() + 1, c);
    columnJumped = false;
}

// Called after a message has hidden this panel. It leaves entered, the receiver and the open state
// alone, so typing continues where it stopped, though the focus returns to the keyboard.
void KvQInputPanel::restoreVisible() {
    setUpdate();
    setVisible(true);
    enabled = true;
    shadowEnabled = true;
    focusKeyboard();
}
