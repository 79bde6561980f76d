#include "KvQSTBDatabase.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "KvQSTBDatabaseErrors.h"
#include "boxroot/boxroot.h"

using KvQSTBDatabaseErrors::Kind;
namespace St = KvQSTBStatements;

KvQSTBDatabase* KvQSTBDatabase::db = nullptr;
const QString KvQSTBDatabase::DB_CONF = QStringLiteral("conf");
const QString KvQSTBDatabase::DB_INFO = QStringLiteral("info");

namespace {

constexpr const char* kConfFile = "/tmp/dvb_conf_1.0.db";
constexpr const char* kInfoFile = "/tmp/dvb_info.db";
constexpr const char* kGuideFile = "/tmp/dvb_info_epg.db";
// The core's stored copy of the information database: a box without one was never
// installed, and has nothing to restore.
constexpr const char* kStoredInfoFile = "/dvbfiles/dvb_info.db";
constexpr int kRestoreMask = 6;  // the information database and the guide file
constexpr int kMaxExecutions = 61;
// Each execution waits at most this long for another connection's lock, so a statement
// that keeps failing gives up after about fifteen seconds, not minutes. A wait on the
// configuration database counts only while none of this process's writes lands there:
// while they land (the lock changes hands among our threads, slowly on a busy disk) the
// database is not stuck, and the statement waits for its turn.
constexpr int kBusyTimeoutMs = 250;
constexpr int kBusyPauseUs = 20000;
// The setting whose values are the parental PIN: its values never reach the log.
constexpr int kParentalPasswordPropId = 3;
const char* const kParentalPasswordName = "parentCtrPwd";

const char* const kConfTables[] = {"users", "settings", "configuration", "setting_values", "language_items",
                                   "iso_codes", "menu_structure", "user_channels", "timed_tasks",
                                   "parental_channels"};

// A file name as an SQLite URI (for read-only opening that never creates the file).
QString readOnlyUri(const std::string& path) {
    QString p = QString::fromStdString(path);
    p.replace('%', "%25").replace('?', "%3f").replace('#', "%23");
    return "file:" + p + "?mode=ro";
}

QString quoteSql(QString text) { return "'" + text.replace('\'', "''") + "'"; }

std::atomic<int> nextInstance{1};

}  // namespace

// One thread's connections and statements. Used by its thread; closed by that thread at
// its end or by the object's destructor (then the thread no longer uses it).
struct KvQSTBDatabase::ThreadState {
    int instance = 0;
    // Between the thread's end and the destructor; a std::mutex, whose contended path the
    // thread sanitizer sees (QMutex's lies inside the uninstrumented libQt5Core).
    std::mutex mutex;
    bool closed = false;
    int generation = -1;  // generation_ when the connections were opened; -1 not open
    QString confName, infoName;
    QSqlDatabase conf, info;
    QHash<int, QSqlQuery*> statements;
    QHash<QSqlQuery*, bool> onConf;  // every live query of this thread: its connection
    QHash<QSqlQuery*, int> numbers;  // and its statement number
    QSet<QSqlQuery*> busy, unprepared, temporaries;
    QSet<QSqlQuery*> failed;  // failed when last run: prepared again at the next take
    int transactionDepth = 0;
    bool transactionFailed = false;
    bool guideAttached = false;  // the guide file is attached to the info connection as epgdb
    bool guideRefused = false;   // it is there but its attach failed: not tried again until reopened

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        closed = true;
        for (QSqlQuery* q : temporaries) delete q;
        for (QSqlQuery* q : statements) delete q;
        temporaries.clear();
        statements.clear();
        onConf.clear();
        numbers.clear();
        busy.clear();
        unprepared.clear();
        failed.clear();
        closeConnections();
    }
    void closeConnections() {
        conf.close();
        info.close();
        conf = QSqlDatabase();
        info = QSqlDatabase();
        if (!confName.isEmpty()) QSqlDatabase::removeDatabase(confName);
        if (!infoName.isEmpty()) QSqlDatabase::removeDatabase(infoName);
    }
};

namespace {

using StatePtr = std::shared_ptr<KvQSTBDatabase::ThreadState>;

// Every thread's states, by database instance; closed on the thread's way out.
struct ThreadStates {
    std::unordered_map<int, StatePtr> byInstance;
    ~ThreadStates() {
        for (auto& [instance, s] : byInstance) s->close();
    }
};
thread_local ThreadStates threadStates;

}  // namespace

