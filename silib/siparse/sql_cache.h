#pragma once
// The per-service entries of the multiplex being scanned: the services the master
// channel table holds for the tuned frequency, with the guide-scan state of each and the
// cache of its guide events already stored. The database layer fills the list
// (Sdbl::get_eit_scan_list), the SI parser owns it and uses it for PMT rescans and the
// guide scan. Only the engine's scan thread touches it.

#include <vector>

#include "clock/clock.h"

// One cached guide event of a service.
struct EPG_cache {
    int start_epoch = 0;  // seconds since 1970
    int ev_id = 0;
    int dur_sec = 0;
};

// One television service of the multiplex whose guide is being scanned.
struct SQL_cache {
    int service_id = 0;   // the channel's pat_prnr
    int pmt_pid = 0;      // 0 when the channel has no PCR PID
    int scan_mark = -1;   // -1 at the start of every scan; the PMT version last seen
    int channel = 0;      // channel id in kanalid
    // The guide-scan timer of the service: a deadline on the box clock's monotonic time,
    // read by polling.
    stb::clock::Duration scan_timer_due{0};
    bool not_started = true;
    bool finished = false;
    int passes = 0;
    std::vector<EPG_cache*> events;  // sorted by start_epoch; freed with the entry by its list's owner
};
