// Sivra's scan loop on "sivra_th": tune requests, the phases of a multiplex scan, the
// rescans of a tuned channel, exports and the change reports.
//
// A pass: take a tune request; follow set_scan; run an export; program the filters; wait
// up to a second of box time for data and parse what came; then, while scanning, end the
// phase that is complete or out of time, report the tune result, give up a silent or
// DVB-H multiplex, and restart the scans of a tuned channel on their timers.

#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "box_wait.h"
#include "boxroot/boxroot.h"
#include "poll_timer.h"
#include "si_tables.h"
#include "sivra.h"
#include "sivra_trace.h"

namespace {

constexpr int kWindowSeconds = 40;   // scan window of a phase
constexpr int kCycleSeconds = 300;   // full rescan of a tuned channel
constexpr int kPmtSeconds = 3;       // PMT rescan of a tuned channel
constexpr int kRepeatSeconds = 1;    // after expiry the timers read as expired
constexpr int kNoDataSeconds = 6;    // a multiplex without any section is given up
constexpr int kGuideRestartSeconds = 6;
constexpr int kWaitMs = 1000;
constexpr int kGuideReportStep = 20;

// A timer reads as expired when the whole seconds of its remaining time are 0.
bool expired(const PollTimer& t) { return t.remaining_seconds() == 0; }

}  // namespace

struct Sivra::Loop {
    PollTimer window_timer;
    PollTimer cycle_timer;
    PollTimer pmt_timer;
    int local_channel = -1;  // channel of the request being served, -1 a multiplex scan
    int serving_freq = 0;    // frequency of the request being served
    void* request_ctx = nullptr;
    TuneCallback request_cb = nullptr;
    bool data_seen = false;  // a section arrived since the request was taken
    bool timed_out = false;  // this pass ended a phase by its window
    int eit_reported = 0;    // guide events at the last report of bit 4
    int loop_nr = 0;
    int wait_nr = 0;
    char section[Section_filter::kSectionBufferSize];
};

int Sivra::filter_read_thread(void*) {
    prctl(PR_SET_NAME, "sivra_th", 0, 0, 0);
    Loop l;
    while (running.load()) {
        take_tune_request(l);
        switch_scanning(l);
        run_export(l);
        sfilter->check_feed_activation();
        sfilter->recalculate_filters();
        read_sections(l);
        ++l.loop_nr;
        if (!scan_on.load()) continue;
        // Guide tables whose sections never come end by their timers.
        siparse->check_eit_timers(current_freq(l));
        mirror_parser_state();
        test_signal();
        end_phase(l);
        report_tune_result(l);
        check_failed_mux(l);
        rescan_tuned_channel(l);
    }
    return 0;
}

void Sivra::arm_timers(Loop& l) {
    l.cycle_timer.arm(kCycleSeconds, kRepeatSeconds);
    l.pmt_timer.arm(kPmtSeconds, kRepeatSeconds);
    l.window_timer.arm(kWindowSeconds, kRepeatSeconds);
}

int Sivra::current_freq(const Loop& l) {
    std::shared_ptr<Tuner> t = frontend();
    if (!t) return l.serving_freq;
    const int f = t->fe_freq();
    // A frontend may report the frequency it found, a little off the one asked for; the
    // multiplex is filed under the one asked for.
    if (l.serving_freq > 0 && (f == 0 || t->same_frequency(f, l.serving_freq))) return l.serving_freq;
    return f;
}

void Sivra::mirror_parser_state() {
    systime_valid.store(siparse->systime_valid());
    guide_running.store(siparse->eit_scan_running());
    guide_table.store(siparse->current_eit_table());
    guide_stored.store(siparse->get_eit_stored());
}

void Sivra::take_tune_request(Loop& l) {
    std::unique_lock<std::mutex> lock(tune_mutex);
    if (!tune_request.load()) return;
    l.request_ctx = tune_ctx;
    l.request_cb = tune_cb;
    tune_request.store(false);
    l.local_channel = next_channel;
    const int freq = next_freq;
    lock.unlock();

    l.serving_freq = freq;
    sfilter->remove_all();
    db->clear_temp_tables(adapter);
    db->flush();
    // The guide scan of the previous multiplex ends with it.
    siparse->end_eit_scan();
    std::shared_ptr<Tuner> t = frontend();
    // The caller has set the frontend already (and for a multiplex scan waited for its
    // lock): what is left is to let it lock, unless a newer request comes meanwhile.
    if (l.local_channel != -1 && t) t->await_lock(freq, [this] { return tune_request.load() || !running.load(); });
    sivra_trace(1, "WARNING: Loop init, local channel is %d\n", l.local_channel);
    scan_on.store(true);
    msg_state.store(false);
    eit_restarted = false;
    arm_timers(l);
    const int f = current_freq(l);
    sfilter->addfilter(kPidTime, kTidTot, f);
    siparse->init_cache_list(f, SCAN_STATE_EIT);
    if (l.local_channel != -1) {
        sivra_trace(2, "starting scan from PMT");
        scan_mode.store(SCAN_STATE_PMT);
        siparse->init_pmt_table_scan_from_database(f);
    } else {
        sivra_trace(2, "Starting scan from PAT");
        scan_mode.store(SCAN_STATE_PAT);
        sfilter->addfilter(kPidPat, kTidPat, f);
    }
    l.data_seen = false;
    l.loop_nr = 0;
    l.wait_nr = 0;
    mirror_parser_state();
}

