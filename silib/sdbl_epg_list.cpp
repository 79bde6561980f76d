// The guide scan's service list: one entry per television service of the multiplex,
// each with the events already stored for it.

#include <algorithm>

#include "sdbl.h"
#include "sdbl_check.h"
#include "sivra_trace.h"

namespace {

// Guide-scan timer of an entry at load and after a reset: 10 s, repeating.
constexpr int kStartTimer = 10;

void start_entry(SQL_cache* sc) {
    sc->scan_mark = -1;
    sc->not_started = true;
    sc->finished = false;
    sc->passes = 0;
    sc->scan_timer.arm(kStartTimer, kStartTimer);
}

}  // namespace

void Sdbl::get_eit_scan_list(int, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, std::list<SQL_cache*>& list,
                             int state) {
    if (state != SCAN_STATE_EIT)
        sivra_trace(0,
                    "ERROR: get_eit_scan_list:  master channel table must be syncronized, epglist tabel is indexed "
                    "using this table\n");

    // Reads too follow the object's lock order, write_mutex before the statement lock.
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    struct Service {
        int service_id, pmt_pid, channel;
    };
    std::vector<Service> services;
    {
        // Television services: MPEG-2 SD (1) and HD (0x11), H.264 SD (0x16) and HD (0x19),
        // HEVC (0x1F).
        CachedStmt rows = sql_cache(false, 0,
                                    "SELECT pat_prnr, pmt_pid, channel, pcr_pid from kanalid where  hf_conn = $hf_conn "
                                    "AND dvb_type = $dvb_type AND freq = $freq AND serv_type IN (1, 17, 22, 25, 31);",
                                    {hf_conn, dvb_type, freq});
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW)
            services.push_back({rows.column_int(0), rows.column_int(3) == 0 ? 0 : rows.column_int(1),
                                rows.column_int(2)});
        SDBL_CHECK_RUN(rc);
    }

    for (const Service& s : services) {
        const bool known = std::any_of(list.begin(), list.end(), [&](const SQL_cache* c) {
            return c->channel == s.channel && c->service_id == s.service_id;
        });
        if (known) continue;
        auto* sc = new SQL_cache;
        sc->service_id = s.service_id;
        sc->pmt_pid = s.pmt_pid;
        sc->channel = s.channel;
        start_entry(sc);
        reload_cached_events(sc);
        list.push_back(sc);
    }
}

void Sdbl::reload_cached_events(SQL_cache* sc) {
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    sc->events.clear();
    CachedStmt ev =
        sql_cache(false, 0, "SELECT ev_id, start_epoch, dur_sec from epglist WHERE channel = $channel ORDER BY 1;",
                  {sc->channel});
    int rc;
    while ((rc = ev.step()) == SQLITE_ROW) {
        EPG_cache e;
        e.ev_id = ev.column_int(0);
        e.start_epoch = ev.column_int64(1);
        e.dur_sec = ev.column_int(2);
        sc->events.push_back(e);
    }
    SDBL_CHECK_RUN(rc);
    const int reset = ev.reset();
    if (reset != rc) SDBL_CHECK_RESET(reset);
    std::sort(sc->events.begin(), sc->events.end(), cmp_epg_cache);
}

void Sdbl::reset_eit_scan_list(std::list<SQL_cache*>& list) {
    for (SQL_cache* sc : list) start_entry(sc);
}

void Sdbl::clear_eit_scan_list(std::list<SQL_cache*>& list) {
    for (SQL_cache* sc : list) delete sc;
    list.clear();
}
