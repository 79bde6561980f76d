#pragma once
// Sdbl: the channel and programme-guide database of libsivra++.
//
// One object over one SQLite file ("/tmp/dvb_info.db" on the box, a box path resolved
// through stb::boxroot) with the guide file beside it attached as "epg_db". The core
// creates it before any engine and deletes it after them; every engine's scan thread and
// the caller of the exports share it.
//
// Threads and locks:
// - Every cached statement (from sql_cache until its CachedStmt handle goes) and every
//   one-shot statement on the object's connection run under one recursive statement lock,
//   so two engines can share the statements of adapter 0, and an operation that reads the
//   connection's last row id or change count sees its own statement's.
// - write_mutex serialises the writing of stream rows and guide events.
// - open_mutex is held while the connection is opened and closed.
// - export_mutex lets one export run at a time; the copy itself runs under write_mutex
//   and the statement lock, so it sees no operation half done.
// - Lock order: export_mutex, then open_mutex or write_mutex, then the statement lock.
//   Never wait for another thread while holding the statement lock.
// - open_db and close_db must not race with other users; the constructor and destructor
//   run before the first and after the last engine.
//
// Values are always bound to parameters. Texts of cached statements mark integer
// parameters "$name" and text parameters "@name"; "DVBNR" in a text is the adapter number
// of the call (the scan tables "kanalid_scan_DVBNR" and so on). One-shot statements use
// "?" parameters. Table and column names given by callers must be plain identifiers.

#include <linux/dvb/frontend.h>
#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdbl_query.h"
#include "sdbl_sql_value.h"
#include "sivra_types.h"
#include "sql_cache.h"

// A database file that cannot be opened.
class no_file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One CA stream of a channel (fill_pids_for_channel).
struct CA_pid {
    int es_pid = 0;
    int ca_pid = 0;
    int ca_sysid = 0;
    int spare = 0;  // always 0
};

// One language entry of a subtitle or teletext stream, as the parser builds it; stored
// as one stream row with es_subtype = type, languages = lang, p1, p2.
struct PMT_subtxt_lang {
    std::string lang;
    int type = 0;
    int p1 = 0;
    int p2 = 0;
};

// Merge result bits of update_master_scan_data.
enum SdblMergeFlags {
    SDBL_CHANNELS_MISSING = 0x1,
    SDBL_CHANNELS_ADDED = 0x2,  // added, found again, or changed
    SDBL_STREAMS_DELETED = 0x10,
    SDBL_STREAMS_ADDED = 0x20,
};

class Sdbl {
public:
    // ---- Connection and schema ----

    // Opens or creates the channel database at the box path and its guide file, creating
    // every missing table; existing tables are never changed. Throws no_file_error when
    // either file cannot be opened or is not a database.
    explicit Sdbl(const char* path);
    // Frees the statement cache and closes the connection.
    ~Sdbl();
    Sdbl(const Sdbl&) = delete;
    Sdbl& operator=(const Sdbl&) = delete;

    // Opens `path` (closing a connection already open); returns 1; throws no_file_error.
    int open_db();
    // Frees the statement cache and closes the connection (the scan tables go with it).
    void close_db();
    bool db_opened() const { return connection != nullptr; }
    // The library's connection (for sql_exec and the exports); null while closed.
    sqlite3* db_handle() const { return connection; }
    // Attaches the guide file as "epg_db" (done by the constructor; again after open_db).
    bool attach_epg_db();
    // Writes nothing; kept as the scan thread's checkpoint.
    void flush();

    // The guide file of a database path: a dot in the last path component and what
    // follows it are replaced by "_epg.db"; without one "_epg.db" is appended.
    static std::string mapto_epg_filename(const std::string& path);

    // Create one table of that name with its columns (TEMP when temp); failures are traced
    // and the next statement is run.
    void create_table_kanalid(const std::string& name, bool temp);
    void create_table_kanalid_lang(const std::string& name, bool temp);
    void create_table_estreams(const std::string& name, bool temp);

    // The box path given to the constructor and the guide file's box path.
    const std::string& db_path() const { return path; }
    const std::string& epg_path() const { return epg_file; }

    // ---- One-shot statements (prepared, run once, finalized) ----

    // Steps sql once on db (the object's connection or another). Returns the prepare
    // error or the step result (100 row, 101 done); 0, 100 and 101 mean success.
    int sql_exec(sqlite3* db, const std::string& sql, SqlArgs args = {});
    // Integer of column col of the first row: 0 (out set), 101 (no row, out untouched),
    // the prepare error, or 1 (no such column, not an integer, step failed).
    int sql_get_int(int& out, int col, const std::string& sql, SqlArgs args = {});
    // The same for a text column; a prepare error also gives 1.
    int sql_get_txt(std::string& out, int col, const std::string& sql, SqlArgs args = {});
    // True when the statement gives a row; errors give false.
    bool sql_row_exists(const std::string& sql, SqlArgs args = {});

