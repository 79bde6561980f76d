#pragma once
// The drawing benchmark screen of the "-test" option: the first time the tree draws it,
// it runs twelve timed tests (rectangle fills in several modes, text on a pixmap and on
// the screen, pixmap blits), writes two messages per test to Qt's message output at the
// critical level, then ends the application with status 0 through the settings object.

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <memory>

#include "KvQShapeComponent.h"

class KvQGUIPerformanceTest : public KvQShapeComponent {
public:
    explicit KvQGUIPerformanceTest(KvQGUIRelativeSize* size);
    ~KvQGUIPerformanceTest() override;

    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;

    void beginTest(QString name);
    void endTest(int iterations, double pixels);
    double testRectFill(int n, QPainter& p);
    double testTextPreRender(int n, QPainter& p);
    double testTextRender(int n, QPainter& p);
    double testBlit(int n, QPainter& p);

    static const QString& sampleText();

private:
    double drawText(int n, QPainter& p);

    std::unique_ptr<QPixmap> pixmap;
    QElapsedTimer testTimer;
    QString testName;
    std::unique_ptr<QFont> font;
};
