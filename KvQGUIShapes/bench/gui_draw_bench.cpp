// Drawing speed of the on-screen display on Qt's offscreen platform at 1280x720:
// a full repaint and a one-label repaint of a typical screen (panel, labels, a list), in
// ms per frame; the painter's cached blits against plain QPainter drawing of the same
// shapes; then the drawing benchmark screen of the "-test" option with its own lines.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "KvQDataProvider.h"
#include "KvQGUIHost.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIPerformanceTest.h"
#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"
#include "KvQShapeCanvas.h"

namespace {

// Each timing is an average over this many frames, which smooths out single slow ones.
constexpr int kFrames = 200;

// Turns an exit request into the end of the Qt event loop, so app.exec() in main returns with the
// code and the cleanup after it still runs.
struct ExitHook : KvQGUISettingsHooks {
    int osdTransparency() override { return 0; }
    void systemExit(int code) override { QCoreApplication::exit(code); }
};

// The cost of mark is part of the measured time. A total of 3,000,000,000 ns over 200 frames is
// 3000 ms, or 15 ms per frame.
double msPerFrame(KvQShapeCanvas& canvas, const std::function<void(int)>& mark) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kFrames; ++i) {
        mark(i);
        // repaint() paints before it returns. update() would only queue a request, and the queued
        // requests would merge into one paint.
        canvas.repaint();
    }
    return double(t.nsecsElapsed()) / 1e6 / kFrames;
}

void shapes(QPainter& p, bool cached) {
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    for (int i = 0; i < 20; ++i) {
        // Five columns by four rows: i 7 is column 2, row 1, at (520, 190). The last panel ends at
        // (1250, 680), inside the 1280x720 image.
        const QRect r(20 + (i % 5) * 250, 20 + (i / 5) * 170, 230, 150);
        const QRect item(r.left() + 10, r.top() + 60, 210, 40);
        if (cached) {
            kp->drawPanel(r);
            kp->drawListActiveItemSelect(item);
            kp->drawButtonUnactiveItem(QRect(r.left() + 10, r.top() + 105, 100, 40));
        } else {
            // Repeats the geometry of KvQThemeClassic by hand, so a change to the insets or radii
            // there must be made here too for the comparison to hold.
            const int b = KvQPainter::getBorderDim(), c = KvQPainter::getListCornerRad();
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(KvQPainter::cPanelBorderOuline, 2));
            p.setBrush(KvQPainter::cPanelBorderPen);
            p.drawRoundedRect(QRectF(r.adjusted(2, 2, -2, -2)), b, b);
            p.setPen(QPen(KvQPainter::cPanelBorderInline, 2));
            p.setBrush(KvQPainter::cPanelBG);
            p.drawRoundedRect(QRectF(r.adjusted(b / 2, b / 2, -b / 2, -b / 2)), b + 2 - b / 2, b + 2 - b / 2);
            p.setPen(KvQPainter::cSelectPen);
            p.setBrush(KvQPainter::cSelectBrush);
            p.drawRoundedRect(QRectF(item.adjusted(1, 1, -1, -1)), c, c);
            // The button box starts at 105 and is 40 high; inset by 3 it spans 108 to 142, which
            // are the ends of this gradient.
            QLinearGradient g(0, r.top() + 108, 0, r.top() + 142);
            g.setColorAt(0, QColor(97, 109, 133));
            g.setColorAt(0.5, KvQPainter::cUnselectBrush);
            g.setColorAt(1, KvQPainter::cUnselectPen);
            p.setPen(KvQPainter::cUnselectBrush);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(r.left() + 13, r.top() + 108, 94, 34), c, c);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
    }
}

double shapesMs(bool cached) {
    QImage img(1280, 720, QImage::Format_ARGB32_Premultiplied);
    // Cleared once before the clock starts, so clearing is not measured. Later frames paint over
    // earlier ones.
    img.fill(Qt::transparent);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kFrames; ++i) {
        QPainter p(&img);
        shapes(p, cached);
    }
    return double(t.nsecsElapsed()) / 1e6 / kFrames;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed. The final 0
    // keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KvQShapeCanvas canvas;
    canvas.setSeparateSize(1280, 720);
    canvas.show();
    // Delivers the events queued by show() so that they don't fall into the first measurement.
    QApplication::processEvents();

    KvQDataProvider dp;
    canvas.setDataProvider(&dp);
    auto* panel = new KvQGUIPanel(new KvQGUIRelativeSize(0.05f, 0.05f, 0.9f, 0.9f));
    canvas.addItem(panel);
    std::vector<KvQGUILabel*> labels;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "label" + std::to_string(i);
        dp.setDataByName(name, QStringLiteral("Rai News 24 %1").arg(i));
        // Each label takes a sixteenth of the panel's height, so label 4 starts at 0.25. The width
        // of 0.45 keeps the labels clear of the list, which begins at 0.5.
        auto* l = new KvQGUILabel(name, new KvQGUIRelativeSize(0.0f, float(i) / 16.0f, 0.45f, 1.0f / 16.0f), 1, 30);
        dp.addDataListener(name, l);
        panel->addItem(l);
        labels.push_back(l);
    }
    QStringList rows;
    for (int i = 0; i < 40; ++i) rows << QStringLiteral("%1 Rai 3 TGR Emilia Romagna").arg(i + 1);
    // All 40 rows travel as a single string separated by semicolons, so a row's text must not
    // contain one.
    dp.setDataByName("list", rows.join(';'));
    auto* list = new KvQGUIListView("list", new KvQGUIRelativeSize(0.5f, 0.0f, 0.5f, 1.0f), 12, 20, false);
    dp.addDataListener("list", list);
    panel->addItem(list);
    list->setSelected(true);

    // Marks the whole tree again before each frame; otherwise later frames would find little left
    // to draw.
    const double full = msPerFrame(canvas, [&](int) { canvas.setDirty(); canvas.setUpdate(); });
    // The frame number makes the text differ every time, so each frame has a real change to show.
    const double one = msPerFrame(canvas, [&](int i) { dp.setDataByName("label3", QStringLiteral("Rai 1 %1").arg(i)); });
    std::printf("full repaint 1280x720: %.3f ms/frame\n", full);
    std::printf("one-label repaint 1280x720: %.3f ms/frame\n", one);
    const double cached = shapesMs(true);
    const double plain = shapesMs(false);
    // The last figure is plain time over cached time: 3.0 ms against 1.5 ms prints 2.00x, and a
    // value above 1 means the cached blits are faster.
    std::printf("20 panels with item and button: cached blits %.3f ms/frame, plain QPainter %.3f ms/frame (%.2fx)\n",
                cached, plain, plain / cached);
    // Pushes the buffered results out before the event loop starts, so they appear ahead of later
    // output.
    std::fflush(stdout);

    // Listeners are removed while the widgets still exist; deleting the widgets first would leave
    // the provider with dangling pointers.
    for (size_t i = 0; i < labels.size(); ++i) dp.removeDataListener("label" + std::to_string(i), labels[i]);
    dp.removeDataListener("list", list);
    canvas.deleteAllItems();
    ExitHook hook;
    KvQGUIHost::setSettings(&hook);
    canvas.addItem(new KvQGUIPerformanceTest(new KvQGUIRelativeSize(0, 0, 1.0f, 1.0f)));
    canvas.setUpdate();
    // Only queues a paint, which is delivered once app.exec() runs the event loop.
    canvas.update();
    const int rc = app.exec();
    // The hook lives on this stack frame, so the host's pointer to it is cleared before main
    // returns.
    KvQGUIHost::setSettings(nullptr);
    return rc;
}
