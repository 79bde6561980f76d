#pragma once
// Which sections of one table the parser has taken in the current collection.
//
// A table (table identifier, extension, version) can span up to 256 sections, sent over
// and over. The parser takes every section once and the table is complete when each of
// section 0 .. last_section_number has been taken. A collection starts anew when the
// table changes (another version or extension) or when its filter was added anew (a new
// filter serial), so a rescan reads the table again.

#include <bitset>

#include "si_sections.h"

class SectionProgress {
public:
    // Records a section; true when it was not taken before in this collection.
    bool take(const SectionHeader& h, unsigned filter_serial);
    // Every section of the table has been taken.
    bool complete() const;
    void reset();
    // The version of the table being collected, -1 when none.
    int version() const { return version_; }
    // Sections taken in this collection (1 right after the first one).
    int taken() const { return int(taken_.count()); }

private:
    int table_id_ = -1;
    int extension_ = -1;
    int version_ = -1;
    int last_ = -1;
    unsigned serial_ = 0;
    std::bitset<256> taken_;
};
