// The adapter's scan tables and their merge into the channel tables.
//
// While a multiplex is scanned the SI parser writes only the scan tables of its adapter;
// when a phase ends the scan thread merges them here. Channels are never deleted: one a
// scan no longer finds is kept and marked (row_status 1, scan_state 0).

#include <chrono>
#include <string>

#include "clock/clock.h"
#include "sdbl.h"
#include "sdbl_check.h"
#include "sivra_trace.h"

namespace {

// kanalid.row_status / estreams.row_status
constexpr int ROW_CURRENT = 0;
constexpr int ROW_MISSING = 1;  // estreams: not (yet) seen again in this merge
constexpr int ROW_NEW = 2;
// kanalid.scan_state
constexpr int SCAN_MISSING = 0;
constexpr int SCAN_FOUND = 1;
constexpr int SCAN_TIMED_OUT = 2;

const char* const scan_table_bases[] = {"kanalid_scan", "kanalid_lang_scan", "estreams_scan"};

}  // namespace

void Sdbl::create_temp_tables(int adapter) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    for (const char* base : scan_table_bases)
        SDBL_CHECK_EXEC(sql_exec(connection, std::string("DROP TABLE IF EXISTS ") + base + "_" +
                                                 std::to_string(adapter) + ";"));
    const std::string n = std::to_string(adapter);
    create_table_kanalid("kanalid_scan_" + n, true);
    create_table_kanalid_lang("kanalid_lang_scan_" + n, true);
    create_table_estreams("estreams_scan_" + n, true);
}

void Sdbl::clear_temp_tables(int adapter) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    const std::string n = std::to_string(adapter);
    SDBL_CHECK_EXEC(sql_exec(connection, "DELETE FROM estreams_scan_" + n + ";"));
    SDBL_CHECK_EXEC(sql_exec(connection, "DELETE FROM kanalid_scan_" + n + ";"));
    SDBL_CHECK_EXEC(sql_exec(connection, "DELETE FROM kanalid_lang_scan_" + n + ";"));
}

void Sdbl::set_master_scan_timeout(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq) {
    sivra_trace(1, "WARNING: Setting timeout for mux %d\n", freq);
    sql_cache(true, 0,
              "UPDATE kanalid SET scan_state = $state WHERE dvb_type = $dvb_type AND hf_conn = $hf_conn AND freq = "
              "$freq;",
              {SCAN_TIMED_OUT, dvb_type, hf_conn, freq});
}

int Sdbl::update_master_scan_data(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int state,
                                  int freq_tolerance) {
    if (state != SCAN_STATE_PMT && state != SCAN_STATE_PAT) {
        sivra_trace(0, "ERROR: Incorrect scan state entered: %d\n", state);
        return 0;
    }
    if (adapter < 0 || adapter >= SDBL_MAX_ADAPTERS) {
        sivra_trace(0, "ERROR: no scan tables for adapter %d\n", adapter);
        return 0;
    }
    // One merge at a time: another engine's merge or writes must not interleave with the
    // row ids and change counts read here.
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
    int ch_add = 0, ch_del = 0, es_add = 0, es_del = 0;

    if (state == SCAN_STATE_PAT) {
        sivra_trace(3, "Master update PAT\n");
        if (!pat_merge(adapter, dvb_type, hf_conn, freq, freq_tolerance, now, ch_add, ch_del)) return 0;
    }
    sivra_trace(3, "Master update PMT\n");
    stream_merge(adapter, dvb_type, hf_conn, freq, state, es_add, es_del);

    sivra_trace(3, "Scan from %d for freq %d, ch_add %d, ch_delete %d, estrm_add %d, estrm_delete %d\n", adapter, freq,
                ch_add, ch_del, es_add, es_del);
    const struct {
        int count;
        int flag;
        const char* trace;
    } counts[] = {
        {ch_add, SDBL_CHANNELS_ADDED, "%d Channels added\n"},
        {ch_del, SDBL_CHANNELS_MISSING, "%d Channels deleted\n"},
        {es_add, SDBL_STREAMS_ADDED, "%d Estreams added\n"},
        {es_del, SDBL_STREAMS_DELETED, "%d Estreams deleted\n"},
    };
    int result = 0;
    for (const auto& c : counts) {
        if (c.count <= 0) continue;
        sivra_trace(3, c.trace, c.count);
        result |= c.flag;
    }
    return result;
}