    // ---- Cached statements ----

    // The cache entry of text with its statement for adapter (0..2) prepared, or null.
    // Call with the statement lock held (sql_cache does).
    SQL_query* lookup_insert_sql_query(const char* text, int adapter);
    // The statement of text for adapter, reset and bound with values (an integer for each
    // "$", a text for each "@", in order), holding the statement lock; empty when it could
    // not be prepared or bound. With run the statement has been stepped once (run_rc()).
    CachedStmt sql_cache(bool run, int adapter, const char* text, SqlArgs values = {});
    // Resets every prepared statement of the cache.
    void check_cached_queries();
    // Finalizes every cached statement and empties the cache.
    void free_prepared_queries();

    // The text with every "DVBNR" replaced by the adapter number.
    static std::string with_adapter(const std::string& text, int adapter);

    // The box's wall-clock time as a timespec, the start that usec_to_now measures from.
    static timespec realtime_now();
    // Microseconds from start to now on the box's wall clock.
    static int usec_to_now(const timespec& start);

    // ---- Scan tables and the merge (scan thread of the adapter's engine) ----

    // Drops and creates the adapter's scan tables (engine construction).
    void create_temp_tables(int adapter);
    // Empties the adapter's scan tables (before each tune and after each merge).
    void clear_temp_tables(int adapter);
    // Merges the adapter's scan tables of the multiplex at freq into the channel tables
    // after a phase (SCAN_STATE_PMT or SCAN_STATE_PAT); returns SdblMergeFlags bits.
    // A channel is the service id on its frequency (the unique key of kanalid); a stored
    // multiplex with the same transport stream within freq_tolerance Hz of freq (the
    // frontend's tolerance) is the same multiplex, and its channels move to freq.
    int update_master_scan_data(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int state,
                                int freq_tolerance = 0);
    // Marks the multiplex's channels as timed out (scan_state 2).
    void set_master_scan_timeout(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq);

    // ---- Scan-table writers (SI parser, scan thread of the adapter's engine) ----

    // Records a PAT service; returns its scan channel id, 0 when the insert failed.
    int pat_for_network(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id,
                        int ts_id, int pmt_pid);
    // Stores running status and free CA mode of a service; its scan channel id or 0.
    int sdt_for_service(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id,
                        int running_status, int free_ca);
    // The channel a PMT's streams belong to: in a PAT scan the scan channel id (and the
    // PCR PID is stored), otherwise the channel id of kanalid; 0 when unknown.
    int pmt_channel_number(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id,
                           int pcr_pid, int state);
    // Stores one stream row, or one per language entry of subtxt_langs (emptied); 1.
    int pmt_for_service(int adapter, int channel, int es_pid, int es_type, int es_subtype, const std::string& codec,
                        const std::string& languages, const std::string& lang_codes, int ca_sysid, int ca_pid,
                        std::vector<PMT_subtxt_lang>& subtxt_langs);
    // Sets column ("network_id" or "orig_network_id") of the multiplex's scan rows to
    // value and returns the first such row's scan channel id, 0 when none. With a
    // tstream_id other than -1 only rows of that transport stream are set (a NIT lists
    // the original network of every transport stream, not only of this one).
    int nit_for_network(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, const char* column, int value,
                        int tstream_id = -1);
    // Sets the LCN of a service on any frequency; true when the statement ran.
    bool nit_lcn(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int ts_id, int onid, int service_id, int lcn);
    void nit_network_name(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int network_id,
                          const std::string& name);
    void nit_multilingual_network_name(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq,
                                       int network_id, const std::string& lang, const std::string& name);

    // ---- Generic row editors (one-shot; table and column must be identifiers) ----

    int modify_table_oid(int oid, const std::string& table, const std::string& column, const std::string& text);
    int modify_table_oid(int oid, const std::string& table, const std::string& column, int value);
    int append_table_oid(int oid, const std::string& table, const std::string& column, const std::string& text);
    int modify_lang_table_oid(int source_oid, const std::string& table, const std::string& lang,
                              const std::string& column, const std::string& text);
    int append_lang_table_oid(int source_oid, const std::string& table, const std::string& lang,
                              const std::string& column, const std::string& text);

    // ---- Channel queries ----

