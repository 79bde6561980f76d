#pragma once
// The GUI's one door to its two SQLite databases: the configuration database (connection
// DB_CONF, "/tmp/dvb_conf_1.0.db", read and written) and the information database
// (DB_INFO, "/tmp/dvb_info.db" with the guide file "/tmp/dvb_info_epg.db" attached as
// epgdb, only read). Callers take a numbered statement (KvQSTBStatements), bind it, run
// it with executeQuery, read its rows and give it back with endQuery, all on their own
// thread.
//
// Connections: Qt's connections belong to the thread that made them, so every thread
// that uses the object (the GUI thread, the workers of Qt's global thread pool) gets its
// own pair, made on its first statement and closed when the thread ends or the object is
// deleted. Statements are prepared per thread too; SQLite's file locks (with a bounded
// busy wait) serialise the threads' writes. The information database is opened read-only
// and never created: the core decides what a missing one means.
//
// Failures: a damaged or full information database asks the host, once until it
// answers, to restore the stored copies (mask 6) and reopens every thread's connections
// afterwards; a damaged configuration database is reported and ends the application; a
// busy database is repeated within a bounded time (which starts again whenever a write
// of this process lands in the configuration database), after which the application
// ends with a non-zero code; a broken key is the caller's to handle (executeQuery returns
// false). Restore and exit requests run on the GUI thread.
//
// Ownership: main creates the object with getInstance() on the GUI thread and deletes it
// at exit; the object owns every connection and statement. The object's own thread only
// waits for the close request.
#include <QAtomicInt>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "KvQSTBDatabaseHost.h"
#include "KvQSTBStatements.h"
#include "KvQSTBTaskLookup.h"

// Per row of the guide grid: the starts and durations of the events behind its cells.
class KvQUIntList : public QList<unsigned int> {
public:
    using QList<unsigned int>::QList;
};
class KvQIntList : public QList<int> {
public:
    using QList<int>::QList;
};

// One guide event in one language.
struct KvQSTBMatrixGItem {
    int channel = 0;
    int entry = 0;
    int duration = 0;
    unsigned int start = 0;
    QString lang;
    QString name;
};

class KvQSTBDatabase : public QThread {
    Q_OBJECT
public:
    using SQLStatment = KvQSTBStatements::SQLStatment;

    static KvQSTBDatabase* db;
    static const QString DB_CONF;  // "conf"
    static const QString DB_INFO;  // "info"

    // Creates the one object on the first call (GUI thread, before other threads use it).
    static KvQSTBDatabase* getInstance();
    ~KvQSTBDatabase() override;

    // The host that restores files and ends the application; not owned. GUI thread.
    void setHost(KvQSTBDatabaseHost* host);
    KvQSTBDatabaseHost* host() const { return host_; }

    // Statement access, on any thread. getPrepedQuery never returns null for a catalogue
    // number (a number outside it gets a query that fails when run); the caller must give
    // it back with endQuery on the same thread.
    QSqlQuery* getPrepedQuery(const QString& connection, SQLStatment statement);
    // Runs the query; true when it ran. A failure is logged with the caller's tag and
    // handled as the header says; the caller then reads no rows.
    bool executeQuery(QSqlQuery& query, const char* tag);
    // Gives the query back; an error met while its rows were read is handled here.
    void endQuery(QSqlQuery& query, const QString& connection);
    // Kept for callers that once switched the journal off before writes: the journal
    // stays on (a crash must not lose the database); the query keeps its binding state.
    void stopJournalAndSync(QSqlQuery& query);
    void systemUSleep(int microseconds);

    // Runs fn inside one transaction on this thread's configuration connection: all of
    // its writes land or none. fn returns false to roll back. Nested calls join the
    // outer transaction. Returns whether the transaction was committed.
    bool inConfTransaction(const std::function<bool()>& fn);

