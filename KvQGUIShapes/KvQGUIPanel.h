#pragma once
// The themed panel background (two-ring rounded border, black body); its children are
// laid out inside a margin within the border.

#include <string>

#include "KvQDataProviderInterface.h"
#include "KvQShapeComponent.h"

class KvQGUIPanel : public KvQShapeComponent, public KvQDataListenerInterface {
public:
    explicit KvQGUIPanel(KvQGUIRelativeSize* size);

    int getContextXMargin() override;
    QColor& getBackgroundColor() override;
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect*) override { contextInit(); }
    void handleDataEvent(const std::string&) override {}

private:
    QColor panelBackground;
};
