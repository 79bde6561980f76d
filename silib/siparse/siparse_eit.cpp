// Siparse: events of the guide tables. Each event that the service's cache does not know
// unchanged is stored with its texts; repetitions of the carousel cost one cache lookup.

#include <algorithm>

#include "si_tables.h"
#include "sdbl.h"
#include "sdbl_schema.h"
#include "si_time.h"
#include "siparse.h"
#include "sivra_trace.h"

namespace {

constexpr int kRunning = 4;

}  // namespace

void Siparse::reset_event_fields() {
    content.clear();
    rating.clear();
    epg_langs.clear();
}

void Siparse::parse_section_eit(const EventInformationSection& eit, int, int freq, SCAN_STATE) {
    const int table = eit.table_id();
    if (table != eit_table) {
        sivra_trace(0, "ERROR: \n ##### EIT table current nr is %x, scanned table %x cnt %d#####\n", eit_table, table,
                    eit_mismatch);
        ++eit_mismatch;
        return;
    }
    const int service_id = eit.service_id();
    sivra_trace(4, "TableNr: %x, TSid %x, ONetID %x, lastsecNr %x, LastTableId %x, service ID %d\n", table,
                eit.transport_stream_id, eit.original_network_id, eit.last_section_number(), eit.last_table_id,
                service_id);
    if (table >= kTidScheduleFirst && eit.last_table_id >= kTidScheduleFirst && eit.last_table_id <= kTidScheduleLast) {
        for (SQL_cache* c : cache_list)
            if (c->service_id == service_id) c->last_table_id = eit.last_table_id;
    }
    const bool last_section = eit.section_number() == eit.last_section_number();
    bool all_done = false;

    if (eit.events.empty()) {
        sivra_trace(4, "parse_section_eit: event list equal, exiting scan\n");
        sivra_trace(4, "TSid %x, ONetID %x, SecNr %x, lastsecNr %x, LastTableId %x, service ID %d\n",
                    eit.transport_stream_id, eit.original_network_id, eit.section_number(), eit.last_section_number(),
                    eit.last_table_id, service_id);
        // The last section of a service's table may carry no event; it completes the
        // service's passes all the same.
        eit_scan_loop(service_id, 0, 0, last_section, false, &all_done, freq, table);
        if (all_done) finish_eit_table(freq);
        return;
    }

    retake_after_refusals();
    // A section already taken in this version gives nothing new.
    const auto owner = std::find_if(cache_list.begin(), cache_list.end(),
                                    [&](const SQL_cache* c) { return c->service_id == service_id; });
    const int section_key = table << 8 | eit.section_number();
    bool unchanged = false;
    if (owner != cache_list.end()) {
        const auto seen = (*owner)->section_versions.find(section_key);
        unchanged = seen != (*owner)->section_versions.end() && seen->second == eit.version();
    }
    bool all_taken = true;  // no event of the section was passed over
    // A service done with the table takes no more of its sections. The section that
    // completes its pass is still taken whole (what came before may not have stored it),
    // and when that completes the whole table, the table ends after it.
    const bool done_before = owner != cache_list.end() && (*owner)->finished;
    bool table_done = false;
    // The section's events and texts go in one transaction.
    Sdbl::GuideBatch batch(unchanged ? nullptr : db);
    bool first = true;
    for (const EitEvent& e : eit.events) {
        const bool opening = first;
        const bool last = first && last_section;
        first = false;
        const unsigned ymd_bcd = mjd_to_bcd(e.start_mjd);
        int64_t start = -1;
        if (!dvb_time_to_unix(e.start_mjd, e.start_hms_bcd, start)) {
            sivra_trace(0, "ERROR: Cannot convert time %04x %06x of event %d to epoch\n", e.start_mjd, e.start_hms_bcd,
                        e.event_id);
            start = -1;
        }
        const int dur = bcd_hms_seconds(e.duration_bcd);
        const bool running = table == kTidPresentFollowing && e.running_status == kRunning;

        SQL_cache* sc = eit_scan_loop(service_id, start, start + dur, last, running, &all_done, freq, table);
        if (all_done && opening) {  // every service was done before this section
            finish_eit_table(freq);
            return;
        }
        table_done = table_done || all_done;
        if (!sc) {
            sivra_trace(4, "SC = NULL\n");
            continue;
        }
        if (done_before) {
            sivra_trace(4, "Loop is done\n");
            all_taken = false;
            continue;
        }
        if (unchanged) continue;
        store_event(eit, e, sc, ymd_bcd, start, dur, freq);
    }
    // A refused write is taken again when the section comes again: it does not count as
    // taken.
    const bool retaken = retake_after_refusals();
    if (!retaken && owner != cache_list.end() && all_taken) (*owner)->section_versions[section_key] = eit.version();
    if (table_done) finish_eit_table(freq);
}