void Sivra::switch_scanning(Loop& l) {
    const bool on = scan_on.load();
    if (on == scan_on_seen) return;
    if (on) {
        sivra_trace(1, "WARNING: Starting sivra PAT/PMT");
        if (eit_restarted) {
            sivra_trace(1, "WARNING: Restarting EPG\n");
            siparse->start_eit_scan(current_freq(l), SCAN_STATE_EIT);
            mirror_parser_state();
        }
        arm_timers(l);
        sfilter->start_filters();
    } else {
        sivra_trace(1, "WARNING: Stopping sivra scanner\n");
        sfilter->stop_filters();
    }
    scan_on_seen = on;
}

void Sivra::read_sections(Loop& l) {
    const int rc = box_wait(
        kWaitMs, [this](int ms) { return sfilter->wait_for_data(ms); },
        [this] { return !running.load() || tune_request.load() || export_request.load(); });
    if (rc < 0) {
        if (errno != EINTR && sivra_traces(0)) std::perror("Select: ");
        return;
    }
    if (rc == 0) {
        sivra_trace(4, "wait loop nr %d\n", l.wait_nr);
        ++l.wait_nr;
        return;
    }
    sivra_trace(4, "Data scan loop\n");
    const bool seen_before = l.data_seen;
    // In the guide phase the guide sections already waiting in the filters go into one
    // guide transaction, committed when the filters have nothing more to give at once,
    // after a burst's worth, or before any other section (whose handling may wait, as
    // the time zone's does): a commit per section costs more than its events. Nothing is
    // waited for while the batch is open.
    const bool guide = scan_on.load() && scan_mode.load() == SCAN_STATE_EIT;
    std::optional<Sdbl::GuideBatch> batch;
    int handed = 0;
    for (bool more = true; more;) {
        const int before = handed;
        for (dvb_filter_desc* d : sfilter->flist()) {
            int pid = 0, freq = 0;
            const int n = sfilter->get_section_data(d, l.section, &pid, &freq);
            if (n <= 0) continue;
            // While a new multiplex is being tuned what arrives belongs to no request yet.
            if (request_waiting()) continue;
            l.data_seen = true;
            if (!scan_on.load()) continue;
            if (guide && pid == kPidEit && !batch) batch.emplace(db);
            if (pid != kPidEit) batch.reset();
            siparse->scan_assembled_section(l.section, size_t(n), pid, freq, l.request_ctx,
                                            SCAN_STATE(scan_mode.load()));
            ++handed;
        }
        more = guide && handed > before && handed < Sdbl::kGuideBurstSections && running.load() &&
               !tune_request.load() && !export_request.load() && scan_mode.load() == SCAN_STATE_EIT &&
               sfilter->wait_for_data(0) > 0;
    }
    if (!seen_before && l.data_seen) sivra_trace(3, "M:%d\t", l.loop_nr);
    mirror_parser_state();
}

void Sivra::test_signal() {
#ifndef NDEBUG
    // A debugging aid of development builds: change bits sent once on request.
    const std::string path = stb::boxroot::path("/tmp/testsig");
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    unsigned bits = 0;
    const bool read = std::fscanf(f, "%x", &bits) == 1;
    std::fclose(f);
    ::unlink(path.c_str());
    if (!read) return;
    sivra_trace(1, "WARNING: Sending callback signal %x ", bits);
    changed(int(bits));
#endif
}

void Sivra::give_up_multiplex(Loop& l, const char* why) {
    const bool reported = msg_state.exchange(true);
    sfilter->remove_all();
    // A multiplex scan is done with, without a guide phase.
    if (l.local_channel == -1) scan_mode.store(SCAN_STATE_EIT);
    sivra_trace(3, "%s, clearing filters and exiting scan loop\n", why);
    if (!reported && l.request_ctx && l.request_cb) l.request_cb(l.request_ctx, -1);
}

