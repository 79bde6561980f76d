/*
 * Gives each database test its own box root, a database object on it and a record of critical log
 * lines. SetUp installs the log handler before the object is made, so what its construction logs
 * is caught too. The log is one list for the whole process, guarded by a mutex and emptied at each
 * SetUp.
 */
#include "database_test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <filesystem>

#include "sweep_databases.h"
#include "testing/subprocess.h"

namespace fs = std::filesystem;

namespace stb::test {

namespace {
// Qt calls a message handler on whichever thread logs, so every use of the list takes this lock.
QMutex logMutex;
QStringList& databaseTestLog() {
    static QStringList lines;
    return lines;
}
void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtCriticalMsg) return;
    QMutexLocker lock(&logMutex);
    databaseTestLog().append(text);
}
}  // namespace

QStringList DatabaseTest::log() {
    QMutexLocker lock(&logMutex);
    return databaseTestLog();
}

bool RestoringHost::requestDatabaseRestore(int mask) {
    ++restores;
    bool ok = true;
    // Each file has its mask bit: 6 restores both, 2 only dvb_info.db, and with neither bit set
    // nothing is copied and success is reported.
    const std::pair<int, const char*> files[] = {{2, "/dvbfiles/dvb_info.db"}, {4, "/FactorySettings/dvb_info_epg.db"}};
    for (const auto& [bit, from] : files) {
        if (!(mask & bit)) continue;
        std::error_code ec;
        const fs::path src = root + from;
        fs::copy_file(src, fs::path(root) / "tmp" / src.filename(), fs::copy_options::overwrite_existing, ec);
        ok = ok && !ec;
    }
    // Called before this function returns, so the database object hears the outcome inside its own
    // request. A failed copy shows only in ok; the return value is true either way.
    KvQSTBDatabase::db->restoreFinished(ok);
    return true;
}

void RestoringHost::requestExit(int code, const QString& why) {
    ++exits;
    lastExitCode = code;
    lastExitWhy = why;
}

void DatabaseTest::SetUp() {
    BoxRootTest::SetUp();
    static int argc = 1;
    static char name[] = "database_test";
    static char* argv[] = {name, nullptr};
    // Made once and left alive for later tests, since Qt allows one application object per
    // process. It keeps references to argc and argv, which is why they are static.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    qInstallMessageHandler(collect);
    {
        QMutexLocker lock(&logMutex);
        databaseTestLog().clear();
    }
    std::string e = layBoxRoot(rootDir());
    ASSERT_TRUE(e.empty()) << e;
    e = copySweptDatabases(rootDir());
    ASSERT_TRUE(e.empty()) << e;
    host.root = rootDir();
    KvQSTBSystem::runTime = &system;
    db = KvQSTBDatabase::getInstance();
    db->setHost(&host);
}

void DatabaseTest::TearDown() {
    delete db;
    db = nullptr;
    KvQSTBSystem::runTime = nullptr;
    qInstallMessageHandler(nullptr);
    BoxRootTest::TearDown();
}

bool DatabaseTest::waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace stb::test

std::string stb::test::DatabaseTest::sqlite(const std::string& query, const std::string& boxFile) const {
    // The timeout makes sqlite3 wait up to 30 seconds for a lock held by another connection
    // instead of failing at once.
    std::string out = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath(boxFile), query}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
