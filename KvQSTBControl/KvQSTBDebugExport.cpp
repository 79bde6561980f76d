/*
 * Runs the debug export from the request to the last file. handleDebugExport() opens the input
 * panel, whose answer arrives in debugTitleInput(); only the OK action goes on to runExport().
 * That method opens the dated folder, writes the integrity reports and the description, then
 * copies the databases and the log. Steps are independent: a failure is logged and the next one
 * still runs.
 */
#include "KvQSTBDebugExport.h"

#include <unistd.h>

#include <QFile>
#include <QtDebug>

#include "KvQDataTimeProvider.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDebugCopy.h"
#include "boxroot/boxroot.h"

namespace {
// Paths are written as box paths and pass through here just before they are opened; exportFolder()
// returns the unmapped form.
QString host(const QString& boxPath) { return QString::fromStdString(stb::boxroot::path(boxPath.toStdString())); }
void flashSync() { ::sync(); }
}  // namespace

KvQSTBDebugExport::KvQSTBDebugExport(QObject* parent) : QObject(parent) {}

void KvQSTBDebugExport::handleDebugExport() {
    emit tunerChangeMainScreenChannel(0);
    pin(QStringLiteral("Opening input panel"));
    // The back action serves as the timeout action too, so anything but a confirmed text ends
    // without an export.
    emit showInputPanel(QStringLiteral("Enter issue description"), QStringLiteral("No debug description"),
                        QStringLiteral(".*"), kOkAction, kBackAction, 0, kBackAction);
}

QString KvQSTBDebugExport::exportFolder() const {
    return (mountedUSB_ ? mountedUSB_() : QString()) + QLatin1Char('/') + kBaseFolder + QLatin1Char('/') + folderName();
}

QString KvQSTBDebugExport::folderName() {
    // The name has minute resolution, so two exports within the same minute share a folder and the
    // later one replaces files of the same name.
    return QStringLiteral("dbg_") + KvQDataTimeProvider::now().toString(QStringLiteral("yyMMdd_hhmm"));
}

void KvQSTBDebugExport::debugTitleInput(QString input, int actionId) {
    // Read before the export starts, so both the cancelled and the finished path return to the
    // same channel; 0 is used when no callback is set.
    const int channel = currentChannel_ ? currentChannel_() : 0;
    if (actionId != kOkAction) {
        emit tunerChangeMainScreenChannel(channel);
        emit notifyHide();
        return;
    }
    if (KvQSTBDatabase::db) KvQSTBDatabase::db->tryClosingOpenConnections();
    emit notifyHide();
    runExport(input);
    pin(QStringLiteral("Restoring state..."));
    emit tunerChangeMainScreenChannel(channel);
    emit notifyHide();
}

void KvQSTBDebugExport::runExport(const QString& input) {
    // One level only: no base folder (or no disk) means no export. The folder is the
    // disk's own, reached without a link, or nothing is written.
    const QString mounted = mountedUSB_ ? mountedUSB_() : QString();
    KvQSTBDebugCopy::Folder folder;
    QString why;
    const bool there = !mounted.isEmpty() && folder.open(host(mounted), {kBaseFolder, folderName()}, &why);
    if (!there) qCritical() << "Debug export:" << (mounted.isEmpty() ? QStringLiteral("no USB disk") : why);
    flashSync();

    // Logs and flushes after each step. It captures why by reference and reads it only on failure,
    // since a successful step may leave an older text there.
    auto report = [&](bool ok) {
        if (!ok && there) qCritical() << "Debug export:" << why;
        flashSync();
    };
    struct Db {
        const char* notice;
        const char* path;
        const char* fileName;
    };
    const Db checks[] = {{"Checking integrity: epg DB", "/tmp/dvb_info_epg.db", "epg_integrity.txt"},
                         {"Checking integrity: info DB", "/tmp/dvb_info.db", "info_integrity.txt"},
                         {"Checking integrity: conf DB", "/tmp/dvb_conf_1.0.db", "conf_integrity.txt"}};
    // The notices are pinned even without an open folder; only the work itself is skipped.
    for (const Db& c : checks) {
        pin(QString::fromLatin1(c.notice));
        if (there) report(KvQSTBDebugCopy::integrityReport(host(c.path), folder, c.fileName, &why));
    }
    if (there) report(KvQSTBDebugCopy::writeText(folder, QStringLiteral("issue_name.txt"), input, &why));

    const Db copies[] = {{"Copying info DB", "/tmp/dvb_info.db", "dvb_info.db"},
                         {"Copying conf DB", "/tmp/dvb_conf_1.0.db", "dvb_conf_1.0.db"},
                         {"Copying EPG DB", "/tmp/dvb_info_epg.db", "dvb_info_epg.db"}};
    for (const Db& c : copies) {
        pin(QString::fromLatin1(c.notice));
        if (KvQSTBDatabase::db) KvQSTBDatabase::db->tryClosingOpenConnections();
        if (!there) continue;
        // The configuration database's copy carries no PIN.
        const bool blank = QByteArray(c.fileName) == "dvb_conf_1.0.db";
        // Blanking also decides what a failure does: the configuration copy is then left out,
        // while the other two may fall back to raw bytes.
        report(KvQSTBDebugCopy::copyDatabase(host(c.path), folder, c.fileName, blank, &why));
    }
    pin(QStringLiteral("Copying Log"));
    if (there) report(folder.copy(host("/var/log/messages"), QStringLiteral("messages"), &why));
}
