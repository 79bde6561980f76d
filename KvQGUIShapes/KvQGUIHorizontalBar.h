#pragma once
// A two-pixel separator line, orange fading to transparent, starting one margin left of
// its relative place (under the parent's border).

#include "KvQShapeComponent.h"

class KvQGUIHorizontalBar : public KvQShapeComponent {
public:
    KvQGUIHorizontalBar(KvQGUIRelativeSize* size, int margin);

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

private:
    int left = 0;
    int top = 0;
    int margin = 0;
    int length = 20;
};
