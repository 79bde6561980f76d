// Key to picture for the largest picture the viewer takes: two 4096 x 4096 JPEG files that
// ffmpeg makes on a disk under a box root of its own, the viewer on Qt's offscreen platform
// at 1280x720; each DOWN decodes the next file scaled on the GUI thread, and the time runs
// from the key to the grabbed frame that shows it. Prints the median and the worst of the
// runs in ms, and the aim (1000 ms on the host).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvQGUIImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBPicturePanel.h"
#include "KvQShapeCanvas.h"
#include "testing/subprocess.h"

namespace {

constexpr int kRuns = 8;
constexpr double kAimMs = 1000.0;

bool makePicture(const std::string& source, const std::string& file) {
    const auto r = stb::test::runProcess(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source + "=size=4096x4096", "-frames:v", "1", file});
    if (r.exitStatus != 0) std::fprintf(stderr, "picture_viewer_bench: ffmpeg failed for %s: %s", file.c_str(), r.err.c_str());
    return r.exitStatus == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/picture_bench.XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("picture_viewer_bench: mkdtemp");
        return 1;
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string disk = root + "/media/disk1";
    std::filesystem::create_directories(disk);
    const QStringList files = {QStringLiteral("/media/disk1/a.jpg"), QStringLiteral("/media/disk1/b.jpg")};
    int status = 0;
    if (!makePicture("testsrc", disk + "/a.jpg") || !makePicture("testsrc2", disk + "/b.jpg")) status = 1;

    if (status == 0) {
        QApplication app(argc, argv);
        KvQShapeCanvas canvas;
        canvas.setSeparateSize(1280, 720);
        canvas.show();
        QApplication::processEvents();
        auto* viewer = new KvQSTBPicturePanel(KvQGUIValueText::packNames(files), 0, false);
        canvas.addItem(viewer);
        viewer->showPanel();
        canvas.repaint();
        std::vector<double> ms;
        for (int i = 0; i < kRuns; ++i) {
            QElapsedTimer t;
            t.start();
            QKeyEvent press(QEvent::KeyPress, KvQKey::CURSOR_DOWN, Qt::NoModifier);
            QCoreApplication::sendEvent(&canvas, &press);
            QKeyEvent release(QEvent::KeyRelease, KvQKey::CURSOR_DOWN, Qt::NoModifier);
            QCoreApplication::sendEvent(&canvas, &release);
            canvas.repaint();
            const QImage shot = canvas.grab().toImage();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            const KvQGUIImage* shown = viewer->pictureImage;
            if (shot.isNull() || viewer->currentIndex != (i + 1) % 2 || !shown || shown->isRefused() ||
                shown->getImageSize() != QSize(4096, 4096)) {
                std::fprintf(stderr, "picture_viewer_bench: the key did not change the picture\n");
                status = 1;
                break;
            }
        }
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            std::printf("4096x4096 JPEG, key to shot: median %.1f ms, worst %.1f ms over %zu runs (aim: %.0f ms)\n",
                        ms[ms.size() / 2], ms.back(), ms.size(), kAimMs);
        }
        canvas.deleteAllItems();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
