#include "ormelStbMediaPath.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "boxroot/boxroot.h"
#include "ormelStbLog.h"

namespace ormel::media {

namespace {

std::mutex gMutex;
std::string& root() {
    static std::string r = "/media/disk";
    return r;
}

// The host path with every symbolic link resolved; empty when it does not exist.
std::string resolved(const std::string& hostPath) {
    char buffer[PATH_MAX];
    return ::realpath(hostPath.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool under(const std::string& path, const std::string& top) {
    if (path == top) return true;
    const std::string prefix = top == "/" ? top : top + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The folders media files may lie in, resolved: the root, and the further disks the
// automounter mounts beside it under names that continue the root's ("/media/disk1"
// beside "/media/disk"). A further disk counts only as the folder it is, never through a
// symbolic link, which could lead anywhere.
std::vector<std::string> mediaTops(const std::string& rootBox) {
    std::vector<std::string> tops;
    const std::string top = resolved(stb::boxroot::path(rootBox));
    if (!top.empty()) tops.push_back(top);
    const size_t slash = rootBox.rfind('/');
    if (slash == std::string::npos || slash + 1 >= rootBox.size()) return tops;
    const std::string parent = slash == 0 ? std::string("/") : rootBox.substr(0, slash);
    const std::string stem = rootBox.substr(slash + 1);
    const std::string parentHost = stb::boxroot::path(parent);
    DIR* d = ::opendir(parentHost.c_str());
    if (!d) return tops;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
        const std::string host = stb::boxroot::path(parent == "/" ? "/" + name : parent + "/" + name);
        const std::string disk = resolved(host);
        if (!disk.empty() && disk == resolved(parentHost) + "/" + name) tops.push_back(disk);
    }
    ::closedir(d);
    return tops;
}

bool refuse(const char* why, const std::string& directory, const std::string& name) {
    ormelLog(O_STB_LOG_ERR, "media file refused (%s): directory=%s file=%s\n", why, directory.c_str(), name.c_str());
    return false;
}

}  // namespace

std::string mediaRoot() {
    std::lock_guard<std::mutex> lock(gMutex);
    return root();
}

void setMediaRoot(const std::string& boxPath) {
    std::lock_guard<std::mutex> lock(gMutex);
    root() = boxPath;
}

bool isAllowedMediaFile(const std::string& directory, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos || name == ".")
        return refuse("not a plain file name", directory, name);
    if (directory.empty() || directory[0] != '/') return refuse("directory not absolute", directory, name);
    const std::vector<std::string> tops = mediaTops(mediaRoot());
    if (tops.empty()) return refuse("no media root", directory, name);
    const std::string dir = resolved(stb::boxroot::path(directory));
    std::string top;
    for (const std::string& t : tops)
        if (!dir.empty() && under(dir, t)) top = t;
    if (top.empty()) return refuse("directory outside the media root", directory, name);
    const std::string file = resolved(stb::boxroot::path(directory + "/" + name));
    if (!file.empty() && !under(file, top)) return refuse("file outside the media root", directory, name);
    return true;
}

}  // namespace ormel::media

namespace ormel::media {

bool splitRecordingPath(const std::string& directory, const std::string& name, std::string& base,
                        std::string& extension) {
    const std::string full = directory + "/" + name;
    if (full.size() > 255) return false;
    const size_t dot = full.rfind('.');
    const size_t slash = full.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        base = full;
        extension.clear();
    } else {
        base = full.substr(0, dot);
        extension = full.substr(dot + 1);
    }
    return true;
}

}  // namespace ormel::media

namespace ormel::media {

bool recordingBase(const std::string& directory, const std::string& name, std::string& base, std::string& extension) {
    return isAllowedMediaFile(directory, name) && splitRecordingPath(directory, name, base, extension);
}

}  // namespace ormel::media
