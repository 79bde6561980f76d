/*
 * Loads an SVG on first attachment, works out its picture area from the view box and renders it
 * there. contextInit creates the renderer, handleDisplayChange passes its view box to fit, and
 * draw uses the resulting bounding rectangle. For animated files the renderer's repaint signal
 * leads to rerenderSVG, which marks the image dirty and repaints.
 */
#include "KvQGUISVGImage.h"

#include <QSvgRenderer>
#include <QWidget>

#include "KvQGUIRelativeSize.h"
#include "boxroot/boxroot.h"

KvQGUISVGImage::KvQGUISVGImage(KvQGUIRelativeSize* s, QString file, AspectParam a)
    : QObject(nullptr), fileName(std::move(file)), aspect(a) {
    name = QStringLiteral("Unnamed:KvQGUISVGImage");
    // The base class was built without s, so the size object it holds is freed before s takes its
    // place; a null s keeps it.
    if (s && s != size) {
        delete size;
        size = s;
    }
    visible = true;
    enabled = false;
    shadowEnabled = false;
}

KvQGUISVGImage::KvQGUISVGImage(KvQGUIRelativeSize* s, QString file) : KvQGUISVGImage(s, std::move(file), Stretch) {}

KvQGUISVGImage::~KvQGUISVGImage() {
    if (initialised && renderer) {
        if (renderer->animated()) disconnect(renderer, SIGNAL(repaintNeeded()), this, SLOT(rerenderSVG()));
        delete renderer;
    }
}

static int half(int d) { return d / 2; }

QRect KvQGUISVGImage::fit(float vbW, float vbH, int left0, int top0, int W, int H, int a) {
    // A zero side would divide by zero below; without a renderer both sides are 0 and count as a
    // square.
    if (vbW == 0.0f) vbW = 1.0f;
    if (vbH == 0.0f) vbH = 1.0f;
    int w = W, h = H, offX = 0, offY = 0;
    switch (a) {
    // A 100 x 50 view box in a 200 x 200 box becomes 200 x 100 here and is moved down by 50.
    case FillWidth: w = W; h = int((vbH / vbW) * float(W)); break;
    case FillHeight: w = int((vbW / vbH) * float(H)); h = H; break;
    case FillHeightRefit: w = int((vbW / vbH) * float(H)); h = int((vbH / vbW) * float(w)); break;
    default: w = W; h = H; break;
    }
    if (a >= FillWidth && a <= Stretch) {
        // A picture larger than the box gets offset 0, so it starts at the box's edge and
        // overflows to the right or bottom.
        offX = qMax(0, half(W - w));
        offY = qMax(0, half(H - h));
    }
    return QRect(left0 + offX, top0 + offY, w, h);
}

void KvQGUISVGImage::handleDisplayChange(QRect*) {
    const QRect box = relativeBox(getParent()->getContentRect(), *size);
    const int left0 = box.left(), top0 = box.top(), W = box.width(), H = box.height();
    float vbW = 0, vbH = 0;
    if (renderer) {
        const QRectF vb = renderer->viewBoxF();
        vbW = float(vb.width());
        vbH = float(vb.height());
    }
    const QRect area = fit(vbW, vbH, left0, top0, W, H, aspect);
    referencePoint = area.topLeft();
    boundingRect = area;
}

void KvQGUISVGImage::contextInit() {
    if (initialised) return;
    // Box paths ("/opt/zad/bin/...") go through the box root; owned here, not by the canvas,
    // so it never outlives the image.
    renderer = new QSvgRenderer(QString::fromStdString(stb::boxroot::path(fileName.toStdString())));
    initialised = true;
    if (renderer->animated()) {
        renderer->setFramesPerSecond(10);
        connect(renderer, SIGNAL(repaintNeeded()), this, SLOT(rerenderSVG()));
    }
    // The layout comes after the renderer is created because it reads the view box.
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUISVGImage::draw(QPainter& p) {
    const QTransform t = p.worldTransform();
    if (renderer && renderer->isValid())
        renderer->render(&p, QRectF(boundingRect.left(), boundingRect.top(), boundingRect.width(), boundingRect.height()));
    p.setWorldTransform(t, false);
}

void KvQGUISVGImage::clear(QPainter& p) { fillWithParentBackground(p); }

void KvQGUISVGImage::rerenderSVG() {
    if (!isVisible()) return;
    setDirty();
    // repaint() paints at once, where update() would only schedule it.
    if (QWidget* w = getQtRoot()) w->repaint();
}
