// The exports: stored copies of the guide file and of the channel tables, written with
// SQLite's online backup while the working connection stays open and in use.

#include <cerrno>
#include <cstring>

#include "boxroot/boxroot.h"
#include "sdbl.h"
#include "sdbl_check.h"
#include "sdbl_export_file.h"
#include "sdbl_schema.h"
#include "sivra_trace.h"

namespace {

// Name of the guide export's temporary file in the target's folder.
constexpr const char* kGuideTemp = "epg_export_tmp.db";
// Suffix of the channel export's temporary file, after the target's name.
constexpr const char* kChannelTempSuffix = "_exp";

int msec_since(const timespec& start) { return Sdbl::usec_to_now(start) / 1000; }

// Pages copied per backup step; the statement lock is released between steps, so the
// other engines' statements wait for one step, not for the whole copy.
constexpr int kPagesPerStep = 64;
// Tries of a step that finds the source busy before the copy is given up.
constexpr int kBusyTries = 1000;

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a new temporary database at host path temp (left-overs of the same name are
// removed first). Null with *error set when it cannot be created.
sqlite3* open_new_temp(const std::string& temp, std::string* error) {
    sdbl_export::remove_leftovers(sdbl_export::folder_of(temp), base_name(temp));
    if (!sdbl_export::create_exclusive(temp)) {
        *error = std::strerror(errno);
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        sdbl_export::remove_leftovers(sdbl_export::folder_of(temp), base_name(temp));
        return nullptr;
    }
    return db;
}

}  // namespace

void Sdbl::set_backup_file_name(const char* name) {
    std::lock_guard<std::mutex> lock(name_mutex);
    backup_file_name = name ? name : "";
}

// Copies schema of the working connection into out in steps of kPagesPerStep pages, each
// under the write and statement locks (a merge or an event write is never half copied;
// what is written between the steps through this connection reaches the copy too).
// The result of the last step (SQLITE_DONE when complete) and of the finish.
Sdbl::BackupResult Sdbl::copy_in_steps(sqlite3* out, const char* schema) {
    BackupResult r;
    std::unique_lock<std::recursive_mutex> write(write_mutex);
    std::unique_lock<std::recursive_mutex> statements(query_mutex);
    sqlite3_backup* copy = connection ? sqlite3_backup_init(out, "main", connection, schema) : nullptr;
    if (!copy) return r;
    r.started = true;
    int busy = 0;
    for (;;) {
        r.step = sqlite3_backup_step(copy, kPagesPerStep);
        if (r.step == SQLITE_BUSY || r.step == SQLITE_LOCKED) {
            if (++busy >= kBusyTries) break;
        } else if (r.step != SQLITE_OK) {
            break;
        }
        statements.unlock();
        write.unlock();
        if (busy) sqlite3_sleep(1);
        write.lock();
        statements.lock();
    }
    r.finish = sqlite3_backup_finish(copy);
    return r;
}

void Sdbl::backup_database(bool flag) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(name_mutex);
        name = backup_file_name;
    }
    backup_database_as(name, flag);
}

void Sdbl::backup_database_as(const std::string& name, bool) {
    if (name.empty()) {
        sivra_trace(0, "ERROR: Backup file name not set!");
        return;
    }
    std::lock_guard<std::mutex> one_export(export_mutex);
    const std::string target = mapto_epg_filename(name);
    sivra_trace(1, "WARNING: Exporting attached epg database %s to %s ", SDBL_EPG_SCHEMA, target.c_str());
    const timespec start = realtime_now();

    const int removed = remove_old_entries(epg_max_age, false);
    sivra_trace(1, "WARNING: Remove_old_entries done in %d msec, removed %d entries. ", msec_since(start), removed);

    const std::string temp_box = sdbl_export::folder_of(target) + "/" + kGuideTemp;
    const std::string temp = stb::boxroot::path(temp_box);
    std::string error;
    sqlite3* out = open_new_temp(temp, &error);
    if (!out) {
        sivra_trace(0, "ERROR: Cannot open export file in %s, %s\n", temp_box.c_str(), error.c_str());
        return;
    }

    bool complete = false;
    const BackupResult copied = copy_in_steps(out, SDBL_EPG_SCHEMA);
    if (!copied.started) {
        sivra_trace(0, "ERROR: Backup structure creating failed %s\n", sqlite3_errmsg(out));
    } else {
        if (copied.step != SQLITE_DONE)
            sivra_trace(0, "ERROR: rc %d: Cannot run export into %s, %s\n", copied.step, temp_box.c_str(),
                        sqlite3_errmsg(out));
        if (copied.finish != SQLITE_OK)
            sivra_trace(0, "ERROR: rc %d: Cannot run export into %s, %s\n", copied.finish, temp_box.c_str(),
                        sqlite3_errmsg(out));
        complete = copied.step == SQLITE_DONE && copied.finish == SQLITE_OK;
    }
    // Compacting the copy keeps the stored guide small in the flash file system.
    if (complete) SDBL_CHECK_EXEC(sql_exec(out, "VACUUM"));
    if (sqlite3_close(out) != SQLITE_OK) {
        sivra_trace(0, "ERROR: Cannot close export file %s, %s\n", temp_box.c_str(), sqlite3_errmsg(out));
        sqlite3_close_v2(out);
        complete = false;
    }
    if (complete) complete = sdbl_export::replace_with(temp, stb::boxroot::path(target));
    // A copy that is not complete never replaces the stored one.
    if (!complete) sdbl_export::remove_leftovers(sdbl_export::folder_of(temp), kGuideTemp);
    sivra_trace(1, "WARNING: Export completed in %d msec\n", msec_since(start));
}

void Sdbl::backup_channel_database(const char* target) {
    if (!target || !*target) {
        sivra_trace(0, "ERROR: Channel export without a target\n");
        return;
    }
    std::lock_guard<std::mutex> one_export(export_mutex);
    sivra_trace(1, "WARNING: Exporting channel data to to %s ", target);
    const timespec start = realtime_now();

    const std::string temp_box = std::string(target) + kChannelTempSuffix;
    const std::string temp = stb::boxroot::path(temp_box);
    std::string error;
    sqlite3* out = open_new_temp(temp, &error);
    if (!out) {
        sivra_trace(0, "ERROR: FLUSH: Cannot open database %s, error %s\n", temp_box.c_str(), error.c_str());
        throw no_file_error("Unable to open epg file " + temp_box);
    }

    // "main" alone: the attached guide and the scan tables (TEMP) are not copied. The
    // merge runs under the statement lock: the copy never sees half a merge.
    bool complete = false;
    const BackupResult copied = copy_in_steps(out, "main");
    if (!copied.started) {
        sivra_trace(0, "ERROR: Backup structure creating failed %s\n", sqlite3_errmsg(out));
    } else {
        if (copied.step != SQLITE_DONE) sivra_trace(1, "WARNING: Backup step rc is %d\n", copied.step);
        complete = copied.step == SQLITE_DONE && copied.finish == SQLITE_OK;
    }
    if (sqlite3_close(out) != SQLITE_OK) {
        sivra_trace(0, "ERROR: FLUSH: Cannot close epg database, error %s\n", sqlite3_errmsg(out));
        sqlite3_close_v2(out);
        complete = false;
    }
    if (complete) complete = sdbl_export::replace_with(temp, stb::boxroot::path(target));
    if (!complete) sdbl_export::remove_leftovers(sdbl_export::folder_of(temp), base_name(temp));
    sivra_trace(1, "WARNING: Completed in %d msec\n", msec_since(start));
}