bool Siparse::retake_after_refusals() {
    if (!db || db->guide_write_refusals() == guide_refusals_seen) return false;
    guide_refusals_seen = db->guide_write_refusals();
    sivra_trace(0, "ERROR: Guide writes were refused: the guide sections of the multiplex are taken again\n");
    for (SQL_cache* c : cache_list) {
        db->reload_cached_events(c);
        c->section_versions.clear();
    }
    return true;
}

bool Siparse::take_unchanged_eit(const uint8_t* s, size_t size, int freq) {
    constexpr size_t kHeader = 14, kCrc = 4, kEventHeader = 12;
    if (size < kHeader + kCrc || size != 3 + size_t((s[1] & 0x0F) << 8 | s[2])) return false;
    if (retake_after_refusals()) return false;
    const int table = s[0];
    const bool current = s[5] & 0x01;
    if (table != eit_table || !current) return false;
    const int service_id = s[3] << 8 | s[4];
    const int version = (s[5] >> 1) & 0x1F;
    const int section = s[6], last_section = s[7], last_table = s[13];
    const auto owner = std::find_if(cache_list.begin(), cache_list.end(),
                                    [&](const SQL_cache* c) { return c->service_id == service_id; });
    if (owner == cache_list.end()) return false;
    const auto seen = (*owner)->section_versions.find(table << 8 | section);
    if (seen == (*owner)->section_versions.end() || seen->second != version) return false;
    // Up to two events: after the first, every event's bookkeeping is the same.
    const size_t end = size - kCrc;
    size_t at = kHeader;
    int events = 0;
    while (at < end && events < 2) {
        if (at + kEventHeader > end) return false;
        at += kEventHeader + size_t((s[at + 10] & 0x0F) << 8 | s[at + 11]);
        if (at > end) return false;
        ++events;
    }
    if (table >= kTidScheduleFirst && last_table >= kTidScheduleFirst && last_table <= kTidScheduleLast)
        for (SQL_cache* c : cache_list)
            if (c->service_id == service_id) c->last_table_id = last_table;
    bool all_done = false;
    const bool last = section == last_section;
    for (int i = 0; i < std::max(events, 1); ++i) {
        eit_scan_loop(service_id, 0, 0, last && i == 0, false, &all_done, freq, table);
        if (all_done) {
            finish_eit_table(freq);
            break;
        }
    }
    return true;
}

void Siparse::store_event(const EventInformationSection& eit, const EitEvent& e, SQL_cache* sc, unsigned ymd_bcd,
                          int64_t start, int dur, int freq) {
    bool changed = false, overlap = false;
    if (db->lookup_epg_cache(&sc->events, e.event_id, start, dur, changed, overlap)) return;

    reset_event_fields();
    // What an event without a content or parental rating descriptor keeps.
    content = "0.0.0.0";
    rating = SDBL_ZERO_RATING;
    for (const Descriptor& d : e.descriptors) parse_descriptor_info(d, 1);

    const int64_t entry = db->eit_for_service(dvb_type, hf_conn, freq, eit.service_id(), sc, ymd_bcd, e.start_hms_bcd,
                                           e.duration_bcd, start, dur, e.running_status, e.free_ca_mode ? 1 : 0,
                                           e.event_id, &content, &rating, changed, overlap);
    std::string names;  // for the trace of an overlap only
    const bool name_them = overlap && sivra_traces(1);
    const unsigned refusals = db->guide_write_refusals();
    for (const EIT_lang& l : epg_langs) {
        if (entry > 0) db->insert_epglist_lang(entry, l.lang, l.name, l.short_text, l.ext_text, l.ext_items);
        if (l.ext_seen && !l.ext_last)
            sivra_trace(3, "Fragmented extended event for source_oid %lld\n", (long long)entry);
        if (name_them) names += l.lang + ": " + l.name + " ";
    }
    epg_langs.clear();
    // An event is not kept without the texts a refused write lost: it is stored whole when
    // its section comes again.
    if (entry > 0 && db->guide_write_refusals() != refusals) db->delete_event(entry);
    if (overlap) sivra_trace(1, "New Event: %s\n", names.c_str());

    const int before = eit_stored++;
    if (before % 100 == 0) sivra_trace(3, "Stored %d EPG entries\n", eit_stored);
}
