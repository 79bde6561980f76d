#pragma once
// The core's reader of the channel database that libsivra++ keeps ("/tmp/dvb_info.db"):
// the frequency and PCR PID of a channel, the PID of a stream of a type, which of a set of
// stream types a channel carries and whether it carries AC-3 as private data. One
// prepared statement per question is kept and reused.
//
// Other connections (the library's scan threads, the GUI) write the same file; their
// write locks are waited out in 10 ms steps of box time, bounded: a step loop gives up
// after kBusySteps and a question after kAttempts tries, answering 125.
//
// Threads: one thread uses a reader ("STBmain"; the integrity check makes a short-lived
// one of its own). Not shared.
#include <sqlite3.h>

#include <string>

#include "ormelStbDatabaseInterface.h"

class COrmelStbDatabase : public COrmelStbDatabaseInterface {
public:
    // SQLite's "no row" (SQLITE_DONE), passed on as such.
    static constexpr int kNoRow = SQLITE_DONE;
    static constexpr int kFailure = 125;
    // Tries of one question while the database is busy or locked.
    static constexpr int kAttempts = 51;
    // Steps of one try while the database answers busy or locked.
    static constexpr int kBusySteps = 100;

    // Opens the existing file at the box path; throws COrmelStbException 125 (by pointer)
    // when it is missing, cannot be opened or is not an SQLite database.
    explicit COrmelStbDatabase(const char* path);
    ~COrmelStbDatabase() override;
    COrmelStbDatabase(const COrmelStbDatabase&) = delete;
    COrmelStbDatabase& operator=(const COrmelStbDatabase&) = delete;

    int sqlGetFreqForChannel(int& frequency, unsigned channel) override;
    int sqlGetPcrPidForChannel(int& pid, unsigned channel) override;
    int sqlGetChannelPidForType(int& pid, unsigned channel, int type) override;
    int sqlCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted) override;
    int sqlGetStreamTypeForChannel(int& type, unsigned channel, int t1, int t2, int t3, int t4, int t5,
                                   int t6) override;
    int sqlGetFreeCaForChannel(int& caFree, unsigned channel) override;
    int sqlGetCaPidForStream(int& caPid, unsigned channel, int pid) override;
    int sqlGetCaSysIdForCaPid(int& caSysId, unsigned channel, int caPid) override;
    int sqlGetInt(int& value, int column, const char* sql) override;
    int sqlGetText(std::string& value, int column, const char* sql) override;
    // Runs the text with sqlite3_exec and answers SQLite's code. An integrity check whose
    // answer is not "ok" answers SQLITE_CORRUPT (11), not success.
    int sql_exec(const char* sql) override;

    // One try each (SQLite's code; 0 with the value).
    int internalGetFreqForChannel(int& frequency, unsigned channel);
    int internalGetPcrPidForChannel(int& pid, unsigned channel);
    int internalGetChannelPidForType(int& pid, unsigned channel, int type);
    int internalCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted);
    int internalGetStreamTypeForChannel(int& type, unsigned channel, const int (&types)[6]);
    int sqlGetInteger(int& value, int column, const char* sql);
    int sqlGetTextField(std::string& value, int column, const char* sql);

    const std::string& path() const { return path_; }

private:
    struct Slot {
        sqlite3_stmt* stmt = nullptr;
        const char* name;
        const char* sql;
    };
    // One try with the kept statement of the slot: binds args (1-based, in order).
    int runCached(Slot& slot, const int* args, int count, int& out);
    // One try with a fresh statement; read(stmt) takes the row's column (true) or not.
    template <class Read>
    int runFresh(const char* what, int column, const char* sql, int wantedType, Read read);
    // Tries op until it answers neither busy nor locked, at most kAttempts times; maps the
    // answer to 0, 101 or 125.
    template <class Op>
    int retry(const char* what, Op op);
    // Steps stmt, waiting out busy and locked answers for at most kBusySteps steps.
    static int stepBounded(sqlite3_stmt* stmt);

    sqlite3* connection_ = nullptr;
    std::string path_;
    Slot stmt_get_stream_type_;
    Slot stmt_check_if_private_ac3_;
    Slot stmt_get_channel_pid_for_type_;
    Slot stmt_get_pcr_pid_for_channel_;
    Slot stmt_get_freq_for_channel_;
    Slot stmt_get_free_ca_;
    Slot stmt_get_ca_pid_;
    Slot stmt_get_ca_sysid_;
};
