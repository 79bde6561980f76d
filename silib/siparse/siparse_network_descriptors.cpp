// Siparse: the descriptors of the NIT, the SDT and the TOT: names, numbers, delivery and
// time offsets, stored in the adapter's scan tables, the tuning table and the time zone.

#include <string>
#include <vector>

#include "psi_descriptor.h"
#include "si_time.h"
#include "siparse.h"
#include "sivra_trace.h"

extern "C" {
#include <dvbpsi/dr_48.h>
#include <dvbpsi/dr_58.h>
#include <dvbpsi/dr_5a.h>
#include <dvbpsi/dr_83.h>
}

namespace {

// Used both for the NIT's LCN descriptor and for one found elsewhere; the caller picks the trace
// level, 4 for the normal case and 3 for the stray one. It stores nothing.
void trace_lcn_entries(const dvbpsi_lcn_dr_t& lcn, int level) {
    for (int i = 0; i < lcn.i_number_of_entries; ++i)
        sivra_trace(level, "\tServiceId %d VisFlag: %x LCN: %d\n", lcn.p_entries[i].i_service_id,
                    lcn.p_entries[i].b_visible_service_flag, lcn.p_entries[i].i_logical_channel_number);
}

}  // namespace

// Handles here the tags whose storage needs the network, transport stream or original network id,
// because parse_descriptor_info is given nothing but the owner. Tag 0x40 or 0x83 must not fall
// through to the default: take_network_name and take_lcn merely trace a warning and store nothing.
void Siparse::parse_nit_descriptor_info(const Descriptor& d, int freq, int owner, int network_id, int ts_id,
                                        int onid) {
    sivra_trace(4, "Parsing descriptor %x, dec %d\n", d.tag, d.tag);
    // Comes before the switch because case 0x40 uses the payload directly, without a decoder that
    // could refuse it. A non-null result is the reason text; this descriptor is dropped and the
    // caller goes on with the next.
    if (const char* fault = descriptor_fault(d)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, fault);
        return;
    }
    switch (d.tag) {
    // The entire payload is the name, with no inner length field, so the descriptor's own size
    // bounds the conversion.
    case 0x40: {
        const std::string name = text_converter.convert(d.data.data(), d.data.size());
        db->nit_network_name(adapter, dvb_type, hf_conn, freq, network_id, name);
        sivra_trace(4, "\tNIT: Network name descriptor for %d  is %s\n", network_id, name.c_str());
        return;
    }
    case 0x41:  // service list
    case 0x62:  // frequency list
        return;
    // The list is decoded in full before the first name is stored, so an entry that runs past the
    // end discards the whole descriptor instead of leaving some languages written.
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
    // The number is stored under ts_id and onid plus the service id; network_id serves the trace
    // alone. For example, the payload 0D 49 FC 01 gives service 0x0D49 = 3401 and, from the low
    // ten bits of FC 01, LCN 1. The visibility flag is traced but not handed to the database.
    case 0x83: {
        PsiDescriptor p(d);
        const dvbpsi_lcn_dr_t* lcn = p.decode(dvbpsi_DecodeLCNDr);
        if (!lcn) return;
        sivra_trace(4, "NIT: LCN descriptor for freq %d, network_id: %d, lcn_ts_id: %d, lcn_network_id: %d\n", freq,
                    network_id, ts_id, onid);
        trace_lcn_entries(*lcn, 4);
        for (int i = 0; i < lcn->i_number_of_entries; ++i)
            db->nit_lcn(adapter, dvb_type, hf_conn, ts_id, onid, lcn->p_entries[i].i_service_id,
                        lcn->p_entries[i].i_logical_channel_number);
        return;
    }
    // Tags that need no network ids take the general path; a terrestrial delivery descriptor
    // (0x5A) in the NIT reaches take_terrestrial_delivery this way.
    default:
        parse_descriptor_info(d, owner);
    }
}

