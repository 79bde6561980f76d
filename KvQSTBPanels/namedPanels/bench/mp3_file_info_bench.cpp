// Music file headers per second, warm cache: 1,000 MP3 files made by ffmpeg (ten seconds
// of a tone, half of them behind an ID3v2.4 tag with a 100 kB cover) read one after the
// other on one thread, then as the play bar reads a playlist, mapped over Qt's global
// thread pool. Prints files per second for both.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "MP3FileInfo.h"

namespace {

constexpr int kFiles = 1000;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool valid(const QString& path) {
    MP3FileInfo info;
    info.parseFile(path);
    return info.isValidHeader();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char pattern[] = "/tmp/mp3-file-info-bench.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return 1;
    const std::string d = dir;
    {
        std::mt19937 gen(1);
        std::ofstream raw(d + "/cover.rgb", std::ios::binary);
        for (int i = 0; i < 200 * 200 * 3; ++i) raw.put(char(gen() & 0xFF));
    }
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=10 ";
    if (!run(ff + "-c:a libmp3lame -b:a 128k " + d + "/plain.mp3") ||
        !run(ff + "-f rawvideo -pix_fmt rgb24 -s 200x200 -i " + d +
             "/cover.rgb -map 0 -map 1 -c:v png -disposition:v attached_pic -c:a libmp3lame -q:a 4 "
             "-id3v2_version 4 " + d + "/cover.mp3")) {
        std::fprintf(stderr, "mp3_file_info_bench: ffmpeg could not make the files in %s\n", dir);
        return 1;
    }
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = d + "/" + std::to_string(i) + ".mp3";
        run("cp " + d + (i % 2 ? "/cover.mp3 " : "/plain.mp3 ") + path);
        paths << QString::fromStdString(path);
    }
    for (const QString& p : paths) valid(p);  // warm the cache

    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (const QString& p : paths) ok += valid(p) ? 1 : 0;
    const double serial = kFiles / (double(t.nsecsElapsed()) / 1e9);
    t.restart();
    const QList<bool> results = QtConcurrent::blockingMapped<QList<bool>>(paths, valid);
    const double pooled = kFiles / (double(t.nsecsElapsed()) / 1e9);
    std::printf("MP3FileInfo, %d files (%d valid, %d in the pool run): %.0f files/s on one thread, %.0f files/s "
                "over the pool\n",
                kFiles, ok, int(results.count(true)), serial, pooled);
    run("rm -rf " + d);
    return ok == kFiles ? 0 : 1;
}
