#pragma once
// USB disks of the stand-in platform. The box's automounter mounts a disk under
// "/media/disk<N>" and leaves a notice "disk<N>" in "/media/automount_info/media"; on a PC
// `stb-usb plug` plays that part under the box root (tmpfs or loop image where mounting
// is allowed, a plain folder otherwise). These functions tell a disk's file system as
// statfs64 and statvfs64 would: for a plain-folder disk, from the record stb-usb left in
// $STB_ROOT/sim/usb/disk<N>/disk (type, size, free space, read-only), with the fault
// switch sim/usb/disk<N>/full that reports no free space and fails writes with ENOSPC.
// The switch may hold a byte count: the room left, which the writes that ask use up (a
// disk that fills in the middle of a write: the write is cut short there, then ENOSPC).
//
// Any thread; nothing is cached.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stb::usb {

inline constexpr const char* kMediaFolder = "/media";
inline constexpr const char* kNoticeFolder = "/media/automount_info/media";
// The file-system type stb-usb records for a plain-folder disk (FAT's magic number).
inline constexpr std::uint64_t kFolderDiskType = 0x4d44;

struct DiskStat {
    bool ok = false;          // the file system could be asked
    std::uint64_t type = 0;   // f_type of statfs64
    std::uint64_t blocks = 0; // f_blocks
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;  // available to the box
    bool readOnly = false;
};

// Host path of a box path: the file system of that folder.
DiskStat statDisk(const std::string& hostPath);
// 0 when a write of the disk holding that box path may go ahead; ENOSPC while the disk's
// full switch is set (a plain-folder disk only: a mounted disk fills by itself).
int writeRefusal(const std::string& hostPath);
// The same for the disk folderRecordDevice named (one check of its switch, no path
// resolution: for a writer that asks before every write); 0 for none ("").
int deviceWriteRefusal(const std::string& device);
// How many of `wanted` bytes a write to that disk may write now, and uses them up: all on
// a mounted disk or none (""), none while the full switch is set without a count, up to
// the count it holds otherwise. One writer at a time per disk.
std::size_t deviceWriteRoom(const std::string& device, std::size_t wanted);

// The sim record of a plain-folder disk mounted at that host path; empty when none.
std::string folderRecordDevice(const std::string& hostPath);

}  // namespace stb::usb