// Returning true marks the tag as handled, although the name is dropped: without a network id
// there is no row to put it in.
bool Siparse::take_network_name(const Descriptor& d, int) {
    const std::string name = text_converter.convert(d.data.data(), d.data.size());
    sivra_trace(3, "\tWARNING: Network name descriptor %s outside NIT\n", name.c_str());
    return true;
}

// No transport stream or network id arrives here, so the entries are traced and not stored. A
// payload that cannot be decoded still counts as handled.
bool Siparse::take_lcn(const Descriptor& d, int) {
    sivra_trace(1, "WARNING: \tLCN descriptor outside NIT\n");
    PsiDescriptor p(d);
    if (const dvbpsi_lcn_dr_t* lcn = p.decode(dvbpsi_DecodeLCNDr)) trace_lcn_entries(*lcn, 3);
    return true;
}

// The owner is the id of the service's row in the scan table. Without one the names have nowhere
// to go, and the descriptor is reported as handled so that it is not treated as unknown.
bool Siparse::take_service(const Descriptor& d, int owner) {
    if (owner == kOwnerNone) {
        sivra_trace(3, "Service descriptor %d OID not found\n", owner);
        return true;
    }
    PsiDescriptor p(d);
    const dvbpsi_service_dr_t* s = p.decode(dvbpsi_DecodeServiceDr);
    // A failed decode leaves the row as it was; the type and names are written after this point.
    if (!s) return true;
    const std::string prov = text_converter.convert(s->i_service_provider_name, s->i_service_provider_name_length);
    const std::string name = text_converter.convert(s->i_service_name, s->i_service_name_length);
    const std::string table = add_dvbnr("kanalid_scan");
    // Three separate updates of one row. An empty provider or service name is written like any
    // other, so a service without a provider name ends up with an empty prov_name.
    db->modify_table_oid(owner, table, "serv_type", int(s->i_service_type));
    db->modify_table_oid(owner, table, "serv_name", name);
    db->modify_table_oid(owner, table, "prov_name", prov);
    sivra_trace(4, "Service type %x, Prov name %s, Service name %s\n", s->i_service_type, prov.c_str(), name.c_str());
    return true;
}

bool Siparse::take_multilingual_service_name(const Descriptor& d, int owner) {
    if (owner == kOwnerNone) {
        sivra_trace(0, "ERROR: Multilingual service name oid = -1\n");
        return true;
    }
    std::vector<MultilingualServiceName> names;
    // Decoding finishes before the first write, so a damaged entry keeps the earlier, readable
    // ones out of the table too.
    if (!decode_multilingual_service_name(d, names)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "entry runs past the descriptor");
        return true;
    }
    const std::string table = add_dvbnr("kanalid_lang_scan");
    for (const MultilingualServiceName& n : names) {
        const std::string prov = text_converter.convert(n.provider.data(), n.provider.size());
        const std::string serv = text_converter.convert(n.service.data(), n.service.size());
        // Rows are found by owner and language, so a repeated descriptor updates its row: "News"
        // followed by "News2" for the same channel and "eng" leaves one row with "News2".
        db->modify_lang_table_oid(owner, table, n.lang, "prov_name", prov);
        db->modify_lang_table_oid(owner, table, n.lang, "serv_name", serv);
        sivra_trace(4, "Mling Service Lang %s, Prov %s, Service %s\n", n.lang.c_str(), prov.c_str(), serv.c_str());
    }
    return true;
}

