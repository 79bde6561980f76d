#pragma once
// Which USB disk the box has mounted: the first entry "/media/disk*" (folders before
// files, each by name) whose file system can be asked, has blocks, and is not the file
// system of "/" (an empty mount point on the root file system is no disk). The one place
// of that rule; the settings object's USB check (KvQSTBSystem::smartUSBMount, which keeps
// the USB state, and which the USB events ask) uses it.
//
// Any thread; reads the file system on every call, keeps nothing. Paths are box paths.
#include <QString>
#include <QtGlobal>

namespace KvQSTBUsbStorage {

struct Disk {
    QString path;           // box path, "/media/disk1"
    bool writable = false;  // its file system can be asked and is not read-only
};

enum class Found { Disk, NoDisk, NoMediaFolder };
Found findMountedDisk(Disk* disk);

struct Space {
    bool ok = false;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    bool readOnly = false;
};
Space diskSpace(const QString& boxPath);

}  // namespace KvQSTBUsbStorage
