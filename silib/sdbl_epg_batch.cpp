// A batch of guide writes in one transaction. Without it every statement is a transaction
// of its own, and its lock, commit and page writes cost more than the insert itself.

#include "sdbl.h"
#include "sdbl_check.h"

Sdbl::GuideBatch::GuideBatch(Sdbl* db) : db_(db) {
    if (!db_) return;
    db_->write_mutex.lock();
    db_->query_mutex.lock();
    // A database without a connection (closed) or inside another batch takes no BEGIN.
    // Both statements come from the statement cache: prepared once, not per section.
    if (db_->guide_batch_depth++ == 0 && db_->connection &&
        !sdbl_step_ok(SDBL_CHECK_RUN(db_->sql_cache(true, 0, "BEGIN;").run_rc())))
        ++db_->guide_refusals;
}

Sdbl::GuideBatch::~GuideBatch() {
    if (!db_) return;
    if (--db_->guide_batch_depth == 0 && db_->connection && !sqlite3_get_autocommit(db_->connection) &&
        !sdbl_step_ok(SDBL_CHECK_RUN(db_->sql_cache(true, 0, "COMMIT;").run_rc())))
        ++db_->guide_refusals;
    db_->query_mutex.unlock();
    db_->write_mutex.unlock();
}
