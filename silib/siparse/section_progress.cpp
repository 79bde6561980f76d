/*
 * Keeps one bit per section number and clears them all when a header no longer fits the stored
 * key.
 */
#include "section_progress.h"

bool SectionProgress::take(const SectionHeader& h, unsigned filter_serial) {
    if (h.table_id != table_id_ || h.table_id_extension != extension_ || h.version != version_ ||
        h.last_section_number != last_ || filter_serial != serial_) {
        // Must come before the assignments, since it wipes the key too.
        reset();
        table_id_ = h.table_id;
        extension_ = h.table_id_extension;
        version_ = h.version;
        last_ = h.last_section_number;
        serial_ = filter_serial;
    }
    if (taken_.test(h.section_number)) return false;
    taken_.set(h.section_number);
    return true;
}

// Without the last_ >= 0 test an empty collection would pass, as 0 equals -1 + 1.
bool SectionProgress::complete() const { return last_ >= 0 && int(taken_.count()) == last_ + 1; }

void SectionProgress::reset() {
    table_id_ = extension_ = version_ = last_ = -1;
    serial_ = 0;
    taken_.reset();
}
