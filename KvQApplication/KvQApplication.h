#pragma once
// The top layer of the on-screen display: a component tree of its own (frame, interface
// component "appInterface", the modal panels below it), drawn alone while system render
// is latched. One frame, built on first use of an accessor, living to the end.
//
// The modal panels' protocol: the caller registers its receiver with actionListener and
// shows the panel; the panel turns system render on, answers once through its signal,
// disconnects that receiver and turns system render off. GUI thread only.

#include <QObject>

#include "KvQShapeComponent.h"

class KvQSTBMessagePanel;
class KvQNumericPanel;
class KvQInputPanel;
class KvQGUIRelativeSize;

class KvQApplication : public QObject, public KvQShapeComponent {
    Q_OBJECT
public:
    // The display-size step, written by the start-up before the frame is first used.
    static int interfaceSize;
    // The interface component's geometry for a display-size step.
    static KvQGUIRelativeSize* interfaceGeometry(int step);

    static KvQApplication* getKvQAppInstance();
    static KvQSTBMessagePanel* getMessagePanel();
    static KvQNumericPanel* getNumericPanel();
    static KvQInputPanel* getInputPanel();

    ~KvQApplication() override;

    void setSystemRender(bool on);
    KvQShapeComponent* getInterface() const { return interface_; }

    void clear(QPainter& p) override;
    void draw(QPainter&) override {}

signals:
    void screenRequestCollision();

private:
    KvQApplication();
    static KvQApplication* app;

    KvQShapeComponent* interface_ = nullptr;
    KvQSTBMessagePanel* messagePanel = nullptr;
    KvQNumericPanel* numericPanel = nullptr;
    KvQInputPanel* inputPanel = nullptr;
};
