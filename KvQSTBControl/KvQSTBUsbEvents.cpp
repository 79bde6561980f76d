#include "KvQSTBUsbEvents.h"

#include <QDir>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"
#include "boxroot/boxroot.h"
#include "usb/usb_disk.h"

namespace {
QString langItem(int item) { return KvQSTBDatabase::db ? KvQSTBDatabase::db->getLangItemById(item) : QString(); }
}  // namespace

KvQSTBUsbEvents::KvQSTBUsbEvents(QObject* parent) : QObject(parent) {
    // Without a settings object there is no USB state to bring up to date: nothing changes.
    check_ = [] { return KvQSTBSystem::runTime ? KvQSTBSystem::runTime->smartUSBMount() : 0; };
    const QString notices = QString::fromStdString(stb::boxroot::path(stb::usb::kNoticeFolder));
    // The automounter makes the folder at boot; without it there would be nothing to watch.
    QDir().mkpath(notices);
    watcher_.addPath(notices);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &KvQSTBUsbEvents::usbMountEvent);
}

// Not 168, "All files", which titles the browser's view of every file: this is the
// choice between the views.
QString KvQSTBUsbEvents::mediaSelectTitle() { return langItem(275); }

QString KvQSTBUsbEvents::mediaSelectList() {
    return QStringList{langItem(231), langItem(233), langItem(232), langItem(234)}.join(';');
}

QString KvQSTBUsbEvents::mediaSelectRequest(int row) {
    static const char* const views[] = {"1", "4", "3", "2"};
    if (row < 0 || row > 3) return {};
    return QStringLiteral("USBFilePanel") + QChar(0x0C) + QLatin1String(views[row]);
}

void KvQSTBUsbEvents::usbMountEvent() {
    const int result = check_ ? check_() : 0;
    if (result == 1) {
        emit handleNotifyMessage(langItem(169), 4000);
        emit showMediaSelectPanel();
    } else if (result == -1) {
        emit handleNotifyMessage(langItem(170), 3000);
        emit selectHide();
    }
    emit menuDataMiner();
    emit namedPanelHide();
}
