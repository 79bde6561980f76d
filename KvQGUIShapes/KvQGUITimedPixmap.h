#pragma once
// A picture shown for a limited time (subtitles) or without limit (a teletext page),
// fitted into the box of its relative size. Its single-shot timer hides it and has the
// tree delete it; attaching a new one ends overlapping siblings and timed siblings about
// to end. The timer and the time left run on the box clock from the picture's start.

#include <QObject>
#include <QPixmap>

#include <cstdint>

#include "KvQBoxTimer.h"
#include "KvQShapeComponent.h"

class KvQGUITimedPixmap : public QObject, public KvQShapeComponent {
    Q_OBJECT
public:
    enum AspectParam { FillWidth = 0, FillHeight = 1, Stretch = 2 };

    KvQGUITimedPixmap(KvQGUIRelativeSize* size, QPixmap* pixmap, AspectParam aspect, int ms);
    KvQGUITimedPixmap(KvQGUIRelativeSize* size, QPixmap* pixmap, QRect drawSize, int ms);
    KvQGUITimedPixmap(KvQGUIRelativeSize* size, QPixmap* pixmap, int ms);
    ~KvQGUITimedPixmap() override;

    int getMillisLeft() const;
    void regionCollisionDetect();
    int getDurationMs() const { return durationMs; }
    const QRect& getArea() const { return *area; }
    bool isTimerActive() const { return timer.isActive(); }

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void quit() override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

    bool scalePixmap = false;

public slots:
    void handleTimeout();

private:
    void init(KvQGUIRelativeSize* size, int ms);
    void end();

    QPixmap* pixmap;
    int durationMs = 0;
    bool initialised = false;
    bool centrePixmap = false;
    QRect drawSize;
    KvQBoxTimer timer;
    std::int64_t startMs = 0;
    AspectParam aspect = Stretch;
    QRect* area = nullptr;
};
