#pragma once
// The numeric and PIN entry of the modal layer: digits typed with the remote's digit
// keys through a format mask (a digit d stands for a digit of at most d, anything else
// is a separator inserted by the panel); a complete value that matches the pattern is
// answered at once through inputProvided. Hidden digits show as "*", and while such an
// entry is open the canvas logs digit keys as "*" too.

#include <QRegExp>

#include <string>

#include "KvQEntryPanel.h"

class KvQGUILabel;
class KvQGUIPanel;
class KvQGUISVGImage;

class KvQNumericPanel : public KvQEntryPanel {
    Q_OBJECT
public:
    static const std::string HELP_TEXT;
    static const std::string INPUT_TEXT;

    KvQNumericPanel();

    bool formatInput();
    void updateInputText();
    void handleSoftKey(QString key);

    void handleKeyPress(QKeyEvent* e) override;
    void handleKeyRelease(QKeyEvent*) override {}
    void restoreVisible() override;
    void contextInit() override;

    const QString& enteredText() const { return entered; }
    KvQGUILabel* inputLabel() const { return inputLabel_; }
    KvQGUISVGImage* keyIcon() const { return keyIcon_; }

public slots:
    void showNumericPanel(QString titleText, QString iconPath, QString inputCheck, QString defaultOut,
                          QString regexp = QStringLiteral(".*"), bool hideChars = true, int okId = 1, int exitId = 10,
                          int timeoutMS = 0);

private:
    void onClose() override;

    bool contextReady = false;
    KvQGUIRelativeSize* basePanelSize = nullptr;
    KvQGUILabel* inputLabel_ = nullptr;
    KvQGUILabel* helpLabel = nullptr;
    QString entered;
    QString formatMask;
    QRegExp pattern;
    KvQGUISVGImage* okIcon = nullptr;
    KvQGUISVGImage* keyIcon_ = nullptr;
    bool hideDigits = true;
};