// Counts the tries of one statement that met a lock; on the configuration database a
// write of this process that landed meanwhile starts the count again.
class KvQSTBDatabase::LockWait {
public:
    LockWait(const KvQSTBDatabase& db, bool onConf) : db_(db), onConf_(onConf), seen_(landed()) {}
    // One more try met the lock: the tries counted so far.
    int failed() {
        const int now = landed();
        if (now != seen_) {
            seen_ = now;
            tries_ = 0;
        }
        return ++tries_;
    }

private:
    int landed() const { return onConf_ ? db_.confWritesLanded_.loadAcquire() : 0; }
    const KvQSTBDatabase& db_;
    const bool onConf_;
    int seen_;
    int tries_ = 0;
};

KvQSTBDatabase* KvQSTBDatabase::getInstance() {
    if (!db) db = new KvQSTBDatabase();
    return db;
}

KvQSTBDatabase::KvQSTBDatabase() : QThread(nullptr), instance_(nextInstance++) {
    setObjectName("kvg_db_thread");
}

KvQSTBDatabase::~KvQSTBDatabase() {
    closeDBSystem();
    if (isRunning()) wait();
    QMutexLocker lock(&registryMutex_);
    for (const auto& s : registry_) s->close();
    registry_.clear();
    threadStates.byInstance.erase(instance_);
    if (db == this) db = nullptr;
}

void KvQSTBDatabase::setHost(KvQSTBDatabaseHost* host) { host_ = host; }

void KvQSTBDatabase::run() {
    while (!closeRequested_.load()) QThread::msleep(50);
}

void KvQSTBDatabase::closeDBSystem() { closeRequested_.store(true); }

KvQSTBDatabase::ThreadState& KvQSTBDatabase::state() {
    StatePtr& s = threadStates.byInstance[instance_];
    if (!s) {
        s = std::make_shared<ThreadState>();
        s->instance = instance_;
        const int n = nextState_.fetchAndAddRelaxed(1);
        s->confName = QString("%1@%2.%3").arg(DB_CONF).arg(instance_).arg(n);
        s->infoName = QString("%1@%2.%3").arg(DB_INFO).arg(instance_).arg(n);
        QMutexLocker lock(&registryMutex_);
        registry_.push_back(s);
    }
    // A restore copied files under the connections: open them again once nothing of
    // this thread is in use.
    const bool idle = s->busy.isEmpty() && s->temporaries.isEmpty() && s->transactionDepth == 0;
    if (s->generation != generation_.loadAcquire() && idle) {
        dropConnections(*s);
        openConnections(*s);
    } else if (s->generation != -1 && !s->guideAttached && !s->guideRefused && idle) {
        attachGuide(*s);  // the core lays the guide file when it first starts
    }
    return *s;
}

void KvQSTBDatabase::dropConnections(ThreadState& s) {
    for (QSqlQuery* q : s.statements) delete q;
    s.statements.clear();
    s.onConf.clear();
    s.numbers.clear();
    s.unprepared.clear();
    s.failed.clear();
    s.closeConnections();
    s.generation = -1;
    s.guideAttached = s.guideRefused = false;
}

void KvQSTBDatabase::openConnections(ThreadState& s) {
    s.generation = generation_.loadAcquire();
    s.conf = QSqlDatabase::addDatabase("QSQLITE", s.confName);
    s.conf.setDatabaseName(QString::fromStdString(stb::boxroot::path(kConfFile)));
    s.conf.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!s.conf.open()) qCritical() << "Cannot open" << kConfFile << s.conf.lastError().text();

    s.info = QSqlDatabase::addDatabase("QSQLITE", s.infoName);
    s.info.setDatabaseName(readOnlyUri(stb::boxroot::path(kInfoFile)));
    s.info.setConnectOptions(
        QString("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!s.info.open()) {
        qCritical() << "Cannot open" << kInfoFile << s.info.lastError().text();
        s.generation = -1;  // try again at the next statement
        return;
    }
    attachGuide(s);
}

