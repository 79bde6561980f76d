#pragma once
// A container component: takes a relative part of its parent's content rectangle, draws
// nothing itself and groups children laid out relative to it. The base of the panel proxy.

#include <QObject>

#include "KvQShapeComponent.h"

class KvQGUIProxy : public QObject, public KvQShapeComponent {
    Q_OBJECT
public:
    KvQGUIProxy();
    explicit KvQGUIProxy(KvQGUIRelativeSize* size);

    void contextInit() override;
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void handleDisplayChange(QRect* r) override;

public slots:
    void firstShow();

private:
    void initFlags();
};
