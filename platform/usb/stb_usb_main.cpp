// stb-usb: plays the box's USB automounter under a box root.
//
//   stb-usb --root DIR plug FOLDER|IMAGE [--size N]   a disk appears at /media/disk<N>
//   stb-usb --root DIR unplug [disk<N>]               it disappears (the newest by default)
//   stb-usb --root DIR fill [disk<N>]                 it has no free space left
//
// A folder becomes a tmpfs of N bytes (suffix K, M or G; default 2G) holding a copy of the
// folder (links kept as links, FIFOs as FIFOs), and what the disk holds at unplug is
// written back into the folder, so the folder is the disk across plugs; an image file is
// loop-mounted. Where mounting is not allowed (not root, no
// capability), a folder's copy is a plain folder and its size, free space and file-system
// type are recorded in $STB_ROOT/sim/usb/disk<N>/disk for the platform to report (also
// with STB_USB_NO_MOUNT=1, so a root can try that path); fill
// then sets the switch sim/usb/disk<N>/full (writes fail with ENOSPC). The notice
// "disk<N>" (holding the mount point) appears in /media/automount_info/media after the
// disk is ready and goes after it is gone (unmounted lazily, as a pulled disk).
//
// Prints the box path of the plugged disk. Exit status: 0 done, 1 failed (the message
// names the file), 2 refused argument.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boxroot/boxroot.h"
#include "simdev/sim_state.h"
#include "system/system_command.h"
#include "usb/folder_mirror.h"
#include "usb/usb_disk.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: stb-usb --root DIR plug FOLDER|IMAGE [--size N]\n"
    "       stb-usb --root DIR unplug [disk<N>]\n"
    "       stb-usb --root DIR fill [disk<N>]\n"
    "Plays the box's USB automounter: a disk under /media/disk<N> of the box root and its\n"
    "notice in /media/automount_info/media. A folder is copied onto a tmpfs of N bytes\n"
    "(K, M, G suffixes; default 2G) and what the disk holds is written back into it at\n"
    "unplug; an image file is loop-mounted; without the right to mount (or with\n"
    "STB_USB_NO_MOUNT=1), a folder disk is a plain folder whose size and free space the\n"
    "platform reports, and fill makes its writes fail with ENOSPC.\n"
    "Exit status: 0 done, 1 failed, 2 refused argument.\n";

int refuse(const std::string& why) {
    std::fprintf(stderr, "stb-usb: %s\n%s", why.c_str(), kUsage);
    return 2;
}

int fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "stb-usb: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

bool parseSize(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || v <= 0 || end == s.c_str()) return false;
    const std::string unit = end;
    const long long mul = unit.empty() ? 1 : unit == "K" ? 1024LL : unit == "M" ? 1024LL * 1024 : unit == "G" ? 1024LL * 1024 * 1024 : 0;
    if (!mul || v > (1LL << 50) / mul) return false;
    *out = v * mul;
    return true;
}

std::string noticeHost(const std::string& disk) { return stb::boxroot::path(std::string(stb::usb::kNoticeFolder) + "/" + disk); }
std::string mountHost(const std::string& disk) { return stb::boxroot::path(std::string(stb::usb::kMediaFolder) + "/" + disk); }
std::string device(const std::string& disk) { return "usb/" + disk; }
// What fill writes onto a mounted disk; never written back into the folder.
constexpr const char* kFillFile = ".stb-usb-fill";

// Disks plugged by stb-usb, by number.
std::vector<int> pluggedDisks() {
    std::vector<int> n;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(stb::boxroot::path("/sim/usb")), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("disk", 0) == 0 && stb::simdev::stateFlag(device(name), "plug"))
            n.push_back(std::atoi(name.c_str() + 4));
    }
    std::sort(n.begin(), n.end());
    return n;
}

std::string plugField(const std::string& disk, const std::string& key) {
    const std::string rec = "\n" + stb::simdev::readState(device(disk), "plug");
    const auto at = rec.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 2;
    return rec.substr(from, rec.find('\n', from) - from);
}
std::string kindOf(const std::string& disk) { return plugField(disk, "kind"); }

long long folderBytes(const fs::path& p) {
    long long n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::regular) n += static_cast<long long>(it->file_size(ec));
    return n;
}