// Merges the services of the PAT scan into kanalid. Returns false when the scan holds no
// row for the frequency (nothing is changed then).
bool Sdbl::pat_merge(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int freq_tolerance,
                     long long now, int& ch_add, int& ch_del) {
    int nid = 0, onid = 0, tsid = 0;
    {
        CachedStmt first = sql_cache(
            false, adapter, "SELECT network_id, orig_network_id, tstream_id FROM kanalid_scan_DVBNR WHERE freq = $freq;",
            {freq});
        const int rc = first.step();
        if (rc != SQLITE_ROW) {
            sivra_trace(1, "WARNING: PAT scan timed out for freq %d, no entries in scan table\n", freq);
            if (rc != SQLITE_DONE) sivra_trace(0, "ERROR: Error code %d, %s\n", rc, sqlite3_errmsg(connection));
            return false;
        }
        nid = first.column_int(0);
        onid = first.column_int(1);
        tsid = first.column_int(2);
    }
    sivra_trace(3,
                "update_master_scan_data: instance %d dvb_type %d hf_conn %d Freq %d net_id %d, onet_id %d, "
                "tstream_id %d\n",
                adapter, dvb_type, hf_conn, freq, nid, onid, tsid);

    follow_moved_multiplex(dvb_type, hf_conn, freq, freq_tolerance, onid, tsid);
    // Every known channel of this multiplex is presumed missing until found. A channel is
    // its service on its frequency: network ids that differ from the stored ones (a NIT
    // that did not come, a broadcaster's new network id) make no other channel.
    sql_cache(true, 0,
              "UPDATE kanalid SET row_status = $row_stat WHERE dvb_type = $dvb_type AND hf_conn = $hf_conn AND "
              "freq = $freq",
              {ROW_MISSING, dvb_type, hf_conn, freq});
    sql_cache(true, adapter,
              "UPDATE kanalid_scan_DVBNR SET row_status = $rstat  WHERE network_id = $nid AND orig_network_id = $onid "
              "AND tstream_id = $tsid;",
              {ROW_NEW, nid, onid, tsid});
    // The scanned streams carry scan channel ids, which can equal channel ids of kanalid.
    // Move them out of the way (negative) first, so rewriting one scan id to its channel
    // id can never catch the streams of another channel, and streams of a service that
    // does not reach kanalid are never merged.
    sql_cache(true, adapter, "UPDATE estreams_scan_DVBNR SET channel = - channel WHERE channel > $zero;", {0});

    CachedStmt rows = sql_cache(
        false, adapter,
        "SELECT channel, network_id, orig_network_id, tstream_id, pat_prnr FROM kanalid_scan_DVBNR WHERE freq = $freq;",
        {freq});
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const int scan_ch = rows.column_int(0);
        const int r_nid = rows.column_int(1), r_onid = rows.column_int(2), r_tsid = rows.column_int(3);
        const int prnr = rows.column_int(4);
        sivra_trace(3, "Pat scan table: oid_scan %d net_id %d onet_id %d ts_id %d service %d", scan_ch, r_nid, r_onid,
                    r_tsid, prnr);
        int ch = 0;
        int found;
        {
            CachedStmt lookup = sql_cache(false, 0,
                                          "SELECT channel FROM kanalid WHERE hf_conn = $hf_conn AND dvb_type = "
                                          "$dvb_type AND freq = $freq AND pat_prnr = $prnr;",
                                          {hf_conn, dvb_type, freq, prnr});
            found = lookup.step();
            if (found == SQLITE_ROW) ch = lookup.column_int(0);
        }
        if (found == SQLITE_ROW) {
            sivra_trace(3, "Updating ROW status for ch oid %d\n", ch);
            sql_cache(true, 0, "UPDATE kanalid SET row_status = $rstat WHERE channel = $ch;", {ROW_CURRENT, ch});
            bool was_missing;
            {
                CachedStmt missing = sql_cache(
                    false, 0, "SELECT network_id FROM kanalid WHERE channel = $ch AND scan_state = $state;",
                    {ch, SCAN_MISSING});
                was_missing = missing.step() == SQLITE_ROW;
            }
            const int changed = refresh_found_channel(adapter, scan_ch, ch);
            if (was_missing) {
                sivra_trace(3, "flag from 0->1, increment ch found flag\n");
                sql_cache(true, 0, "UPDATE kanalid SET modified = $timestamp WHERE channel = $ch;", {now, ch});
                ++ch_add;
            } else if (changed > 0) {
                ++ch_add;  // the broadcaster changed a name, LCN or PID: the lists must refresh
            }
            sql_cache(true, 0, "UPDATE kanalid SET scan_state = $state WHERE channel = $ch;", {SCAN_FOUND, ch});
        } else if (found == SQLITE_DONE) {
            CachedStmt ins = sql_cache(
                false, adapter,
                "INSERT INTO kanalid (dvb_type, hf_conn, freq, pat_prnr, pmt_pid, network_id, orig_network_id, "
                "tstream_id, lcn, pcr_pid, serv_name, serv_type, prov_name, network_name, run_status, free_ca, "
                "scan_state, row_status) SELECT dvb_type, hf_conn, freq, pat_prnr, pmt_pid, network_id, "
                "orig_network_id, tstream_id, lcn, pcr_pid, serv_name, serv_type, prov_name, network_name, "
                "run_status, free_ca, scan_state, row_status  FROM kanalid_scan_DVBNR WHERE oid = $oid_scan;",
                {scan_ch});
            const int ins_rc = ins.step();
            // Only a successful insert has a row id of its own; after a failure the
            // connection's last row id is an earlier row's.
            if (ins_rc != SQLITE_DONE || sqlite3_changes(connection) != 1) {
                sivra_trace(0, "ERROR: Insert of scan row %d into kanalid failed, rc %d, %s\n", scan_ch, ins_rc,
                            sqlite3_errmsg(connection));
                continue;
            }
            ch = static_cast<int>(sqlite3_last_insert_rowid(connection));
            ins.release();
            sql_cache(true, 0, "UPDATE kanalid set modified = $timestamp where oid = $oid", {now, ch});
            sivra_trace(3, "inserted row %d@kanalid_scan -> %d@kanalid\n", scan_ch, ch);
            ++ch_add;
            sql_cache(true, adapter,
                      "INSERT INTO kanalid_lang (source_oid, lang, serv_name, prov_name, network_name) SELECT  "
                      "$oid_db, lang, serv_name, prov_name, network_name FROM kanalid_lang_scan_DVBNR WHERE "
                      "source_oid = $oid_scan;",
                      {ch, scan_ch});
        } else {
            sivra_trace(0, "ERROR: Select into main table returned %d, %s\n", found, sqlite3_errmsg(connection));
            continue;
        }
        sql_cache(true, adapter, "UPDATE estreams_scan_DVBNR SET channel = $oid_db where channel = $oid_scan_neg;",
                  {ch, -scan_ch});
    }
    SDBL_CHECK_RUN(rc);
    rows.release();

    // The channels still presumed missing become missing; they stay in the table.
    CachedStmt gone = sql_cache(true, 0,
                                "UPDATE kanalid SET scan_state = $state , modified = $timestamp  WHERE freq = $freq "
                                "AND dvb_type = $dvb_type AND hf_conn = $hf_conn AND row_status = $rstat;",
                                {SCAN_MISSING, now, freq, dvb_type, hf_conn, ROW_MISSING});
    if (gone && gone.run_rc() == SQLITE_DONE) ch_del = sqlite3_changes(connection);
    return true;
}

