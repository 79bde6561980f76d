// Sivra: construction, destruction and the operations of the caller's thread.

#include "sivra.h"

#include <cerrno>
#include <cstdio>

#include "sivra_trace.h"

namespace {

constexpr int kStopLimitMs = 5000;

}  // namespace

void SivraMainThread::Execute(void* arg) {
    static_cast<Sivra*>(owner())->filter_read_thread(arg);
    COrmelThreadSivra::Execute(arg);
}

Sivra::Sivra(int adapter_nr, HF_CONN_ID conn, DVB_TYPE_ID type, Sdbl* database, bool tunerConnected,
             DbChangeCallback change_cb)
    : db(database), adapter(adapter_nr), hf_conn(conn), dvb_type(type), db_change_cb(change_cb) {
    char path[64];
    if (tunerConnected) {
        std::snprintf(path, sizeof path, "/dev/dvb/adapter%i/frontend0", adapter);
        std::atomic_store(&tuner, std::make_shared<Tuner>(path, db, hf_conn, dvb_type));
    } else {
        std::printf("Tuner disconnected, passive stream scan\n");
        std::fflush(stdout);
    }
    std::snprintf(path, sizeof path, "/dev/dvb/adapter%i/demux0", adapter);
    sfilter = new Section_filter(path);
    siparse = new Siparse(sfilter, adapter, hf_conn, dvb_type, db);
    running.store(true);
    db->create_temp_tables(adapter);
    msg_state.store(true);
    scan_on.store(false);
    scan_on_seen = false;
    scan_mode.store(0);
    export_request.store(false);
    main_thread = new SivraMainThread(this);
    main_thread->Start(nullptr);
    main_thread->SetPrio(10);
}

Sivra::~Sivra() {
    running.store(false);
    // The loop sees the flag between two wait slices and ends its pass.
    if (main_thread->Stop(kStopLimitMs) == ETIMEDOUT) {
        sivra_trace(0, "ERROR: scan thread of adapter %d did not end within %d ms\n", adapter, kStopLimitMs);
        main_thread->Stop();
    }
    delete siparse;
    delete sfilter;
    std::atomic_store(&tuner, std::shared_ptr<Tuner>());
    delete main_thread;
}

void Sivra::set_verbosity(int level) { sivra_set_verbosity(level); }

void Sivra::set_scan(bool on) {
    const bool old = scan_on.exchange(on);
    sivra_trace(1, "WARNING: #### Scan state from %s to %s. ", old ? "true" : "false", on ? "true" : "false");
    sivra_trace(3, old == on ? "Same state, unchanged\n" : " Done\n");
}

void Sivra::set_tuner(bool connect) {
    if (connect) {
        if (frontend()) return;
        sivra_trace(3, "reconnecting tuner\n");
        char path[64];
        std::snprintf(path, sizeof path, "/dev/dvb/adapter%i/frontend0", adapter);
        std::atomic_store(&tuner, std::make_shared<Tuner>(path, db, hf_conn, dvb_type));
    } else if (frontend()) {
        sivra_trace(3, "Disconnecting tuner\n");
        // The scan thread may hold the old one for the rest of its pass; the last holder
        // deletes it.
        std::atomic_store(&tuner, std::shared_ptr<Tuner>());
    }
}

int Sivra::tune_to_freq(int freq, int channel, void* ctx, TuneCallback cb) {
    std::shared_ptr<Tuner> t = frontend();
    if (channel != -1) {
        const bool held = t && t->tuned_to(freq);
        // A channel change within the multiplex being scanned, or being tuned for a scan
        // (its lock on the way), changes nothing.
        if (t && t->same_frequency(requested_freq.load(), freq) && (held || t->tuning_to(freq))) return -1;
        std::lock_guard<std::mutex> g(tune_mutex);
        if (t && !held) {
            // The frontend is set here and now: the scan thread may be in the middle of a
            // pass (a guide burst, a merge), and a zap must not wait for it. What the
            // filters deliver meanwhile is dropped, and a guide batch lets go of the
            // database, whose tuning table start_tune reads.
            retuning.store(true);
            t->start_tune(freq);
        }
        next_freq = freq;
        next_channel = channel;
        requested_freq.store(freq);
        if (t) {
            t->set_next_freq(freq);
            t->set_channel(channel);
        }
        tune_cb = cb;
        tune_ctx = nullptr;
        tune_request.store(true);
        retuning.store(false);
        return -1;
    }
    retuning.store(true);
    sfilter->remove_all();
    if (t && !t->tunetofreq(freq)) {
        retuning.store(false);
        sivra_trace(4, "dvb_tuner returned 0\n");
        return 0;
    }
    std::lock_guard<std::mutex> g(tune_mutex);
    next_freq = freq;
    next_channel = -1;
    requested_freq.store(freq);
    if (t) {
        t->set_next_freq(freq);
        t->set_channel(-1);
    }
    tune_ctx = ctx;
    tune_cb = cb;
    tune_request.store(true);
    retuning.store(false);
    return -1;
}

int Sivra::tune_to_freq(int freq, void* ctx, TuneCallback cb) { return tune_to_freq(freq, -1, ctx, cb); }

void Sivra::set_stb_event_callback(EventCallback cb) {
    if (auto t = frontend()) t->set_stb_event_callback(cb);
}

void Sivra::reset_signal_monitor() {
    if (auto t = frontend()) t->reset_signal_monitor_loop();
}

void Sivra::disable_tunerevents() {
    if (auto t = frontend()) t->disable_tunerevents();
}

float Sivra::fe_strength() {
    auto t = frontend();
    return t ? t->fe_strength() : -24.0f;
}

float Sivra::fe_snr() {
    auto t = frontend();
    return t ? t->fe_snr() : 1.0f;
}

float Sivra::fe_ber() {
    auto t = frontend();
    return t ? t->fe_ber() : 0.1f;
}

int Sivra::fe_freq() {
    auto t = frontend();
    return t ? t->fe_freq() : 0;
}

int Sivra::fe_status() {
    auto t = frontend();
    return t ? t->fe_status() : 32;
}

bool Sivra::has_frontend() const {
    auto t = frontend();
    return t && t->opened();
}

void Sivra::set_lock_wait(int ms) {
    if (auto t = frontend()) t->set_lock_wait(ms);
}

int Sivra::export_db(char* file, bool flag) {
    std::lock_guard<std::mutex> g(export_mutex);
    export_file = file ? file : "";
    export_flag = flag;
    ++export_generation;
    export_request.store(true);
    return 1;
}

void Sivra::export_channel_db(char* file) { db->backup_channel_database(file); }

void Sivra::run_export(Loop& l) {
    if (!export_request.load()) return;
    std::string file;
    bool flag;
    unsigned generation;
    {
        std::lock_guard<std::mutex> g(export_mutex);
        file = export_file;
        flag = export_flag;
        generation = export_generation;
    }
    sivra_trace(1, "WARNING: Running backup\n");
    const bool scanning = scan_on.load();
    if (scanning) sfilter->stop_filters();
    // The name goes with the export: another engine may export to its own at once.
    db->set_backup_file_name(file.c_str());
    db->backup_database_as(file, flag);
    eit_restarted = false;
    changed(SIVRA_EXPORT_DONE);
    {
        // A request that came during the export waits for the next pass.
        std::lock_guard<std::mutex> g(export_mutex);
        if (generation == export_generation) export_request.store(false);
    }
    if (scanning) {
        arm_timers(l);
        sfilter->start_filters();
    }
}

void Sivra::changed(int bits) {
    if (db_change_cb) db_change_cb(bits);
}
