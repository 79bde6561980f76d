#include "testing/recording_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "testing/box_root_test.h"
#include "testing/ffprobe_compact.h"
#include "testing/subprocess.h"

namespace stb::test {

namespace {

constexpr size_t kLine = 37;  // "T %016llx %08lx %08lx\n"
// The recorder rewrites the length file when it runs more than 20 s behind.
constexpr int kLengthPeriod = 21;
// A length and the pictures' time differ by what the decoder's feed held at the start and
// the stop, and by the rounding to whole seconds.
constexpr int kLengthSlack = 3;

struct Frame {
    std::int64_t pos = -1;
    std::int64_t pts = -1;
    bool key = false;
};

std::int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

// The video pictures of the file as FFmpeg's demultiplexer finds them, in stream order,
// with the offset of the packet each one's data begins in.
std::vector<Frame> picturesOf(const std::string& file, std::string& faults) {
    const auto r = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pos,pts,flags", "-of", "compact=p=0", file},
                              {}, {}, 600000);
    std::vector<Frame> out;
    if (r.exitStatus != 0) {
        faults += "ffprobe cannot read " + file + ": " + describe(r) + "\n";
        return out;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        Frame f;
        for (const auto& [key, value] : compactFields(line)) {
            if (key == "pos") f.pos = std::atoll(value.c_str());
            if (key == "pts") f.pts = std::atoll(value.c_str());
            if (key == "flags") f.key = value[0] == 'K';
        }
        out.push_back(f);
    }
    return out;
}

// What FFmpeg's decoder says of the file's bytes [from, to): the pictures it decodes, and
// its complaints added to `faults`.
size_t decodedPictures(const std::string& file, std::int64_t from, std::int64_t to, std::string& faults) {
    if (from >= to) return 0;
    // FFmpeg's subfile protocol reads just that stretch of the file.
    const std::string stretch = "subfile,,start," + std::to_string(from) + ",end," + std::to_string(to) + ",,:" + file;
    const auto r = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", "-i", stretch},
                              {}, {}, 600000);
    if (r.exitStatus != 0) {
        faults += "ffprobe cannot decode " + file + ": " + describe(r) + "\n";
        return 0;
    }
    if (!r.err.empty())
        faults += "ffprobe complains of " + file + " from byte " + std::to_string(from) + " to " + std::to_string(to) +
                  ":\n" + r.err;
    return size_t(std::strtoul(r.out.c_str(), nullptr, 10));
}

// Seconds the pictures cover: from the earliest time to the latest of each stretch of the
// air's file. Where the file starts again, the times jump by more than a second from the
// picture before; in stream order they go back otherwise only by a few pictures. A pass
// of a looped air that began before the recording covers times the last stretch did, so
// the jump is told from the picture before, not from the stretch's range.
double secondsOf(const std::vector<Frame>& frames) {
    std::int64_t ticks = 0, low = -1, high = -1, last = -1;
    for (const Frame& f : frames) {
        if (f.pts < 0) continue;
        if (last >= 0 && (f.pts > last + 90000 || f.pts < last - 90000)) {
            ticks += high - low;
            low = -1;
        }
        last = f.pts;
        if (low < 0) low = high = f.pts;
        low = std::min(low, f.pts);
        high = std::max(high, f.pts);
    }
    if (low >= 0) ticks += high - low;
    return double(ticks) / 90000.0;
}

}  // namespace

