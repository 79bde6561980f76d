/*
 * Decodes a picture once, at the size it will be shown, and paints the resulting pixmap.
 * contextInit() reads the header, lays out the picture area through handleDisplayChange() and
 * fit(), and only then decodes into a pixmap of that area. A later display change moves and
 * resizes the rectangle but does not decode again.
 */
#include "KvQGUIImage.h"

#include <QDebug>
#include <QImageReader>

#include "KvQFileNames.h"
#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQGUIImage::KvQGUIImage(KvQGUIRelativeSize* s, QString file) : KvQShapeComponent(s), fileName(std::move(file)) {
    name = QStringLiteral("Unnamed:KvQGUIImage");
    visible = true;
    enabled = false;
    shadowEnabled = false;
}

KvQGUIImage::~KvQGUIImage() {
    if (loaded) {
        loaded = false;
        delete pixmap;
    }
}

static int half(int d) { return d / 2; }

QRect KvQGUIImage::fit(int iw, int ih, int left0, int top0, int W, int H) {
    const float fiw = float(iw), fih = float(ih);
    // w1 is the width at full box height. For 1600 x 900 in a 400 x 300 box it is 533, too wide,
    // so w = 400, h = 225 and offY = 37.
    const int w1 = int(float(H) * (fiw / fih));
    int w, h, offX, offY;
    if (w1 > W) {
        w = W;
        h = int(float(W) * (fih / fiw));
        offX = 0;
        offY = qMax(0, half(H - h));
    } else {
        const int h1 = int(float(w1) * (fih / fiw));
        w = w1;
        offX = half(W - w1);
        if (h1 > H) {
            h = H;
            offY = 0;
        } else {
            h = h1;
            offY = half(H - h1);
        }
    }
    return QRect(left0 + offX, top0 + offY, w, h);
}

void KvQGUIImage::handleDisplayChange(QRect* r) {
    const QRect box = relativeBox(*r, *size);
    const int left0 = box.left(), top0 = box.top(), W = box.width(), H = box.height();
    const QRect a = fit(imageSize.width(), imageSize.height(), left0, top0, W, H);
    referencePoint = a.topLeft();
    boundingRect = a;
}

void KvQGUIImage::contextInit() {
    if (loaded) return;
    QImageReader reader(KvQFileNames::hostPath(fileName));
    imageSize = reader.size();
    background = getParent()->getBackgroundColor();
    // Multiplied in 64 bits, since the header's sizes could overflow an int. 5000 x 4000 is
    // 20000000, above the limit of 16777216.
    const qint64 pixels = qint64(imageSize.width()) * qint64(imageSize.height());
    if (imageSize.isValid() && pixels > kMaxPixels) {
        qCritical() << "ERROR: picture refused, more than" << kMaxPixels << "pixels:" << fileName << imageSize.width()
                    << "x" << imageSize.height();
        refused = true;
    }
    QRect r = getParent()->getContentRect();
    // Must run before the pixmap is made, as boundingRect gives the decoding size. An unreadable
    // header leaves -1 x -1, a ratio of 1, so a 400 x 300 box shows a 300 x 300 square of
    // background.
    handleDisplayChange(&r);
    const QSize area = boundingRect.size();
    pixmap = new QPixmap(area.isValid() ? area : QSize());
    if (!pixmap->isNull()) {
        QPainter p(pixmap);
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(background));
        p.drawRect(QRect(QPoint(0, 0), QPoint(area.width() - 1, area.height() - 1)));
        if (!refused) {
            // Takes effect only if set before read(); the full-size image then need not be held by
            // this class.
            reader.setScaledSize(area);
            reader.setQuality(10);
            const QImage img = reader.read();
            if (!img.isNull()) p.drawImage(QPoint(0, 0), img);
        }
        p.end();
    }
    loaded = true;
}

void KvQGUIImage::draw(QPainter& p) {
    if (loaded && pixmap && !pixmap->isNull()) KvQPainter::getKvQPainter(p)->drawPixmap(boundingRect, pixmap);
}

void KvQGUIImage::clear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(background));
    p.drawRect(boundingRect);
}
