// Tuning parameters of multiplexes: written from the NIT's terrestrial delivery system
// descriptors (any engine), read by the frontend control when it tunes.

#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_tuner_params.h"
#include "sivra_trace.h"

namespace {
// A row is found by freq, dvb_type and hf_conn together. The values go in by position, so the list
// passed with this text follows the order of its parameters.
const char kLookup[] =
    "SELECT tuner_params from tuner_table where freq = $freq AND dvb_type = $type AND hf_conn = $hf_con";
}

// The stored text of freq: SQLITE_ROW with text set, SQLITE_DONE when none, or the error.
int Sdbl::lookup_tuner_params(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, std::string& text) {
    CachedStmt find = sql_cache(false, 0, kLookup, {freq, dvb_type, hf_conn});
    const int rc = find.step();
    if (rc == SQLITE_ROW) text = find.column_text(0);
    // The text is copied out before the reset, because SQLite's column memory does not outlive it.
    // sqlite3_reset repeats the error of a failed step, so a code equal to rc adds nothing: the
    // caller gets that error anyway.
    const int reset = find.reset();
    if (reset != rc) SDBL_CHECK_RESET(reset);
    return rc;
}

void Sdbl::terrestrial_tuner_info(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, int bandwidth,
                                  int constellation, int hierarchy, int code_rate_hp, int code_rate_lp,
                                  int guard_interval, int transmission_mode) {
    // Positional initialisation of eight ints: the order must be that of the struct, since swapped
    // fields would still compile.
    const TerrestrialDescriptorFields d{freq,         bandwidth,    constellation,  hierarchy,
                                        code_rate_hp, code_rate_lp, guard_interval, transmission_mode};
    dvb_frontend_parameters p;
    if (!sdbl_descriptor_to_frontend(d, p)) {
        sivra_trace(1, "WARNING: Incorrect parameters for linux-dvb\n");
        return;
    }
    store_tuner_params(dvb_type, hf_conn, p);
}

// True when the row already holds this text or has just been written. The text is parsed again
// before it goes to the table, so that fill_frontend_control can read it later. A frequency of
// 3000000000 prints as -1294967296 and is refused by that check.
bool Sdbl::store_tuner_params(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, const dvb_frontend_parameters& p) {
    const std::string text = sdbl_format_tuner_params(p);
    dvb_frontend_parameters check;
    if (!sdbl_parse_tuner_params(text, check)) {
        sivra_trace(1, "WARNING: Incorrect parameters for linux-dvb\n");
        return false;
    }
    sivra_trace(1, "WARNING: Dvb parameters %s\n", text.c_str());
    const int freq = static_cast<int>(p.frequency);
    // Look-up and write under one hold of the statement lock, so that two engines that
    // parse the same NIT cannot both insert.
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    std::string stored;
    const int rc = lookup_tuner_params(dvb_type, hf_conn, freq, stored);
    if (rc == SQLITE_DONE) {
        CachedStmt ins = sql_cache(true, 0,
                                   "INSERT into tuner_table (freq, dvb_type,hf_conn, tuner_params) VALUES ( $freq, "
                                   "$dvb_type, $hf_conn, @tuner_params)",
                                   {freq, dvb_type, hf_conn, text});
        return ins && ins.run_rc() == SQLITE_DONE;
    }
    if (rc != SQLITE_ROW) {
        sivra_trace(1, "WARNING: failed to access tuner_table\n");
        return false;
    }
    // The NIT is broadcast over and over; an unchanged text ends here without a write.
    if (stored == text) return true;
    sivra_trace(1, "WARNING: Updating parameters for dvb-t tuner\n");
    // The new text comes first in the list because @dvbt_param is the first parameter of the
    // statement.
    CachedStmt upd = sql_cache(true, 0,
                               "UPDATE tuner_table SET tuner_params = @dvbt_param where freq = $freq AND dvb_type = "
                               "$type AND hf_conn = $hf_con",
                               {text, freq, dvb_type, hf_conn});
    return upd && upd.run_rc() == SQLITE_DONE;
}

// False also for a null p. Without a row or after a failed look-up *p stays as it was, but an
// unreadable text leaves it zeroed.
bool Sdbl::fill_frontend_control(DVB_TYPE_ID dvb_type, HF_CONN_ID hf_conn, int freq, dvb_frontend_parameters* p) {
    if (!p) return false;
    std::string text;
    const int rc = lookup_tuner_params(dvb_type, hf_conn, freq, text);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) {
        sivra_trace(1, "WARNING: Failed to get tuner data\n");
        return false;
    }
    if (!sdbl_parse_tuner_params(text, *p)) {
        sivra_trace(1, "WARNING: Failed to get tuner data: stored parameters of %d unreadable: %s\n", freq,
                    text.c_str());
        return false;
    }
    return true;
}