    // Settings and their selectable values, for the current user (reads by name, writes
    // by id) in the menu language; a missing row reads as 0 or the empty text. GUI thread.
    int getPropertyID(const QString& name);
    int getPropertySelectedValueIdx(const QString& name);
    QString getPropertyText(const QString& name);
    QString getPropertyValue(const QString& name);  // of the user "stb_gui"
    QString getPropertyValueItem(int propId, int index);
    // The texts of the values in index order joined by ";": entry i is value i + 1. Each
    // text is made one safe cell (language names and network names may hold ";").
    QString getPropertyValueList(int propId);
    QString getPropertyValueList(const QString& name);
    // As above, with the entry patterns; inputKind 0 a list, 1 keyboard, 2 numeric entry.
    QString getMenuPropertyValueList(const QString& name, int& inputKind);
    void setPropertyValue(int propId, int index, const QString& value);
    void setPropertyValueList(int propId, const QString& values);  // values joined by ";"
    // The values as they stand, one row each (names from outside may hold ";").
    void setPropertyValueList(int propId, const QStringList& values);
    void clearPropertyValueList(int propId);
    // The id of a user name; KvQSTBSystem::DEF_USER_ID for a name without a user.
    int getUserNameId(const QString& name);
    // The highest user channel number of a user; 1 when the list is empty.
    int getUserMaxChannel(const QString& name);
    // The current user as "stb_gui" records it; makes it current in the settings object.
    QString getCurrentUserName();
    // Records a new current user (current from the next getCurrentUserName).
    void setCurrentUserName(const QString& name);
    // Makes the stored "userChannelNo" of the current user the channel-selection
    // state's user channel (DEF_USERCHANNEL when none is stored or it is above the
    // user's highest number) and returns the state's number.
    int getInDBUserChannelNo();

    // Interface texts: the text of an item in the menu language ("\\n" read as a line
    // break), empty when it has none; cached on the GUI thread until
    // invalidateLangItemsLUT, which the menu language's change calls. GUI thread.
    QString getLangItemById(int item);
    void invalidateLangItemsLUT();
    // The language item naming an ISO 639 language code; 0 for an unknown code.
    int getItemIdForISOLangCode(const QString& code);

    // Channel look-ups; nothing is written. A missing row gives the neutral value named.
    // The absolute channel behind a user's channel number (the lowest television
    // service when the list lacks it), with the listed service name when asked.
    int getAbsChannelNo(const QString& user, int userChannel, QString* serviceName = nullptr);
    int getLogicalChannelNo(const QString& user, int userChannel);  // 0
    int getUserChannelNoByAbs(int channel);                          // current user; 0
    int getUserChannelNoByLCN(int lcn);                              // current user; 0
    int getMinAbsChannelNo();                                        // 0
    qint64 getFreqOfAbsChannel(int channel);                         // Hz; 0
    unsigned int getFreqOfProvider(const QString& network);          // first free service; 0
    int getMaxLCNForNetwork(const QString& network);                 // 1 to 999; 0
    int getAbsChannelByName(const QString& service, const QString& provider);  // -1
    int getChannelPayState(int channel);                             // 1 scrambled, else 0
    // Frequency and names of a television service; unless plain, the names carry the
    // service id and LCN, the original network and transport stream ids.
    void getChannelInfo(int channel, qint64* frequency, QString* service, QString* provider, bool plain);
    QString getProviderNameList(bool freeToAirOnly);  // network names joined by ";"

    // The current user's channel list (GUI thread). Every operation's writes land
    // together or not at all; false when nothing (or not all) was written.
    // Fills the list (and user 1's) from the scanned television services, the
    // preferred network first, numbered from 1.
    bool copyChannelInfoToUserTable(bool freeToAirOnly);
    bool putChannelToUserList(int channel, int userChannel);
    bool clearChannelFromUserList(int channel);
    bool clearUserChannels();   // every user's list
    bool clearTablesForScan();  // the same, before a scan
    // Numbers the list 1, 2, ... in its order.
    bool fixNumberingOfUserChannels();
    // Numbers the list in its order as fixNumberingOfUserChannels does, leaving the number
    // userChannel free: the rows from there on move one number on, so services put at that
    // number take that place.
    bool makeRoomInUserList(int userChannel);
    // Every listed channel is a scanned service.
    bool isUserChannelSync();
    // Renames rows whose service was renamed; true when a row changed.
    bool updateUserChannelNames();
    // Moves rows whose service has a new number, by name; marks the others lost
    // (a negative number).
    bool resyncUserChannels();
    // Gives every row a logical channel number, unique in the list.
    bool updateLCNumbering();
    // Brings the list in step with the television services the service-information
    // library changed in the last ten seconds of box time: new ones are placed by their
    // LCN (a number that marks a place: renumber with fixNumberingOfUserChannels), gone
    // ones removed. All of it lands or nothing; a failed read changes nothing. The
    // argument is not used.
    bool autoAddCurFreqChannels(long unused = 0);

