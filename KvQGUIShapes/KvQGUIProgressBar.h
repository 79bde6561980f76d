#pragma once
// A horizontal bar bound to a named integer value: a cup-shaped track and a gradient
// handle whose length is the value's share of a maximum. -1 hides it.

#include <string>

#include "KvQDataProviderInterface.h"
#include "KvQShapeComponent.h"

class KvQGUIProgressBar : public KvQShapeComponent, public KvQDataListenerInterface {
public:
    KvQGUIProgressBar(const std::string& dataName, KvQGUIRelativeSize* size, int max);

    int getMaxProgress() const { return maxProgress; }
    int getProgress() const { return progress; }
    void setProgress(int p);
    void setProgAndMax(int p, int max);
    void setGradientTilt(int) {}
    const QRect& getTrackRect() const { return trackRect; }
    const QRect& getHandleRect() const { return handleRect; }

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleDataEvent(const std::string& name) override;

private:
    int progress = 20;
    int maxProgress = 100;
    int width = 75;
    int height = 20;
    int handleWidth = -1;
    QRect trackRect;
    QRect handleRect;
    std::string dataName;
    bool initialised = false;
};
