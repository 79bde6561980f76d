#pragma once
// The message box of the modal layer: a text with one button (OK) or two (Cancel, OK),
// optionally timed, answering one action code through actionSelected. It takes every key
// of the modal layer while it is up and hides an open text input panel meanwhile.
//
// The receiver registered with actionListener is connected when the message is shown and
// disconnected after its one answer, so a receiver that registers for its own message
// while another is still up never gets the other message's answer, and closing a panel
// that is not open answers nobody.

#include <QTimer>

#include <string>

#include "KvQDataProvider.h"
#include "KvQModalListener.h"
#include "KvQShapeComponent.h"

class KvQGUILabel;
class KvQGUIPanel;
class KvQGUISVGImage;
class KvQGUITextView;

class KvQSTBMessagePanel : public KvQDataProvider, public KvQShapeComponent {
    Q_OBJECT
public:
    static const std::string MESSAGE_TEXT;
    static const std::string OK_LABEL;
    static const std::string CANCEL_LABEL;
    static const QString OK_ICON, GREEN_ICON, RED_ICON;

    KvQSTBMessagePanel();

    void actionListener(QObject* receiver, const char* slot);
    void prepareAction(int action);

    void handleKeyPress(QKeyEvent* e) override;
    void setVisible(bool v) override;
    void setSize(KvQGUIRelativeSize* s) override;
    void setSelected(bool s) override;
    void clear(QPainter&) override {}
    void contextInit() override;

    bool isOpen() const { return open; }
    int form() const { return form_; }
    KvQGUILabel* okLabel() const { return okLabel_; }
    KvQGUILabel* cancelLabel() const { return cancelLabel_; }
    KvQGUITextView* textArea() const { return textArea_; }

public slots:
    void showOKMessage(QString message, int okId = 1, QString ok = QString(), int exitId = 10, int timeoutMS = 0,
                       int timeoutId = 1, int extraCloseKey = 0);
    void showCancelOKMessage(QString message, int okId = 1, QString ok = QString(), int exitId = 10,
                             int cancelId = 2, QString cancel = QString(), int timeoutMS = 0, int timeoutId = 1);
    void messageTimedOut();

signals:
    void actionSelected(int actionId);

private:
    void beginShow();
    void finishShow();
    void closeWith(int action);

    KvQGUITextView* textArea_ = nullptr;
    bool contextReady = false;
    int form_ = 0;
    KvQGUIRelativeSize* basePanelSize = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUILabel* okLabel_ = nullptr;
    KvQGUILabel* cancelLabel_ = nullptr;
    KvQGUISVGImage* okIcon = nullptr;
    KvQGUISVGImage* greenIcon = nullptr;
    KvQGUISVGImage* redIcon = nullptr;
    KvQModalReceiver receiver;
    int timeoutId = 1;
    int okId = 1;
    int exitId = 10;
    int cancelId = 2;
    QTimer timer;
    bool inputPanelHidden = false;
    int extraCloseKey = 0;
    bool open = false;
};
