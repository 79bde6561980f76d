// Siparse: events of the guide tables.
//
// The per-event fields (content, rating, epg_langs) are filled here event by event; what
// the guide keeps of them, and when a table is finished, belongs to the guide scan.

#include "siparse.h"
#include "sivra_trace.h"

void Siparse::reset_event_fields() {
    content.clear();
    rating.clear();
    epg_langs.clear();
}

void Siparse::parse_section_eit(const EventInformationSection& eit, int, int, SCAN_STATE) {
    for (const EitEvent& e : eit.events) {
        reset_event_fields();
        for (const Descriptor& d : e.descriptors) parse_descriptor_info(d, 1);
        sivra_trace(4, "EIT: service %d event %d\n", eit.service_id(), e.event_id);
    }
}
