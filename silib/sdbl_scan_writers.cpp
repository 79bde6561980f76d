// Writers of the adapter's scan tables, called by the SI parser on its engine's scan
// thread for every table section and descriptor it takes.

#include <cstring>

#include "sdbl.h"
#include "sdbl_check.h"
#include "sivra_trace.h"

// Inserts one scan row for a service and returns its row id, which the other writers use as the
// channel number. SQLite gives row ids from 1 in a new table, so 0 is free to mean that nothing
// was recorded.
int Sdbl::pat_for_network(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id, int ts_id,
                          int pmt_pid) {
    // The values stand in the order in which the parameters appear in the text, and the adapter
    // number replaces DVBNR. channel is given as NULL, so SQLite picks the number.
    CachedStmt ins = sql_cache(false, adapter,
                               "INSERT INTO kanalid_scan_DVBNR (channel, dvb_type, hf_conn, freq, pat_prnr, tstream_id, "
                               "pmt_pid ) VALUES (NULL, $dvb_type, $conn, $freq,$pat_prnr,$ts_id, $pmt_id);",
                               {dvb_type, hf_conn, freq, service_id, ts_id, pmt_pid});
    // An empty handle answers SQLITE_MISUSE here, so a statement that could not be prepared or
    // bound takes the same error path as a refused insert.
    const int rc = ins.step();
    // The handle keeps the statement lock, so the row id read here is this insert's.
    if (rc != SQLITE_DONE) {
        SDBL_CHECK_RUN(rc);
        sivra_trace(0, "ERROR: pat_for_network: service %d at %d not recorded: %s\n", service_id, freq,
                    sqlite3_errmsg(connection));
        return 0;
    }
    // SQLite's row id has 64 bits and is narrowed to the int that the channel number uses.
    return static_cast<int>(sqlite3_last_insert_rowid(connection));
}

// The first column of the first row of a lookup as an int, 0 when there is no row.
int Sdbl::first_int(CachedStmt lookup, const char* fn, int line) {
    // The handle was moved into this call, so its statement and lock last until the return. No
    // row, a failed step and an empty handle all give 0.
    const int rc = lookup.step();
    const int value = rc == SQLITE_ROW ? lookup.column_int(0) : 0;
    sdbl_check_run(rc, fn, line);
    // The value was read before this, since a reset ends access to the row. After a failed step
    // sqlite3_reset returns that same error, so comparing with rc keeps one failure from being
    // reported twice.
    const int reset = lookup.reset();
    if (reset != rc) sdbl_check_reset(reset, fn, line);
    return value;
}

// Finds the scan row by connection, type, frequency and service, and gives its channel number or
// 0. The values follow the order of the WHERE clause, hf_conn first, not that of the arguments.
int Sdbl::scan_channel_of(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id) {
    return first_int(sql_cache(false, adapter,
                               "SELECT channel FROM kanalid_scan_DVBNR WHERE hf_conn = $hf_conn AND dvb_type = "
                               "$dvb_type AND freq = $freq AND pat_prnr = $pat_prnr;",
                               {hf_conn, dvb_type, freq, service_id}),
                     __func__, __LINE__);
}

// Adds running status and scrambling flag to a row that pat_for_network made before. Without such
// a row nothing is written and 0 comes back.
int Sdbl::sdt_for_service(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id,
                          int running_status, int free_ca) {
    // Held over lookup and update, so no other thread taking this lock gets between them. The
    // mutex is recursive, so the calls below may lock it again.
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    const int oid = scan_channel_of(adapter, dvb_type, hf_conn, freq, service_id);
    if (oid == 0) return 0;
    // The returned handle is a temporary and dies at the end of this statement, which resets the
    // update. The return value below says that the row was found, whatever the update's result.
    sql_cache(true, adapter,
              "UPDATE kanalid_scan_DVBNR SET run_status = $run_status, free_ca = $free_ca WHERE channel = $oid;",
              {running_status, free_ca, oid});
    return oid;
}

// Gives the channel number for a service from one of two tables. In SCAN_STATE_PAT it searches the
// adapter's scan table and stores the PCR PID there; in other states it only reads the permanent
// kanalid table.
int Sdbl::pmt_channel_number(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id,
                             int pcr_pid, int state) {
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    const bool pat = state == SCAN_STATE_PAT;
    // The kanalid text has no DVBNR in it, so adapter 0's statement slot serves all adapters.
    const int channel = pat ? scan_channel_of(adapter, dvb_type, hf_conn, freq, service_id)
                            : first_int(sql_cache(false, 0,
                                                  "SELECT channel FROM kanalid WHERE hf_conn = $hf_conn AND dvb_type = "
                                                  "$dvb_type AND freq = $freq AND pat_prnr = $pat_prnr",
                                                  {hf_conn, dvb_type, freq, service_id}),
                                        __func__, __LINE__);
    if (!pat) return channel;
    // A zero PID is only traced; it is still stored by the update below.
    if (pcr_pid == 0) sivra_trace(1, "WARNING: pmt_for_service:  pcr_pid = 0\n");
    // When the lookup found no row, channel is 0, which matches no row that SQLite numbered
    // itself, and 0 is returned.
    sql_cache(true, adapter, "UPDATE kanalid_scan_DVBNR SET pcr_pid = $pcr_pid WHERE channel = $channel;",
              {pcr_pid, channel});
    return channel;
}