    // The current user's parental list: a television service with its two flags.
    bool putChannelToParentList(int channel, int blocked, int locked);
    bool clearChannelFromParentList(int channel, int blocked, int locked);

    // Stream lists of a channel, one text entry per stream, fields joined by ",":
    // audio "language,audio types,codec,pid,CA system,CA pid"; DVB subtitles
    // "language,dvb,hearing impaired,pid"; teletext subtitles
    // "language,txt,hearing impaired,magazine,page". Cached for one channel each until
    // estreamsChangeEvent. GUI thread.
    QStringList getAudioLangCodes(int channel);
    QStringList getSubtitleLangCodes(int channel);
    QStringList getTeletextSubtitleLangCodes(int channel);
    int getTeletextPIDandLang(int channel, QString* language);  // 0 without teletext
    void estreamsChangeEvent();

    // The current user's stored stream choice of a listed channel ("auto" unless chosen;
    // "_off" for no subtitles), and the preferred ISO codes joined by ";".
    QString getCurrentUserChannelAudioLangCode(int channel);
    QString getCurrentUserChannelSubLangCode(int channel);
    void updateCurrentUserChannelAudioLangCode(int channel, const QString& choice);
    void updateCurrentUserChannelSubLangCode(int channel, const QString& choice);
    QString getPrefAudioLangCodes(const QString& user);
    QString getPrefSubtitleLangCodes(const QString& user);

    struct AudioChoice {
        int pid = 0, caSystem = 0, caPid = 0;
    };
    // The stored choice when the channel still has it, else the first stream of the
    // first preferred language, else the first stream; a subtitle only when subtitles
    // are shown: "dvb<pid>", "txt<magazine * 256 + page>" or empty.
    AudioChoice getResolvedAudioPID(int channel);
    QString getResolvedSubtitlePID(int channel);
    static AudioChoice audioResolverReturnFormatter(const QString& entry);
    static QString subResolverReturnFormatter(const QString& entry);

    // Guide languages of a channel joined by ";" (cached per channel), the current
    // user's preferred guide languages (cached until invalidateEPGPrefCache), and the
    // language a channel's guide is shown in. GUI thread.
    QString getEPGLangCodes(int channel);
    QString getPrefEPGLangCodes(const QString& user);
    void invalidateEPGPrefCache();
    QString getEPGISOLangCode(int channel);

    // The programme-guide grid. updateMatrixGuideLUT rebuilds the lookup map of the
    // events of a window (any thread; the grid runs it in Qt's global thread pool) and
    // posts a QEvent::User to the receiver when it still exists. getMatrixGuide (GUI
    // thread) builds the grid texts: cells ";" per cell and "|" per row, names escaped;
    // it leaves everything as it was while a rebuild holds the map.
    static void updateMatrixGuideLUT(unsigned int start, int span);
    // Run on the rebuilding thread when a rebuild has found no further request and ended,
    // before updateMatrixGuideLUT returns: the moment a request from another thread is
    // easiest to lose. Null on the box; a test sets it to place a request there.
    static std::function<void()> guideRebuildEnded;
    // Run on the rebuilding thread while it holds the map to swap the new one in: the
    // moment a refresh finds the table busy. Null on the box; a test sets it to refresh then.
    static std::function<void()> guideMapSwapping;
    void setGuideReceiver(QObject* receiver);
    void setTaskLookup(KvQSTBTaskLookup* lookup) { taskLookup_ = lookup; }
    void getMatrixGuide(QList<int>& channels, QStringList& names, QString& cells, QList<KvQUIntList>& starts,
                        QString& widths, QList<KvQIntList>& durations, unsigned int start, int rowLimit);
    // The event running at a moment in the channel's guide language; the name gets the
    // channel's short name in front, found or not.
    bool getShowInfo(int channel, unsigned int moment, QString& name, QString& description, unsigned int& start,
                     unsigned int& end);

