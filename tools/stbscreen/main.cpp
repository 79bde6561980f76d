// stb-screen: the picture the box's television shows, as a PNG file.
//
//   stb-screen --root DIR --shot FILE.png
//       saves the composed picture of the box running on DIR.
//   stb-screen --root DIR --play FILE.ts [--program N] --at SECONDS --shot FILE.png
//       plays the stream through adapter 1's decoder feed into a video provider on the
//       main video layer and saves the picture at that many seconds after its first
//       picture; stdout names the picture's PTS.
//
// Exit status: 0 saved; 1 failed (no running box, unreadable stream, unwritable file);
// 2 bad arguments; 3 no video provider for the decoder feed.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "play.h"
#include "screen/picture_file.h"

namespace {

constexpr const char* kUsage =
    "Usage: stb-screen --root DIR --shot FILE.png\n"
    "       stb-screen --root DIR --play FILE.ts [--program N] --at SECONDS --shot FILE.png\n"
    "Saves the picture the box's television shows (its display layers composed at the\n"
    "HDMI output's resolution) as a PNG file.\n"
    "  --root DIR      the box root (STB_ROOT) of the box\n"
    "  --shot FILE     the PNG file to write\n"
    "  --play FILE.ts  play this stream on the main video layer first (in this process)\n"
    "  --program N     the programme number to play (default: the first of the PAT)\n"
    "  --at SECONDS    stream time of the picture after the first one (with --play);\n"
    "                  stdout then names the PTS of the picture saved\n"
    "--play decodes the stream: it refuses to run with STB_DECODE=0.\n"
    "Exit status: 0 saved, 1 failed, 2 bad arguments, 3 no video provider.\n";

int refuse(const std::string& why) {
    std::fprintf(stderr, "stb-screen: %s\n%s", why.c_str(), "Try 'stb-screen --help'.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, shot, play;
    int program = 0;
    double at = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool valued = a == "--root" || a == "--shot" || a == "--play" || a == "--program" || a == "--at";
        if (!valued) return refuse("unknown argument '" + a + "'");
        if (i + 1 >= argc) return refuse(a + " needs a value");
        const std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--root")
            root = v;
        else if (a == "--shot")
            shot = v;
        else if (a == "--play")
            play = v;
        else if (a == "--program") {
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 65535)
                return refuse("--program '" + v + "' is not a programme number (1..65535)");
            program = int(n);
        } else {
            at = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(at >= 0) || at > 86400)
                return refuse("--at '" + v + "' is not a stream time in seconds (0..86400)");
        }
    }
    if (root.empty()) return refuse("--root is required");
    if (shot.empty()) return refuse("--shot is required");
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse("--root '" + root + "' is not a folder");
    if (!play.empty() && at < 0) return refuse("--play needs --at");
    if (play.empty() && (at >= 0 || program)) return refuse("--at and --program go with --play");

    stb::screen::Picture picture;
    if (!play.empty()) {
        const int r = stb::screentool::playAndShoot(root, play, program, at, picture);
        if (r != 0) return r;
    } else {
        stb::screen::PictureReader reader(root);
        switch (reader.fetch(picture, 20000)) {
        case stb::screen::ReadResult::Ok:
            break;
        case stb::screen::ReadResult::NoBox:
            std::fprintf(stderr, "stb-screen: no box runs on %s (%s)\n", root.c_str(), reader.path().c_str());
            return 1;
        case stb::screen::ReadResult::Timeout:
            std::fprintf(stderr, "stb-screen: the box on %s did not answer (%s)\n", root.c_str(),
                         reader.path().c_str());
            return 1;
        }
    }
    if (!stb::screen::savePng(picture, shot)) {
        std::fprintf(stderr, "stb-screen: cannot write %s: %s\n", shot.c_str(), std::strerror(errno ? errno : EIO));
        return 1;
    }
    return 0;
}
