// The USB browser's list refresh, warm cache: a folder of 5,000 entries in the all-files
// view, and the recordings view over 500 recordings (a first part, a follow-on part, the
// index and the stream list each). Prints the median of 20 refreshes of each, in ms.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KvQSTBSystem.h"
#include "KvQSTBUSBMedia.h"

namespace {

bool touch(const QString& path, int bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(QByteArray(bytes, 'b')) == bytes;
}

double medianMs(KvQSTBUSBMedia& browser, const char* view) {
    browser.setDataByName(KvQSTBUSBMedia::FILE_TYPES, view);
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        browser.updateUSBFileList();
        if (i > 0) ms.push_back(double(t.nsecsElapsed()) / 1e6);  // the first one warms the cache
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char pattern[] = "/tmp/usb-media-bench.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return 1;
    // A box root of its own: the language texts it lacks read as empty, quietly.
    ::setenv("STB_ROOT", dir, 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QString root = QString::fromLocal8Bit(dir);
    const QString d = root + QStringLiteral("/media/disk1");
    bool ok = QDir().mkpath(root + "/tmp") && QDir().mkpath(d + "/many") && QDir().mkpath(d + "/recordings");
    for (int i = 0; ok && i < 5000; ++i) {
        const QString n = d + QStringLiteral("/many/entry %1").arg(i, 4, 10, QLatin1Char('0'));
        ok = i % 10 == 0 ? QDir().mkpath(n) : touch(n + (i % 3 ? ".mp4" : ".txt"), 16);
    }
    for (int i = 0; ok && i < 500; ++i) {
        const QString base = d + QStringLiteral("/recordings/REC-show-%1").arg(i, 3, 10, QLatin1Char('0'));
        for (const char* ext : {".ts", ".01ts", ".ndx", ".pid"}) ok = ok && touch(base + ext, 188);
    }
    if (!ok) {
        std::fprintf(stderr, "usb_media_bench: cannot write the files in %s\n", dir);
        return 1;
    }
    KvQSTBSystem system;
    system.curUSBDevPresent = 1;
    KvQSTBSystem::mountedUSB = QStringLiteral("/media/disk1");
    int rc = 0;
    {
        KvQSTBUSBMedia browser;
        browser.currentPath = QStringLiteral("/many");
        const double all = medianMs(browser, "0");
        const int allRows = browser.fileList.size();
        browser.currentPath = QStringLiteral("/recordings");
        const double recordings = medianMs(browser, "1");
        const int recRows = browser.fileList.size();
        std::printf("usb_media_bench: all files, %d rows: %.1f ms per refresh (aim <= 200)\n", allRows, all);
        std::printf("usb_media_bench: recordings, %d rows: %.1f ms per refresh (aim <= 200)\n", recRows, recordings);
        if (allRows != 5000 || recRows != 500) {
            std::fprintf(stderr, "usb_media_bench: listed %d and %d rows, not 5000 and 500\n", allRows, recRows);
            rc = 1;
        }
    }
    QDir(root).removeRecursively();
    return rc;
}