// A transport stream scanned within the frontend's tolerance of where it is stored (474.1
// MHz after 474 MHz) is the same multiplex: its channels move to the frequency scanned,
// so they are found again instead of stored twice. A channel already stored on both
// frequencies stays where it is.
void Sdbl::follow_moved_multiplex(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int freq_tolerance, int onid,
                                  int tsid) {
    if (freq_tolerance <= 0 || tsid == 0) return;
    CachedStmt moved = sql_cache(
        true, 0,
        "UPDATE OR IGNORE kanalid SET freq = $freq WHERE dvb_type = $dvb_type AND hf_conn = $hf_conn AND "
        "tstream_id = $tsid AND ($onid = 0 OR orig_network_id = $onid_c) AND freq != $freq_c AND "
        "freq BETWEEN $low AND $high;",
        {freq, dvb_type, hf_conn, tsid, onid, onid, freq, freq - freq_tolerance, freq + freq_tolerance});
    if (moved && moved.run_rc() == SQLITE_DONE && sqlite3_changes(connection) > 0)
        sivra_trace(2, "%d channels of transport stream %d moved to %d\n", sqlite3_changes(connection), tsid, freq);
}

// A channel found again takes what the scan received of it: names, LCN, PIDs, free CA
// mode, network name and ids, and its names per language. Values the scan did not
// receive (an empty name, LCN 65535, PCR PID 0, free CA mode without an SDT name, network
// ids 0 without a NIT) leave the stored ones. Returns the number of rows that changed.
int Sdbl::refresh_found_channel(int adapter, int scan_ch, int ch) {
    int changed = 0;
    CachedStmt upd = sql_cache(
        true, adapter,
        "UPDATE kanalid SET "
        "serv_name = CASE WHEN s.serv_name != '' THEN s.serv_name ELSE kanalid.serv_name END, "
        "prov_name = CASE WHEN s.prov_name != '' THEN s.prov_name ELSE kanalid.prov_name END, "
        "network_name = CASE WHEN s.network_name != '' THEN s.network_name ELSE kanalid.network_name END, "
        "lcn = CASE WHEN s.lcn != 65535 THEN s.lcn ELSE kanalid.lcn END, "
        "pmt_pid = s.pmt_pid, "
        "pcr_pid = CASE WHEN s.pcr_pid != 0 THEN s.pcr_pid ELSE kanalid.pcr_pid END, "
        "free_ca = CASE WHEN s.serv_name != '' THEN s.free_ca ELSE kanalid.free_ca END, "
        "network_id = CASE WHEN s.network_id != 0 THEN s.network_id ELSE kanalid.network_id END, "
        "orig_network_id = CASE WHEN s.orig_network_id != 0 THEN s.orig_network_id ELSE kanalid.orig_network_id "
        "END, "
        "tstream_id = CASE WHEN s.tstream_id != 0 THEN s.tstream_id ELSE kanalid.tstream_id END "
        "FROM kanalid_scan_DVBNR AS s WHERE s.channel = $oid_scan AND kanalid.channel = $ch AND ("
        "(s.serv_name != '' AND s.serv_name != kanalid.serv_name) OR "
        "(s.prov_name != '' AND s.prov_name != kanalid.prov_name) OR "
        "(s.network_name != '' AND s.network_name != kanalid.network_name) OR "
        "(s.lcn != 65535 AND s.lcn != kanalid.lcn) OR s.pmt_pid != kanalid.pmt_pid OR "
        "(s.pcr_pid != 0 AND s.pcr_pid != kanalid.pcr_pid) OR "
        "(s.serv_name != '' AND s.free_ca != kanalid.free_ca) OR "
        "(s.network_id != 0 AND s.network_id != kanalid.network_id) OR "
        "(s.orig_network_id != 0 AND s.orig_network_id != kanalid.orig_network_id) OR "
        "(s.tstream_id != 0 AND s.tstream_id != kanalid.tstream_id));",
        {scan_ch, ch});
    if (upd && upd.run_rc() == SQLITE_DONE) changed += sqlite3_changes(connection);
    upd.release();

    CachedStmt lang = sql_cache(
        true, adapter,
        "INSERT INTO kanalid_lang (source_oid, lang, serv_name, prov_name, network_name) "
        "SELECT $oid_db, lang, serv_name, prov_name, network_name FROM kanalid_lang_scan_DVBNR "
        "WHERE source_oid = $oid_scan ON CONFLICT (source_oid, lang) DO UPDATE SET "
        "serv_name = CASE WHEN excluded.serv_name != '' THEN excluded.serv_name ELSE serv_name END, "
        "prov_name = CASE WHEN excluded.prov_name != '' THEN excluded.prov_name ELSE prov_name END, "
        "network_name = CASE WHEN excluded.network_name != '' THEN excluded.network_name ELSE network_name END "
        "WHERE (excluded.serv_name != '' AND excluded.serv_name != serv_name) OR "
        "(excluded.prov_name != '' AND excluded.prov_name != prov_name) OR "
        "(excluded.network_name != '' AND excluded.network_name != network_name);",
        {ch, scan_ch});
    if (lang && lang.run_rc() == SQLITE_DONE) changed += sqlite3_changes(connection);
    if (changed > 0) sivra_trace(3, "Channel %d changed by the scan\n", ch);
    return changed;
}

