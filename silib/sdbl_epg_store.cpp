// Guide events and their texts in the guide file: writing, replacing, deleting by time
// range and removing old ones. An event's texts live in epglist_lang under its entry
// (source_oid); whatever removes an event removes its texts too.

#include <algorithm>

#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_schema.h"
#include "sivra_trace.h"

namespace {

int64_t now_seconds() { return int64_t(Sdbl::realtime_now().tv_sec); }

}  // namespace

void Sdbl::forget_cached_event(SQL_cache* sc, int64_t start, int dur) {
    std::vector<EPG_cache>& cache = sc->events;
    auto at = std::lower_bound(cache.begin(), cache.end(), start,
                               [](const EPG_cache& e, int64_t t) { return e.start_epoch < t; });
    if (at != cache.end() && at->start_epoch == start && at->dur_sec == dur) {
        cache.erase(at);
        return;
    }
    const int cover = epg_cache_binary_search(cache, start);
    if (cover < 0) {
        sivra_trace(0, "ERROR: Nothing to delete in cache list for start_epoch %lld\n", (long long)start);
        return;
    }
    // Another event covers the deleted one's start: the one being stored now.
    sivra_trace(3, "No exact cache start_epoch: %lld != %lld,  dur_sec %d != %d\n", (long long)cache[cover].start_epoch,
                (long long)start,
                cache[cover].dur_sec, dur);
}

int Sdbl::delete_epglist_range(int channel, int64_t start, int64_t end, bool verbose, SQL_cache* sc) {
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    return delete_range_locked(channel, start, end, verbose, sc);
}

int Sdbl::delete_range_locked(int channel, int64_t start, int64_t end, bool verbose, SQL_cache* sc, int64_t now) {
    sivra_trace(1, "Delete ch %d from %lld - %lld\n", channel, (long long)start, (long long)end);
    struct Row {
        long long oid;
        int64_t start;
        int dur;
    };
    std::vector<Row> rows;
    int rc;
    {
        // Events that overlap the range by the cache's rule: the same start, or times
        // [start, start + duration) that intersect it. So an event that ends where the
        // range begins stays, also for a range of no length. With now, only those on the
        // range's side of it: ended (by now) when the range has ended, else not ended.
        // The rows are collected first: deleting under a running SELECT of the same table
        // is not something to rely on.
        const bool sides = now != INT64_MIN;
        CachedStmt sel = sql_cache(false, 0,
                                   "SELECT oid, ymd_bcd, hms_bcd, dur_bcd, start_epoch, dur_sec from epglist where "
                                   "channel = $channel AND (start_epoch = $start_epoch OR (start_epoch < $end_epoch "
                                   "AND start_epoch + dur_sec > $start_epoch_c AND ($sides = 0 OR "
                                   "(start_epoch + dur_sec <= $now) = $ended)))",
                                   {channel, start, end, start, sides ? 1 : 0, now, sides && end <= now ? 1 : 0});
        while ((rc = sel.step()) == SQLITE_ROW) rows.push_back({sel.column_int64(0), sel.column_int64(4), sel.column_int(5)});
        SDBL_CHECK_RUN(rc);
    }
    if (rows.empty()) {
        sivra_trace(1, "WARNING: No rows in db are between %lld ... %lld delete criteria, rc = %d\n", (long long)start,
                    (long long)end, rc);
        return 0;
    }
    int count = 0;
    for (const Row& r : rows) {
        ++count;
        if (verbose && sivra_traces(1)) {
            std::string name;
            {
                CachedStmt q = sql_cache(false, 0, "SELECT ev_name from epglist_lang where source_oid = $epg_oid;",
                                         {r.oid});
                if (q.step() == SQLITE_ROW) name = q.column_text(0);
            }
            sivra_trace(1, "Deleted %lld -%lld  %s\n", (long long)r.start, (long long)(r.start + r.dur),
                        name.empty() ? "No event description" : name.c_str());
        }
        const int texts = SDBL_CHECK_RUN(
            sql_cache(true, 0, "DELETE FROM epglist_lang WHERE source_oid = $epg_oid;", {r.oid}).run_rc());
        const int event = SDBL_CHECK_RUN(
            sql_cache(true, 0, "DELETE FROM epglist      WHERE oid        = $epg_oid;", {r.oid}).run_rc());
        if (sdbl_write_refused(texts) || sdbl_write_refused(event)) ++guide_refusals;
        if (sc) forget_cached_event(sc, r.start, r.dur);
    }
    return count;
}

