/*
 * Runs one read-only query over the services and turns each row into a LiveChannel, sorted by
 * logical number. The connection and the statement live only inside the call. When the open or the
 * query fails, or no row comes back, the list is empty and the reason goes to `why`, if the caller
 * gave one.
 */
#include "ormelStbLiveChannels.h"

#include <sqlite3.h>

#include "boxroot/boxroot.h"

std::vector<LiveChannel> readLiveChannels(const std::string& boxPath, std::string* why) {
    std::vector<LiveChannel> out;
    sqlite3* db = nullptr;
    const std::string path = stb::boxroot::path(boxPath);
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (why) *why = path + ": " + sqlite3_errmsg(db);
        // sqlite3_open_v2 usually leaves a handle even when it fails; it carries the error text
        // read above and still has to be closed.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT k.channel, k.lcn, k.serv_name, k.serv_type, "
                           // The sound the core decodes for the channel: its first stream of
                           // MPEG audio, AAC or AC-3, else AC-3 or enhanced AC-3 as private data.
                           "(SELECT e.es_pid FROM estreams e WHERE e.channel = k.channel AND "
                           "(e.es_type IN (3, 4, 15, 17, 129) OR "
                           "(e.es_type = 6 AND e.es_subtype IN (-2147483647, -2147483646))) "
                           "ORDER BY e.es_type = 6, e.es_subtype = -2147483646, e.rowid LIMIT 1) "
                           "FROM kanalid k ORDER BY k.lcn, k.channel", -1,
                           &stmt, nullptr) != SQLITE_OK) {
        if (why) *why = path + ": " + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            LiveChannel c;
            c.channel = sqlite3_column_int(stmt, 0);
            c.lcn = sqlite3_column_int(stmt, 1);
            const unsigned char* name = sqlite3_column_text(stmt, 2);
            // A NULL name must not reach std::string, which cannot be made from a null pointer.
            c.name = name ? reinterpret_cast<const char*>(name) : "";
            const int type = sqlite3_column_int(stmt, 3);
            c.radio = type == 0x02 || type == 0x0A;
            // Without a matching stream the subquery gives NULL, which SQLite reads as 0: the
            // "none" of audioPid.
            c.audioPid = sqlite3_column_int(stmt, 4);
            out.push_back(c);
        }
        if (out.empty() && why) *why = path + ": no channels (sweep the air first)";
    }
    // Statement first, then connection: sqlite3_close refuses while a statement is open. After a
    // failed prepare stmt is null, which sqlite3_finalize ignores.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}
