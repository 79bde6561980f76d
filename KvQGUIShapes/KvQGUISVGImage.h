#pragma once
// An SVG picture fitted into the box of its relative size by an aspect rule and centred;
// the file is parsed once when the image is first attached and rendered into the
// pre-rendered cache; animated files repaint at 10 frames a second while visible.

#include <QObject>
#include <QString>

#include "KvQShapePreRenderedComponent.h"

class QSvgRenderer;

class KvQGUISVGImage : public QObject, public KvQShapePreRenderedComponent {
    Q_OBJECT
public:
    enum AspectParam { FillWidth = 0, FillHeight = 1, FillHeightRefit = 2, Stretch = 3 };

    KvQGUISVGImage(KvQGUIRelativeSize* size, QString fileName, AspectParam aspect);
    KvQGUISVGImage(KvQGUIRelativeSize* size, QString fileName);
    ~KvQGUISVGImage() override;

    const QString& getFileName() const { return fileName; }

    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

    // The picture area for a view box vbW x vbH in the box (left0, top0, W, H).
    static QRect fit(float vbW, float vbH, int left0, int top0, int W, int H, int aspect);

public slots:
    void rerenderSVG();

private:
    QString fileName;
    bool initialised = false;
    QSvgRenderer* renderer = nullptr;
    AspectParam aspect;
};
