/*
 * Handles the files around an export whose content SQLite writes. The caller clears old
 * temporaries, creates a new one exclusively, and after closing the database lets replace_with
 * move it over the target. Failures come back as false, and the caller decides what becomes of the
 * temporary.
 */
#include "sdbl_export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sivra_trace.h"

namespace sdbl_export {

namespace {

// fsync covers the whole file, so a descriptor opened afresh also flushes what SQLite wrote
// through its own.
bool fsync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool remove_leftovers(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that does not exist holds nothing to remove.
    if (!dir) return errno == ENOENT;
    // Names are collected first because POSIX leaves open whether readdir still returns entries
    // removed during the walk.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            sivra_trace(0, "ERROR: Cannot remove %s: %s\n", file.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

bool create_exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool replace_with(const std::string& temp, const std::string& target) {
    if (!fsync_path(temp, O_RDONLY)) {
        sivra_trace(0, "ERROR: Cannot sync %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    // Must follow the sync, or a power cut could leave the target's name on unwritten data.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        sivra_trace(0, "ERROR: Cannot move %s to %s: %s\n", temp.c_str(), target.c_str(), std::strerror(errno));
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    if (!fsync_path(folder_of(target), O_RDONLY | O_DIRECTORY))
        sivra_trace(1, "WARNING: Cannot sync folder of %s: %s\n", target.c_str(), std::strerror(errno));
    // temp is already renamed away, so a failed folder sync is not reported as a failed
    // replacement.
    return true;
}

}  // namespace sdbl_export
