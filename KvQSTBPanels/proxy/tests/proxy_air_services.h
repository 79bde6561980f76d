#pragma once
// The generated air's services behind the swept channel database, for the proxy's tests
// on the core's real parts. Any thread; reads the database file on each call, waiting
// while the core writes it (a reader is refused meanwhile; the bound only catches a hang).
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "air/network_truth.h"

namespace stb::test {

// A database channel's generated service (null when none) and its multiplex's frequency.
struct Tuned {
    const stb::air::AirService* service = nullptr;
    std::uint32_t hz = 0;
};

inline Tuned tunedOf(const std::string& dbFile, int channel) {
    sqlite3* db = nullptr;
    Tuned t;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 60000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT pat_prnr, freq FROM kanalid WHERE channel = ?", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int(s, 1, channel);
            if (sqlite3_step(s) == SQLITE_ROW) {
                t.service = stb::air::findService(std::uint16_t(sqlite3_column_int(s, 0)));
                t.hz = std::uint32_t(sqlite3_column_int64(s, 1));
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return t;
}

// The generated service behind a database channel, null when none.
inline const stb::air::AirService* serviceOf(const std::string& dbFile, int channel) {
    return tunedOf(dbFile, channel).service;
}

// The service's video PID, -1 for a radio service.
inline int videoPid(const stb::air::AirService& s) {
    for (const stb::air::AirStream& st : s.streams)
        if (st.streamType == 0x01 || st.streamType == 0x02 || st.streamType == 0x1B) return st.pid;
    return -1;
}

}  // namespace stb::test
