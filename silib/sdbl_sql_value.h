#pragma once
// A value bound to an SQL parameter: an integer or a text. Every value the library puts
// into SQL goes through one of these and sqlite3_bind_*, never into the SQL text.

#include <sqlite3.h>

#include <initializer_list>
#include <string>

class SqlValue {
public:
    SqlValue(int v) : text_(nullptr), int_(v), is_text_(false) {}
    SqlValue(unsigned v) : text_(nullptr), int_(v), is_text_(false) {}
    SqlValue(long v) : text_(nullptr), int_(v), is_text_(false) {}
    SqlValue(long long v) : text_(nullptr), int_(v), is_text_(false) {}
    SqlValue(unsigned long v) : text_(nullptr), int_(static_cast<long long>(v)), is_text_(false) {}
    // A null pointer is bound as the empty text: text columns default to '' and the merge
    // compares texts with "=", which NULL would never satisfy.
    SqlValue(const char* s) : text_(s ? s : ""), int_(0), is_text_(true) {}
    // The string must outlive the call it is passed to (a temporary in the call is fine).
    SqlValue(const std::string& s) : text_(s.c_str()), int_(0), is_text_(true) {}

    bool is_text() const { return is_text_; }
    long long integer() const { return int_; }
    const char* text() const { return text_; }

    // Binds the value at a 1-based parameter index. Texts are copied (SQLITE_TRANSIENT)
    // unless copy is false: then the text must stay until the statement's bindings are
    // cleared (sqlite3_clear_bindings), which the caller does before the value goes.
    int bind(sqlite3_stmt* stmt, int index, bool copy = true) const {
        if (is_text_) return sqlite3_bind_text(stmt, index, text_, -1, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
        return sqlite3_bind_int64(stmt, index, int_);
    }

private:
    const char* text_;
    long long int_;
    bool is_text_;
};

// The values of a statement's parameters, in the order the parameters appear.
using SqlArgs = std::initializer_list<SqlValue>;
