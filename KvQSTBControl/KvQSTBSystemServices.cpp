// The settings object's system services: file and file-system sizes, USB storage under
// "/media", the on-screen keyboard layout, and leaving the application. Paths are box
// paths (platform/boxroot puts the box root in front). GUI thread.
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "KvQGUITableView.h"
#include "KvQSTBSystem.h"
#include "KvQSTBUsbStorage.h"
#include "boxroot/boxroot.h"
#include "system/system_command.h"

namespace {

constexpr qint64 kMinUsbTotal = 1073741824;   // 1 GiB
constexpr qint64 kMinUsbFree = 104857600;     // 100 MiB

std::string hostPath(const QString& boxPath) { return stb::boxroot::path(boxPath.toLocal8Bit().toStdString()); }

// A dot glyph with the table view's cell colour code in front.
QString colouredDot(unsigned char r, unsigned char g, unsigned char b) {
    QString dot(QChar(0x26AB));
    KvQGUITableView::setHeader(dot, r, g, b, 255);
    return dot;
}

}  // namespace

void KvQSTBSystem::flashSync() { ::sync(); }

qint64 KvQSTBSystem::fileSize(const QString& path) {
    QFileInfo f(QString::fromStdString(hostPath(path)));
    return f.exists() ? f.size() : 0;
}

// The disk's file system as the platform reports it: statfs of a mounted disk, the
// recorded size and free space of a folder disk (where the host allows no mounting).
qint64 KvQSTBSystem::fileSystemFreeSize(const QString& path) {
    const KvQSTBUsbStorage::Space s = KvQSTBUsbStorage::diskSpace(path);
    return s.ok ? s.freeBytes : 0;
}

qint64 KvQSTBSystem::fileSystemTotalSize(const QString& path) {
    const KvQSTBUsbStorage::Space s = KvQSTBUsbStorage::diskSpace(path);
    return s.ok ? s.totalBytes : 0;
}

int KvQSTBSystem::smartUSBMount() {
    const QString oldMounted = mountedUSB;
    const int oldPresent = curUSBDevPresent;
    KvQSTBUsbStorage::Disk disk;
    switch (KvQSTBUsbStorage::findMountedDisk(&disk)) {
    case KvQSTBUsbStorage::Found::Disk:
        mountedUSB = disk.path;
        usbWritable = disk.writable;
        setDataByName(USBDevPresent, "1");
        break;
    case KvQSTBUsbStorage::Found::NoDisk:
        setDataByName(USBDevPresent, "0");
        setDataByName(OrmelDebugExport, "0");
        break;
    case KvQSTBUsbStorage::Found::NoMediaFolder: break;
    }
    if (curUSBDevPresent != 1) return -1;
    if (oldPresent == 1 && mountedUSB == oldMounted) return 0;
    return 1;
}

int KvQSTBSystem::isUSBMediaUsable(bool removeTimeShiftFiles) {
    if (curUSBDevPresent != 1) return 4;
    if (fileSystemTotalSize(mountedUSB) < kMinUsbTotal) return 2;
    if (removeTimeShiftFiles || fileSystemFreeSize(mountedUSB) < kMinUsbFree) {
        QDir disk(QString::fromStdString(hostPath(mountedUSB)));
        for (const QString& name : disk.entryList({QStringLiteral("TSH-*")}, QDir::Files | QDir::System | QDir::Hidden))
            disk.remove(name);  // a file that stays is left to the free-space test
    }
    return fileSystemFreeSize(mountedUSB) >= kMinUsbFree ? 1 : 3;
}

QString KvQSTBSystem::getKeyLayout() {
    QString layout = QStringLiteral("1;2;3;4;5;6;7;8;9;0;");
    layout += colouredDot(219, 36, 36) + ';' + colouredDot(58, 244, 61) + ';' + colouredDot(244, 211, 58) + ';' +
              colouredDot(36, 58, 219);
    layout += QStringLiteral("|a;b;c;d;e;f;g;h;i;j;") + QChar(0x2770);
    layout += QStringLiteral(";1;2;3|k;l;m;n;o;p;r;s;t;u;-;4;5;6|v;w;");
    layout += QChar(0xF5) + QStringLiteral(";") + QChar(0xE4) + ';' + QChar(0xF6) + ';' + QChar(0xFC);
    layout += QStringLiteral(";x;y;_;;:;7;8;9|;;;;;;;;;;@;/;0;.");
    return layout;
}

void KvQSTBSystem::systemReboot() {
    qCritical() << "<-------------------------  REBOOT called";
    emit quit();
    emit exitRequested(2);
    QCoreApplication::exit(2);
    // Through the platform's runner: never a shell; off the box the command is recorded.
    const std::vector<std::string> command = {"reboot"};
    const int status = runner_ ? runner_(command) : stb::system::run(command);
    if (status != 0) qCritical() << "reboot command failed, status" << status;
}

void KvQSTBSystem::systemExit(int code) {
    qCritical() << "<-------------------------  EXIT called *proxy=" << static_cast<void*>(proxy);
    emit quit();
    if (mainWindow) QCoreApplication::postEvent(mainWindow, new QEvent(QEvent::Close));
    emit exitRequested(code);
    QCoreApplication::exit(code);
}