// Turns each region's entry into signed minutes and passes it to store_time_offset. The owner is
// kept with it, since apply_time_offsets later selects by that value.
bool Siparse::take_local_time_offset(const Descriptor& d, int owner) {
    PsiDescriptor p(d);
    const dvbpsi_local_time_offset_dr_t* l = p.decode(dvbpsi_DecodeLocalTimeOffsetDr);
    if (!l) return true;
    for (int i = 0; i < l->i_local_time_offsets_number; ++i) {
        const dvbpsi_local_time_offset_t& o = l->p_local_time_offset[i];
        LocalTimeOffset offset;
        offset.country = code_text(o.i_country_code);
        offset.region = o.i_country_region_id;
        // The offset is four BCD digits, hours in the high byte and minutes in the low one: 0x0130
        // becomes 1 * 60 + 30 = 90.
        offset.offset_minutes =
            int(bcd_to_int(o.i_local_time_offset >> 8 & 0xFF) * 60 + bcd_to_int(o.i_local_time_offset & 0xFF));
        // The sign is applied to the sum, not to the hours alone, so 01:30 with the polarity bit
        // set is -90 and not -30.
        if (o.i_local_time_offset_polarity) offset.offset_minutes = -offset.offset_minutes;
        offset.owner = owner;
        // The next offset and the time of change go no further than this trace. The time of change
        // is 40 bits wide: the date sits above bit 24, the BCD time in the low 24 bits.
        sivra_trace(3, "Country id %s region id %d, offset %x, next_offset %x , polarity %d, ymd %x, hms %x\n",
                    offset.country.c_str(), offset.region, o.i_local_time_offset, o.i_next_time_offset,
                    o.i_local_time_offset_polarity, unsigned(o.i_time_of_change >> 24),
                    unsigned(o.i_time_of_change & 0xFFFFFF));
        store_time_offset(offset);
    }
    return true;
}

// Sends the remembered offsets of one frequency to the database again, in the order they arrived.
// store_time_offset has already sent each once on arrival. The list may hold repeats, as that
// method appends without looking for an earlier entry of the same country and region; the latest
// is then sent last.
void Siparse::apply_time_offsets(int freq) {
    if (!db) return;
    for (const LocalTimeOffset& o : time_offsets)
        if (o.owner == freq)
            db->update_system_timezone(o.offset_minutes, o.country.c_str(), o.region, dvb_type, hf_conn, o.owner);
}

void Siparse::store_time_offset(const LocalTimeOffset& offset) {
    // Remembered before the database is tested, so the list is filled even when db is null.
    time_offsets.push_back(offset);
    // The preferred network's offset becomes the box's time zone (owner: the TOT's frequency).
    if (db)
        db->update_system_timezone(offset.offset_minutes, offset.country.c_str(), offset.region, dvb_type, hf_conn,
                                   offset.owner);
}

// The tuning row is keyed by the frequency inside the descriptor, not by the one being received,
// so a NIT can describe other multiplexes as well.
bool Siparse::take_terrestrial_delivery(const Descriptor& d, int) {
    PsiDescriptor p(d);
    const dvbpsi_terr_deliv_sys_dr_t* t = p.decode(dvbpsi_DecodeTerrDelivSysDr);
    if (!t) return true;
    sivra_trace(4, "Terrastrial delivery system descritpor\n");
    sivra_trace(4, "Cf: %8d, Bw: %d, Con: %d, Hier: %d, \nHp: %d, Lp: %d, Guard: %d, Tmode %d, OF: %d\n",
                int(t->i_centre_frequency), t->i_bandwidth, t->i_constellation, t->i_hierarchy_information,
                t->i_code_rate_hp_stream, t->i_code_rate_lp_stream, t->i_guard_interval, t->i_transmission_mode,
                t->i_other_frequency_flag);
    // The field counts in units of 10 Hz; frequencies above 2^31 Hz are no DVB-T frequency.
    const long long hz = 10LL * t->i_centre_frequency;
    // The product is formed in 64 bits because the 32-bit field times ten can exceed an int. The
    // check must precede the int conversion below: 49800000 gives 498000000 and passes, 214748364
    // is the largest field accepted, and 214748365 or zero is refused.
    if (hz <= 0 || hz > 0x7FFFFFFFLL) {
        sivra_trace(1, "WARNING: Incorrect parameters for linux-dvb\n");
        return true;
    }
    // The descriptor's raw codes are passed on, not linux-dvb constants. The other-frequency flag
    // is traced and not stored.
    db->terrestrial_tuner_info(dvb_type, hf_conn, int(hz), t->i_bandwidth, t->i_constellation,
                               t->i_hierarchy_information, t->i_code_rate_hp_stream, t->i_code_rate_lp_stream,
                               t->i_guard_interval, t->i_transmission_mode);
    return true;
}