int plug(const std::string& source, long long size, bool sizeGiven) {
    std::error_code ec;
    const bool isFolder = fs::is_directory(source, ec);
    if (!isFolder && !fs::is_regular_file(source, ec)) return refuse(source + ": neither a folder nor an image file");
    if (!isFolder && sizeGiven) return refuse("--size applies to a folder; an image has its own size");
    int n = 1;
    for (;; ++n) {
        if (!fs::exists(mountHost("disk" + std::to_string(n)), ec) && !stb::simdev::stateFlag(device("disk" + std::to_string(n)), "plug")) break;
    }
    const std::string disk = "disk" + std::to_string(n);
    const std::string mp = mountHost(disk);
    fs::create_directories(mp, ec);
    if (ec) return fail(mp, ec.message());
    fs::create_directories(stb::boxroot::path(stb::usb::kNoticeFolder), ec);
    if (ec) return fail(stb::boxroot::path(stb::usb::kNoticeFolder), ec.message());

    std::string kind;
    if (isFolder) {
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        const char* noMount = std::getenv("STB_USB_NO_MOUNT");
        if (noMount && *noMount && std::strcmp(noMount, "0") != 0) {
            kind = "folder";
        } else if (::mount("tmpfs", mp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            kind = "tmpfs";
        } else if (errno == EPERM || errno == EACCES) {
            kind = "folder";
        } else {
            const int e = errno;
            fs::remove(mp, ec);
            return fail(mp, std::string("tmpfs: ") + std::strerror(e));
        }
        std::string skipped, why;
        if (!stb::usb::mirrorFolder(source, mp, std::string(), &skipped, &why)) {
            if (kind == "tmpfs") ::umount2(mp.c_str(), 0);
            fs::remove_all(mp, ec);
            return fail(source, why);
        }
        std::fputs(skipped.c_str(), stderr);
        if (kind == "folder") {
            const long long used = folderBytes(mp);
            if (used > size) {
                fs::remove_all(mp);
                return fail(source, "holds more than the disk's size");
            }
            stb::simdev::writeState(device(disk), "disk",
                                    "type=" + std::to_string(stb::usb::kFolderDiskType) + "\nsize=" + std::to_string(size) +
                                        "\nfree=" + std::to_string(size - used) + "\nreadonly=0\n");
        }
    } else {
        const int rc = stb::system::run({"mount", "-o", "loop", source, mp});
        if (rc != 0) {
            fs::remove(mp, ec);
            return fail(source, "the image could not be loop-mounted (status " + std::to_string(rc) + ")");
        }
        kind = "loop";
    }
    // The folder by its absolute path: unplug may run from anywhere.
    const std::string from = isFolder ? fs::absolute(source, ec).lexically_normal().string() : source;
    stb::simdev::writeState(device(disk), "plug", "kind=" + kind + "\nsource=" + from + "\n");
    // The notice last: whoever watches sees a disk that is ready.
    std::ofstream notice(noticeHost(disk));
    notice << stb::usb::kMediaFolder << "/" << disk << "\n";
    if (!notice.flush()) return fail(noticeHost(disk), "the notice cannot be written");
    std::printf("%s/%s\n", stb::usb::kMediaFolder, disk.c_str());
    return 0;
}

std::string pickDisk(const std::string& given, int* rc) {
    const std::vector<int> disks = pluggedDisks();
    std::string disk = given;
    if (disk.rfind(stb::usb::kMediaFolder + std::string("/"), 0) == 0) disk = disk.substr(7);
    if (disk.empty()) {
        if (disks.empty()) {
            *rc = fail(stb::boxroot::path("/media"), "no disk is plugged");
            return {};
        }
        return "disk" + std::to_string(disks.back());
    }
    if (disk.rfind("disk", 0) != 0 || disk.find('/') != std::string::npos || !stb::simdev::stateFlag(device(disk), "plug")) {
        *rc = refuse(given + ": not a disk plugged by stb-usb");
        return {};
    }
    return disk;
}

int unplug(const std::string& given) {
    int rc = 0;
    const std::string disk = pickDisk(given, &rc);
    if (disk.empty()) return rc;
    std::error_code ec;
    const std::string mp = mountHost(disk);
    const std::string kind = kindOf(disk);
    // The folder is the disk: what the box wrote, changed or removed goes back into it
    // first, and a disk whose content cannot be written back stays plugged.
    if (kind == "tmpfs" || kind == "folder") {
        const std::string source = plugField(disk, "source");
        std::string skipped, why;
        if (source.empty() || !stb::usb::mirrorFolder(mp, source, kFillFile, &skipped, &why))
            return fail(source.empty() ? mp : source, source.empty() ? "no folder recorded" : "write-back: " + why);
        std::fputs(skipped.c_str(), stderr);
    }
    // As a pulled disk: gone from the tree at once, even while files on it are open.
    if ((kind == "tmpfs" || kind == "loop") && ::umount2(mp.c_str(), MNT_DETACH) != 0)
        return fail(mp, std::string("unmount: ") + std::strerror(errno));
    fs::remove_all(mp, ec);
    fs::remove_all(stb::boxroot::path("/sim/" + device(disk)), ec);
    // The notice last: whoever watches finds the disk gone.
    fs::remove(noticeHost(disk), ec);
    return 0;
}

int fill(const std::string& given) {
    int rc = 0;
    const std::string disk = pickDisk(given, &rc);
    if (disk.empty()) return rc;
    if (kindOf(disk) == "folder") {
        stb::simdev::setStateFlag(device(disk), "full", true);
        return 0;
    }
    const std::string path = mountHost(disk) + "/" + kFillFile;
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return fail(path, std::strerror(errno));
    static char block[65536];
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    // Whatever partial block fits after the last full one.
    while (std::fwrite(block, 1, 512, f) == 512 && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root, command, operand;
    long long size = 2LL * 1024 * 1024 * 1024;
    bool sizeGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--root") {
            if (++i == args.size()) return refuse("--root needs a folder");
            root = args[i];
        } else if (a == "--size") {
            if (++i == args.size() || !parseSize(args[i], &size))
                return refuse("--size needs a byte count above 0 (suffix K, M or G)");
            sizeGiven = true;
        } else if (!a.empty() && a[0] == '-') {
            return refuse(a + ": unknown option");
        } else if (command.empty()) {
            command = a;
        } else if (operand.empty()) {
            operand = a;
        } else {
            return refuse(a + ": one operand only");
        }
    }
    if (root.empty()) return refuse("--root DIR is required");
    if (!fs::is_directory(root)) return fail(root, "not a folder");
    setenv("STB_ROOT", root.c_str(), 1);
    if (command == "plug") {
        if (operand.empty()) return refuse("plug needs a FOLDER or IMAGE");
        return plug(operand, size, sizeGiven);
    }
    if (sizeGiven) return refuse("--size applies to plug only");
    if (command == "unplug") return unplug(operand);
    if (command == "fill") return fill(operand);
    return refuse(command.empty() ? std::string("no command") : command + ": unknown command");
}
