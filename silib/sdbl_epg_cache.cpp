// The per-service cache of stored guide events: a schedule repeats every event many
// times a minute, and only new or changed events are to reach the database.

#include <algorithm>

#include "sdbl.h"
#include "sivra_trace.h"

int Sdbl::epg_cache_binary_search(const std::vector<EPG_cache>& cache, int64_t t) {
    int lo = 0;
    int hi = static_cast<int>(cache.size()) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const EPG_cache& e = cache[mid];
        if (e.start_epoch <= t && t < e.start_epoch + e.dur_sec) return mid;
        if (e.start_epoch >= t)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

bool Sdbl::lookup_epg_cache(std::vector<EPG_cache>* cache, int ev_id, int64_t start, int dur, bool& changed,
                            bool& mismatch) {
    changed = false;
    mismatch = false;
    sivra_trace(4, "Lookup cache");
    if (!cache) {
        sivra_trace(0, "ERROR: EPG cache is unassigned %p\n", static_cast<void*>(cache));
        return false;
    }
    // Two events overlap when they share their start or their times [start, start +
    // duration) intersect: the one rule of the cache and of delete_epglist_range.
    bool match = false;
    const auto same_start = std::lower_bound(cache->begin(), cache->end(), start,
                                             [](const EPG_cache& e, int64_t t) { return e.start_epoch < t; });
    const int i = same_start != cache->end() && same_start->start_epoch == start
                      ? int(same_start - cache->begin())
                      : epg_cache_binary_search(*cache, start);
    if (i >= 0) {
        EPG_cache& e = (*cache)[i];
        if (e.start_epoch == start && e.dur_sec == dur) {
            match = true;
            if (e.ev_id != ev_id) {
                changed = true;
                e.ev_id = ev_id;
            }
        } else if (e.start_epoch == start) {
            mismatch = true;
            cache->erase(cache->begin() + i);
        } else {
            mismatch = true;  // begins inside a stored event
        }
    } else {
        // An event that covers the start of a stored one overlaps it as well.
        auto next = std::upper_bound(cache->begin(), cache->end(), start,
                                     [](int64_t t, const EPG_cache& e) { return t < e.start_epoch; });
        if (next != cache->end() && next->start_epoch < start + dur) mismatch = true;
    }
    sivra_trace(4, "match is %x\n", match ? 1 : 0);
    if (match) {
        ++epg_cache_hits;
    } else {
        ++epg_cache_misses;
        EPG_cache e;
        e.start_epoch = start;
        e.ev_id = ev_id;
        e.dur_sec = dur;
        cache->insert(std::upper_bound(cache->begin(), cache->end(), e, cmp_epg_cache), e);
        sivra_trace(4, "epg cache entry inserted\n");
    }
    const int hits = epg_cache_hits.load();
    const int misses = epg_cache_misses.load();
    if ((hits + misses) % 100 == 0) sivra_trace(2, "Epg cache hit %d, miss %d\n", hits, misses);
    return match && !changed;
}
