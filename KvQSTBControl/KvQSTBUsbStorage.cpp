/*
 * Looks through the media folder for the first mounted disk and reports a disk's space, both by
 * running statDisk on box paths that are first mapped through boxroot.
 */
#include "KvQSTBUsbStorage.h"

#include <QDir>
#include <QFileInfo>
#include <string>

#include "boxroot/boxroot.h"
#include "usb/usb_disk.h"

namespace KvQSTBUsbStorage {

namespace {
std::string host(const QString& boxPath) { return stb::boxroot::path(boxPath.toStdString()); }
}  // namespace

Found findMountedDisk(Disk* disk) {
    const QString media = QString::fromLatin1(stb::usb::kMediaFolder);
    QDir dir(QString::fromStdString(host(media)));
    if (!dir.exists()) return Found::NoMediaFolder;
    // The file system type of the root is the yardstick: an entry with the same type is taken for
    // a bare mount point.
    const stb::usb::DiskStat root = stb::usb::statDisk(stb::boxroot::root());
    const QStringList entries = dir.entryList({QStringLiteral("disk*")},
                                              QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name | QDir::DirsFirst);
    for (const QString& name : entries) {
        const QString boxPath = media + '/' + name;
        const stb::usb::DiskStat d = stb::usb::statDisk(host(boxPath));
        // A failed look at "/" leaves its type 0, so every disk counts as different.
        if (!d.ok || d.blocks == 0 || (root.ok && d.type == root.type)) continue;
        // A null disk asks only whether there is one; on the other results the caller's struct is
        // left untouched.
        if (disk) {
            disk->path = boxPath;
            disk->writable = !d.readOnly;
        }
        return Found::Disk;
    }
    return Found::NoDisk;
}

Space diskSpace(const QString& boxPath) {
    const stb::usb::DiskStat d = stb::usb::statDisk(host(boxPath));
    Space s;
    s.ok = d.ok;
    s.totalBytes = d.totalBytes;
    s.freeBytes = d.freeBytes;
    s.readOnly = d.readOnly;
    return s;
}

}  // namespace KvQSTBUsbStorage
