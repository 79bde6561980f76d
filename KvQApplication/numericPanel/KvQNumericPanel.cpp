/*
 * Runs one modal digit entry at a time, typed against a mask and answered through closeWith.
 * contextInit builds the widgets and binds the labels to the panel's own data, so it must have run
 * before showNumericPanel. A showing resets the typed text, mask and answer ids; digits then pass
 * from handleKeyPress to handleSoftKey, where formatInput corrects the text and tells whether it
 * is finished. The raw text stays in entered, while the label gets what updateInputText publishes.
 */
#include "KvQNumericPanel.h"

#include <QKeyEvent>

#include "KvQApplication.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQShapeCanvas.h"

const std::string KvQNumericPanel::HELP_TEXT = "help_text";
const std::string KvQNumericPanel::INPUT_TEXT = "input_text";

namespace {
const QString kOkIcon = QStringLiteral("/opt/zad/bin/ok_button.svg");
const QString kKeyIcon = QStringLiteral("/opt/zad/bin/key.svg");
}  // namespace

KvQNumericPanel::KvQNumericPanel() = default;

void KvQNumericPanel::contextInit() {
    if (contextReady) return;
    QString n = QStringLiteral("NumericPanel");
    setName(n);
    backgroundColor = getParent()->getBackgroundColor();
    setDataProvider(this);
    basePanelSize = new KvQGUIRelativeSize(0.28f, 0.4f, 0.44f, 0.15f);
    basePanel = new KvQGUIPanel(basePanelSize);  // children below are added to it
    addItem(basePanel);
    inputLabel_ = new KvQGUILabel(INPUT_TEXT, new KvQGUIRelativeSize(0.15f, 0.5f, 0.7f, 0.5f), 1, 30);
    addDataListener(INPUT_TEXT, inputLabel_);
    basePanel->addItem(inputLabel_);
    inputLabel_->inputMode = true;
    inputLabel_->elideText = true;
    okIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.9f, 0.5f, 0.1f, 0.5f), kOkIcon, KvQGUISVGImage::FillHeightRefit);
    basePanel->addItem(okIcon);
    okIcon->setVisible(true);
    okIcon->setDirty();
    keyIcon_ = new KvQGUISVGImage(new KvQGUIRelativeSize(-0.025f, 0.1f, 0.1f, 0.8f), kKeyIcon,
                                  KvQGUISVGImage::FillHeightRefit);
    basePanel->addItem(keyIcon_);
    keyIcon_->setVisible(true);
    keyIcon_->setDirty();
    helpLabel = new KvQGUILabel(HELP_TEXT, new KvQGUIRelativeSize(0.15f, 0.05f, 0.85f, 0.4f), 1, 30);
    addDataListener(HELP_TEXT, helpLabel);
    basePanel->addItem(helpLabel);
    contextReady = true;
    // A name without a value reads as "No data" from the data provider, so both texts start out
    // set to empty.
    setDataByName(INPUT_TEXT, QString());
    setDataByName(HELP_TEXT, QString());
}

void KvQNumericPanel::showNumericPanel(QString titleText, QString iconPath, QString inputCheck, QString defaultOut,
                                       QString regexp, bool hideChars, int okId_, int exitId_, int timeoutMS) {
    pattern.setPattern(regexp);
    // The icon is rebuilt only for another path, and the old one is deleted then, so a pointer
    // taken from keyIcon() must not be kept across showings.
    if (keyIcon_->getFileName() != iconPath) {
        basePanel->removeItem(keyIcon_);
        delete keyIcon_;
        KvQApplication::getKvQAppInstance()->setSystemRender(true);
        setHandlesKeyReleases(true);
        keyIcon_ = new KvQGUISVGImage(new KvQGUIRelativeSize(-0.025f, 0.1f, 0.1f, 0.8f), iconPath,
                                      KvQGUISVGImage::FillHeightRefit);
        basePanel->addItem(keyIcon_);
        keyIcon_->setDirty();
    } else {
        KvQApplication::getKvQAppInstance()->setSystemRender(true);
        setHandlesKeyReleases(true);
    }
    defaultText = defaultOut;
    entered.clear();
    setDataByName(INPUT_TEXT, entered);
    hideDigits = hideChars;
    // A time-out answers with the same id as the exit key.
    timeoutAction = exitId_;
    setDataByName(HELP_TEXT, titleText);
    formatMask = inputCheck;
    keyIcon_->setVisible(true);
    okIcon->setVisible(true);
    inputLabel_->setSelected(true);
    okId = okId_;
    exitId = exitId_;
    beginShowing(timeoutMS);
    KvQShapeCanvas::setKeyLogMasked(hideDigits);
    finishShowing();
}

// Walks the mask while entered may shrink or grow, so the length is read anew at each position.
// With mask "29:59", "3" is dropped since 3 > 2, "23" becomes "23:", and "23:6" falls back to
// "23:". Returns true only at full mask length and with a pattern match.
bool KvQNumericPanel::formatInput() {
    for (int i = 0; i < formatMask.size(); ++i) {
        const QChar c = formatMask.at(i);
        const int n = entered.size();
        if (i < n && c.isDigit()) {
            const QChar e = entered.at(i);
            const int v = e.isDigit() ? e.digitValue() : 0;
            if (v > c.digitValue()) {
                // Removes the last character, not the one at i: the text is checked after each
                // digit, so the newest one is what can be too large.
                entered.chop(1);
                updateInputText();
            }
        } else if (i == n && !c.isDigit()) {
            entered.append(c);
            updateInputText();
        }
    }
    return entered.size() == formatMask.size() && pattern.exactMatch(entered);
}

void KvQNumericPanel::updateInputText() {
    // Only digits are starred, separators stay readable: "23:5" shows as "**:*".
    if (hideDigits) {
        QString shown = entered;
        shown.replace(QRegExp(QStringLiteral("[0-9]")), QStringLiteral("*"));
        setDataByName(INPUT_TEXT, shown);
    } else {
        setDataByName(INPUT_TEXT, entered);
    }
}

void KvQNumericPanel::handleSoftKey(QString key) {
    // Puts back a separator that was deleted or that opens the mask: after "23:" is cut to "23",
    // typing 5 gives "23:5" and not "235".
    formatInput();
    entered.append(key);
    inputLabel_->revertTextColor();
    updateInputText();
    if (formatInput()) closeWith(entered, okId);
}

void KvQNumericPanel::onClose() { KvQShapeCanvas::setKeyLogMasked(false); }

void KvQNumericPanel::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat() || !open) return;
    const int k = e->key();
    // Left deletes one character, and on an empty field leaves the panel with the default text.
    if (k == KvQKey::CURSOR_LEFT) {
        if (!inputLabel_->getContent().isEmpty()) {
            entered.chop(1);
            inputLabel_->revertTextColor();
            updateInputText();
        } else {
            closeWith(defaultText, exitId);
            return;
        }
    } else if (inputLabel_->isSelected() && KvQKey::isDigit(k)) {
        handleSoftKey(QString(QChar(k)));
        if (!open) return;
    }
    if (k == KvQKey::EXIT) {
        closeWith(defaultText, exitId);
        return;
    }
    if (k == KvQKey::OK) {
        if (formatInput()) {
            closeWith(entered, okId);
        } else {
            inputLabel_->setTextColor(QColor(Qt::red));
            inputLabel_->setUpdate();
        }
    }
}

void KvQNumericPanel::restoreVisible() {
    setUpdate();
    setVisible(true);
    enabled = true;
    shadowEnabled = true;
    inputLabel_->setSelected(true);
    keyIcon_->setVisible(true);
    okIcon->setVisible(true);
}
