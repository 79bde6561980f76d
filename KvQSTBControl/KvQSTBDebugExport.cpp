#include "KvQSTBDebugExport.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QtDebug>

#include "KvQDataTimeProvider.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDebugCopy.h"
#include "boxroot/boxroot.h"

namespace {
QString host(const QString& boxPath) { return QString::fromStdString(stb::boxroot::path(boxPath.toStdString())); }
void flashSync() { ::sync(); }
}  // namespace

KvQSTBDebugExport::KvQSTBDebugExport(QObject* parent) : QObject(parent) {}

void KvQSTBDebugExport::handleDebugExport() {
    emit tunerChangeMainScreenChannel(0);
    pin(QStringLiteral("Opening input panel"));
    emit showInputPanel(QStringLiteral("Enter issue description"), QStringLiteral("No debug description"),
                        QStringLiteral(".*"), kOkAction, kBackAction, 0, kBackAction);
}

QString KvQSTBDebugExport::exportFolder() const {
    const QString base = (mountedUSB_ ? mountedUSB_() : QString()) + QStringLiteral("/_ormelDebuggerit/");
    return base + QStringLiteral("dbg_") + KvQDataTimeProvider::now().toString(QStringLiteral("yyMMdd_hhmm"));
}

void KvQSTBDebugExport::debugTitleInput(QString input, int actionId) {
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
    const QString folderBox = exportFolder();
    const QString folder = host(folderBox);
    const QString base = folder.left(folder.lastIndexOf('/'));
    // One level only: no base folder (or no disk) means no export.
    QDir(base).mkdir(folder.mid(base.size() + 1));
    flashSync();
    const bool there = QDir(folder).exists();
    if (!there) qCritical() << "Debug export: no folder" << folder;

    QString why;
    auto report = [&](bool ok) {
        if (!ok && there) qCritical() << "Debug export:" << why;
        flashSync();
    };
    struct Db {
        const char* notice;
        const char* path;
        const char* reportName;
    };
    const Db checks[] = {{"Checking integrity: epg DB", "/tmp/dvb_info_epg.db", "/epg_integrity.txt"},
                         {"Checking integrity: info DB", "/tmp/dvb_info.db", "/info_integrity.txt"},
                         {"Checking integrity: conf DB", "/tmp/dvb_conf_1.0.db", "/conf_integrity.txt"}};
    for (const Db& c : checks) {
        pin(QString::fromLatin1(c.notice));
        if (there) report(KvQSTBDebugCopy::integrityReport(host(c.path), folder + c.reportName, &why));
    }
    if (there) report(KvQSTBDebugCopy::writeText(folder + "/issue_name.txt", input, &why));

    const Db copies[] = {{"Copying info DB", "/tmp/dvb_info.db", "/dvb_info.db"},
                         {"Copying conf DB", "/tmp/dvb_conf_1.0.db", "/dvb_conf_1.0.db"},
                         {"Copying EPG DB", "/tmp/dvb_info_epg.db", "/dvb_info_epg.db"}};
    for (const Db& c : copies) {
        pin(QString::fromLatin1(c.notice));
        if (KvQSTBDatabase::db) KvQSTBDatabase::db->tryClosingOpenConnections();
        if (!there) continue;
        const QString target = folder + c.reportName;
        bool ok = KvQSTBDebugCopy::copyDatabase(host(c.path), target, &why);
        if (ok && QByteArray(c.reportName) == "/dvb_conf_1.0.db" && !KvQSTBDebugCopy::blankSecrets(target, &why)) {
            // A copy whose PIN could not be blanked does not leave the box.
            QFile::remove(target);
            ok = false;
        }
        report(ok);
    }
    pin(QStringLiteral("Copying Log"));
    if (there) report(KvQSTBDebugCopy::copyFile(host("/var/log/messages"), folder + "/messages", &why));
}
