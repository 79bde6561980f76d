/*
 * Holds the column lists and index statements of six tables and ties them together into the
 * constant descriptors that the header declares. It is data only, with no code that runs SQL. For
 * each table there is an array of columns and an array of indexes, and SDBL_TABLE joins them with
 * the table's name and first column, counting the elements itself. The first column is left out of
 * the array because CREATE names it. Channel numbers link estreams to kanalid, and source_oid
 * links a language row to the row it translates.
 */
#include "sdbl_schema.h"

#include <iterator>

// Every check names a range that admits each valid value and is written with AND: with
// the bit operator & SQLite would read "x >= 0 & x < n" as "((x >= (0 & x)) < n)", which
// accepts everything.

namespace {

// The default of freq fails its own check, so an insert must name a frequency. lcn starts at 65535
// because 0 is an admitted number. The bounds are inclusive where written with <=: pat_prnr takes
// 65535 and refuses 65536.
const SdblColumn kanalid_columns[] = {
    {"revision", "float DEFAULT 2.50"},
    {"hf_conn", "int DEFAULT 0 CHECK (hf_conn >= 0 AND hf_conn < 32)"},
    {"dvb_type", "int DEFAULT 0 CHECK (dvb_type >= 0 AND dvb_type < 3)"},
    {"freq", "int DEFAULT 0 CHECK (freq > 0)"},
    {"pat_prnr", "int DEFAULT 0 CHECK (pat_prnr >= 0 AND pat_prnr <= 65535)"},
    {"pmt_pid", "int DEFAULT 0 CHECK (pmt_pid >= 0 AND pmt_pid < 65535)"},
    {"network_id", "int DEFAULT 0 CHECK (network_id >= 0 AND network_id <= 65535)"},
    {"orig_network_id", "int DEFAULT 0 CHECK (orig_network_id >= 0 AND orig_network_id <= 65535)"},
    {"tstream_id", "int DEFAULT 0 CHECK (tstream_id >= 0 AND tstream_id <= 65535)"},
    {"lcn", "int DEFAULT 65535 CHECK (lcn >= 0 AND lcn <= 65535)"},
    {"pcr_pid", "int DEFAULT 0 CHECK (pcr_pid >= 0 AND pcr_pid <= 65535)"},
    {"serv_name", "text DEFAULT ''"},
    {"serv_type", "int DEFAULT 0 CHECK (serv_type >= 0 AND serv_type <= 255)"},
    {"prov_name", "text DEFAULT ''"},
    {"network_name", "text DEFAULT ''"},
    {"run_status", "int DEFAULT 0 CHECK (run_status >= 0 AND run_status <= 255)"},
    {"free_ca", "int DEFAULT 0 CHECK (free_ca >= 0 AND free_ca < 2)"},
    {"scan_state", "int DEFAULT 0 CHECK (scan_state >= 0 AND scan_state < 256)"},
    {"row_status", "int DEFAULT 0 CHECK (row_status >= 0 AND row_status < 256)"},
    {"modified", "int DEFAULT 0 CHECK (modified >= 0)"},
};
// Allows one row per service on a connection, type and frequency, so the lookup by these four
// values in pmt_channel_number meets at most one row.
const char* const kanalid_indexes[] = {
    "CREATE UNIQUE INDEX kanalid_otsi_idx   ON kanalid (hf_conn, dvb_type, freq, pat_prnr);",
};

// Names of a kanalid row in one language, with the same three name columns as the main table.
const SdblColumn kanalid_lang_columns[] = {
    {"lang", "text DEFAULT ''"},
    {"serv_name", "text DEFAULT ''"},
    {"prov_name", "text DEFAULT ''"},
    {"network_name", "text DEFAULT ''"},
};
// The unique pair allows one row per source row and language. The editors rely on it when they
// choose between updating a row and inserting one.
const char* const kanalid_lang_indexes[] = {
    "CREATE UNIQUE INDEX kanalid_lang_soid_lang_idx ON kanalid_lang (source_oid, lang);",
    "CREATE INDEX kanalid_lang_soid_idx ON kanalid_lang (source_oid);",
};

// Only es_pid and row_status have a range; types, p1, p2 and the CA fields take any number.
const SdblColumn estreams_columns[] = {
    {"revision", "float DEFAULT 2.50"},
    {"es_pid", "int DEFAULT 0 CHECK (es_pid >= 0 AND es_pid <= 65535)"},
    {"es_type", "int DEFAULT 0"},
    {"es_subtype", "int DEFAULT 0"},
    {"codec", "text DEFAULT ''"},
    {"languages", "text DEFAULT ''"},
    {"lang_codes", "text DEFAULT ''"},
    {"p1", "int DEFAULT 0"},
    {"p2", "int DEFAULT 0"},
    {"ca_sysid", "int DEFAULT 0"},
    {"ca_pid", "int DEFAULT 0"},
    {"row_status", "int DEFAULT 0 CHECK (row_status >= 0 AND row_status < 256)"},
};
// None of these is unique, since one PID may need several rows: pmt_for_service writes one per
// subtitle or teletext entry.
const char* const estreams_indexes[] = {
    "CREATE INDEX estreams_channel_idx   ON estreams (channel);",
    "CREATE INDEX estreams_estype_idx    ON estreams (es_type);",
    "CREATE INDEX estreams_essubtype_idx ON estreams (es_subtype);",
    "CREATE INDEX estreams_languages_idx ON estreams (languages);",
};

// The first column, freq, is declared without default or check, unlike freq in kanalid.
const SdblColumn tuner_table_columns[] = {
    {"hf_conn", "int DEFAULT 0 CHECK (hf_conn >= 0 AND hf_conn < 32)"},
    {"dvb_type", "int DEFAULT 0 CHECK (dvb_type >= 0 AND dvb_type < 3)"},
    {"tuner_params", "text DEFAULT ''"},
};
const char* const tuner_table_indexes[] = {
    "CREATE UNIQUE INDEX tuner_table_freq_idx ON tuner_table (freq ,hf_conn, dvb_type);",
};

// The rating default is built from adjacent string literals and reads '0@est' with the quotes SQL
// needs.
const SdblColumn epglist_columns[] = {
    {"channel", "int DEFAULT 0"},
    {"revision", "float DEFAULT 2.50"},
    {"ymd_bcd", "int DEFAULT 0 CHECK (ymd_bcd >= 0)"},
    {"hms_bcd", "int DEFAULT 0 CHECK (hms_bcd >= 0)"},
    {"start_epoch", "int DEFAULT 0 CHECK (start_epoch >= 0)"},
    {"dur_bcd", "int DEFAULT 0 CHECK (dur_bcd >= 0)"},
    {"dur_sec", "int DEFAULT 0 CHECK (dur_sec >= 0)"},
    {"content_id", "text DEFAULT '0.0.0.0'"},
    {"rating", "text DEFAULT '" SDBL_ZERO_RATING "'"},
    {"run_status", "int DEFAULT 0 CHECK (run_status >= 0 AND run_status <= 255)"},
    {"free_ca", "int DEFAULT 0 CHECK (free_ca >= 0 AND free_ca < 2)"},
    {"ev_id", "int DEFAULT 0 CHECK (ev_id >= 0 AND ev_id <= 65535)"},
    {"pat_prnr", "int DEFAULT 0 CHECK (pat_prnr >= 0 AND pat_prnr <= 65535)"},
};
// A channel can have one event per start time. Two rows that both leave start_epoch at its default
// 0 already collide if their channel is the same.
const char* const epglist_indexes[] = {
    "CREATE INDEX epg_start_idx ON epglist (start_epoch);",
    "CREATE INDEX epg_ch_idx ON epglist (channel);",
    "CREATE UNIQUE INDEX epg_ch_start_idx ON epglist (channel, start_epoch);",
    "CREATE UNIQUE INDEX epg_scanner_verify_idx ON epglist (channel, start_epoch, dur_sec);",
};

// Event texts in one language, tied to an epglist row through source_oid.
const SdblColumn epglist_lang_columns[] = {
    {"lang", "text DEFAULT ''"},
    {"ev_name", "text DEFAULT ''"},
    {"ev_desc", "text DEFAULT ''"},
    {"ext_desc", "text DEFAULT ''"},
    {"ext_list", "text DEFAULT ''"},
};
const char* const epglist_lang_indexes[] = {
    "CREATE UNIQUE INDEX epg_lang_soid_lang_idx ON epglist_lang (source_oid, lang);",
    "CREATE INDEX epg_lang_soid_idx ON epglist_lang (source_oid);",
};

}  // namespace

