/*
 * Decides whether a directory and file name from the GUI may be used on the box's disks. The path
 * check works on the text first and then on resolved host paths, because only resolution shows
 * where a link leads. Opening the file to learn its kind is a separate step that does not repeat
 * the path check, so callers run the path check first. Splitting a path into base and extension is
 * pure text work, which recordingBase does after the path check. The root string is the only
 * shared state and is read and replaced under a mutex.
 */
#include "ormelStbMediaPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "boxroot/boxroot.h"
#include "ormelStbLog.h"
#include "ormelStbRegularFile.h"

namespace ormel::media {

namespace {

std::mutex gMutex;
// Hands out a reference, so callers hold gMutex while they use it; mediaRoot returns a copy that
// stays valid after the lock is released.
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
    // The added slash keeps siblings out: "/media/disk1/a" does not begin with "/media/disk/". A
    // top of "/" already ends in one.
    const std::string prefix = top == "/" ? top : top + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The disk a box directory names: the media root itself, or one of the numbered disks the
// automounter puts beside it ("/media/disk1" beside "/media/disk"); empty when neither.
std::string diskOf(const std::string& directory, const std::string& rootPath) {
    if (directory.compare(0, rootPath.size(), rootPath) != 0) return std::string();
    // With root "/media/disk" and directory "/media/disk12/films", end moves from 11 to 13 and
    // "/media/disk12" is returned. For "/media/disk1x" it stops at the "x", which is no "/", so
    // the result is empty.
    size_t end = rootPath.size();
    while (end < directory.size() && directory[end] >= '0' && directory[end] <= '9') ++end;
    if (end < directory.size() && directory[end] != '/') return std::string();
    return directory.substr(0, end);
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
    // Two dots are refused anywhere in the name, so "a..ts" fails as well.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos || name == ".")
        return refuse("not a plain file name", directory, name);
    if (directory.empty() || directory[0] != '/') return refuse("directory not absolute", directory, name);
    const std::string disk = diskOf(directory, mediaRoot());
    if (disk.empty()) return refuse("directory outside the media root", directory, name);
    const std::string top = resolved(stb::boxroot::path(disk));
    if (top.empty()) return refuse("no media root", directory, name);
    // A further disk counts only as the folder it is, never through a symbolic link, which
    // could lead anywhere.
    const std::string root = mediaRoot();
    if (disk != root) {
        const size_t slash = root.rfind('/');
        const std::string parent = resolved(stb::boxroot::path(slash == 0 ? "/" : root.substr(0, slash)));
        // For "/media/disk1" beside "/media/disk", top must equal the resolved "/media" plus
        // "/disk1". Links above the disk are therefore accepted, while a link at the disk itself
        // changes top and fails. A parent of "/" becomes empty so that the sum does not start with
        // two slashes.
        if (parent.empty() || top != (parent == "/" ? "" : parent) + disk.substr(slash))
            return refuse("disk is a symbolic link", directory, name);
    }
    const std::string dir = resolved(stb::boxroot::path(directory));
    if (dir.empty() || !under(dir, top)) return refuse("directory outside the media root", directory, name);
    const std::string file = resolved(stb::boxroot::path(directory + "/" + name));
    if (!file.empty() && !under(file, top)) return refuse("file outside the media root", directory, name);
    return true;
}

bool isRegularMediaFile(const std::string& directory, const std::string& name) {
    const int fd = ormel::files::openRegular(stb::boxroot::path(directory + "/" + name), O_RDONLY);
    // errno only selects the wording of the log line; the result is false either way.
    if (fd < 0) return refuse(errno == ENXIO || errno == EISDIR ? "not a regular file" : "cannot be opened", directory, name);
    ::close(fd);
    return true;
}

}  // namespace ormel::media

namespace ormel::media {

bool splitRecordingPath(const std::string& directory, const std::string& name, std::string& base,
                        std::string& extension) {
    const std::string full = directory + "/" + name;
    // Tested before the outputs are written, so a path that is too long leaves base and extension
    // as they were.
    if (full.size() > 255) return false;
    const size_t dot = full.rfind('.');
    const size_t slash = full.rfind('/');
    // A dot in a folder name does not count: "/media/disk/v1.2/film" is all base, while
    // "/media/disk/a.b.ts" gives "/media/disk/a.b" and "ts".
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