int64_t Sdbl::eit_for_service(DVB_TYPE_ID, HF_CONN_ID, int freq, int service_id, SQL_cache* sc, unsigned ymd_bcd,
                              unsigned hms_bcd, unsigned dur_bcd, int64_t start, int dur_sec, int run_status, int free_ca,
                           int ev_id, const std::string* content, const std::string* rating, bool replace,
                           bool overlapping) {
    sivra_trace(4, "Db event %d freq %d prnr %d ymd %x hms %x dur %x\n", ev_id, freq, service_id, ymd_bcd, hms_bcd,
                dur_bcd);
    if (!sc) {
        sivra_trace(0, "ERROR: eit_for_service: no service entry for %d\n", service_id);
        return -1;
    }
    const std::string cont = content ? *content : std::string("0.0.0.0");
    const std::string rate = rating ? *rating : std::string(SDBL_ZERO_RATING);

    std::lock_guard<std::recursive_mutex> write(write_mutex);
    if (overlapping) {
        sivra_trace(1, "WARNING: Overlapping\n");
        // The one rule for past events: an event that has ended (the schedule keeps
        // sending it after present/following has moved on) and one that has not (the
        // running one, often with actual times that overlap the planned ones of the
        // event before) never remove each other, apart from the event at the same start.
        delete_range_locked(sc->channel, start, start + dur_sec, true, sc, now_seconds());
    }
    // The statement lock for the rest: the row id read below is this insert's.
    std::unique_lock<std::recursive_mutex> statements(query_mutex);
    std::vector<long long> displaced;
    if (replace) {
        sivra_trace(1, "WARNING: Replacing event id channel %d, ymd_bcd %x, hms_bcd %x\n", sc->channel, ymd_bcd,
                    hms_bcd);
        // REPLACE removes the row at this start (the unique index) and makes a new entry:
        // the old entry's texts go once the new row is in.
        CachedStmt q = sql_cache(false, 0,
                                 "SELECT entry FROM epglist WHERE channel = $ch AND start_epoch = $start_epoch;",
                                 {sc->channel, start});
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) displaced.push_back(q.column_int64(0));
        SDBL_CHECK_RUN(rc);
    }
    int64_t result = -1;
    {
        CachedStmt ins = sql_cache(
            false, 0,
            replace ? "REPLACE INTO epglist (channel, ymd_bcd, hms_bcd, start_epoch, dur_bcd, dur_sec, content_id, "
                      "rating, run_status, free_ca, ev_id, pat_prnr) VALUES ($ch,$ymd_bcd,$hms_bcd,$start_epoch, "
                      "$dur_bcd,$dur_sec,@cont,@rating, $runstat, $freeca,$evid, $pat_prnr)"
                    : "INSERT INTO epglist (channel, ymd_bcd, hms_bcd, start_epoch, dur_bcd, dur_sec, content_id, "
                      "rating, run_status, free_ca, ev_id, pat_prnr) VALUES ($ch,$ymd_bcd,$hms_bcd,$start_epoch, "
                      "$dur_bcd,$dur_sec,@cont,@rating, $runstat, $freeca,$evid, $pat_prnr)",
            {sc->channel, ymd_bcd, hms_bcd, start, dur_bcd, dur_sec, cont, rate, run_status, free_ca, ev_id,
             service_id});
        const int rc = ins.step();
        if (rc == SQLITE_DONE) {
            result = sqlite3_last_insert_rowid(connection);
        } else {
            // A second event at the same start of the channel, a value out of range, or a
            // full or busy file (which takes the rest of its transaction with it).
            sivra_trace(0, "ERROR: eit_for_service: rc is %d\n", rc);
            sivra_trace(0, "ERROR: eit_for_service: event %d of channel %d at %lld for %d s refused: %s\n", ev_id,
                        sc->channel, (long long)start, dur_sec, sqlite3_errmsg(connection));
            if (sdbl_write_refused(rc)) ++guide_refusals;
        }
        const int reset = ins.reset();
        if (reset != rc) SDBL_CHECK_RESET(reset);
    }
    if (result > 0) {
        for (long long old : displaced)
            if (old != result)
                SDBL_CHECK_RUN(sql_cache(true, 0, "DELETE FROM epglist_lang WHERE source_oid = $epg_oid;", {old}).run_rc());
    }
    return result;
}

