// Small channel queries of the library's interface.

#include "sdbl.h"
#include "sdbl_check.h"
#include "sivra_trace.h"

// Answers small lookups on the kanalid and estreams tables. Single values come from the one-shot
// calls sql_get_txt and sql_get_int, lists of rows from a cached statement stepped to its end. The
// SDBL_CHECK macros trace failures and pass the result code on.
std::string Sdbl::get_serv_name(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int service_id) {
    std::string name;
    SDBL_CHECK_GET_TXT(sql_get_txt(name, 0,
                                   "SELECT serv_name FROM kanalid WHERE dvb_type = ? AND hf_conn = ? AND freq = ? AND "
                                   "pat_prnr = ?;",
                                   {dvb_type, hf_conn, freq, service_id}));
    sivra_trace(4, "Serv name is %s\n", name.c_str());
    return name;
}

int Sdbl::get_pat_prnr(int channel, int freq) {
    int prnr = -1;
    const int rc = SDBL_CHECK_GET_INT(
        sql_get_int(prnr, 0, "SELECT pat_prnr FROM kanalid WHERE channel = ? AND freq = ?;", {channel, freq}));
    // A missing row is SQLITE_DONE, which the macro lets pass without a trace, so it is reported
    // here.
    if (rc != SQLITE_OK) {
        sivra_trace(0, "ERROR: No freq %d channel %d entry in kanalid", freq, channel);
        return -1;
    }
    return prnr;
}

// Gives -1 for an unknown channel as well, but without a trace of its own.
int Sdbl::get_freq(int channel) {
    int freq = -1;
    const int rc = SDBL_CHECK_GET_INT(sql_get_int(freq, 0, "SELECT freq FROM kanalid WHERE channel = ?;", {channel}));
    return rc == SQLITE_OK ? freq : -1;
}

// Appends to pids without clearing it.
void Sdbl::fill_pids_for_channel(int channel, std::vector<CA_pid>& pids) {
    CachedStmt rows = sql_cache(false, 0,
                                "SELECT es_pid, ca_sysid, ca_pid from estreams where  channel = $channel AND ca_sysid "
                                "!= 0 AND ca_pid != 0;",
                                {channel});
    int rc;
    // Ends on SQLITE_DONE or on an error; rows read before an error stay in pids.
    while ((rc = rows.step()) == SQLITE_ROW) {
        CA_pid p;
        p.es_pid = rows.column_int(0);
        p.ca_sysid = rows.column_int(1);
        p.ca_pid = rows.column_int(2);
        pids.push_back(p);
    }
    SDBL_CHECK_RUN(rc);
}
