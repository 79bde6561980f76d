// Siparse: what the system takes from each descriptor, and where it goes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "si_descriptors.h"
#include "siparse.h"
#include "sivra_trace.h"

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/dr_09.h>
#include <dvbpsi/dr_0a.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_4e.h>
#include <dvbpsi/dr_54.h>
#include <dvbpsi/dr_55.h>
#include <dvbpsi/dr_56.h>
#include <dvbpsi/dr_58.h>
#include <dvbpsi/dr_59.h>
#include <dvbpsi/dr_5a.h>
#include <dvbpsi/dr_83.h>
}

namespace {

constexpr int kOwnerNone = -1;

// A descriptor handed to libdvbpsi: a copy of the payload that its decoders read and the
// decoded structure they attach to it; both are freed with it.
class PsiDescriptor {
public:
    explicit PsiDescriptor(const Descriptor& d)
        : p_(dvbpsi_NewDescriptor(d.tag, uint8_t(d.data.size()), const_cast<uint8_t*>(d.data.data()))) {}
    ~PsiDescriptor() {
        if (p_) dvbpsi_DeleteDescriptors(p_);
    }
    PsiDescriptor(const PsiDescriptor&) = delete;
    PsiDescriptor& operator=(const PsiDescriptor&) = delete;
    dvbpsi_descriptor_t* get() const { return p_; }

private:
    dvbpsi_descriptor_t* p_;
};

// Decodes with libdvbpsi's decoder; null when the payload is refused.
template <class T>
T* decoded(const PsiDescriptor& p, T* (*decode)(dvbpsi_descriptor_t*)) {
    return p.get() ? decode(p.get()) : nullptr;
}

std::string code_of(uint32_t packed) {
    const uint8_t c[3] = {uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed)};
    return code_text(c);
}

int bcd2(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

bool ignored_tag(int tag) {
    switch (tag) {
    case 0x04: case 0x05: case 0x0B: case 0x10: case 0x11: case 0x28: case 0x42: case 0x45:
    case 0x46: case 0x4A: case 0x53: case 0x5F: case 0x64: case 0x66: case 0x6C: case 0x6D:
    case 0x78:
        return true;
    default:
        return false;
    }
}

}  // namespace

EIT_lang* Siparse::find_create_epglang(const char* lang) {
    for (EIT_lang& e : epg_langs)
        if (e.lang == lang) return &e;
    epg_langs.push_back(EIT_lang{});
    epg_langs.back().lang = lang;
    return &epg_langs.back();
}

PMT_subtxt_lang* Siparse::find_create_subtxt_lang(const char* lang) {
    for (PMT_subtxt_lang& e : subtxt_langs)
        if (e.lang == lang) return &e;
    subtxt_langs.push_back(PMT_subtxt_lang{});
    subtxt_langs.back().lang = lang;
    return &subtxt_langs.back();
}

void Siparse::parse_nit_descriptor_info(const Descriptor& d, int freq, int owner, int network_id, int ts_id,
                                        int onid) {
    sivra_trace(4, "Parsing descriptor %x, dec %d\n", d.tag, d.tag);
    if (const char* fault = descriptor_fault(d)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, fault);
        return;
    }
    switch (d.tag) {
    case 0x40: {
        const std::string name = text_converter.convert(d.data.data(), d.data.size());
        db->nit_network_name(adapter, dvb_type, hf_conn, freq, network_id, name);
        sivra_trace(4, "\tNIT: Network name descriptor for %d  is %s\n", network_id, name.c_str());
        return;
    }
    case 0x41:
    case 0x62:
        return;
    case 0x5B: {
        std::vector<MultilingualNetworkName> names;
        if (!decode_multilingual_network_name(d, names)) {
            sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "entry runs past the descriptor");
            return;
        }
        for (const MultilingualNetworkName& n : names) {
            const std::string name = text_converter.convert(n.name.data(), n.name.size());
            db->nit_multilingual_network_name(adapter, dvb_type, hf_conn, freq, network_id, n.lang, name);
            sivra_trace(4, "Mling network name: Lang %s, Network %s\n", n.lang.c_str(), name.c_str());
        }
        return;
    }
    case 0x83: {
        PsiDescriptor p(d);
        const dvbpsi_lcn_dr_t* lcn = decoded(p, dvbpsi_DecodeLCNDr);
        if (!lcn) return;
        sivra_trace(4, "NIT: LCN descriptor for freq %d, network_id: %d, lcn_ts_id: %d, lcn_network_id: %d\n", freq,
                    network_id, ts_id, onid);
        for (int i = 0; i < lcn->i_number_of_entries; ++i) {
            const dvbpsi_lcn_entry_t& e = lcn->p_entries[i];
            sivra_trace(4, "\tServiceId %d VisFlag: %x LCN: %d\n", e.i_service_id, e.b_visible_service_flag,
                        e.i_logical_channel_number);
            db->nit_lcn(adapter, dvb_type, hf_conn, ts_id, onid, e.i_service_id, e.i_logical_channel_number);
        }
        return;
    }
    default:
        parse_descriptor_info(d, owner);
    }
}

