#pragma once
// The schema of the channel database and of its guide file: one definition of every
// table, its columns in order, and its indexes. Each table is built by a CREATE that
// names only its first column and one ADD COLUMN per further column, so the column order
// (which the merge relies on when it copies stream rows with "SELECT *") is this order.

#include <cstddef>

// Home country of the box: the zero parental rating that guide events carry when they
// have no rating descriptor ("0@" and the lower-case country code).
#define SDBL_HOME_COUNTRY "est"
#define SDBL_ZERO_RATING "0@" SDBL_HOME_COUNTRY

// The guide file's schema name on the library's connection.
#define SDBL_EPG_SCHEMA "epg_db"

struct SdblColumn {
    const char* name;
    const char* decl;  // type, default and check as written after the name
};

struct SdblTable {
    const char* name;         // the permanent table's name
    bool quoted_name;         // CREATE and ALTER name the table as an SQL string literal
    const char* first;        // declaration of the first column
    const SdblColumn* columns;  // the further columns, in order
    size_t column_count;
    const char* const* indexes;  // CREATE INDEX statements (permanent tables only)
    size_t index_count;
};

extern const SdblTable sdbl_kanalid;
extern const SdblTable sdbl_kanalid_lang;
extern const SdblTable sdbl_estreams;
extern const SdblTable sdbl_tuner_table;
extern const SdblTable sdbl_epglist;
extern const SdblTable sdbl_epglist_lang;
