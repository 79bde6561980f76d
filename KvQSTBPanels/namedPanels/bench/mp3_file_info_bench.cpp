// Music file headers per second, warm cache: 1,000 MP3 files made by ffmpeg (ten seconds
// of a tone, half of them behind an ID3v2.4 tag with a 100 kB cover) read one after the
// other on one thread, then as the play bar reads a playlist, mapped over Qt's global
// thread pool. Prints files per second for both; then the worst cases of one file, the
// time a parse may hold the thread that asks (the GUI thread, for the track it starts):
// chained empty ID3v2 tags up to the search's bound and of 30 MiB, and false frame
// headers up to the bound, each beside one read(2) of the first 819200 bytes of the file.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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

// Median of 21 runs, in milliseconds.
template <class F>
double medianMs(F f) {
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// One read of the file's first 819200 bytes.
void readBound(const std::string& path) {
    std::vector<char> buffer(size_t(MP3FileInfo::kSearchBytes));
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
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

    // The worst cases of one file, each with the tone behind.
    const std::string tone = [&] {
        std::ifstream in(d + "/plain.mp3", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto chain = [](size_t tags) {
        std::string c;
        c.reserve(tags * 10);
        for (size_t i = 0; i < tags; ++i) c.append("ID3\3\0\0\0\0\0\0", 10);
        return c;
    };
    // Headers whose next frame is no frame, up to the bound, the last frame's length of zeros
    // in front of it.
    std::string falseSyncs;
    while (falseSyncs.size() + 1024 < size_t(MP3FileInfo::kSearchBytes)) falseSyncs += std::string("\xFF\xFB\x90\x00", 4);
    falseSyncs.resize(size_t(MP3FileInfo::kSearchBytes), '\0');
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } worst[] = {{"chained tags up to the bound", chain(81900) + tone, true},
                 {"30 MiB of chained tags", chain((size_t(30) << 20) / 10) + tone, false},
                 {"false frame headers to the bound", falseSyncs + tone, false}};
    int right = 0;
    for (const auto& w : worst) {
        const std::string path = d + "/worst.mp3";
        std::ofstream(path, std::ios::binary) << w.bytes;
        const QString qpath = QString::fromStdString(path);
        const bool judged = valid(qpath);
        right += judged == w.valid ? 1 : 0;
        if (judged != w.valid)
            std::fprintf(stderr, "mp3_file_info_bench: %s: taken as %s\n", w.name, judged ? "music" : "no music");
        const double parse = medianMs([&] { valid(qpath); });
        const double read = medianMs([&] { readBound(path); });
        std::printf("MP3FileInfo, worst case, %s (%.1f MiB): %.2f ms a parse, one read of the first %lld bytes %.2f "
                    "ms\n",
                    w.name, double(w.bytes.size()) / 1048576.0, parse, static_cast<long long>(MP3FileInfo::kSearchBytes),
                    read);
    }
    run("rm -rf " + d);
    return ok == kFiles && right == 3 ? 0 : 1;
}
