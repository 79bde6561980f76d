// Creation of the channel tables, the tuning table and the guide file's tables.

#include <mutex>

#include "boxroot/boxroot.h"
#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_ident.h"
#include "sdbl_schema.h"
#include "sivra_trace.h"

namespace {

// Runs the CREATE, the ADD COLUMNs and, for permanent tables, the indexes of one table.
// Each failure is traced with the operation's name and the next statement is run.
void create_table(Sdbl& db, sqlite3* conn, const SdblTable& t, const std::string& name, bool temp, bool indexes,
                  const char* op) {
    if (!sdbl_check_identifier(name, op)) return;
    const std::string shown = t.quoted_name ? sdbl_literal_name(name) : name;
    const std::string create = std::string(temp ? "CREATE TEMP TABLE " : "CREATE TABLE ") + shown + " (" + t.first + ");";
    sdbl_check_exec(db.sql_exec(conn, create), op, __LINE__);
    for (size_t i = 0; i < t.column_count; ++i) {
        const std::string alter =
            "ALTER TABLE " + shown + " ADD COLUMN " + t.columns[i].name + " " + t.columns[i].decl + ";";
        sdbl_check_exec(db.sql_exec(conn, alter), op, __LINE__);
    }
    if (!indexes) return;
    for (size_t i = 0; i < t.index_count; ++i) sdbl_check_exec(db.sql_exec(conn, t.indexes[i]), op, __LINE__);
}

}  // namespace

void Sdbl::create_table_kanalid(const std::string& name, bool temp) {
    create_table(*this, connection, sdbl_kanalid, name, temp, false, __func__);
}

void Sdbl::create_table_kanalid_lang(const std::string& name, bool temp) {
    create_table(*this, connection, sdbl_kanalid_lang, name, temp, false, __func__);
}

void Sdbl::create_table_estreams(const std::string& name, bool temp) {
    create_table(*this, connection, sdbl_estreams, name, temp, false, __func__);
}

// A probe answering SQLITE_ERROR (as for a missing table) means the table must be made;
// any other answer means it exists, and an existing table is never altered. A missing
// table is the state of a box out of the factory: the probe's answer is no failure and is
// not traced as one.
bool Sdbl::probe_missing(sqlite3* db, const char* table) {
    std::unique_lock<std::recursive_mutex> lock(query_mutex, std::defer_lock);
    if (db == connection) lock.lock();
    const std::string probe = std::string("SELECT * FROM ") + table + ";";
    sivra_trace(4, "sql_exec: %s\n", probe.c_str());
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, probe.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ERROR;
}

void Sdbl::create_tables() {
    const SdblTable* tables[] = {&sdbl_kanalid, &sdbl_kanalid_lang, &sdbl_estreams, &sdbl_tuner_table};
    for (const SdblTable* t : tables) {
        if (!probe_missing(connection, t->name)) continue;
        SDBL_CHECK_EXEC(sql_exec(connection, "BEGIN;"));
        create_table(*this, connection, *t, t->name, false, true, "Sdbl");
        SDBL_CHECK_EXEC(sql_exec(connection, "COMMIT;"));
    }
}

// The guide file gets its tables on a connection of its own, so that its schema is made
// in that file and not in the channel file; the constructor attaches it afterwards.
void Sdbl::create_guide_file() {
    const std::string host = stb::boxroot::path(epg_file);
    sqlite3* epg = nullptr;
    int rc = sqlite3_open_v2(host.c_str(), &epg, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(epg, 1);
        sqlite3_busy_timeout(epg, 2000);
        run_pragmas(epg);
        // A file that is there but not a database is left as it is.
        rc = sql_exec(epg, "PRAGMA schema_version;");
        if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) rc = SQLITE_NOTADB;
        else rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        sivra_trace(0, "ERROR: FLUSH: Cannot open database %s, error %s\n", host.c_str(),
                    epg ? sqlite3_errmsg(epg) : sqlite3_errstr(rc));
        sqlite3_close_v2(epg);
        throw no_file_error("Unable to open epg file " + epg_file);
    }
    const SdblTable* tables[] = {&sdbl_epglist, &sdbl_epglist_lang};
    for (const SdblTable* t : tables) {
        if (!probe_missing(epg, t->name)) continue;
        SDBL_CHECK_EXEC(sql_exec(epg, "BEGIN;"));
        create_table(*this, epg, *t, t->name, false, true, "Sdbl");
        SDBL_CHECK_EXEC(sql_exec(epg, "COMMIT;"));
    }
    if (sqlite3_close_v2(epg) != SQLITE_OK)
        sivra_trace(0, "ERROR: FLUSH: Cannot close epg database, error %s\n", sqlite3_errmsg(epg));
}
