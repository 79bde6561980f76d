/*
 * Turns the lines of a text dump into a list of events by matching each line against known labels,
 * with the state of earlier lines deciding what a later one means. The table and service last seen
 * are stamped on each new event, and the lines after an event's heading fill that event. Inside a
 * descriptor, the language line picks the text entry that the following names and texts go to.
 */
#include "guide_dump.h"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace guide_test {

namespace {

// The value of `key: "..."` on line (empty when the line is not that key). Quoted values
// may run over several lines: further lines are taken until one ends the quote.
bool quoted(std::ifstream& in, const std::string& line, const std::string& key, std::string& out) {
    const std::string lead = key + ": \"";
    const size_t at = line.find(lead);
    // The key must be the first thing after the spaces, so the same words inside another text do
    // not count.
    if (at == std::string::npos || line.find_first_not_of(' ') != at) return false;
    std::string value = line.substr(at + lead.size());
    std::string next;
    // The empty test keeps reading when the quote opens at the end of its line. At the end of the
    // file the part read so far is kept.
    while (value.empty() || value.back() != '"') {
        if (!std::getline(in, next)) break;
        value += "\n" + next;
    }
    if (!value.empty() && value.back() == '"') value.pop_back();
    out = value;
    return true;
}

// The wording must match exactly; an unknown one gives -1, which differs from the 0 of
// "undefined".
int running_status(const std::string& text) {
    static const std::map<std::string, int> codes = {
        {"undefined", 0}, {"not running", 1}, {"starting", 2}, {"pausing", 3}, {"running", 4}, {"off-air", 5}};
    const auto it = codes.find(text);
    return it == codes.end() ? -1 : it->second;
}

// Finds the entry for the language or appends one, which keeps first-seen order. The reference
// holds only until the next entry is added.
DumpedText& text_of(DumpedEvent& e, const std::string& lang) {
    for (DumpedText& t : e.texts)
        if (t.lang == lang) return t;
    e.texts.push_back(DumpedText{});
    e.texts.back().lang = lang;
    return e.texts.back();
}

}  // namespace

std::vector<DumpedEvent> read_guide_dump(const std::string& file) {
    std::vector<DumpedEvent> events;
    std::ifstream in(file);
    std::string line, lang, value;
    int table = 0, service = 0;
    enum { kNone, kShort, kExtended } descriptor = kNone;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0;
        int y, mo, d, h, mi, s;
        char status[32];
        if (std::sscanf(line.c_str(), "* EIT %*[^,], TID 0x%x", &a) == 1) table = int(a);
        if (std::sscanf(line.c_str(), " Service Id: 0x%x (%u)", &a, &b) == 2) service = int(b);
        if (std::sscanf(line.c_str(), " - Event Id: 0x%x (%u)", &a, &b) == 2) {
            events.push_back(DumpedEvent{});
            events.back().table = table;
            events.back().service = service;
            events.back().event_id = int(b);
            // A new event starts outside any descriptor, so texts are not taken until a descriptor
            // heading comes.
            descriptor = kNone;
            continue;
        }
        if (events.empty()) continue;
        DumpedEvent& e = events.back();
        if (std::sscanf(line.c_str(), " Start UTC: %d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
            tm t{};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = s;
            // timegm reads the fields as UTC, so the result does not depend on the machine's time
            // zone.
            e.start = timegm(&t);
        } else if (std::sscanf(line.c_str(), " Duration: %d:%d:%d", &h, &mi, &s) == 3) {
            e.duration = h * 3600 + mi * 60 + s;
        } else if (std::sscanf(line.c_str(), " Running status: %31[^\n]", status) == 1) {
            e.running = running_status(status);
        } else if (line.find("- Descriptor ") != std::string::npos) {
            // Other descriptors set kNone, so that their own language lines do not add text
            // entries.
            descriptor = line.find("Short Event (0x4D") != std::string::npos      ? kShort
                         : line.find("Extended Event (0x4E") != std::string::npos ? kExtended
                                                                                 : kNone;
        } else if (descriptor != kNone && std::sscanf(line.c_str(), " Language: %31s", status) == 1) {
            lang = status;
            text_of(e, lang);
        } else if (descriptor == kShort && quoted(in, line, "Event name", value)) {
            text_of(e, lang).name = value;
        } else if (descriptor == kShort && quoted(in, line, "Description", value)) {
            text_of(e, lang).short_text = value;
        } else if (descriptor == kExtended && quoted(in, line, "Text", value)) {
            // Appended, not assigned, because a long text can be split over several extended
            // descriptors of one language.
            text_of(e, lang).ext_text += value;
        } else if (descriptor == kExtended) {
            // An item: "description" : "item"
            const size_t open = line.find('"');
            // The separator is five characters long: "Year" : "2020" at column 0 has mid 5 and
            // size 15, giving 4 characters from column 10 and the stored item Year:2020, with its
            // comma.
            const size_t mid = line.find("\" : \"");
            if (open != std::string::npos && mid != std::string::npos && line.back() == '"' &&
                line.find_first_not_of(' ') == open)
                text_of(e, lang).ext_items += line.substr(open + 1, mid - open - 1) + ":" +
                                              line.substr(mid + 5, line.size() - mid - 6) + ",";
        }
    }
    return events;
}

}  // namespace guide_test