// std::size accepts arrays only, so a pointer passed by mistake fails to compile. The variables
// are const, which would make them local to this source; the header's extern declarations give
// them external linkage.
#define SDBL_TABLE(var, name, quoted, first, cols, idx) \
    const SdblTable var = {name, quoted, first, cols, std::size(cols), idx, std::size(idx)}

// autoincrement keeps SQLite from giving a deleted channel's number to a new one, and makes it
// keep a sqlite_sequence table.
SDBL_TABLE(sdbl_kanalid, "kanalid", true, "channel integer primary key autoincrement", kanalid_columns,
           kanalid_indexes);
// No primary key is declared, so these rows are addressed by SQLite's implicit row id, as oid.
SDBL_TABLE(sdbl_kanalid_lang, "kanalid_lang", true, "source_oid int", kanalid_lang_columns, kanalid_lang_indexes);
SDBL_TABLE(sdbl_estreams, "estreams", true, "channel int", estreams_columns, estreams_indexes);
SDBL_TABLE(sdbl_tuner_table, "tuner_table", false, "freq int", tuner_table_columns, tuner_table_indexes);
// The blanks around the first column end up in the stored CREATE text, which the schema test
// compares.
SDBL_TABLE(sdbl_epglist, "epglist", false, " entry integer primary key autoincrement ", epglist_columns,
           epglist_indexes);
SDBL_TABLE(sdbl_epglist_lang, "epglist_lang", false, "source_oid int", epglist_lang_columns, epglist_lang_indexes);