void KvQSTBDatabase::attachGuide(ThreadState& s) {
    const std::string guide = stb::boxroot::path(kGuideFile);
    // A box out of the factory has none until the core starts: looked for again later.
    if (!QFileInfo::exists(QString::fromStdString(guide))) return;
    QSqlQuery attach(s.info);
    s.guideAttached = attach.exec("ATTACH DATABASE " + quoteSql(readOnlyUri(guide)) + " AS epgdb;");
    s.guideRefused = !s.guideAttached;
    if (s.guideRefused) qCritical() << "Cannot attach" << kGuideFile << attach.lastError().text();
}

QSqlQuery* KvQSTBDatabase::getPrepedQuery(const QString& connection, SQLStatment statement) {
    ThreadState& s = state();
    const St::Statement* def = St::find(statement);
    if (!def) {
        qCritical() << "No statement" << int(statement);
        auto* q = new QSqlQuery(connection == DB_INFO ? s.info : s.conf);
        s.temporaries.insert(q);
        s.onConf.insert(q, connection != DB_INFO);
        return q;
    }
    const bool conf = def->connection == St::Connection::Conf;
    QSqlDatabase& database = conf ? s.conf : s.info;
    QSqlQuery* q = s.statements.value(statement);
    if (!q) {
        q = new QSqlQuery(database);
        s.statements.insert(statement, q);
        s.onConf.insert(q, conf);
        s.numbers.insert(q, statement);
        s.unprepared.insert(q);
    }
    if (s.busy.contains(q)) {
        qCritical() << "WARINING QUERY was locked for SQLStatment= " << int(statement);
        auto* copy = new QSqlQuery(database);
        if (!copy->prepare(def->text)) s.unprepared.insert(copy);
        s.temporaries.insert(copy);
        s.onConf.insert(copy, conf);
        s.numbers.insert(copy, statement);
        return copy;
    }
    if (s.unprepared.contains(q)) {
        if (q->prepare(def->text))
            s.unprepared.remove(q);
        else if (KvQSTBDatabaseErrors::classify(q->lastError()) != Kind::Busy && !(!conf && notInstalledYet(s)))
            qCritical() << "PREPARE FAILED!!!! " << int(statement) << q->lastError().text();
    }
    s.busy.insert(q);
    return q;
}

void KvQSTBDatabase::logFailure(QSqlQuery& query, const char* tag, const QSqlError& e) {
    qCritical() << "CRITICAL db error in " << tag << " was database err=" << e.databaseText()
                << ", driver err=" << e.driverText() << ", code=" << e.nativeErrorCode();
    qCritical() << "QUERY was " << query.lastQuery();
    const QMap<QString, QVariant> values = query.boundValues();
    bool secret = false;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString& name = it.key();
        if (it.value().toString() == kParentalPasswordName ||
            ((name == ":wherePropId" || name == ":valuePropId") && it.value().toInt() == kParentalPasswordPropId))
            secret = true;
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        const bool value = it.key().startsWith(":set") || it.key().startsWith(":value");
        const bool key = it.key() == ":valuePropId" || it.key() == ":valueIndex";
        qCritical() << it.key() << ": " << (secret && value && !key ? QStringLiteral("<hidden>") : it.value().toString());
    }
}