// Merges the scanned streams of the multiplex's channels that are not missing into
// estreams: equal streams stay, new ones are added, and the streams that the scan no
// longer lists go, for every channel the scan holds streams of.
void Sdbl::stream_merge(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int state, int& es_add,
                        int& es_del) {
    CachedStmt channels =
        sql_cache(false, 0,
                  "SELECT channel FROM kanalid WHERE hf_conn = $hfc AND dvb_type = $dvbt AND freq = $freq AND "
                  "row_status != $rowstat;",
                  {hf_conn, dvb_type, freq, ROW_MISSING});
    sql_cache(true, adapter, "UPDATE estreams_scan_DVBNR SET row_status = $row_status", {ROW_NEW});

    int rc;
    while ((rc = channels.step()) == SQLITE_ROW) {
        const int ch = channels.column_int(0);
        sql_cache(true, 0, "UPDATE estreams  SET row_status = $row_status where channel = $channel;",
                  {ROW_MISSING, ch});
        bool matched = false;
        std::string pairs_seen;  // "scan = main" stream ids, traced as one line
        {
            CachedStmt pairs = sql_cache(
                false, adapter,
                "SELECT s.oid, e.oid FROM  estreams e, estreams_scan_DVBNR s WHERE e.es_pid = s.es_pid AND "
                "e.es_type = s.es_type AND e.es_subtype = s.es_subtype AND e.codec = s.codec AND e.languages = "
                "s.languages AND e.lang_codes = s.lang_codes AND e.p1 = s.p1 AND e.p2 = s.p2 AND e.ca_sysid = "
                "s.ca_sysid AND e.ca_pid = s.ca_pid AND e.channel = $oid1 and s.channel = $oid2",
                {ch, ch});
            int prc;
            while ((prc = pairs.step()) == SQLITE_ROW) {
                const int scan_oid = pairs.column_int(0), oid = pairs.column_int(1);
                sql_cache(true, adapter, "UPDATE estreams_scan_DVBNR SET row_status = $row_status where OID = $oid",
                          {ROW_CURRENT, scan_oid});
                sql_cache(true, 0, "UPDATE estreams SET row_status = $row_status where OID = $oid",
                          {ROW_CURRENT, oid});
                if (sivra_traces(3)) pairs_seen += std::to_string(scan_oid) + " = " + std::to_string(oid) + " ";
                matched = true;
            }
            SDBL_CHECK_RUN(prc);
        }
        sivra_trace(3, "Streams for ch %d (Scan = Main): %s\n", ch, pairs_seen.c_str());

        int added = 0;
        {
            CachedStmt ins = sql_cache(
                true, adapter,
                "INSERT INTO estreams SELECT * from estreams_scan_DVBNR where row_status = $row_status and channel = "
                "$channel",
                {ROW_NEW, ch});
            if (ins && ins.run_rc() == SQLITE_DONE) added = sqlite3_changes(connection);
        }
        if (added > 0) {
            sivra_trace(2, "Added %d estream entries for channel %d\n", added, ch);
            es_add += added;
        }
        // The scan holds no stream of this channel (its PMT did not come): keep its streams.
        if (added == 0 && !matched) continue;

        CachedStmt del = sql_cache(true, 0,
                                   "DELETE FROM estreams WHERE  row_status = $row_status AND channel = $channel",
                                   {ROW_MISSING, ch});
        const int deleted = (del && del.run_rc() == SQLITE_DONE) ? sqlite3_changes(connection) : 0;
        if (deleted > 0) {
            sivra_trace(2, "Deleted %d estream entries for channel %d\n", deleted, ch);
            es_del += deleted;
        }
    }
    SDBL_CHECK_RUN(rc);
    channels.release();

    if (es_add != 0 || es_del != 0) {
        sivra_trace(2, "estreams modified, reindexing");
        SDBL_CHECK_EXEC(sql_exec(connection, "REINDEX estreams"));
    }
    if (state == SCAN_STATE_PAT) {
        // New channels whose PMT gave a PCR PID become found and current.
        sql_cache(true, 0,
                  "UPDATE kanalid SET scan_state = $scan_state , row_status = $row_status WHERE freq = $freq AND "
                  "dvb_type = $dvb_type AND pcr_pid != 0 AND hf_conn = $hf_conn AND row_status = $row_status_new",
                  {SCAN_FOUND, ROW_CURRENT, freq, dvb_type, hf_conn, ROW_NEW});
    }
}