    std::string get_serv_name(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id);
    int get_pat_prnr(int channel, int freq);  // -1 when unknown
    int get_freq(int channel);                // -1 when unknown
    // Appends one entry per scrambled stream of the channel.
    void fill_pids_for_channel(int channel, std::vector<CA_pid>& pids);

    // ---- Tuning parameters of multiplexes ----

    // Converts a terrestrial delivery system descriptor's fields to Linux DVB values and
    // stores them for the frequency; refused values store nothing.
    void terrestrial_tuner_info(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int bandwidth, int constellation,
                                int hierarchy, int code_rate_hp, int code_rate_lp, int guard_interval,
                                int transmission_mode);
    // Stores Linux DVB OFDM parameters for p.frequency; false when refused or not stored.
    bool store_tuner_params(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, const dvb_frontend_parameters& p);
    // Fills p from the parameters stored for freq; false when none (p is then not to be used).
    bool fill_frontend_control(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, dvb_frontend_parameters* p);

    // ---- Programme guide: service list, event cache, events (scan thread of the engine
    // ---- that owns the list; the writes take write_mutex)

    // Appends an entry for every television service (service types 0x01, 0x11, 0x16, 0x19,
    // 0x1F) that kanalid holds for the multiplex, with its stored events cached. Services
    // already in the list keep their entries, so a list loaded before a first scan of the
    // multiplex gains the services that scan has just merged.
    void get_eit_scan_list(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq,
                           std::list<SQL_cache*>& list, int state);
    // Starts every entry's guide scan again (not_started, 10 s timer); caches stay.
    static void reset_eit_scan_list(std::list<SQL_cache*>& list);
    // Fills the entry's cache again with the events its channel has in the guide file.
    void reload_cached_events(SQL_cache* sc);
    // Frees every entry with its cache and empties the list.
    static void clear_eit_scan_list(std::list<SQL_cache*>& list);

    // Whether the event is stored unchanged (true: nothing to write). Updates the cache:
    // a new or changed event is entered; changed: same start and duration, new event id
    // (the cached id is updated); mismatch: the event overlaps a cached one (the same
    // start with another duration, a start inside a cached event, or a cached event
    // starting inside it), which eit_for_service then deletes.
    bool lookup_epg_cache(std::vector<EPG_cache>* cache, int ev_id, int64_t start, int dur, bool& changed,
                          bool& mismatch);
    // Index of the cached event with start <= t < start + duration, or -1.
    static int epg_cache_binary_search(const std::vector<EPG_cache>& cache, int64_t t);
    static bool cmp_epg_cache(const EPG_cache& a, const EPG_cache& b) { return a.start_epoch < b.start_epoch; }

    // Writes the event for the service's channel: with overlapping the stored events it
    // overlaps go first (with their texts), with replace the row at its start is
    // replaced (with its texts). The new row's entry (source id of its texts), or -1.
    int64_t eit_for_service(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id, SQL_cache* sc,
                         unsigned ymd_bcd, unsigned hms_bcd, unsigned dur_bcd, int64_t start, int dur_sec,
                         int run_status, int free_ca, int ev_id, const std::string* content, const std::string* rating,
                         bool replace, bool overlapping);
    // Guide writes in one transaction: the events of one guide section, or of a burst of
    // sections already waiting in the filters (at most kGuideBurstSections, never across
    // a wait for data), cost one commit instead of one per statement. Holds write_mutex
    // and the statement lock from construction to destruction, so other engines'
    // statements wait for the batch and never join it. Nests; used on one thread.
    static constexpr int kGuideBurstSections = 32;
    class GuideBatch {
    public:
        explicit GuideBatch(Sdbl* db);
        ~GuideBatch();
        GuideBatch(const GuideBatch&) = delete;
        GuideBatch& operator=(const GuideBatch&) = delete;

    private:
        Sdbl* db_;
    };

    // Guide writes refused so far for their file, not for a constraint of their row (an
    // event, its texts, a deletion, a batch's begin or commit, in a full, busy or failing
    // file): each may have taken the writes of its whole transaction with it, so what the
    // caches say is stored need no longer be. Any engine's thread.
    unsigned guide_write_refusals() const { return guide_refusals.load(); }

    // One text row of an event; returns 0.
    int insert_epglist_lang(int64_t entry, const std::string& lang, const std::string& name, const std::string& desc,
                            const std::string& ext_desc, const std::string& ext_list);
    // Deletes one event with its texts (the cache is the caller's).
    void delete_event(int64_t entry);
    // Deletes the channel's events that overlap [start, end) with their texts and their
    // entries of sc's cache (sc may be null); the number of events deleted.
    int delete_epglist_range(int channel, int64_t start, int64_t end, bool verbose, SQL_cache* sc);
    // Deletes every event that started more than age seconds ago, and texts left without
    // an event; VACUUM with vacuum. The number of rows deleted (events and texts).
    int remove_old_entries(int age, bool vacuum);
    // True when the channel has an event running now.
    bool eit_info_available(int channel);

