#pragma once
// The per-service entries of the multiplex being scanned: the television services the
// master channel table holds for the tuned frequency, with the guide-scan state of each
// and the cache of its guide events already stored. The database layer fills, resets and
// empties the list (Sdbl::get_eit_scan_list, reset_eit_scan_list, clear_eit_scan_list);
// the SI parser owns it and uses it for PMT rescans and the guide scan. Only the owning
// engine's scan thread touches a list and its entries.

#include <cstdint>
#include <map>
#include <vector>

#include "poll_timer.h"

// One cached guide event of a service.
struct EPG_cache {
    int64_t start_epoch = 0;  // seconds since 1970 (past 2038 too)
    int ev_id = 0;
    int dur_sec = 0;
};

// One television service of the multiplex whose guide is being scanned.
struct SQL_cache {
    int service_id = 0;  // the channel's pat_prnr
    int pmt_pid = 0;     // 0 when the channel has no PCR PID
    int scan_mark = -1;  // -1 at the start of every scan; the PMT version last seen
    int channel = 0;     // channel id in kanalid
    // The guide-scan timer of the service: 10 s at load and reset, 180 s after each
    // finished guide table, repeating.
    PollTimer scan_timer;
    bool not_started = true;
    bool finished = false;
    int passes = 0;
    // The last schedule table (0x50..0x5F) the service's schedule sections announce; 0
    // while none has been seen. Tables above it are not sent for the service.
    int last_table_id = 0;
    // The events stored for the service, sorted by start_epoch (cmp_epg_cache).
    std::vector<EPG_cache> events;
    // The version of each guide section (table << 8 | section number) whose events were
    // taken: a section that comes again unchanged stores nothing, even where its events
    // contradict another table's (present/following against the schedule).
    std::map<int, int> section_versions;
};
