#pragma once
// The soft-keyboard text entry of the modal layer: a help line, the text typed so far
// with a caret, and a keyboard table whose layout the caller gives (rows between "|",
// keys between ";", a legend row first). Arrow keys and OK type the key under the cursor;
// digit and colour keys jump to their column and step down it like a phone keypad; OK on
// the text field answers the text when it matches the caller's pattern.

#include <QRegExp>

#include <string>

#include "KvQEntryPanel.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIPanel;
class KvQGUISVGImage;
class KvQGUITableView;

class KvQInputPanel : public KvQEntryPanel {
    Q_OBJECT
public:
    static const std::string HELP_TEXT;
    static const std::string KEY_LAYOUT;
    static const std::string INPUT_TEXT;
    static const QString delKey;

    KvQInputPanel();

    void handleSoftKey(QString key);

    void handleKeyPress(QKeyEvent* e) override;
    void handleKeyRelease(QKeyEvent* e) override;
    void restoreVisible() override;
    void contextInit() override;

    const QString& enteredText() const { return entered; }
    KvQGUITableView* keyboard() const { return keyboard_; }
    KvQGUILabel* textLabel() const { return textLabel_; }

    // The column a digit or colour key stands for, -1 for other keys.
    static int columnOf(int key);

public slots:
    void showInputPanel(QString keyLayout, QString defaultText, QString validRex, QString helpText, int okId = 1,
                        int exitId = 10, int timeoutMS = 0, int timeoutId = 10);

private:
    void focusKeyboard();

    bool contextReady = false;
    bool tapPending = true;
    bool columnJumped = false;
    KvQGUIRelativeSize* basePanelSize = nullptr;
    KvQGUITableView* keyboard_ = nullptr;
    KvQGUILabel* textLabel_ = nullptr;
    KvQGUIHorizontalBar* divider = nullptr;
    KvQGUILabel* helpLabel = nullptr;
    QString entered;
    QRegExp pattern;
    KvQGUISVGImage* okIcon = nullptr;
    KvQGUISVGImage* upIcon = nullptr;
};