void Sivra::end_phase(Loop& l) {
    const int mode = scan_mode.load();
    const bool window_out = expired(l.window_timer);
    if (!((mode == SCAN_STATE_PMT || mode == SCAN_STATE_PAT) &&
          (sfilter->eit_or_time_only_in_filter_list() || window_out))) {
        l.timed_out = false;
        return;
    }
    const int f = current_freq(l);
    l.timed_out = window_out;
    if (window_out) {
        sivra_trace(1, "WARNING: mode %d scan timed out for frequency %d\n", mode, f);
        sfilter->print_filter_list();
    }
    int result = 0;
    bool discarded = false;
    if (mode == SCAN_STATE_PMT) {
        if (siparse->pmt_versions_match() && !window_out)
            sivra_trace(4, "PMT version match, skipping db recalc\n");
        else
            result = db->update_master_scan_data(adapter, dvb_type, hf_conn, f, SCAN_STATE_PMT);
    } else if (window_out && (sfilter->pid_tid_in_list(kPidPat, kTidPat) ||
                              sfilter->pid_tid_in_list(kPidSdt, kTidSdtActual))) {
        discarded = true;  // without PAT or SDT the scan says nothing reliable
    } else {
        std::shared_ptr<Tuner> t = frontend();
        result = db->update_master_scan_data(adapter, dvb_type, hf_conn, f, SCAN_STATE_PAT,
                                             t ? t->frequency_tolerance() : 0);
        // Now the zone knows the multiplex's network.
        siparse->apply_time_offsets(f);
    }
    // The guide (PID 18) and time (PID 20) filters stay.
    sfilter->remove_filter_pid_range(0, 17);
    sfilter->remove_filter_pid_range(19, 19);
    sfilter->remove_filter_pid_range(21, 8191);
    db->clear_temp_tables(adapter);
    if (result) db->flush();
    scan_mode.store(SCAN_STATE_EIT);

    int bits = 0;
    if (l.local_channel == -1) {
        if (discarded) {
            // Nothing was stored: the caller hears that the scan failed.
            sivra_trace(1, "WARNING: no PAT or SDT on frequency %d within %d s, scan failed\n", f, kWindowSeconds);
            give_up_multiplex(l, "PAT phase timed out");
        } else {
            siparse->start_eit_scan(f, SCAN_STATE_EIT);
            mirror_parser_state();
        }
    } else {
        if (result & 0x0f) {
            bits |= SIVRA_CHANNELS_CHANGED;
            if (eit_restarted) {
                sivra_trace(3, "Channel changed EIT scan\n");
                eit_restarted = false;
            }
        }
        if (result & 0xf0) bits |= SIVRA_STREAMS_CHANGED;
    }
    const int stored = siparse->get_eit_stored();
    if (stored > l.eit_reported + kGuideReportStep) {
        bits |= SIVRA_GUIDE_GREW;
        l.eit_reported = stored;
    }
    if (bits) {
        sivra_trace(1, "WARNING: db_change_callback %x, retval %x\n", unsigned(bits), unsigned(result));
        changed(bits);
    }
}

void Sivra::report_tune_result(Loop& l) {
    if (l.local_channel != -1 || !l.request_ctx || msg_state.load() || scan_mode.load() != SCAN_STATE_EIT) return;
    sivra_trace(4, "MSG: Captured channel eit info\n");
    sivra_trace(3, "OK MSG at loop %d\t", l.loop_nr);
    msg_state.store(true);
    if (l.request_cb) l.request_cb(l.request_ctx, 0);
}

void Sivra::check_failed_mux(Loop& l) {
    std::shared_ptr<Tuner> t = frontend();
    const bool dvbh = t && t->mux_is_dvbh();
    const bool silent = l.window_timer.elapsed_seconds() >= kNoDataSeconds && !l.data_seen && !msg_state.load() &&
                        l.local_channel == -1;
    if (dvbh || silent) give_up_multiplex(l, "Mux is DVB-H or NO MPEG stream decoded");
}

void Sivra::rescan_tuned_channel(Loop& l) {
    if (l.local_channel == -1 || scan_mode.load() != SCAN_STATE_EIT) return;
    const int f = current_freq(l);
    if (!eit_restarted && l.cycle_timer.elapsed_seconds() >= kGuideRestartSeconds) {
        sivra_trace(1, "WARNING: Restarting EIT scan\n");
        eit_restarted = true;
        siparse->reset_cache_list();
        siparse->start_eit_scan(f, SCAN_STATE_EIT);
        mirror_parser_state();
    }
    if (expired(l.cycle_timer) || l.timed_out) {
        sivra_trace(3, "Restarting autoscan from PAT\n");
        l.cycle_timer.arm(kCycleSeconds, kRepeatSeconds);
        l.window_timer.arm(kWindowSeconds, kRepeatSeconds);
        sfilter->remove_filter_pid_range(kPidTime, kPidTime);
        sfilter->addfilter(kPidTime, kTidTot, f);
        sfilter->addfilter(kPidPat, kTidPat, f);
        scan_mode.store(SCAN_STATE_PAT);
    } else if (expired(l.pmt_timer)) {
        sivra_trace(3, "Restarting autoscan from PMT\n");
        l.pmt_timer.arm(kPmtSeconds, kRepeatSeconds);
        l.window_timer.arm(kWindowSeconds, kRepeatSeconds);
        scan_mode.store(SCAN_STATE_PMT);
        siparse->init_pmt_table_scan_from_database(f);
    }
}
