/*
 * Makes one folder tree match another by walking both recursively. mirrorFolder makes sure the
 * target is a real folder, mirrorDir compares the names on both sides, removes and then copies,
 * and mirrorEntry recreates one entry by its type, calling mirrorDir again for folders. The first
 * failure stops the run with its path and reason in *why, and what was already changed stays
 * changed.
 */
#include "usb/folder_mirror.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace stb::usb {

namespace {

bool failed(std::string* why, const fs::path& p, const std::error_code& ec) {
    if (why) *why = p.string() + ": " + ec.message();
    return false;
}

// The entry itself, a link as a link; not_found when there is none.
fs::file_type typeOf(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type();
}

// Has to list the same types as the switch in mirrorEntry, since mirrorDir uses it to pick what
// may be removed.
bool copied(fs::file_type t) {
    return t == fs::file_type::directory || t == fs::file_type::regular || t == fs::file_type::symlink ||
           t == fs::file_type::fifo;
}

// Removes whatever stands at p (a link itself, never what it points to).
bool clear(const fs::path& p, std::string* why) {
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec ? failed(why, p, ec) : true;
}

// Compares size and modification time, not content. An error in any of the four queries counts as
// a difference, so the file is copied again.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2, ec3, ec4;
    return fs::file_size(a, ec1) == fs::file_size(b, ec2) && fs::last_write_time(a, ec3) == fs::last_write_time(b, ec4) &&
           !ec1 && !ec2 && !ec3 && !ec4;
}

bool mirrorEntry(const fs::path& src, const fs::path& dst, fs::file_type t, std::string* skipped, std::string* why);

bool mirrorDir(const fs::path& from, const fs::path& to, const std::string& ignored, std::string* skipped,
               std::string* why) {
    std::error_code ec;
    // Holds sockets and device nodes too, so a target entry that shares a name with one is not
    // removed as gone.
    std::set<std::string> names;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != ignored) names.insert(name);
    }
    if (ec) return failed(why, from, ec);
    // What the source no longer holds goes (what is never copied stays).
    std::set<std::string> gone;
    for (fs::directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The type test covers the entry itself: a folder that goes takes everything inside it
        // along, whatever its type.
        if (!names.count(name) && name != ignored && copied(typeOf(it->path()))) gone.insert(name);
    }
    if (ec) return failed(why, to, ec);
    // Removal waits until the listing is finished, so this code does not change a folder it is
    // still walking, and it comes before copying, which frees room in the target.
    for (const std::string& name : gone)
        if (!clear(to / name, why)) return false;
    for (const std::string& name : names)
        if (!mirrorEntry(from / name, to / name, typeOf(from / name), skipped, why)) return false;
    return true;
}

bool mirrorEntry(const fs::path& src, const fs::path& dst, fs::file_type t, std::string* skipped, std::string* why) {
    std::error_code ec;
    const fs::file_type there = typeOf(dst);
    switch (t) {
    case fs::file_type::directory:
        // A link to a folder has type symlink here, so it is replaced by a real folder rather than
        // followed.
        if (there != fs::file_type::directory) {
            if (there != fs::file_type::not_found && !clear(dst, why)) return false;
            fs::create_directory(dst, src, ec);
            if (ec) return failed(why, dst, ec);
        }
        return mirrorDir(src, dst, std::string(), skipped, why);
    case fs::file_type::regular: {
        if (there == fs::file_type::regular && sameFile(src, dst)) return true;
        // copy_file without options fails when the target exists, so an outdated file goes first.
        if (there != fs::file_type::not_found && !clear(dst, why)) return false;
        fs::copy_file(src, dst, ec);
        if (ec) return failed(why, src, ec);
        // Without the source's time on the copy, sameFile would see a difference on the next run
        // and copy again.
        fs::last_write_time(dst, fs::last_write_time(src, ec), ec);
        return ec ? failed(why, dst, ec) : true;
    }
    case fs::file_type::symlink: {
        const fs::path target = fs::read_symlink(src, ec);
        if (ec) return failed(why, src, ec);
        if (there == fs::file_type::symlink && fs::read_symlink(dst, ec) == target && !ec) return true;
        if (there != fs::file_type::not_found && !clear(dst, why)) return false;
        fs::create_symlink(target, dst, ec);
        return ec ? failed(why, dst, ec) : true;
    }
    case fs::file_type::fifo: {
        if (there == fs::file_type::fifo) return true;
        if (there != fs::file_type::not_found && !clear(dst, why)) return false;
        struct stat st {};
        // If lstat fails the FIFO gets 0644; mkfifo further applies the process umask.
        const mode_t mode = ::lstat(src.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        if (::mkfifo(dst.c_str(), mode) != 0) return failed(why, dst, std::error_code(errno, std::generic_category()));
        return true;
    }
    default:
        if (skipped) *skipped += src.string() + ": neither a folder, a file, a link nor a FIFO; left out\n";
        return true;
    }
}

}  // namespace

bool mirrorFolder(const std::string& from, const std::string& to, const std::string& ignored, std::string* skipped,
                  std::string* why) {
    std::error_code ec;
    if (typeOf(to) != fs::file_type::directory) {
        if (typeOf(to) != fs::file_type::not_found && !clear(to, why)) return false;
        fs::create_directories(to, ec);
        if (ec) return failed(why, to, ec);
    }
    // The ignored name goes no deeper than this call, as mirrorEntry does not receive it.
    return mirrorDir(from, to, ignored, skipped, why);
}

}  // namespace stb::usb
