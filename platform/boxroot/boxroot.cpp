/*
 * Resolves absolute box paths under the folder named by STB_ROOT and creates a fresh box's
 * folders. The path functions read the environment on each call, while the laying functions use
 * only the directory passed in. Laying can be repeated, since folders and files already there are
 * accepted.
 */
#include "boxroot/boxroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace stb::boxroot {

namespace {
const char* const kFolders[] = {
    "/tmp", "/tmp/images", "/tmp/zoneinfo", "/dvbfiles", "/FactorySettings",
    "/media", "/media/automount_info", "/var/run", "/var/log", "/opt/zad/bin", "/dev",
    "/sim", "/sim/air", nullptr,
};

// Creates each prefix in turn: "/r/tmp" makes "/r" and then "/r/tmp", the empty prefix before the
// first slash being skipped.
bool makeDirs(const std::string& dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (i < dir.size()) partial += dir[i];
    }
    // EEXIST also comes back for a plain file, so only this check proves that a directory stands
    // there.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string root() {
    const char* env = std::getenv("STB_ROOT");
    std::string r = env ? env : "";
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r.empty() ? std::string("/") : r;
}

bool onBox() { return root() == "/"; }

std::string path(std::string_view boxPath) {
    if (boxPath.empty() || boxPath.front() != '/') return std::string(boxPath);
    const std::string r = root();
    if (r == "/") return std::string(boxPath);
    return r + std::string(boxPath);
}

const char* const* standardFolders() { return kFolders; }

bool lay(const std::string& dir) {
    if (!makeDirs(dir)) return false;
    for (const char* const* f = kFolders; *f; ++f)
        if (!makeDirs(dir + *f)) return false;
    return layDecoderFeedSource(dir);
}

bool layDecoderFeedSource(const std::string& dir) {
    const std::string p = dir + kDecoderFeedSource;
    if (!makeDirs(p.substr(0, p.rfind('/')))) return false;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return true;
    // DirectFB waits for 64 bytes of a provider's source before it probes.
    static const char kText[] =
        "decoder feed of adapter 1: what its dvr0 and DMX_OUT_DECODER filters deliver is decoded "
        "by the chip's video provider\n";
    std::FILE* f = std::fopen(p.c_str(), "wx");
    // Another process may have made the file since the stat; "x" then refuses to open it, and it
    // counts as laid.
    if (!f) return errno == EEXIST;
    const bool ok = std::fwrite(kText, 1, std::strlen(kText), f) == std::strlen(kText);
    // fclose comes first so that the stream is closed even after a short write, and a failed flush
    // counts too.
    return std::fclose(f) == 0 && ok;
}

}  // namespace stb::boxroot
