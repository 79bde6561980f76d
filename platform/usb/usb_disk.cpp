/*
 * Answers what a disk's file system reports and how much may be written to it, all hinging on one
 * lookup: folderRecordDevice turns a host path into a state name such as "usb/disk1", or an empty
 * string when no recorded folder disk holds the path. With a name, statDisk reads the recorded
 * values and the write functions read the full switch; with an empty one, statDisk asks the kernel
 * and writes go ahead unrestricted. Only deviceWriteRoom changes state, storing the room left
 * after a grant.
 */
#include "usb/usb_disk.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "boxroot/boxroot.h"
#include "simdev/sim_state.h"

namespace fs = std::filesystem;

namespace stb::usb {

namespace {
// The room a set full switch leaves: the byte count it holds, 0 without one.
std::int64_t roomOf(const std::string& device) {
    const std::string text = simdev::readState(device, "full");
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    return n > 0 ? n : 0;
}
}  // namespace

std::string folderRecordDevice(const std::string& hostPath) {
    std::error_code ec;
    const fs::path media = fs::weakly_canonical(fs::path(boxroot::path(kMediaFolder)), ec);
    // Resolved like the media folder, so a box root reached through a link still compares equal;
    // the weak form accepts a file that does not exist yet.
    fs::path p = fs::weakly_canonical(fs::path(hostPath), ec);
    if (ec) return {};
    // The disk is the entry of /media that holds the path.
    for (; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
        if (p.parent_path() == media) {
            const std::string device = "usb/" + p.filename().string();
            return simdev::stateFlag(device, "disk") ? device : std::string();
        }
    }
    return {};
}

DiskStat statDisk(const std::string& hostPath) {
    DiskStat d;
    const std::string device = folderRecordDevice(hostPath);
    if (!device.empty()) {
        std::istringstream in(simdev::readState(device, "disk"));
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            // Base 0 takes decimal and 0x values alike.
            const long long v = std::strtoll(line.c_str() + eq + 1, nullptr, 0);
            if (key == "type") d.type = static_cast<std::uint64_t>(v);
            else if (key == "size") d.totalBytes = v;
            else if (key == "free") d.freeBytes = v;
            else if (key == "readonly") d.readOnly = v != 0;
        }
        // The switch can only lower the recorded free space: 7000 free with room for 904 reports
        // 904.
        if (simdev::stateFlag(device, "full")) d.freeBytes = std::min<std::int64_t>(d.freeBytes, roomOf(device));
        d.blocks = static_cast<std::uint64_t>(d.totalBytes / 4096);
        d.ok = fs::is_directory(hostPath);
        return d;
    }
    struct statfs64 fsb {};
    struct statvfs64 vsb {};
    if (statfs64(hostPath.c_str(), &fsb) != 0) return d;
    d.type = static_cast<std::uint64_t>(fsb.f_type);
    d.blocks = static_cast<std::uint64_t>(fsb.f_blocks);
    if (statvfs64(hostPath.c_str(), &vsb) == 0) {
        d.totalBytes = static_cast<std::int64_t>(vsb.f_blocks) * static_cast<std::int64_t>(vsb.f_frsize);
        // f_bavail leaves out blocks reserved for root; like f_blocks it counts in units of
        // f_frsize.
        d.freeBytes = static_cast<std::int64_t>(vsb.f_bavail) * static_cast<std::int64_t>(vsb.f_frsize);
        d.readOnly = (vsb.f_flag & ST_RDONLY) != 0;
    }
    d.ok = true;
    return d;
}

int writeRefusal(const std::string& hostPath) { return deviceWriteRefusal(folderRecordDevice(hostPath)); }

int deviceWriteRefusal(const std::string& device) {
    return !device.empty() && simdev::stateFlag(device, "full") && roomOf(device) == 0 ? ENOSPC : 0;
}

std::size_t deviceWriteRoom(const std::string& device, std::size_t wanted) {
    if (device.empty() || !simdev::stateFlag(device, "full")) return wanted;
    const std::int64_t room = roomOf(device);
    const std::size_t granted = std::uint64_t(wanted) < std::uint64_t(room) ? wanted : std::size_t(room);
    // With 5000 in the switch, a write of 4096 is granted whole and leaves 904; the next 4096 gets
    // 904 and leaves 0.
    if (granted > 0) simdev::writeState(device, "full", std::to_string(room - std::int64_t(granted)) + "\n");
    return granted;
}

}  // namespace stb::usb
