#pragma once
// The scroll bar of the list and text views: a bracket track at the parent's right edge
// and a handle whose length is the visible share and whose place the scroll position
// (percent). The owning view creates it, attaches it and drives it.

#include "KvQShapeComponent.h"

class KvQGUIVerticalScrollBar : public KvQShapeComponent {
public:
    KvQGUIVerticalScrollBar();

    static int getBarWidth();
    void setContentLen(int len);
    void setPosition(int pos);
    int getContentLen() const { return contentLen; }
    int getPosition() const { return position; }
    const QRect& getTrackRect() const { return trackRect; }
    const QRect& getHandleRect() const { return handleRect; }

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

private:
    int handleLength(int H, int bw);
    void clampContent(int H);

    int contentLen = -1;
    int position = 100;
    QRect trackRect;
    QRect handleRect;
};
