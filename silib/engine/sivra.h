#pragma once
// Sivra: the engine of libsivra++ for one DVB adapter, the library's boundary for the rest
// of the system.
//
// It owns the adapter's frontend control (Tuner), its section filters (Section_filter),
// its SI parser (Siparse) and its scan thread "sivra_th" (SivraMainThread), and shares the
// channel and guide database (Sdbl) with the other engines. The caller tunes through
// tune_to_freq; the scan thread takes the request, decides which tables to filter in which
// phase, hands every section to the parser, merges each finished phase into the channel
// database and reports back through three plain callbacks.
//
// Threads: the public operations run on the caller's thread (the core's command thread);
// the scan loop runs on "sivra_th" and is the only user of the parser. tune_to_freq sets
// the frontend on the caller's thread; with channel -1 it also removes the filters and
// waits up to the tuner's lock wait (about 2 s). tune_mutex guards the tune request; the flags the
// two threads share are atomics; export_mutex guards the export request. The database-
// change and tune-result callbacks run on the scan thread, the quality callback on the
// frontend monitor; none of them may delete the engine (its destructor joins the scan
// thread). Waits and timers are on the box clock (platform/clock).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ormel_thread_sivra.h"
#include "sdbl.h"
#include "section_filter.h"
#include "siparse.h"
#include "sivra_types.h"
#include "tuner.h"

class Sivra;

// The scan thread of one engine.
class SivraMainThread final : public COrmelThreadSivra {
public:
    explicit SivraMainThread(Sivra* owner) : COrmelThreadSivra(owner) {}
    // Runs Sivra::filter_read_thread on the owner, then the base Execute.
    void Execute(void* arg) override;
};

class Sivra {
public:
    using DbChangeCallback = void (*)(int);
    using TuneCallback = void (*)(void*, int);
    using EventCallback = void (*)(unsigned int, void*);

    // Change bits given to the database-change callback.
    enum ChangeBits {
        SIVRA_STREAMS_CHANGED = 1,
        SIVRA_CHANNELS_CHANGED = 2,
        SIVRA_GUIDE_GREW = 4,
        SIVRA_EXPORT_DONE = 8,
    };

    // One engine for "/dev/dvb/adapter<adapter>/..." over the shared database db (not
    // owned; it must outlive the engine). Without tunerConnected there is no frontend
    // ("passive stream scan"): the engine filters what the demux gets on the frequency it
    // is told and reports fixed frontend figures.
    Sivra(int adapter, HF_CONN_ID hf_conn, DVB_TYPE_ID dvb_type, Sdbl* db, bool tunerConnected,
          DbChangeCallback db_change_cb);
    // Stops the scan thread (it ends within one pass, about a second of box time at most)
    // and frees what the engine owns. Not from a callback.
    ~Sivra();
    Sivra(const Sivra&) = delete;
    Sivra& operator=(const Sivra&) = delete;

    // The library-wide trace level (0..4).
    void set_verbosity(int level);
    // SI scanning on or off; the scan thread starts or stops its filters within one pass.
    void set_scan(bool on);
    // Creates (connect) or deletes the frontend control.
    void set_tuner(bool connect);

    // A tune request. With a channel: -1 (accepted); when the scan thread serves freq's
    // multiplex and the frontend holds it with full lock, or is still within the lock wait
    // of the tune to it, nothing changes; otherwise the frontend is set to freq here
    // (FE_SET_FRONTEND, without waiting for its lock or for the scan thread; not when it
    // holds freq already) and the scan thread rescans the channel's PMTs once it locks; no
    // result callback follows. With channel -1: the filters are removed
    // and the frontend is tuned here; 0 (refused) when it does not lock, else -1 and the
    // scan thread scans the whole multiplex and calls cb(ctx, 0) when its guide phase
    // begins or cb(ctx, -1) when it gives up (DVB-H, no section within 6 s, no PAT or SDT
    // within the 40 s window); cb only when ctx is not null, at most once per request. A
    // newer request replaces one that the scan thread has not taken yet.
    int tune_to_freq(int freq, int channel, void* ctx, TuneCallback cb);
    int tune_to_freq(int freq, void* ctx, TuneCallback cb);

