/*
 * Checks descriptor payloads for length faults and decodes some of them into plain structures.
 * Everything reads through a SiReader, whose ok() is asked after a group of reads instead of after
 * each one. The check stores nothing and returns a fixed message or null, while the decoders clear
 * their output first and return false when the payload does not fit. Names are copied as raw
 * bytes; only language codes are filtered into text.
 */
#include "si_descriptors.h"

#include "si_reader.h"

namespace {

// A length byte followed by that many bytes.
void skip_counted(SiReader& r) { r.skip(r.u8()); }

// An empty payload passes, since 0 is a multiple of any n.
const char* multiple_of(const Descriptor& d, int n) {
    return d.length() % n ? "payload is not a whole number of entries" : nullptr;
}

}  // namespace

// Walks the layout by tag without keeping values. Fixed skips demand a minimum length only, so
// further bytes are accepted, and a tag not listed has no fault.
const char* descriptor_fault(const Descriptor& d) {
    SiReader r(d.data.data(), d.data.size());
    switch (d.tag) {
    case 0x09:  // CA
        r.skip(4);
        break;
    case 0x0A:  // ISO 639 language
    case 0x55:  // parental rating
    case 0x83:  // logical channel
        return multiple_of(d, 4);
    case 0x48:  // service: type, provider, name
        r.skip(1);
        skip_counted(r);
        skip_counted(r);
        break;
    case 0x4D:  // short event: language, name, text
        r.skip(3);
        skip_counted(r);
        skip_counted(r);
        break;
    case 0x4E: {  // extended event: numbers, language, items, text
        r.skip(4);
        SiReader items = r.sub(r.u8());
        while (items.ok() && !items.empty()) {
            skip_counted(items);
            skip_counted(items);
        }
        skip_counted(r);
        break;
    }
    case 0x50:  // component
        r.skip(6);
        break;
    case 0x54:  // content
        return multiple_of(d, 2);
    case 0x56:  // teletext
        return multiple_of(d, 5);
    case 0x58:  // local time offset
        return multiple_of(d, 13);
    case 0x59:  // subtitling
        return multiple_of(d, 8);
    case 0x5A:  // terrestrial delivery system
        r.skip(11);
        break;
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x52:
        r.skip(1);
        break;
    case 0x0C:
        r.skip(2);
        break;
    case 0x0E:
        r.skip(3);
        break;
    default:
        break;
    }
    return r.ok() ? nullptr : "inner length runs past the descriptor";
}

// Reads exactly three bytes. Spaces, control bytes and those from 0x7F up are left out, so the
// text can be shorter: 'c', 'z', 0 gives "cz".
std::string code_text(const uint8_t* code) {
    std::string s;
    for (int i = 0; i < 3; ++i)
        if (code[i] > 0x20 && code[i] < 0x7F) s += char(code[i]);
    return s;
}

bool decode_multilingual_network_name(const Descriptor& d, std::vector<MultilingualNetworkName>& out) {
    out.clear();
    SiReader r(d.data.data(), d.data.size());
    while (r.ok() && !r.empty()) {
        MultilingualNetworkName e;
        const uint8_t* lang = r.bytes(3);
        const uint8_t n = r.u8();
        const uint8_t* name = r.bytes(n);
        // One test covers all three reads and must precede the use of their pointers.
        if (!r.ok()) break;
        e.lang = code_text(lang);
        e.name.assign(name, name + n);
        out.push_back(std::move(e));
    }
    if (r.ok()) return true;
    // One cut entry discards the earlier ones too, so a caller gets the whole list or none. An
    // empty payload is a success with an empty list.
    out.clear();
    return false;
}

// Each entry holds two counted strings after the language, provider first, and the list is again
// all or nothing.
bool decode_multilingual_service_name(const Descriptor& d, std::vector<MultilingualServiceName>& out) {
    out.clear();
    SiReader r(d.data.data(), d.data.size());
    while (r.ok() && !r.empty()) {
        MultilingualServiceName e;
        const uint8_t* lang = r.bytes(3);
        const uint8_t np = r.u8();
        const uint8_t* prov = r.bytes(np);
        const uint8_t ns = r.u8();
        const uint8_t* serv = r.bytes(ns);
        if (!r.ok()) break;
        e.lang = code_text(lang);
        e.provider.assign(prov, prov + np);
        e.service.assign(serv, serv + ns);
        out.push_back(std::move(e));
    }
    if (r.ok()) return true;
    out.clear();
    return false;
}

// The flag byte tells which optional bytes follow, in the order read here. With flags 0xC0 the
// second byte is component_type and the third bsid; the other two stay at their defaults.
bool decode_ac3(const Descriptor& d, Ac3Info& out) {
    out = Ac3Info{};
    SiReader r(d.data.data(), d.data.size());
    const uint8_t flags = r.u8();
    out.has_component_type = flags & 0x80;
    out.has_bsid = flags & 0x40;
    out.has_mainid = flags & 0x20;
    out.has_asvc = flags & 0x10;
    if (d.tag == 0x7A) out.mixinfo = flags & 0x08;
    if (out.has_component_type) out.component_type = r.u8();
    if (out.has_bsid) out.bsid = r.u8();
    if (out.has_mainid) out.mainid = r.u8();
    if (out.has_asvc) out.asvc = r.u8();
    return r.ok();
}

// The profile alone can decide; otherwise type counts only when the descriptor carried it.
bool AacInfo::he_aac() const {
    if (profile_and_level >= 0x58 && profile_and_level <= 0x5B) return true;
    return has_type && ((type >= 0x01 && type <= 0x05) || (type >= 0x40 && type <= 0x4A));
}

bool decode_aac(const Descriptor& d, AacInfo& out) {
    out = AacInfo{};
    SiReader r(d.data.data(), d.data.size());
    out.profile_and_level = r.u8();
    // A payload of one byte is complete: the flag byte and the type after it are optional.
    if (r.ok() && !r.empty()) {
        out.has_type = r.u8() & 0x80;
        if (out.has_type) out.type = r.u8();
    }
    return r.ok();
}

bool decode_supplementary_audio(const Descriptor& d, SupplementaryAudio& out) {
    out = SupplementaryAudio{};
    SiReader r(d.data.data(), d.data.size());
    // The first payload byte must be 0x06; otherwise out stays at its defaults.
    if (r.u8() != 0x06) return false;
    const uint8_t flags = r.u8();
    out.mix_type = flags & 0x80;
    // Bits 6 to 2: flags 0x85 give mix_type true, classification 1 and a language code to follow.
    out.editorial_classification = (flags >> 2) & 0x1F;
    if (flags & 0x01) {
        const uint8_t* lang = r.bytes(3);
        if (lang) out.lang = code_text(lang);
    }
    return r.ok();
}
