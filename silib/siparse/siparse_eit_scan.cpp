// Siparse: the guide scan's progress through the tables of the multiplex. One table is
// filtered at a time: present/following (0x4E), then the schedule tables 0x50 up to the
// last one the services announce. A table is finished when every television service of
// cache_list has completed it (its last section seen twice after its first) or has run
// out of time.

#include <algorithm>

#include "si_tables.h"
#include "sdbl.h"
#include "siparse.h"
#include "sivra_trace.h"

namespace {

// Time a service has for present/following, and for each schedule table after it.
constexpr int kPresentFollowingTimer = 10;
constexpr int kScheduleTimer = 180;
// Passes of a service's last section that complete its part of a table.
constexpr int kPassesToFinish = 2;

}  // namespace

void Siparse::init_cache_list(int freq, SCAN_STATE state) {
    Sdbl::clear_eit_scan_list(cache_list);
    if (!db) return;
    // Loaded from the database as it is now: refusals before this are in it.
    guide_refusals_seen = db->guide_write_refusals();
    db->get_eit_scan_list(adapter, dvb_type, hf_conn, freq, cache_list, state);
}

void Siparse::reset_cache_list() { Sdbl::reset_eit_scan_list(cache_list); }

void Siparse::start_eit_scan(int freq, SCAN_STATE) {
    eit_table = kTidPresentFollowing;
    eit_info_available = false;
    eit_scanning = true;
    sfilter->remove_filter_range(kPidEit, kTidPresentFollowing, kTidScheduleLast);
    // The list was loaded at the tune request: on the first scan of a multiplex kanalid
    // held none of its services then, and the scan has merged them since.
    if (db) db->get_eit_scan_list(adapter, dvb_type, hf_conn, freq, cache_list, SCAN_STATE_EIT);
    for (SQL_cache* c : cache_list) {
        c->not_started = true;
        c->finished = false;
        c->passes = 0;
        c->scan_timer.arm(kPresentFollowingTimer, kPresentFollowingTimer);
    }
    sfilter->addfilter(kPidEit, kTidPresentFollowing, freq);
}

bool Siparse::get_eit_info_available() const {
    sivra_trace(4, "%d ", eit_info_available ? 1 : 0);
    return eit_info_available;
}

bool Siparse::expire_services(int freq, int table) {
    bool all = true;
    const stb::clock::Duration now = stb::clock::boxClock().monotonic();
    for (SQL_cache* c : cache_list) {
        if (!c->finished && c->scan_timer.run_out(now)) {
            if (sivra_traces(2))
                sivra_trace(2, "Kill scan for service %d , %s table %x, ttl %d\n", c->service_id,
                            db->get_serv_name(dvb_type, hf_conn, freq, c->service_id).c_str(), table,
                            table == kTidPresentFollowing ? kPresentFollowingTimer : kScheduleTimer);
            db->flush();
            c->finished = true;
            c->not_started = false;
        }
        // A service's schedule sections name its last table: it sends none above it.
        if (!c->finished && table >= kTidScheduleFirst && c->last_table_id != 0 && c->last_table_id < table) {
            sivra_trace(3, "Service %d sends no table %x\n", c->service_id, table);
            c->finished = true;
            c->not_started = false;
        }
        all = all && c->finished;
    }
    return all;
}

SQL_cache* Siparse::eit_scan_loop(int service_id, int64_t, int64_t, bool last, bool, bool* all_done, int freq, int table) {
    if (cache_list.empty()) {
        *all_done = true;
        sivra_trace(4, "Failed to locate service %d in eit scan cache, current cache is\n", service_id);
        return nullptr;
    }
    auto at = std::find_if(cache_list.begin(), cache_list.end(),
                           [&](const SQL_cache* c) { return c->service_id == service_id; });
    const bool all = expire_services(freq, table);
    *all_done = all;
    if (at == cache_list.end()) {
        sivra_trace(4, "Failed to locate service %d in eit scan cache, current cache is\n", service_id);
        for (const SQL_cache* c : cache_list) sivra_trace(4, " %d ", c->service_id);
        return nullptr;
    }
    SQL_cache* sc = *at;
    if (sc->not_started) {
        if (sivra_traces(1))
            sivra_trace(1, "****+ Started table %x scan %d %s\n", table, service_id,
                        db->get_serv_name(dvb_type, hf_conn, freq, service_id).c_str());
        sc->not_started = false;
    } else if (last && !sc->finished) {
        ++sc->passes;
        if (table != kTidPresentFollowing) db->flush();
        if (sc->passes >= kPassesToFinish) {
            if (sivra_traces(1))
                sivra_trace(1, "****-  Finished table %x scan %d %s\n", table, service_id,
                            db->get_serv_name(dvb_type, hf_conn, freq, service_id).c_str());
            sc->finished = true;
        }
    }
    if (all && !eit_info_available) {
        eit_info_available = true;
        sivra_trace(4, "Loop for all services\n");
    }
    return sc;
}

void Siparse::check_eit_timers(int freq) {
    // An empty list finishes each table on its first section instead.
    if (!eit_scanning || cache_list.empty()) return;
    if (expire_services(freq, eit_table)) finish_eit_table(freq);
}

void Siparse::finish_eit_table(int freq) {
    for (SQL_cache* c : cache_list) {
        c->not_started = true;
        c->finished = false;
        c->passes = 0;
        c->scan_timer.arm(kScheduleTimer, kScheduleTimer);
    }
    const int table = eit_table;
    sfilter->removefilter(kPidEit, table);
    db->flush();
    int last_announced = 0;
    for (const SQL_cache* c : cache_list) last_announced = std::max(last_announced, c->last_table_id);

    if (table == kTidPresentFollowing) {
        eit_table = kTidScheduleFirst;
        eit_info_available = true;
        sivra_trace(1, "Pres-Following table 4E completed, next table 0x50\n");
        sfilter->addfilter(kPidEit, eit_table, freq);
        return;
    }
    // After 0x5F, and after the last table any service announces, the scan rests.
    if (table >= kTidScheduleLast || table + 1 > last_announced) {
        eit_scanning = false;
        sivra_trace(1, "**** EIT scan completed with table %x\n", table);
        return;
    }
    eit_table = table + 1;
    sivra_trace(1, "**** EIT loop completed, next table %x\n", eit_table);
    sfilter->addfilter(kPidEit, eit_table, freq);
}
