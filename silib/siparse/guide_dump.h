#pragma once
// The events of a toolkit dump of EIT sections (testdata/ts/*.tables.txt), for tests
// that compare the guide database with what the capture carries.

#include <string>
#include <vector>

namespace guide_test {

struct DumpedText {
    std::string lang, name, short_text, ext_text, ext_items;
    bool operator==(const DumpedText& o) const {
        return lang == o.lang && name == o.name && short_text == o.short_text && ext_text == o.ext_text &&
               ext_items == o.ext_items;
    }
};

// One event as one section of the dump carries it.
struct DumpedEvent {
    int table = 0;
    int service = 0;
    int event_id = 0;
    long long start = 0;  // seconds since 1970
    int duration = 0;     // seconds
    int running = 0;      // running status
    std::vector<DumpedText> texts;  // one per language, in descriptor order
};

// Every event occurrence of the dump, in dump order; empty when the file cannot be read.
std::vector<DumpedEvent> read_guide_dump(const std::string& file);

}  // namespace guide_test