void Sdbl::delete_event(int64_t entry) {
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    const int texts =
        SDBL_CHECK_RUN(sql_cache(true, 0, "DELETE FROM epglist_lang WHERE source_oid = $epg_oid;", {entry}).run_rc());
    const int event = SDBL_CHECK_RUN(sql_cache(true, 0, "DELETE FROM epglist WHERE entry = $entry;", {entry}).run_rc());
    if (sdbl_write_refused(texts) || sdbl_write_refused(event)) ++guide_refusals;
}

int Sdbl::insert_epglist_lang(int64_t entry, const std::string& lang, const std::string& name, const std::string& desc,
                              const std::string& ext_desc, const std::string& ext_list) {
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    CachedStmt ins = sql_cache(true, 0,
                               "INSERT into epglist_lang (source_oid, lang, ev_name,  ev_desc, ext_desc, ext_list ) "
                               "VALUES ($source_oid, @lang,@ev_name, @ev_desc, @ext_desc, @ext_list)",
                               {entry, lang, name, desc, ext_desc, ext_list});
    if (ins.run_rc() != SQLITE_DONE) {
        sivra_trace(1, "WARNING: epglist_lang rc = %d\n", ins.run_rc());
        if (sdbl_write_refused(ins.run_rc())) ++guide_refusals;
    }
    return 0;
}

int Sdbl::remove_old_entries(int age, bool vacuum) {
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    std::lock_guard<std::recursive_mutex> statements(query_mutex);
    const int64_t before = now_seconds() - age;
    int removed = 0;
    // Whole sets at once: the texts of the old events, the events, and texts that an
    // earlier version left behind without their event.
    static const char* const steps[] = {
        "DELETE from epglist_lang where source_oid IN (SELECT entry from epglist where start_epoch < $start_epoch)",
        "DELETE from epglist where start_epoch < $start_epoch",
    };
    for (const char* sql : steps) {
        CachedStmt del = sql_cache(true, 0, sql, {before});
        if (sdbl_step_ok(SDBL_CHECK_RUN(del.run_rc()))) removed += sqlite3_changes(connection);
    }
    {
        CachedStmt del =
            sql_cache(true, 0, "DELETE from epglist_lang where source_oid NOT IN (SELECT entry from epglist)");
        if (sdbl_step_ok(SDBL_CHECK_RUN(del.run_rc()))) removed += sqlite3_changes(connection);
    }
    // The events live in the attached guide file; a plain VACUUM would compact the
    // channel file only.
    if (vacuum) SDBL_CHECK_EXEC(sql_exec(connection, "VACUUM " SDBL_EPG_SCHEMA ";"));
    return removed;
}

bool Sdbl::eit_info_available(int channel) {
    const int64_t now = now_seconds();
    sivra_trace(4, "Current epoch %lld, channel %d ", (long long)now, channel);
    int oid = 0;
    std::unique_lock<std::recursive_mutex> write(write_mutex);
    const int rc = sql_get_int(oid, 0,
                               "SELECT OID from epglist WHERE channel = ? AND start_epoch < ? AND start_epoch + dur_sec "
                               "> ?;",
                               {channel, now, now});
    write.unlock();
    if (rc == SQLITE_OK) {
        sivra_trace(3, "EPG OK ");
        return true;
    }
    SDBL_CHECK_GET_INT(rc);
    sivra_trace(3, "NO EPG ");
    return false;
}
