#pragma once
// Table and column names that the database layer puts into SQL text. Values are always
// bound; names cannot be, so every name a caller hands in must be a plain identifier.

#include <string>

#include "sivra_trace.h"

// True for a non-empty name of ASCII letters, digits and '_' that does not start with a digit.
inline bool sdbl_is_identifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Traces and answers false for a name that is not an identifier.
inline bool sdbl_check_identifier(const std::string& name, const char* fn) {
    if (sdbl_is_identifier(name)) return true;
    sivra_trace(0, "ERROR: %s: refused table or column name \"%s\"\n", fn, name.c_str());
    return false;
}

// An identifier written as an SQL string literal, which SQLite accepts as a table name.
inline std::string sdbl_literal_name(const std::string& identifier) { return "'" + identifier + "'"; }
