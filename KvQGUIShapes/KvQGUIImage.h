#pragma once
// A raster picture file (jpg, png, bmp, from USB storage among others) fitted inside the
// box of its relative size and centred; decoded once, scaled while decoding, composed
// over the background into a pixmap of exactly its picture area. A file whose header
// announces more than kMaxPixels pixels is refused with a log line before anything is
// decoded, and shows the background alone.

#include <QPixmap>
#include <QSize>
#include <QString>

#include "KvQShapeComponent.h"

class KvQGUIImage : public KvQShapeComponent {
public:
    static constexpr qint64 kMaxPixels = 4096LL * 4096LL;

    KvQGUIImage(KvQGUIRelativeSize* size, QString fileName);
    ~KvQGUIImage() override;

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

    const QSize& getImageSize() const { return imageSize; }
    bool isRefused() const { return refused; }
    const QPixmap* getPixmap() const { return pixmap; }

    // The picture area for a picture iw x ih in the box (left0, top0, W, H).
    static QRect fit(int iw, int ih, int left0, int top0, int W, int H);

private:
    QString fileName;
    bool loaded = false;
    bool refused = false;
    QSize imageSize{-1, -1};
    QPixmap* pixmap = nullptr;
    QColor background;
};