bool KvQSTBDatabase::executeQuery(QSqlQuery& query, const char* tag) {
    ThreadState& s = state();
    const bool onConf = s.onConf.value(&query, true);
    const QMap<QString, QVariant> bound = query.boundValues();
    bool logged = false;
    const auto fail = [&](QSqlError error) {
        if (!logged) logFailure(query, tag, error);
        // What failed is prepared again before its next use.
        s.failed.insert(&query);
        if (s.transactionDepth > 0 && onConf) s.transactionFailed = true;
        return false;
    };
    LockWait wait(*this, onConf);
    for (int failures = 0;;) {
        QSqlError error;
        // A statement whose preparation failed (a lock, say) is prepared again, keeping
        // what the caller bound.
        if (s.unprepared.contains(&query)) {
            const St::Statement* def = St::find(s.numbers.value(&query));
            if (def && query.prepare(def->text)) {
                s.unprepared.remove(&query);
            } else {
                error = query.lastError();
            }
            for (auto it = bound.begin(); it != bound.end(); ++it) query.bindValue(it.key(), it.value());
        }
        if (error.type() == QSqlError::NoError) {
            query.exec();
            error = query.lastError();
        }
        if (error.type() == QSqlError::NoError) {
            if (onConf && !query.isSelect()) confWritesLanded_.fetchAndAddRelease(1);
            if (logged) qCritical() << "RECOVERED from CRITICAL db error in " << tag << " on try " << failures;
            return true;
        }
        ++failures;
        const Kind kind = KvQSTBDatabaseErrors::classify(error);
        // A box out of the factory: the information database has no tables yet (the core's
        // channel library lays them), which is no damage. The caller reads no rows.
        if (!onConf && kind == Kind::Other && notInstalledYet(s)) {
            if (!notInstalledSaid_.exchange(true))
                qInfo().noquote() << "The information database has no channels yet (the box was never installed):"
                                  << tag;
            s.failed.insert(&query);
            return false;
        }
        const int tries = kind == Kind::Busy ? wait.failed() : failures;
        // Another connection's lock is waited for quietly; only giving up is logged.
        if (kind != Kind::Busy && !logged) {
            logFailure(query, tag, error);
            logged = true;
        }
        if (kind == Kind::Constraint) return fail(error);
        if (kind == Kind::Damaged || kind == Kind::Full) {
            handleFailure(error, tag, onConf);
            return fail(error);
        }
        if (!onConf && kind != Kind::Busy && (!s.info.isOpen() || infoSchemaMissing(s))) {
            handleFailure(error, tag, onConf);
            return fail(error);
        }
        if (onConf && kind == Kind::Other && !checkConfigurationDatabase()) {
            askExit(1, QString("configuration database %1 is damaged").arg(kConfFile));
            return fail(error);
        }
        if (tries >= kMaxExecutions) {
            fail(error);
            askExit(1, QString("%1 failed %2 times").arg(tag).arg(failures));
            return false;
        }
        // A lock SQLite refused without waiting (two connections each wanting the
        // other's) clears only when the other commits: give it time.
        systemUSleep(kind == Kind::Busy ? kBusyPauseUs : 50);
    }
}

void KvQSTBDatabase::handleFailure(const QSqlError& e, const char* tag, bool onConf) {
    if (onConf) {
        if (KvQSTBDatabaseErrors::classify(e) == Kind::Full) return;  // the caller sees the write fail
        askExit(1, QString("configuration database %1 is damaged: %2").arg(kConfFile, e.databaseText()));
        return;
    }
    askRestore(QString("%1: information database: %2").arg(tag, e.databaseText()));
}

bool KvQSTBDatabase::notInstalledYet(ThreadState& s) {
    return !QFileInfo::exists(QString::fromStdString(stb::boxroot::path(kStoredInfoFile))) && infoSchemaMissing(s);
}

bool KvQSTBDatabase::infoSchemaMissing(ThreadState& s) {
    QSqlQuery q(s.info);
    if (!q.exec("SELECT (SELECT count(*) FROM main.sqlite_master WHERE type='table' AND name IN "
                "('kanalid','estreams'))=2 AND (SELECT count(*) FROM epgdb.sqlite_master WHERE type='table' AND "
                "name IN ('epglist','epglist_lang'))=2;"))
        return true;
    return !q.next() || !q.value(0).toBool();
}

void KvQSTBDatabase::endQuery(QSqlQuery& query, const QString&) {
    ThreadState& s = state();
    const QSqlError error = query.lastError();
    const Kind kind = KvQSTBDatabaseErrors::classify(error);
    const bool onConf = s.onConf.value(&query, true);
    // Damage found while the rows were read shows only now.
    if (kind == Kind::Damaged || (kind == Kind::Full && !onConf)) handleFailure(error, "reading rows", onConf);
    if (s.temporaries.remove(&query)) {
        s.onConf.remove(&query);
        s.numbers.remove(&query);
        s.unprepared.remove(&query);
        s.failed.remove(&query);
        query.clear();
        delete &query;
        return;
    }
    query.finish();
    if (kind != Kind::None || s.failed.remove(&query)) s.unprepared.insert(&query);
    s.busy.remove(&query);
}

void KvQSTBDatabase::stopJournalAndSync(QSqlQuery&) {}

void KvQSTBDatabase::systemUSleep(int microseconds) { QThread::usleep(microseconds); }

