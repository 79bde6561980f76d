#pragma once
// Which USB disk the box has mounted: the first entry "/media/disk*" (folders before
// files, each by name) whose file system can be asked, has blocks, and is not the file
// system of "/" (an empty mount point on the root file system is no disk). The one place
// of that rule; the settings object's USB check and the USB events use it.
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

// The USB state that a check brings up to date (the settings object keeps it).
struct State {
    QString mountedUSB;     // kept when no disk is found
    bool present = false;   // published as "USBDevPresent"
    bool writable = false;  // kept when no disk is found
};
// One check: 1 when a disk is mounted and none was before or it is another path, 0 when
// the same disk stays, -1 when none is mounted. Without a "/media" folder nothing
// changes and the answer comes from the state as it was.
int smartUSBMount(State& state);

}  // namespace KvQSTBUsbStorage
