// Generic row editors: set or append one column of a row found by its row id, or of a
// table's name row for one language. Used by the descriptor parser for the names of the
// adapter's scan tables. Table and column names must be identifiers; values are bound.

#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_ident.h"
#include "sivra_trace.h"

int Sdbl::modify_table_oid(int oid, const std::string& table, const std::string& column, const std::string& text) {
    if (!sdbl_check_identifier(table, __func__) || !sdbl_check_identifier(column, __func__)) return SQLITE_MISUSE;
    return SDBL_CHECK_EXEC(sql_exec(connection, "UPDATE " + table + " SET " + column + " = ? WHERE OID = ?;", {text, oid}));
}

int Sdbl::modify_table_oid(int oid, const std::string& table, const std::string& column, int value) {
    if (!sdbl_check_identifier(table, __func__) || !sdbl_check_identifier(column, __func__)) return SQLITE_MISUSE;
    return SDBL_CHECK_EXEC(sql_exec(connection, "UPDATE " + table + " SET " + column + " = ? WHERE OID = ?;", {value, oid}));
}

int Sdbl::append_table_oid(int oid, const std::string& table, const std::string& column, const std::string& text) {
    if (!sdbl_check_identifier(table, __func__) || !sdbl_check_identifier(column, __func__)) return SQLITE_MISUSE;
    return SDBL_CHECK_EXEC(sql_exec(
        connection, "UPDATE " + table + " SET " + column + " =  " + column + " || ? WHERE OID = ?;", {text, oid}));
}

// Row id of the table's row for (source_oid, lang): 0 with oid set, 101 when there is
// none, or the error.
int Sdbl::lang_row(const std::string& table, int source_oid, const std::string& lang, int& oid) {
    return SDBL_CHECK_GET_INT(
        sql_get_int(oid, 0, "SELECT oid from " + table + " WHERE source_oid = ? AND lang = ?;", {source_oid, lang}));
}

int Sdbl::modify_lang_table_oid(int source_oid, const std::string& table, const std::string& lang,
                                const std::string& column, const std::string& text) {
    if (!sdbl_check_identifier(table, __func__) || !sdbl_check_identifier(column, __func__)) return SQLITE_MISUSE;
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    int oid = 0;
    const int rc = lang_row(table, source_oid, lang, oid);
    if (rc == SQLITE_OK)
        return SDBL_CHECK_EXEC(
            sql_exec(connection, "UPDATE " + table + " SET " + column + " = ? where oid = ?", {text, oid}));
    if (rc != SQLITE_DONE) return rc;
    return SDBL_CHECK_EXEC(sql_exec(connection,
                                    "INSERT into " + table + " (source_oid, lang, " + column + ") VALUES (?, ?, ?)",
                                    {source_oid, lang, text}));
}

int Sdbl::append_lang_table_oid(int source_oid, const std::string& table, const std::string& lang,
                                const std::string& column, const std::string& text) {
    if (!sdbl_check_identifier(table, __func__) || !sdbl_check_identifier(column, __func__)) return SQLITE_MISUSE;
    std::lock_guard<std::recursive_mutex> lock(query_mutex);
    int oid = 0;
    const int rc = lang_row(table, source_oid, lang, oid);
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_DONE) sivra_trace(3, "Attempting append on non-existing entry");
        return rc;
    }
    return SDBL_CHECK_EXEC(sql_exec(
        connection, "UPDATE " + table + " SET " + column + " = " + column + " || ? where oid = ?", {text, oid}));
}