std::string recordingSetFaults(const std::string& base, bool finished) {
    std::string faults;
    const std::string ts = base + ".ts";
    const std::int64_t first = sizeOf(ts);
    if (first < 0) return "no " + ts + "\n";
    std::int64_t data = first;
    for (int part = 1;; ++part) {
        char name[16];
        std::snprintf(name, sizeof name, ".%02dts", part);
        const std::int64_t size = sizeOf(base + name);
        if (size < 0) break;
        data += size;
    }
    const std::vector<Frame> pictures = picturesOf(ts, faults);
    if (pictures.empty()) faults += "ffprobe finds no picture in " + ts + "\n";

    // Every whole index line is well formed and points into the data: an I line at the
    // packets of an I picture ffprobe finds there, an S line at or before the next I line.
    const std::string index = readFile(base + ".ndx");
    if (finished && index.size() % kLine != 0)
        faults += base + ".ndx ends in a cut line (" + std::to_string(index.size()) + " bytes)\n";
    std::vector<std::int64_t> sequences, iPictures;  // in part one
    size_t lines = 0;
    std::int64_t pendingS = -1;
    for (size_t at = 0; at + kLine <= index.size(); at += kLine, ++lines) {
        const std::string line = index.substr(at, kLine);
        char type = 0;
        unsigned long long offset = 0;
        unsigned long count = 0, size = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%c %16llx %8lx %8lx%n", &type, &offset, &count, &size, &used) != 4 ||
            used != int(kLine) - 1 || line.back() != '\n' || (type != 'S' && type != 'I') ||
            (type == 'S' && size != 376)) {
            faults += base + ".ndx line " + std::to_string(lines + 1) + " is malformed: " + line;
            continue;
        }
        // The recorder writes a chunk's data before its index lines.
        if (std::int64_t(offset + size) > data) {
            faults += base + ".ndx line " + std::to_string(lines + 1) + " points past the data (" +
                      std::to_string(data) + " bytes): " + line;
            continue;
        }
        if (type == 'S') {
            pendingS = std::int64_t(offset);
            if (std::int64_t(offset + size) <= first) sequences.push_back(std::int64_t(offset));
            continue;
        }
        if (pendingS > std::int64_t(offset)) faults += base + ".ndx has a sequence header after its I picture: " + line;
        pendingS = -1;
        if (std::int64_t(offset + size) > first) continue;  // ffprobe reads part one here
        iPictures.push_back(std::int64_t(offset));
        const bool found = std::any_of(pictures.begin(), pictures.end(), [&](const Frame& f) {
            return f.key && f.pos >= std::int64_t(offset) && f.pos < std::int64_t(offset + size);
        });
        if (!found) faults += base + ".ndx points where ffprobe finds no I picture: " + line;
    }
    if (iPictures.empty()) faults += base + ".ndx names no I picture\n";

    // The data decodes without a complaint from the first sequence header (a recording cuts
    // into the broadcast anywhere, and what comes before cannot be decoded) to the last one
    // (the picture before a stop or a kill is cut).
    if (sequences.size() < 2) {
        faults += base + ".ndx names fewer than two sequence headers: no whole group of pictures to decode\n";
    } else {
        const size_t decoded = decodedPictures(ts, sequences.front(), sequences.back(), faults);
        const auto iWithin =
            std::count_if(iPictures.begin(), iPictures.end(), [&](std::int64_t at) { return at < sequences.back(); });
        if (decoded < size_t(iWithin))
            faults += "ffprobe decodes " + std::to_string(decoded) + " pictures of " + ts + " where its index names " +
                      std::to_string(iWithin) + " I pictures\n";
    }

    // The length: decimal seconds and a newline, as long as the pictures last (a recording
    // cut short may not have written its last seconds yet).
    const std::string length = readFile(base + ".len");
    char* end = nullptr;
    const long seconds = std::strtol(length.c_str(), &end, 10);
    if (length.empty() || end == length.c_str() || *end != '\n' || end[1] != '\0' || seconds < 0) {
        faults += base + ".len does not hold a length: \"" + length + "\"\n";
    } else if (!pictures.empty() && data == first) {
        const double shown = secondsOf(pictures);
        const double lag = finished ? kLengthSlack : kLengthPeriod + kLengthSlack;
        if (double(seconds) > shown + kLengthSlack || double(seconds) < shown - lag) {
            char text[160];
            std::snprintf(text, sizeof text, "%s.len gives %ld s, the pictures last %.1f s\n", base.c_str(), seconds,
                          shown);
            faults += text;
        }
    }
    return faults;
}

}  // namespace stb::test