    void set_stb_event_callback(EventCallback cb);
    void reset_signal_monitor();
    void disable_tunerevents();
    float fe_strength();  // -24.0 without a frontend
    float fe_snr();       // 1.0 without a frontend
    float fe_ber();       // 0.1 without a frontend
    int fe_freq();        // 0 without a frontend
    int fe_status();      // 32 (FE_TIMEDOUT) without a frontend
    // The box clock has been set from the broadcast.
    bool time_valid() const { return systime_valid.load(); }
    // True when no tune result is outstanding.
    bool get_msg_state() const { return msg_state.load(); }

    // Asks the scan thread to export the guide beside file (file's name with "_epg"); 1.
    // When it is done the change callback gets bit 8.
    int export_db(char* file, bool flag);
    // Exports the channel tables into file at once on this thread; throws no_file_error
    // when the temporary copy cannot be made (file then stays as it was).
    void export_channel_db(char* file);
    // True from export_db until the scan thread has exported and called back with 8.
    bool export_db_in_progress() const { return export_request.load(); }

    // What the scan thread last saw of the guide scan (for callers that wait for it):
    // running from the start of a guide phase until its last table is done, the table
    // being read (0x4E present/following, then 0x50..), and the guide events stored.
    bool eit_scan_running() const { return guide_running.load(); }
    int eit_scan_table() const { return guide_table.load(); }
    int get_eit_stored() const { return guide_stored.load(); }
    // The frontend is there and could be opened.
    bool has_frontend() const;
    // The frontend's lock wait in box milliseconds (Tuner::set_lock_wait).
    void set_lock_wait(int ms);

    // The scan loop; returns 0 when the engine is being destroyed. SivraMainThread only.
    int filter_read_thread(void* arg);

    int adapter_number() const { return adapter; }

private:
    struct Loop;  // the scan loop's state (sivra_scan_loop.cpp)

    std::shared_ptr<Tuner> frontend() const { return std::atomic_load(&tuner); }
    // Steps of one pass of the scan loop.
    void take_tune_request(Loop& l);
    void switch_scanning(Loop& l);
    void run_export(Loop& l);
    void read_sections(Loop& l);
    void test_signal();
    void end_phase(Loop& l);
    void report_tune_result(Loop& l);
    void check_failed_mux(Loop& l);
    void rescan_tuned_channel(Loop& l);
    void arm_timers(Loop& l);
    // Gives the caller of the scan -1 (once) and drops its filters; a multiplex scan ends.
    void give_up_multiplex(Loop& l, const char* why);
    // The frequency of the multiplex being served: the frontend's, taken as the
    // requested one when within the frontend's tolerance of it.
    int current_freq(const Loop& l);
    void mirror_parser_state();
    void changed(int bits);
    bool request_waiting() const { return tune_request.load() || retuning.load(); }

    Sdbl* db;
    std::shared_ptr<Tuner> tuner;  // atomic_load/atomic_store: set_tuner may exchange it
    Section_filter* sfilter = nullptr;
    Siparse* siparse = nullptr;
    std::atomic<int> scan_mode{0};
    int adapter;
    HF_CONN_ID hf_conn;
    DVB_TYPE_ID dvb_type;
    void* tune_ctx = nullptr;           // tune_mutex
    TuneCallback tune_cb = nullptr;     // tune_mutex
    DbChangeCallback db_change_cb;
    std::mutex tune_mutex;
    SivraMainThread* main_thread = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> msg_state{true};
    std::atomic<bool> tune_request{false};
    std::atomic<bool> scan_on{false};
    bool scan_on_seen = false;          // scan thread
    bool eit_restarted = false;         // scan thread
    std::atomic<bool> export_request{false};
    bool export_flag = false;           // export_mutex

    // The request as written by tune_to_freq (tune_mutex).
    int next_freq = 0;
    int next_channel = -1;
    // The frequency of the last request written: the multiplex the scan thread serves or
    // is about to (0 none yet, as after construction, when the frontend holds only its
    // default frequency).
    std::atomic<int> requested_freq{0};
    // A multiplex-scan request is tuning the frontend on the caller's thread: what the
    // filters deliver meanwhile belongs to no request and is dropped.
    std::atomic<bool> retuning{false};

    std::mutex export_mutex;
    std::string export_file;            // export_mutex
    unsigned export_generation = 0;     // export_mutex: counts requests

    std::atomic<bool> systime_valid{false};
    std::atomic<bool> guide_running{false};
    std::atomic<int> guide_table{0};
    std::atomic<int> guide_stored{0};
};
