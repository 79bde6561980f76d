// Siparse: the descriptors of a guide event. What they give goes into the per-event
// fields (content, rating, the texts per language), which the guide scan stores.

#include <cstdio>
#include <string>

#include "psi_descriptor.h"
#include "siparse.h"
#include "sivra_trace.h"

extern "C" {
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_4e.h>
#include <dvbpsi/dr_54.h>
#include <dvbpsi/dr_55.h>
}

// The search is linear and the match exact, so codes that differ only in case get separate
// entries. A language seen for the first time gets an otherwise default entry at the end of
// epg_langs. The short and the extended event descriptors both come through here, so their texts
// for one language meet in the same entry.
EIT_lang* Siparse::find_create_epglang(const char* lang) {
    for (EIT_lang& e : epg_langs)
        if (e.lang == lang) return &e;
    epg_langs.push_back(EIT_lang{});
    epg_langs.back().lang = lang;
    return &epg_langs.back();
}

// Every path returns true, also when the owner is missing or the descriptor does not decode; the
// result says nothing about whether a text was taken. The owner only gates the work: the texts are
// filed by language in epg_langs, not under the owner.
bool Siparse::take_short_event(const Descriptor& d, int owner) {
    if (owner == kOwnerNone) {
        sivra_trace(3, "Short Event descriptor %d OID not found\n", owner);
        return true;
    }
    PsiDescriptor p(d);
    const dvbpsi_short_event_dr_t* e = p.decode(dvbpsi_DecodeShortEventDr);
    if (!e) return true;
    const std::string lang = code_text(e->i_iso_639_code);
    // The entry is created before the lengths are looked at, so a descriptor with neither name nor
    // text still leaves one for its language.
    EIT_lang* entry = find_create_epglang(lang.c_str());
    const std::string name = text_converter.convert(e->i_event_name, size_t(e->i_event_name_length));
    const std::string text = text_converter.convert(e->i_text, size_t(e->i_text_length));
    // An empty name or text keeps what an earlier descriptor of this language gave; a non-empty
    // one replaces it.
    if (e->i_event_name_length > 0)
        entry->name = name;
    else
        sivra_trace(4, "short event descriptor name is 0\n");
    if (e->i_text_length > 0)
        entry->short_text = text;
    else
        sivra_trace(4, "short evet descriptor data is 0\n");
    sivra_trace(4, "IsoLangcode %s, EventName %s, Text %s\n", lang.c_str(), name.c_str(), text.c_str());
    return true;
}

bool Siparse::take_extended_event(const Descriptor& d, int owner) {
    if (owner == kOwnerNone) {
        sivra_trace(3, "Extended Event descriptor %d OID not found\n", owner);
        return true;
    }
    PsiDescriptor p(d);
    const dvbpsi_extended_event_dr_t* e = p.decode(dvbpsi_DecodeExtendedEventDr);
    if (!e) return true;
    const std::string lang = code_text(e->i_iso_639_code);
    EIT_lang* entry = find_create_epglang(lang.c_str());
    const std::string text = text_converter.convert(e->i_text, size_t(e->i_text_length));
    sivra_trace(4, "EXTDesc nr %x, last desc nr %x, Isolangcode %s, Text %s\n", e->i_descriptor_number,
                e->i_last_descriptor_number, lang.c_str(), text.c_str());
    for (int i = 0; i < e->i_entry_count; ++i) {
        const std::string desc = text_converter.convert(e->i_item_description[i], e->i_item_description_length[i]);
        const std::string item = text_converter.convert(e->i_item[i], e->i_item_length[i]);
        // Items pile up over the descriptors of a language, each closed by a comma: description
        // "Year" with item "1999" adds "Year:1999,".
        entry->ext_items += desc + ":" + item + ",";
        sivra_trace(4, "EXTlist: Description %s, item %s\n", desc.c_str(), item.c_str());
    }
    // Both flags are set before the return for an empty text, so a descriptor that carries only
    // items still counts as seen, and as the last one if its number says so.
    entry->ext_seen = true;
    if (e->i_descriptor_number == e->i_last_descriptor_number) entry->ext_last = true;
    if (e->i_text_length == 0) {
        sivra_trace(3, "Extended event descriptor length is 0\n");
        return true;
    }
    // A long text is split over numbered descriptors. Number 0 starts it afresh and higher numbers
    // append in order of arrival: "Ab" in 0 and "cd" in 1 give "Abcd".
    if (e->i_descriptor_number == 0) {
        entry->ext_text = text;
        sivra_trace(4, "Inserting epg info for OID %d %s\n", owner, text.c_str());
    } else {
        entry->ext_text += text;
        sivra_trace(4, "Appending epg info for OID %d nr %d, %s\n", owner, e->i_descriptor_number, text.c_str());
    }
    return true;
}

bool Siparse::take_component(const Descriptor& d, int) {
    // Read by hand: libdvbpsi's component decoder leaks the text it allocates.
    const std::string text = text_converter.convert(d.data.data() + 6, d.data.size() > 6 ? d.data.size() - 6 : 0);
    sivra_trace(4, "\t Component descriptor\n Strcon %x, comptype %x, comptag %x, lang %s, text %s\n",
                d.data[0] & 0x0F, d.data[1], d.data[2], code_text(&d.data[3]).c_str(), text.c_str());
    return true;
}

bool Siparse::take_content(const Descriptor& d, int owner) {
    if (owner == kOwnerNone) {
        sivra_trace(3, "Content descriptor %d OID not found\n", owner);
        return true;
    }
    PsiDescriptor p(d);
    const dvbpsi_content_dr_t* c = p.decode(dvbpsi_DecodeContentDr);
    if (!c) return true;
    // Cleared only after a successful decode: a descriptor that fails leaves the earlier content,
    // and a second good one replaces the first instead of adding to it.
    content.clear();
    sivra_trace(4, "\t content ");
    for (int i = 0; i < c->i_contents_number; ++i) {
        const int cn1 = c->p_content[i].i_type >> 4, cn2 = c->p_content[i].i_type & 0x0F;
        const int un1 = c->p_content[i].i_user_byte >> 4, un2 = c->p_content[i].i_user_byte & 0x0F;
        char item[16];
        std::snprintf(item, sizeof item, "%1x.%1x.%1x.%1x ", cn1, cn2, un1, un2);
        content += item;
        sivra_trace(4, "CN1 %x, CN2 %x, UN1 %x, UN2 %x\n", cn1, cn2, un1, un2);
    }
    if (content.empty()) sivra_trace(3, "content descriptor 0\n");
    return true;
}

// Unlike the content and event texts, the rating is taken without looking at the owner.
bool Siparse::take_parental_rating(const Descriptor& d, int) {
    PsiDescriptor p(d);
    const dvbpsi_parental_rating_dr_t* r = p.decode(dvbpsi_DecodeParentalRatingDr);
    if (!r) return true;
    rating.clear();
    sivra_trace(4, "\tParentalrating: ");
    for (int i = 0; i < r->i_ratings_number; ++i) {
        char item[32];
        // The rating byte is written in hex as broadcast, with no conversion to an age: 0x09 for
        // CZE gives "09@CZE ". libdvbpsi delivers the country code as one integer, not as three
        // bytes, hence code_of here and code_text for the languages.
        std::snprintf(item, sizeof item, "%02x@%s ", r->p_parental_rating[i].i_rating,
                      code_of(r->p_parental_rating[i].i_country_code).c_str());
        rating += item;
    }
    sivra_trace(4, " %s\n", rating.c_str());
    return true;
}
