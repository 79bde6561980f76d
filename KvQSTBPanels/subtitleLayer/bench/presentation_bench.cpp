// How long the presentation's steps take on this machine, in ms: a DVB subtitle page of the
// BBC capture decoded into pixmaps (per region; the timer's lead is 10 ms per region), a
// full teletext page of the ARTE capture rendered (the lead is 150 ms per region), and the
// timer's hand-over of a two-region subtitle until the canvas holds the picture: on Qt's
// offscreen canvas, and (in a run of its own, since DirectFB starts once a process) on the
// box's OSD layer through our "stbdfb" plugin. Median and largest of each.
//
// presentation_bench [--osd]: --osd measures the hand-over to the OSD layer alone. Exit
// status 0, 1 when a step could not be measured, 2 for a refused argument.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQBoxTimer.h"
#include "KvQShapeCanvas.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleLayer.h"
#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBZvbiManager.h"
#include "qpa/qpa_test_support.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "ts/ts_packet.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The PID's PES packets, cut where a transport packet starts one.
std::vector<std::string> pesPackets(const std::string& file, int pid) {
    const std::string ts = stb::test::readFile(stb::test::testData(file));
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + i);
        if (p[0] != 0x47 || stb::ts::pid(p) != pid) continue;
        const std::size_t off = stb::ts::payloadOffset(p);
        if (off >= 188) continue;
        if ((p[1] & 0x40) && !current.empty()) out.push_back(std::move(current)), current.clear();
        current.append(ts.data() + i + off, 188 - off);
    }
    return out;
}

void report(const char* what, std::vector<double> v, const char* aim) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%-58s median %7.2f ms, largest %7.2f ms (%zu runs; %s)\n", what, v[v.size() / 2], v.back(), v.size(), aim);
}

// The hand-over: a subtitle due now, through the timer to the layer on the canvas and
// painted there (on the plugin, repaint flushes it to the OSD layer's surface).
void handOver(const char* what) {
    KvQShapeCanvas canvas;
    canvas.setSeparateSize(1280, 720);
    canvas.show();
    QCoreApplication::processEvents();
    auto* layer = new KvQSTBSubtitleLayer();
    canvas.addItem(layer);
    QRect any;
    layer->handleDisplayChange(&any);
    KvQSTBSubtitleTimer timer(10);
    bool handed = false;
    QObject::connect(&timer, &KvQSTBSubtitleTimer::subtitleImageChanged, layer,
                     [&](QList<QPixmap*>* i, QList<QRect*>* r, QSize& s, int t) {
                         layer->subtitleImageChanged(i, r, s, t);
                         handed = true;
                     });
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        auto* images = new QList<QPixmap*>{new QPixmap(720, 36), new QPixmap(720, 36)};
        (*images)[0]->fill(Qt::white);
        (*images)[1]->fill(Qt::yellow);
        auto* places = new QList<QRect*>{new QRect(0, 382, 720, 36), new QRect(0, 418, 720, 36)};
        QSize grid(720, 576);
        handed = false;
        const auto t0 = Clock::now();
        timer.newSubtitle(0, images, places, grid, 30);
        while (!handed) {
            QCoreApplication::processEvents();
            KvQBoxTimer::fireDue();
        }
        canvas.repaint();
        times.push_back(ms(Clock::now() - t0));
    }
    report(what, times, "two regions");
    canvas.removeItem(layer);
    delete layer;
}

// The hand-over on the OSD layer, in a box root of its own (where DirectFB keeps its
// screen) removed after.
int osdHandOver(const char* program) {
    const std::string root = stb::test::makeTempDir("presentation-bench");
    ::setenv("STB_ROOT", root.c_str(), 1);
    const bool started = stb::qpa::testing::startApplication("1280x720", program);
    int status = 0;
    if (started) {
        handOver("hand-over until the OSD layer (stbdfb) holds the picture");
    } else {
        std::fprintf(stderr, "presentation_bench: Qt did not start on the stbdfb plugin (it took \"%s\")\n",
                     qPrintable(QGuiApplication::platformName()));
        status = 1;
    }
    stb::test::removeTree(root);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bool osd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::printf("Usage: presentation_bench [--osd]\n"
                        "Times the presentation's steps in ms: DVB page decode, teletext page render, and the\n"
                        "timer's hand-over to Qt's offscreen canvas and (run apart) to the OSD layer.\n"
                        "  --osd   time only the hand-over to the OSD layer through the stbdfb plugin\n"
                        "Exit status: 0, 1 when a step could not be timed, 2 for a refused argument.\n");
            return 0;
        }
        if (a == "--osd") {
            osd = true;
            continue;
        }
        std::fprintf(stderr, "presentation_bench: %s: unknown argument (see --help)\n", argv[i]);
        return 2;
    }
    if (osd) return osdHandOver(argv[0]);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    // DVB: each whole PES of the capture is one page of two regions.
    {
        KvQSTBSubManager sub;
        QObject::connect(sub.timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                         [](QList<QPixmap*>* images, QList<QRect*>*, QSize&, int) { qDeleteAll(*images); });
        const auto packets = pesPackets("ts/uk-bbcnews-dvbsub.ts", 0x1F9);
        std::vector<double> perRegion;
        for (int round = 0; round < 20; ++round)
            for (const std::string& p : packets) {
                const int queuedBefore = sub.timer()->queued();
                const auto t0 = Clock::now();
                sub.feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
                const auto t1 = Clock::now();
                if (sub.timer()->queued() > queuedBefore) perRegion.push_back(ms(t1 - t0) / 2);
                sub.timer()->reset();
            }
        report("DVB page decoded into pixmaps, per region", perRegion, "aim: under 10 ms");
    }

    // Teletext: the capture in the cache, then page 100 rendered again and again.
    {
        KvQSTBZvbiManager ttx;
        for (const std::string& p : pesPackets("ts/fr-arte-teletext-p889.ts", 0x42C)) {
            ttx.feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
            QCoreApplication::processEvents();
        }
        bool shown = false;
        QObject::connect(&ttx, &KvQSTBZvbiManager::teletextPageImageChanged,
                         [&](QImage&, QRect&, bool full) { shown = shown || full; });
        std::vector<double> page;
        for (int i = 0; i < 50; ++i) {
            shown = false;
            const auto t0 = Clock::now();
            ttx.showPage(100, -1);
            while (!shown) QCoreApplication::processEvents();
            page.push_back(ms(Clock::now() - t0));
        }
        report("full teletext page rendered (41 x 25 cells)", page, "aim: under 150 ms");
    }

    handOver("timer's hand-over until the canvas holds the picture");

    // The same to the OSD layer, in a run of its own.
    std::error_code ignored;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    const auto osdRun = stb::test::runProcess({self.empty() ? std::string(argv[0]) : self, "--osd"}, {}, {}, 600000);
    std::fputs(osdRun.out.c_str(), stdout);
    if (osdRun.exitStatus != 0) {
        std::fprintf(stderr, "presentation_bench: the OSD layer's run failed: %s\n",
                     stb::test::describe(osdRun).c_str());
        return 1;
    }
    return 0;
}
