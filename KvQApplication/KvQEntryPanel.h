#pragma once
// What the text input panel and the numeric panel share: their own named-data provider,
// the receiver of each showing, the time-out, and one answer inputProvided(text, action)
// per showing, sent after system render was ended.

#include <QTimer>

#include "KvQDataProvider.h"
#include "KvQModalListener.h"
#include "KvQShapeComponent.h"

class KvQEntryPanel : public KvQDataProvider, public KvQShapeComponent, public KvQRestorable {
    Q_OBJECT
public:
    KvQEntryPanel();

    void actionListener(QObject* receiver, const char* slot) { this->receiver.registerReceiver(receiver, slot); }
    void prepareAction(QString text, int action);
    bool isOpen() const { return open; }

    void setVisible(bool v) override { KvQModal::setVisibleKeepingHide(this, v); }
    void setSize(KvQGUIRelativeSize* s) override { KvQModal::forwardSize(basePanel, s); }
    void setSelected(bool) override {}
    void clear(QPainter&) override {}

public slots:
    void inputTimedOut();

signals:
    void inputProvided(QString text, int actionId);

protected:
    // Takes the registered receiver and starts the time-out (0 or less: none).
    void beginShowing(int timeoutMS);
    // Shows the panel, enabled at once, and paints it.
    void finishShowing();
    // Stops the time-out, hides and disables the panel, then answers.
    void closeWith(const QString& text, int action);
    virtual void onClose() {}

    KvQShapeComponent* basePanel = nullptr;
    QString defaultText;
    int okId = 1;
    int exitId = 10;
    int timeoutAction = 10;
    bool open = false;

private:
    KvQModalReceiver receiver;
    QTimer timer;
};
