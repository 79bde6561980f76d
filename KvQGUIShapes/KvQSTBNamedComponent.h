#pragma once
// The base of the panels the panel factory builds by name: a component that the main
// menu and the panel proxy show and hide through one pair of operations. When showPanel
// returns the panel is shown, enabled and a repaint was requested; hidePanel the reverse.

#include "KvQShapeComponent.h"

class KvQSTBNamedComponent : public KvQShapeComponent {
public:
    KvQSTBNamedComponent() { name = QStringLiteral("Unnamed:KvQSTBNamedComponent"); }
    virtual void showPanel() = 0;
    virtual void hidePanel() = 0;
};
