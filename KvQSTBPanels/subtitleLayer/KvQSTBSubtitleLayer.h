#pragma once
// Subtitles over live television: each subtitle, DVB or teletext, arrives from one of the
// two presentation timers as pixmaps with rectangles in the coordinate space of its
// source (720 x 576 for DVB without a display definition, the 492 x 250 page for
// teletext), and each pixmap is shown scaled at the same proportion of the whole screen.
// A new subtitle replaces the one before; each picture hides itself when its display
// time runs out. It takes no keys.
//
// GUI thread only; the timers' signals arrive by direct connection.
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QSize>

#include "KvQShapeComponent.h"

class KvQSTBSubtitleLayer : public QObject, public KvQShapeComponent {
    Q_OBJECT
public:
    explicit KvQSTBSubtitleLayer(QObject* unused = nullptr);

    void clear(QPainter&) override {}
    void draw(QPainter&) override {}
    void handleDisplayChange(QRect* ignored) override;
    void contextInit() override;

public slots:
    // Shows one subtitle; the pixmaps pass to the layer, the lists stay the sender's.
    void subtitleImageChanged(QList<QPixmap*>* subImg, QList<QRect*>* subLoc, QSize& targetScreen, int timeOut);
    void subtitleTimeExhausted();

private:
    bool initialised = false;
};