    struct UserChannelRow {
        int channel;
        QString serviceName, providerName;
        int lcn;     // lcn_chno of a list row, lcn of a service
        int userNo;  // user_chno of a list row
        QString networkName;  // of a service
    };

    // Shut-down: the object's thread ends within about a second of this call.
    void closeDBSystem();
    // Has no effect; callers call it before databases are stored or copied.
    void tryClosingOpenConnections() {}
    // The host's answer to a restore request (GUI thread): connections reopen on every
    // thread at its next statement.
    void restoreFinished(bool succeeded);

    // For tests and the log: how many restore requests went to the host.
    int restoreRequests() const { return restoreRequests_.loadRelaxed(); }
    // Checks the configuration database at start: false (after a log line naming the
    // file and the fault) when it is missing, damaged or lacks a table the GUI uses.
    bool checkConfigurationDatabase(QString* why = nullptr);

protected:
    void run() override;

public:
    struct ThreadState;  // one thread's connections and statements
    class LockWait;      // the tries of a statement that met a lock

private:
    KvQSTBDatabase();
    ThreadState& state();
    void openConnections(ThreadState& s);
    void dropConnections(ThreadState& s);
    void handleFailure(const QSqlError& error, const char* tag, bool onConf);
    bool infoSchemaMissing(ThreadState& s);
    // The information database (or its guide file) has no tables yet and nothing was ever
    // stored: a box out of the factory, before the core laid them.
    bool notInstalledYet(ThreadState& s);
    void attachGuide(ThreadState& s);
    void askRestore(const QString& why);
    void askExit(int code, const QString& why);
    void logFailure(QSqlQuery& query, const char* tag, const QSqlError& error);
    int menuLanguage() const;
    QString storedChoice(KvQSTBStatements::SQLStatment statement, int channel);
    void storeChoice(KvQSTBStatements::SQLStatment statement, const char* name, int channel, const QString& choice);
    QString preferenceText(KvQSTBStatements::SQLStatment statement, const QString& user);
    bool readUserList(QVector<UserChannelRow>& rows);
    // Numbers the user's list 1, 2, ... in its order, skipping the number room (none for 0).
    bool numberUserList(int room);
    bool readScannedServices(QVector<UserChannelRow>& rows);
    // Names of a television service; false when the channel is none.
    bool tvServiceNames(int channel, QString& service, QString& provider);
    QString valueListByName(const QString& name, bool forMenu, int& inputKind);

    const int instance_;
    QMap<int, QString> langItems_;  // GUI thread only
    struct StreamListCache {
        QStringList list;
        bool valid = false;
        int channel = 0;
    };
    StreamListCache audioCache_, subtitleCache_, teletextCache_;  // GUI thread only
    QMap<int, QString> guideLanguages_;  // GUI thread only
    QString guidePreference_;            // GUI thread only
    KvQSTBTaskLookup* taskLookup_ = nullptr;
    QMutex guideRequestMutex_;  // guards the three below
    QPair<unsigned int, int> guideRequest_;
    bool guideRequested_ = false;
    bool guideBuilding_ = false;  // one rebuild at a time
    QMutex guideMapMutex_;      // guards guideMap_ and guideReceiver_
    QMultiMap<int, KvQSTBMatrixGItem> guideMap_;
    QPointer<QObject> guideReceiver_;
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> notInstalledSaid_{false};  // the not-installed line is logged once
    KvQSTBDatabaseHost* host_ = nullptr;
    QAtomicInt generation_{0};        // bumped when the files under the connections changed
    QAtomicInt restorePending_{0};    // a restore request awaits its answer
    QAtomicInt restoreRequests_{0};
    QAtomicInt exitRequested_{0};
    QAtomicInt confWritesLanded_{0};  // writes of this process that landed in the configuration database
    QMutex registryMutex_;            // guards registry_
    std::vector<std::shared_ptr<ThreadState>> registry_;
    QAtomicInt nextState_{0};
};