namespace {

// Replaces the value of one named parameter. The name must carry its prefix, since SQLite matches
// "$p1" and not "p1". Indexes start at 1, so 0 means an unknown name; the trace skips the prefix
// and shows the caller's line.
int bind_named_int(sqlite3_stmt* stmt, const char* name, int value, int line) {
    const int i = sqlite3_bind_parameter_index(stmt, name);
    if (i == 0) {
        sivra_trace(0, "ERROR: Cannot bind integer %s in %s %d\n", name + 1, "sdbl_scan_writers.cpp", line);
        return SQLITE_RANGE;
    }
    return sqlite3_bind_int(stmt, i, value);
}

int bind_named_text(sqlite3_stmt* stmt, const char* name, const std::string& value, int line) {
    const int i = sqlite3_bind_parameter_index(stmt, name);
    if (i == 0) {
        sivra_trace(0, "ERROR: Cannot bind text %s in %s %d\n", name + 1, "sdbl_scan_writers.cpp", line);
        return SQLITE_RANGE;
    }
    // Length -1 binds up to the first zero byte. SQLITE_TRANSIENT makes SQLite take its own copy,
    // so the string need not outlive this call.
    return sqlite3_bind_text(stmt, i, value.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

// Records one elementary stream. With an empty subtxt_langs it writes one row from the arguments;
// otherwise it writes a row per entry, so three entries give up to three rows with the same
// es_pid. The result is 1 in either case.
int Sdbl::pmt_for_service(int adapter, int channel, int es_pid, int es_type, int es_subtype, const std::string& codec,
                          const std::string& languages, const std::string& lang_codes, int ca_sysid, int ca_pid,
                          std::vector<PMT_subtxt_lang>& subtxt_langs) {
    // write_mutex before the statement lock (the lock order of the object).
    std::lock_guard<std::recursive_mutex> write(write_mutex);
    // All parameters are bound once here, p1 and p2 as 0. A reset keeps bindings, so the loop
    // below replaces four values per entry while channel, PID, codec and the rest carry over.
    CachedStmt ins = sql_cache(false, adapter,
                               "INSERT INTO estreams_scan_DVBNR (channel, es_pid, es_type, es_subtype, codec, "
                               "languages, lang_codes, p1, p2, ca_sysid, ca_pid)VALUES ($channel,$es_pid, $es_type, "
                               "$es_subtype, @codec, @languages, @lang_codes, $p1, $p2, $ca_sysid, $ca_pid)",
                               {channel, es_pid, es_type, es_subtype, codec, languages, lang_codes, 0, 0, ca_sysid,
                                ca_pid});
    if (subtxt_langs.empty()) {
        sivra_trace(4, "Inserting AV entry \n");
        SDBL_CHECK_RUN(ins.step());
        SDBL_CHECK_RESET(ins.reset());
    } else {
        sivra_trace(4, "Inserting SUB/TXT entry \n");
        for (const PMT_subtxt_lang& entry : subtxt_langs) {
            // Without a statement there is nothing to bind to; leaving the loop still lets the
            // list be cleared.
            if (!ins) break;
            // A failed bind skips this entry alone. It also keeps a row from being stored with
            // values left from the entry before.
            if (bind_named_int(ins.get(), "$es_subtype", entry.type, __LINE__) != SQLITE_OK ||
                bind_named_text(ins.get(), "@languages", entry.lang, __LINE__) != SQLITE_OK ||
                bind_named_int(ins.get(), "$p1", entry.p1, __LINE__) != SQLITE_OK ||
                bind_named_int(ins.get(), "$p2", entry.p2, __LINE__) != SQLITE_OK)
                continue;
            SDBL_CHECK_RUN(ins.step());
            // SQLite refuses new bindings on a stepped statement until it is reset, so this has to
            // happen before the next entry.
            SDBL_CHECK_RESET(ins.reset());
        }
        // The list belongs to the caller; emptying it keeps these entries from being written again
        // with a later stream.
        subtxt_langs.clear();
    }
    return 1;
}

// Sets a network id column on all scan rows of a frequency, or on those of one transport stream,
// then returns the channel of a row that now holds the value. With three services on the frequency
// three rows are set and one channel is returned; 0 means none.
int Sdbl::nit_for_network(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, const char* column,
                          int value, int tstream_id) {
    // The column name goes into the text, so only the two columns a NIT sets are taken.
    const bool known = column && (std::strcmp(column, "network_id") == 0 || std::strcmp(column, "orig_network_id") == 0);
    if (!known) {
        sivra_trace(0, "ERROR: nit_for_network: refused column %s\n", column ? column : "(null)");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    // Table and column names cannot be bound as parameters, so they are put into the text, and the
    // statements run as one-shots outside the cache.
    const std::string table = "kanalid_scan_" + std::to_string(adapter);
    const std::string where = " WHERE hf_conn = ? AND dvb_type = ? AND freq = ?";
    // A tstream_id of -1 stands for all transport streams on the frequency.
    const bool one_ts = tstream_id != -1;
    int rc;
    if (one_ts)
        rc = sql_exec(connection, "UPDATE " + table + " SET " + column + " = ?" + where + " AND tstream_id = ?;",
                      {value, hf_conn, dvb_type, freq, tstream_id});
    else
        rc = sql_exec(connection, "UPDATE " + table + " SET " + column + " = ?" + where + ";",
                      {value, hf_conn, dvb_type, freq});
    SDBL_CHECK_EXEC(rc);
    int oid = 0;
    // The search includes the value just written, so a hit shows that it is stored. An update that
    // matched no row is no SQL error and would not show otherwise.
    const std::string select = "SELECT channel FROM " + table + where + " AND " + column + " = ?";
    if (one_ts)
        rc = sql_get_int(oid, 0, select + " AND tstream_id = ?;", {hf_conn, dvb_type, freq, value, tstream_id});
    else
        rc = sql_get_int(oid, 0, select + ";", {hf_conn, dvb_type, freq, value});
    SDBL_CHECK_GET_INT(rc);
    return rc == SQLITE_OK ? oid : 0;
}

// Finds the row by original network, transport stream and service instead of frequency, so
// orig_network_id and tstream_id must already be in the row.
bool Sdbl::nit_lcn(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int ts_id, int onid, int service_id,
                   int lcn) {
    sivra_trace(4, "Set LCN = %d at dvb_nr %d, type %d, conn %d, net_id %d, serv_id %d, ts_id %d\n", lcn, adapter,
                dvb_type, hf_conn, onid, service_id, ts_id);
    CachedStmt upd = sql_cache(true, adapter,
                               "UPDATE kanalid_scan_DVBNR SET lcn = $lcn WHERE hf_conn = $hf_conn AND dvb_type = "
                               "$dvb_type AND orig_network_id = $onet_id AND pat_prnr = $serv_id AND tstream_id = $ts_id;",
                               {lcn, hf_conn, dvb_type, onid, service_id, ts_id});
    // True means the statement was prepared and bound, even if no row matched.
    return static_cast<bool>(upd);
}

// Matches on network_id, so a row gets the name only after nit_for_network has stored that id in
// it.
void Sdbl::nit_network_name(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int network_id,
                            const std::string& name) {
    sql_cache(true, adapter,
              "UPDATE kanalid_scan_DVBNR SET network_name = @netname WHERE hf_conn = $hf_conn AND dvb_type = "
              "$dvb_type AND freq = $freq AND network_id = $netid",
              {name, hf_conn, dvb_type, freq, network_id});
}

// Stores the network name in one language for all scan rows of the network on this frequency. Each
// row found leads to an update of its language row, or to an insert if it has none yet.
void Sdbl::nit_multilingual_network_name(int adapter, DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq,
                                         int network_id, const std::string& lang, const std::string& name) {
    sivra_trace(4, "OIDs for freq %d lang %s network %s are: ", freq, lang.c_str(), name.c_str());
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    CachedStmt rows = sql_cache(false, adapter,
                                "SELECT oid from kanalid_scan_DVBNR where  hf_conn = $hf_conn AND dvb_type = $dvb_type "
                                "AND freq = $freq AND network_id = $net_id;",
                                {hf_conn, dvb_type, freq, network_id});
    int rc;
    // This query stays open while the inner statements run on the same connection. That works
    // because their texts differ, so each has its own prepared statement, and they write to the
    // language table, not the one being read.
    while ((rc = rows.step()) == SQLITE_ROW) {
        const int oid = rows.column_int(0);
        sivra_trace(4, "%d ", oid);
        // Declared inside the loop so that the handle is gone before the next round asks for the
        // same text; two live handles would share one statement.
        CachedStmt find = sql_cache(false, adapter,
                                    "SELECT oid from kanalid_lang_scan_DVBNR WHERE source_oid = $oid and lang = @lang;",
                                    {oid, lang});
        const int frc = find.step();
        if (frc == SQLITE_ROW) {
            // Copied out before the update, which then finds its row by id alone.
            const int lang_oid = find.column_int(0);
            sql_cache(true, adapter, "UPDATE kanalid_lang_scan_DVBNR SET network_name = @net_name WHERE oid = $oid;",
                      {name, lang_oid});
        } else if (frc == SQLITE_DONE) {
            sql_cache(true, adapter,
                      "INSERT INTO kanalid_lang_scan_DVBNR (source_oid, lang, network_name) VALUES ( $koid, "
                      "@lang_code, @net_name);",
                      {oid, lang, name});
        } else {
            SDBL_CHECK_RUN(frc);
        }
        SDBL_CHECK_RESET(find.reset());
    }
    // The loop ends with SQLITE_DONE or an error, and this reports which.
    SDBL_CHECK_RUN(rc);
    SDBL_CHECK_RESET(rows.reset());
    sivra_trace(4, "\n");
}