    // UTC seconds since 1970 of a BCD date yyyymmdd and time hhmmss, or -1 (si_time.h).
    static int64_t ymd_hms_to_tzepoch(unsigned ymd_bcd, unsigned hms_bcd);

    // ---- Exports ----

    // The stored copy of the channel file ("/dvbfiles/dvb_info.db"); the guide export
    // writes the guide file beside it. Set by the caller of export_db before it is read.
    void set_backup_file_name(const char* name);
    // Guide export (scan thread of one engine): removes old events, copies the guide file
    // with SQLite's online backup into a new temporary file in the target's folder,
    // compacts and syncs it and renames it over the target. The flag is not used.
    void backup_database(bool flag);
    // The same into the guide file beside name (name as for set_backup_file_name), so
    // engines exporting at once each keep their own target.
    void backup_database_as(const std::string& name, bool flag);
    // Channel export (caller's thread): the channel tables into target the same way.
    // Throws no_file_error when the temporary file cannot be created.
    void backup_channel_database(const char* target);

    // ---- Time zone ----

    // Applies a local time offset (minutes east of Greenwich) of a TOT when the
    // multiplex belongs to the preferred network and the process's zone differs: writes
    // "/tmp/zoneinfo/timezone.txt", compiles it with "/usr/sbin/zic" and installs the
    // compiled zone as "/dvbfiles/localtime". A country code that is not three letters
    // and a region outside 0..63 are refused. Scan thread of the engine that parsed the TOT.
    void update_system_timezone(int offset_minutes, const char* country, int region, DVB_TYPE_ID dvb_type,
                                HF_CONN_ID hf_conn, int freq);
    void set_preferred_provider(const char* name);

private:
    void create_tables();
    void create_guide_file();
    bool probe_missing(sqlite3* db, const char* table);
    void run_pragmas(sqlite3* db);
    bool pat_merge(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int freq_tolerance,
                   long long now, int& ch_add, int& ch_del);
    void follow_moved_multiplex(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int freq_tolerance, int onid,
                                int tsid);
    void stream_merge(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int state, int& es_add,
                      int& es_del);
    int refresh_found_channel(int adapter, int scan_ch, int ch);
    int first_int(CachedStmt lookup, const char* fn, int line);
    int scan_channel_of(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id);
    int lookup_tuner_params(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, std::string& text);
    int lang_row(const std::string& table, int source_oid, const std::string& lang, int& oid);
    // With now given (the box's time), the range is an event's: the past (ended by now)
    // and the rest overlap only among themselves, apart from the event at start.
    int delete_range_locked(int channel, int64_t start, int64_t end, bool verbose, SQL_cache* sc,
                            int64_t now = INT64_MIN);
    void forget_cached_event(SQL_cache* sc, int64_t start, int dur);
    struct BackupResult {
        bool started = false;  // sqlite3_backup_init gave a backup
        int step = SQLITE_ERROR;
        int finish = SQLITE_ERROR;
    };
    BackupResult copy_in_steps(sqlite3* out, const char* schema);

    std::string path;                  // box path as given
    sqlite3* connection = nullptr;     // null while closed
    std::recursive_mutex write_mutex;  // stream rows and guide events (and a guide batch)
    int guide_batch_depth = 0;         // write_mutex: open GuideBatch objects of its holder
    std::atomic<unsigned> guide_refusals{0};  // see guide_write_refusals()
    std::mutex open_mutex;             // opening and closing
    // Guide-event cache counters of all engines, traced only.
    std::atomic<int> epg_cache_hits{0};
    std::atomic<int> epg_cache_misses{0};
    std::vector<SQL_query*> query_cache;
    int epg_max_age = 86400;          // seconds; older guide events go at an export
    std::string preferred_provider;   // network whose time offsets are applied
    std::string backup_file_name;     // stored copy of the channel file
    std::mutex name_mutex;            // backup_file_name and preferred_provider
    std::mutex export_mutex;          // one export at a time (they share temporary files)
    std::mutex zone_mutex;            // one time-zone update at a time (one zone file)
    std::string installed_zone;       // zone line this object installed last (zone_mutex)

    std::string epg_file;              // box path of the guide file
    std::recursive_mutex query_mutex;  // the statement lock
};