bool KvQSTBDatabase::inConfTransaction(const std::function<bool()>& fn) {
    ThreadState& s = state();
    if (s.transactionDepth > 0) {
        ++s.transactionDepth;
        const bool ok = fn();
        --s.transactionDepth;
        if (!ok) s.transactionFailed = true;
        return ok;
    }
    // A statement of the transaction's own, repeated while it meets another's lock, as any
    // statement waiting for a lock.
    auto execWaiting = [this](QSqlQuery& q, const char* statement) {
        for (LockWait wait(*this, true);;) {
            if (q.exec(statement)) return true;
            if (KvQSTBDatabaseErrors::classify(q.lastError()) != Kind::Busy || wait.failed() >= kMaxExecutions)
                return false;
        }
    };
    // IMMEDIATE takes the write lock first, so two threads never both hold a read lock
    // that each needs the other to give up.
    QSqlQuery begin(s.conf);
    if (!execWaiting(begin, "BEGIN IMMEDIATE;")) {
        qCritical() << "Cannot begin a transaction on" << kConfFile << begin.lastError().text();
        return false;
    }
    s.transactionDepth = 1;
    s.transactionFailed = false;
    const bool ok = fn() && !s.transactionFailed;
    s.transactionDepth = 0;
    QSqlQuery end(s.conf);
    // A commit that meets readers' locks leaves the transaction open: it is repeated
    // before the changes are given up.
    if (ok && execWaiting(end, "COMMIT;")) {
        confWritesLanded_.fetchAndAddRelease(1);
        return true;
    }
    if (ok) qCritical() << "Cannot commit on" << kConfFile << end.lastError().text();
    end.exec("ROLLBACK;");
    return false;
}

bool KvQSTBDatabase::checkConfigurationDatabase(QString* why) {
    const std::string path = stb::boxroot::path(kConfFile);
    QString fault;
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        fault = "it is missing";
    } else {
        const QString name = QString("conf-check@%1").arg(instance_);
        {
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", name);
            c.setDatabaseName(readOnlyUri(path));
            c.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
            QSqlQuery q(c);
            if (!c.open()) {
                fault = c.lastError().text();
            } else if (!q.exec("PRAGMA quick_check;") || !q.next()) {
                fault = q.lastError().databaseText();
            } else if (q.value(0).toString() != "ok") {
                fault = q.value(0).toString();
            } else {
                for (const char* table : kConfTables) {
                    QSqlQuery t(c);
                    if (!t.exec(QString("SELECT 1 FROM sqlite_master WHERE type='table' AND name='%1';").arg(table)) ||
                        !t.next()) {
                        fault = QString("it has no table %1").arg(table);
                        break;
                    }
                }
                QSqlQuery n(c);
                if (fault.isEmpty() && (!n.exec("SELECT count(*) FROM settings;") || !n.next() || n.value(0).toInt() == 0))
                    fault = "it holds no settings";
            }
            c.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (fault.isEmpty()) return true;
    qCritical().noquote() << QString("%1: configuration database unusable: %2").arg(kConfFile, fault);
    if (why) *why = fault;
    return false;
}

void KvQSTBDatabase::askRestore(const QString& why) {
    if (!restorePending_.testAndSetOrdered(0, 1)) return;  // one request until it is answered
    restoreRequests_.fetchAndAddRelaxed(1);
    qCritical().noquote() << "Asking for the stored databases:" << why;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!host_ || !host_->requestDatabaseRestore(kRestoreMask)) {
                qCritical() << "The restore request was not handed over";
                restorePending_.storeRelease(0);
            }
        },
        Qt::QueuedConnection);
}

void KvQSTBDatabase::restoreFinished(bool succeeded) {
    if (!succeeded) qCritical() << "The stored databases were not restored";
    generation_.fetchAndAddOrdered(1);
    restorePending_.storeRelease(0);
}

void KvQSTBDatabase::askExit(int code, const QString& why) {
    if (!exitRequested_.testAndSetOrdered(0, 1)) return;
    qCritical().noquote() << "Ending the application:" << why;
    QMetaObject::invokeMethod(
        this,
        [this, code, why] {
            if (host_)
                host_->requestExit(code, why);
            else
                QCoreApplication::exit(code);
        },
        Qt::QueuedConnection);
}