void Siparse::parse_descriptor_info(const Descriptor& d, int owner) {
    sivra_trace(4, "Parsing descriptor %x, dec %d, oid %d\n", d.tag, d.tag, owner);
    if (const char* fault = descriptor_fault(d)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, fault);
        return;
    }
    const bool per_stream = owner != kOwnerNone;
    PsiDescriptor p(d);
    switch (d.tag) {
    // The trace-only descriptors are read here: libdvbpsi's decoders of them leave fields
    // unset that the traces would read.
    case 0x02: {
        const uint8_t b = d.data[0];
        const bool mpeg1_only = b & 0x04;
        const uint8_t plev = !mpeg1_only && d.data.size() > 1 ? d.data[1] : 0;
        const uint8_t cf = !mpeg1_only && d.data.size() > 2 ? d.data[2] : 0;
        sivra_trace(4, "Video Stream Desc: MFR %d, FRC %d, MP10 %d, ConP %d, Plev %d CF %d, FRE %d\n", b >> 7,
                    (b >> 3) & 0x0F, mpeg1_only, (b >> 1) & 1, plev, cf >> 6, (cf >> 5) & 1);
        return;
    }
    case 0x03: {
        const uint8_t b = d.data[0];
        sivra_trace(4, "Audio stream descriptor, Id: %d freeformat %d, layer %d, varrate %d\n", (b >> 6) & 1, b >> 7,
                    (b >> 4) & 3, (b >> 3) & 1);
        return;
    }
    case 0x06:
        sivra_trace(4, "Data stream alignment descriptor : al %d\n", d.data[0]);
        return;
    case 0x09: {
        const dvbpsi_ca_dr_t* ca = decoded(p, dvbpsi_DecodeCADr);
        if (!ca) return;
        sivra_trace(4, "CA descriptor SysId:  %d, PID: %d \n", ca->i_ca_system_id, ca->i_ca_pid);
        if (!per_stream) {
            prog_ca_seen = true;
            prog_ca_sysid = ca->i_ca_system_id;
            prog_ca_pid = ca->i_ca_pid;
        } else {
            ca_sysid = ca->i_ca_system_id;
            ca_pid = ca->i_ca_pid;
        }
        return;
    }
    case 0x0A: {
        if (!per_stream) {
            sivra_trace(3, "ISO_LANG descriptor, OID not found\n");
            return;
        }
        const dvbpsi_iso639_dr_t* lang = decoded(p, dvbpsi_DecodeISO639Dr);
        if (!lang) return;
        for (int i = 0; i < lang->i_code_count; ++i) {
            languages += code_text(lang->code[i].iso_639_code) + " ";
            lang_codes += std::to_string(lang->code[i].i_audio_type) + " ";
        }
        sivra_trace(4, "ISO 639 lang descriptor, languages %s, codes %s, oid %d\n", languages.c_str(),
                    lang_codes.c_str(), owner);
        return;
    }
    case 0x0C:
        sivra_trace(4, "Mux buffer utilization descriptor, not required for receiver\n");
        return;
    case 0x0E:
        sivra_trace(4, "Maximum bitrate descriptor: rate is %d\n",
                    int((d.data[0] & 0x3F) << 16 | d.data[1] << 8 | d.data[2]));
        return;
    case 0x40: {
        const std::string name = text_converter.convert(d.data.data(), d.data.size());
        sivra_trace(3, "\tWARNING: Network name descriptor %s outside NIT\n", name.c_str());
        return;
    }
    case 0x48: {
        if (!per_stream) {
            sivra_trace(3, "Service descriptor %d OID not found\n", owner);
            return;
        }
        const dvbpsi_service_dr_t* s = decoded(p, dvbpsi_DecodeServiceDr);
        if (!s) return;
        const std::string prov = text_converter.convert(s->i_service_provider_name, s->i_service_provider_name_length);
        const std::string name = text_converter.convert(s->i_service_name, s->i_service_name_length);
        const std::string table = add_dvbnr("kanalid_scan");
        db->modify_table_oid(owner, table, "serv_type", int(s->i_service_type));
        db->modify_table_oid(owner, table, "serv_name", name);
        db->modify_table_oid(owner, table, "prov_name", prov);
        sivra_trace(4, "Service type %x, Prov name %s, Service name %s\n", s->i_service_type, prov.c_str(),
                    name.c_str());
        return;
    }
    case 0x4D: {
        if (!per_stream) {
            sivra_trace(3, "Short Event descriptor %d OID not found\n", owner);
            return;
        }
        const dvbpsi_short_event_dr_t* e = decoded(p, dvbpsi_DecodeShortEventDr);
        if (!e) return;
        const std::string lang = code_text(e->i_iso_639_code);
        EIT_lang* entry = find_create_epglang(lang.c_str());
        const std::string name = text_converter.convert(e->i_event_name, size_t(e->i_event_name_length));
        const std::string text = text_converter.convert(e->i_text, size_t(e->i_text_length));
        if (e->i_event_name_length > 0)
            entry->name = name;
        else
            sivra_trace(4, "short event descriptor name is 0\n");
        if (e->i_text_length > 0)
            entry->short_text = text;
        else
            sivra_trace(4, "short evet descriptor data is 0\n");
        sivra_trace(4, "IsoLangcode %s, EventName %s, Text %s\n", lang.c_str(), name.c_str(), text.c_str());
        return;
    }
    case 0x4E:
        if (!per_stream) {
            sivra_trace(3, "Extended Event descriptor %d OID not found\n", owner);
            return;
        }
        parse_extended_event(d, owner);
        return;
    case 0x50: {
        // Read here: libdvbpsi's component decoder leaks the text it allocates.
        const std::string text =
            text_converter.convert(d.data.data() + 6, d.data.size() > 6 ? d.data.size() - 6 : 0);
        sivra_trace(4, "\t Component descriptor\n Strcon %x, comptype %x, comptag %x, lang %s, text %s\n",
                    d.data[0] & 0x0F, d.data[1], d.data[2], code_text(&d.data[3]).c_str(), text.c_str());
        return;
    }
    case 0x52:
        sivra_trace(4, "Stream identifier descriptor: comptag is %d\n", d.data[0]);
        return;
    case 0x54: {
        if (!per_stream) {
            sivra_trace(3, "Content descriptor %d OID not found\n", owner);
            return;
        }
        const dvbpsi_content_dr_t* c = decoded(p, dvbpsi_DecodeContentDr);
        if (!c) return;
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
        if (content.empty()) sivra_trace(3, "content descriptor 0");
        return;
    }
    case 0x55: {
        const dvbpsi_parental_rating_dr_t* r = decoded(p, dvbpsi_DecodeParentalRatingDr);
        if (!r) return;
        rating.clear();
        sivra_trace(4, "\tParentalrating: ");
        for (int i = 0; i < r->i_ratings_number; ++i) {
            char item[32];
            std::snprintf(item, sizeof item, "%02x@%s ", r->p_parental_rating[i].i_rating,
                          code_of(r->p_parental_rating[i].i_country_code).c_str());
            rating += item;
        }
        sivra_trace(4, " %s\n", rating.c_str());
        return;
    }
    case 0x56: {
        const dvbpsi_teletext_dr_t* t = decoded(p, dvbpsi_DecodeTeletextDr);
        if (!t) return;
        sivra_trace(4, "\tTeletext descriptor\n");
        for (int i = 0; i < t->i_pages_number; ++i) {
            const dvbpsi_teletextpage_t& page = t->p_pages[i];
            const std::string lang = code_text(page.i_iso6392_language_code);
            PMT_subtxt_lang* e = find_create_subtxt_lang(lang.c_str());
            e->type = int(uint32_t(page.i_teletext_type) | uint32_t(kSubtypeTeletext));
            e->p1 = page.i_teletext_page_number;
            e->p2 = page.i_teletext_magazine_number;
            sivra_trace(4, "\tTxt %s, Type: %d, Pagenr: %d, MagNr: %d\n", lang.c_str(), page.i_teletext_type,
                        page.i_teletext_page_number, page.i_teletext_magazine_number);
        }
        return;
    }
    case 0x58: {
        const dvbpsi_local_time_offset_dr_t* l = decoded(p, dvbpsi_DecodeLocalTimeOffsetDr);
        if (!l) return;
        for (int i = 0; i < l->i_local_time_offsets_number; ++i) {
            const dvbpsi_local_time_offset_t& o = l->p_local_time_offset[i];
            LocalTimeOffset offset;
            offset.country = code_text(o.i_country_code);
            offset.region = o.i_country_region_id;
            offset.offset_minutes = bcd2(uint8_t(o.i_local_time_offset >> 8)) * 60 + bcd2(uint8_t(o.i_local_time_offset));
            if (o.i_local_time_offset_polarity) offset.offset_minutes = -offset.offset_minutes;
            offset.owner = owner;
            sivra_trace(3, "Country id %s region id %d, offset %x, next_offset %x , polarity %d, ymd %x, hms %x\n",
                        offset.country.c_str(), offset.region, o.i_local_time_offset, o.i_next_time_offset,
                        o.i_local_time_offset_polarity, unsigned(o.i_time_of_change >> 24),
                        unsigned(o.i_time_of_change & 0xFFFFFF));
            store_time_offset(offset);
        }
        return;
    }
    case 0x59: {
        const dvbpsi_subtitling_dr_t* s = decoded(p, dvbpsi_DecodeSubtitlingDr);
        if (!s) return;
        sivra_trace(4, "\tSubtitling descriptor\n");
        for (int i = 0; i < s->i_subtitles_number; ++i) {
            const dvbpsi_subtitle_t& sub = s->p_subtitle[i];
            const std::string lang = code_text(sub.i_iso6392_language_code);
            PMT_subtxt_lang* e = find_create_subtxt_lang(lang.c_str());
            e->type = int(uint32_t(sub.i_subtitling_type) | uint32_t(kSubtypeSubtitle));
            e->p1 = sub.i_ancillary_page_id;
            e->p2 = sub.i_composition_page_id;
            sivra_trace(4, "\tSub %s Type: %d AncpageId: %d CompPageId: %d\n", lang.c_str(), sub.i_subtitling_type,
                        sub.i_ancillary_page_id, sub.i_composition_page_id);
        }
        return;
    }
    case 0x5A: {
        const dvbpsi_terr_deliv_sys_dr_t* t = decoded(p, dvbpsi_DecodeTerrDelivSysDr);
        if (!t) return;
        sivra_trace(4, "Terrastrial delivery system descritpor\n");
        sivra_trace(4, "Cf: %8d, Bw: %d, Con: %d, Hier: %d, \nHp: %d, Lp: %d, Guard: %d, Tmode %d, OF: %d\n",
                    int(t->i_centre_frequency), t->i_bandwidth, t->i_constellation, t->i_hierarchy_information,
                    t->i_code_rate_hp_stream, t->i_code_rate_lp_stream, t->i_guard_interval, t->i_transmission_mode,
                    t->i_other_frequency_flag);
        // The field counts in units of 10 Hz; frequencies above 2^31 Hz are no DVB-T frequency.
        const long long hz = 10LL * t->i_centre_frequency;
        if (hz <= 0 || hz > 0x7FFFFFFFLL) {
            sivra_trace(1, "WARNING: Incorrect parameters for linux-dvb\n");
            return;
        }
        db->terrestrial_tuner_info(dvb_type, hf_conn, int(hz), t->i_bandwidth, t->i_constellation,
                                   t->i_hierarchy_information, t->i_code_rate_hp_stream, t->i_code_rate_lp_stream,
                                   t->i_guard_interval, t->i_transmission_mode);
        return;
    }
    case 0x5D: {
        if (!per_stream) {
            sivra_trace(0, "ERROR: Multilingual service name oid = -1\n");
            return;
        }
        std::vector<MultilingualServiceName> names;
        if (!decode_multilingual_service_name(d, names)) {
            sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "entry runs past the descriptor");
            return;
        }
        const std::string table = add_dvbnr("kanalid_lang_scan");
        for (const MultilingualServiceName& n : names) {
            const std::string prov = text_converter.convert(n.provider.data(), n.provider.size());
            const std::string serv = text_converter.convert(n.service.data(), n.service.size());
            db->modify_lang_table_oid(owner, table, n.lang, "prov_name", prov);
            db->modify_lang_table_oid(owner, table, n.lang, "serv_name", serv);
            sivra_trace(4, "Mling Service Lang %s, Prov %s, Service %s\n", n.lang.c_str(), prov.c_str(), serv.c_str());
        }
        return;
    }
    case 0x6A:
    case 0x7A: {
        Ac3Info a;
        if (!decode_ac3(d, a)) {
            sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "field runs past the descriptor");
            return;
        }
        sivra_trace(4,
                    "AC3 descriptor: Type %d, bsid %d, mainid %d, asvc %d, ac3type %d, bsid %d, mainid %d, avsc %d\n ",
                    a.has_component_type, a.has_bsid, a.has_mainid, a.has_asvc, a.component_type, a.bsid, a.mainid,
                    a.asvc);
        if (!per_stream) return;
        es_subtype = d.tag == 0x6A ? kSubtypeAc3 : kSubtypeEac3;
        codec = d.tag == 0x6A ? "AC3" : "EAC3";
        return;
    }
    case 0x7C: {
        AacInfo a;
        if (!decode_aac(d, a)) {
            sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "field runs past the descriptor");
            return;
        }
        sivra_trace(4, "AAC descriptor: profile and level %x, type %d %x\n", a.profile_and_level, a.has_type, a.type);
        if (!per_stream) return;
        es_subtype = kSubtypeAac;
        codec = a.he_aac() ? "HE_AAC" : "AAC";
        return;
    }
    case 0x7F: {
        SupplementaryAudio a;
        if (!decode_supplementary_audio(d, a)) break;  // another extension: unknown
        sivra_trace(4, "Supplementary audio descriptor: mix %d, class %d, lang %s\n", a.mix_type,
                    a.editorial_classification, a.lang.c_str());
        // The language of a supplementary stream (audio description, say) is named here; its
        // ISO 639 descriptor often carries a code of local use ("qad").
        if (per_stream && !a.lang.empty()) supplementary_lang = a.lang;
        return;
    }
    case 0x83: {
        sivra_trace(1, "WARNING: \tLCN descriptor outside NIT\n");
        if (const dvbpsi_lcn_dr_t* lcn = decoded(p, dvbpsi_DecodeLCNDr))
            for (int i = 0; i < lcn->i_number_of_entries; ++i)
                sivra_trace(3, "\tServiceId %d VisFlag: %x LCN: %d\n", lcn->p_entries[i].i_service_id,
                            lcn->p_entries[i].b_visible_service_flag, lcn->p_entries[i].i_logical_channel_number);
        return;
    }
    default:
        break;
    }
    if (ignored_tag(d.tag)) return;
    if (d.tag < 0x40)
        sivra_trace(3, "*** Unknown Standard Descriptor");
    else if (d.tag < 0x80)
        sivra_trace(3, "*** Unknown SI descriptor");
    else
        sivra_trace(3, "*** Unknown User descriptor");
    sivra_trace(3, " %02x\n", d.tag);
}

