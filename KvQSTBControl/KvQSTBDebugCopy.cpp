#include "KvQSTBDebugCopy.h"

#include <sqlite3.h>

#include <QFile>
#include <QProcess>

namespace KvQSTBDebugCopy {

namespace {
constexpr int kToolBoundMs = 600000;  // only against a hung tool

bool failed(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

struct Db {
    sqlite3* h = nullptr;
    ~Db() { sqlite3_close(h); }
};

bool exec(sqlite3* h, const char* sql, const QString& file, QString* why) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    const QString text = file + ": " + QString::fromUtf8(err ? err : sqlite3_errmsg(h));
    sqlite3_free(err);
    return failed(why, text);
}
}  // namespace

bool integrityReport(const QString& database, const QString& report, QString* why) {
    QProcess p;
    p.setProgram(QStringLiteral("sqlite3"));
    p.setArguments({database, QStringLiteral("PRAGMA integrity_check(10);")});
    // The tool's complaint about a file it cannot read belongs in the report too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(report, QIODevice::Truncate);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(kToolBoundMs)) return failed(why, report + ": sqlite3: " + p.errorString());
    if (!p.waitForFinished(kToolBoundMs)) {
        p.kill();
        p.waitForFinished();
        return failed(why, database + ": sqlite3 did not finish");
    }
    return p.exitStatus() == QProcess::NormalExit ? true : failed(why, database + ": sqlite3 crashed");
}

bool copyFile(const QString& source, const QString& target, QString* why) {
    if (QFile::exists(target) && !QFile::remove(target)) return failed(why, target + ": cannot be replaced");
    QFile in(source);
    if (!in.copy(target)) return failed(why, source + ": " + in.errorString());
    return true;
}

bool copyDatabase(const QString& database, const QString& target, QString* why) {
    if (!QFile::exists(database)) return failed(why, database + ": missing");
    Db src, dst;
    bool ok = sqlite3_open_v2(database.toUtf8().constData(), &src.h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    QFile::remove(target);
    ok = ok && sqlite3_open_v2(target.toUtf8().constData(), &dst.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(src.h, 5000);
        sqlite3_backup* b = sqlite3_backup_init(dst.h, "main", src.h, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        if (sqlite3_backup_finish(b) != SQLITE_OK) ok = false;
    }
    if (ok) return true;
    sqlite3_close(dst.h);
    dst.h = nullptr;
    return copyFile(database, target, why);
}

bool blankSecrets(const QString& confCopy, QString* why) {
    Db db;
    if (sqlite3_open_v2(confCopy.toUtf8().constData(), &db.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return failed(why, confCopy + ": " + QString::fromUtf8(sqlite3_errmsg(db.h)));
    return exec(db.h, "PRAGMA secure_delete=ON", confCopy, why) &&
           exec(db.h,
                "UPDATE configuration SET current_value='' WHERE prop_id IN "
                "(SELECT prop_id FROM settings WHERE prop_name='parentCtrPwd')",
                confCopy, why) &&
           exec(db.h, "UPDATE users SET pass=''", confCopy, why) && exec(db.h, "VACUUM", confCopy, why);
}

bool writeText(const QString& file, const QString& text, QString* why) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failed(why, file + ": " + f.errorString());
    const QByteArray bytes = text.toUtf8() + '\n';
    if (f.write(bytes) != bytes.size() || !f.flush()) return failed(why, file + ": " + f.errorString());
    return true;
}

}  // namespace KvQSTBDebugCopy