void Siparse::parse_extended_event(const Descriptor& d, int owner) {
    PsiDescriptor p(d);
    const dvbpsi_extended_event_dr_t* e = decoded(p, dvbpsi_DecodeExtendedEventDr);
    if (!e) return;
    const std::string lang = code_text(e->i_iso_639_code);
    EIT_lang* entry = find_create_epglang(lang.c_str());
    const std::string text = text_converter.convert(e->i_text, size_t(e->i_text_length));
    sivra_trace(4, "EXTDesc nr %x, last desc nr %x, Isolangcode %s, Text %s\n", e->i_descriptor_number,
                e->i_last_descriptor_number, lang.c_str(), text.c_str());
    for (int i = 0; i < e->i_entry_count; ++i) {
        const std::string desc = text_converter.convert(e->i_item_description[i], e->i_item_description_length[i]);
        const std::string item = text_converter.convert(e->i_item[i], e->i_item_length[i]);
        entry->ext_items += desc + ":" + item + ",";
        sivra_trace(4, "EXTlist: Description %s, item %s\n", desc.c_str(), item.c_str());
    }
    entry->ext_seen = true;
    if (e->i_descriptor_number == e->i_last_descriptor_number) entry->ext_last = true;
    if (e->i_text_length == 0) {
        sivra_trace(3, "Extended event descriptor length is 0\n");
        return;
    }
    if (e->i_descriptor_number == 0) {
        entry->ext_text = text;
        sivra_trace(4, "Inserting epg info for OID %d %s\n", owner, text.c_str());
    } else {
        entry->ext_text += text;
        sivra_trace(4, "Appending epg info for OID %d nr %d, %s\n", owner, e->i_descriptor_number, text.c_str());
    }
}

void Siparse::store_time_offset(const LocalTimeOffset& offset) {
    time_offsets.push_back(offset);
    // The preferred network's offset becomes the box's time zone (owner: the TOT's frequency).
    if (db)
        db->update_system_timezone(offset.offset_minutes, offset.country.c_str(), offset.region, dvb_type, hf_conn,
                                   offset.owner);
}
