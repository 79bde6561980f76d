// Siparse: the descriptors of a PMT's programs and streams, and of the CAT. What they
// give goes into the per-stream fields, which the PMT parser stores.

#include <string>

#include "psi_descriptor.h"
#include "siparse.h"
#include "sivra_trace.h"

extern "C" {
#include <dvbpsi/dr_09.h>
#include <dvbpsi/dr_0a.h>
#include <dvbpsi/dr_56.h>
#include <dvbpsi/dr_59.h>
}

// The trace-only descriptors are read by hand: libdvbpsi's decoders of them leave fields
// unset that the traces would read.
bool Siparse::take_video_stream(const Descriptor& d, int) {
    // The first byte is read without a length test, so the caller must supply a payload of at
    // least one byte. The later bytes are optional and tested below.
    const uint8_t b = d.data[0];
    const bool mpeg1_only = b & 0x04;
    // With the MPEG-1-only bit set, the profile and chroma bytes do not belong to the descriptor,
    // so both values stay 0 even if more data follows. A short payload gives the same zeros.
    const uint8_t plev = !mpeg1_only && d.data.size() > 1 ? d.data[1] : 0;
    const uint8_t cf = !mpeg1_only && d.data.size() > 2 ? d.data[2] : 0;
    // For b = 0x9A the trace shows multiple frame rate 1, frame rate code 3, MPEG-1-only 0 and
    // constrained 1. The chroma format is the top two bits of the third byte, and the frame rate
    // extension flag the bit below them.
    sivra_trace(4, "Video Stream Desc: MFR %d, FRC %d, MP10 %d, ConP %d, Plev %d CF %d, FRE %d\n", b >> 7,
                (b >> 3) & 0x0F, mpeg1_only, (b >> 1) & 1, plev, cf >> 6, (cf >> 5) & 1);
    return true;
}

// Everything comes from one byte, which the caller must provide. The trace prints the id (bit 6)
// ahead of the free-format flag (bit 7), so its arguments are not in bit order: 0x78 shows id 1,
// free format 0, layer 3, variable rate 1.
bool Siparse::take_audio_stream(const Descriptor& d, int) {
    const uint8_t b = d.data[0];
    sivra_trace(4, "Audio stream descriptor, Id: %d freeformat %d, layer %d, varrate %d\n", (b >> 6) & 1, b >> 7,
                (b >> 4) & 3, (b >> 3) & 1);
    return true;
}

bool Siparse::take_data_stream_alignment(const Descriptor& d, int) {
    sivra_trace(4, "Data stream alignment descriptor : al %d\n", d.data[0]);
    return true;
}

// The owner tells the two levels apart: kOwnerNone means the descriptor stood in the program's own
// loop, another value that it belongs to a stream. The levels have separate fields because the
// program's CA takes precedence when the streams are stored, even over a stream that carries its
// own.
bool Siparse::take_ca(const Descriptor& d, int owner) {
    PsiDescriptor p(d);
    const dvbpsi_ca_dr_t* ca = p.decode(dvbpsi_DecodeCADr);
    if (!ca) return true;
    sivra_trace(4, "CA descriptor SysId:  %d, PID: %d \n", ca->i_ca_system_id, ca->i_ca_pid);
    if (owner == kOwnerNone) {
        // A flag of its own records that a program-level CA was read, so neither the system id nor
        // the PID has to double as a marker. A second CA descriptor at this level overwrites the
        // first.
        prog_ca_seen = true;
        prog_ca_sysid = ca->i_ca_system_id;
        prog_ca_pid = ca->i_ca_pid;
    } else {
        ca_sysid = ca->i_ca_system_id;
        ca_pid = ca->i_ca_pid;
    }
    return true;
}

bool Siparse::take_iso639_language(const Descriptor& d, int owner) {
    // A language list at program level belongs to no stream, so it is left out of the per-stream
    // strings.
    if (owner == kOwnerNone) {
        sivra_trace(3, "ISO_LANG descriptor, OID not found\n");
        return true;
    }
    PsiDescriptor p(d);
    const dvbpsi_iso639_dr_t* lang = p.decode(dvbpsi_DecodeISO639Dr);
    if (!lang) return true;
    for (int i = 0; i < lang->i_code_count; ++i) {
        // The two strings grow in step, one space-terminated item per code, so the nth language
        // matches the nth audio type: "fra" with 0 and "eng" with 3 give "fra eng " and "0 3 ".
        // They are appended to, not replaced, so both must be empty when a new stream begins.
        languages += code_text(lang->code[i].iso_639_code) + " ";
        lang_codes += std::to_string(lang->code[i].i_audio_type) + " ";
    }
    sivra_trace(4, "ISO 639 lang descriptor, languages %s, codes %s, oid %d\n", languages.c_str(), lang_codes.c_str(),
                owner);
    return true;
}

bool Siparse::take_mux_buffer_utilization(const Descriptor&, int) {
    sivra_trace(4, "Mux buffer utilization descriptor, not required for receiver\n");
    return true;
}

bool Siparse::take_maximum_bitrate(const Descriptor& d, int) {
    // The rate is 22 bits wide; the mask removes the two reserved bits of the first byte, so C0 10
    // 00 reads as 4096. The payload must hold three bytes. The number is traced as sent, in units
    // of 50 bytes per second.
    sivra_trace(4, "Maximum bitrate descriptor: rate is %d\n", int((d.data[0] & 0x3F) << 16 | d.data[1] << 8 | d.data[2]));
    return true;
}

bool Siparse::take_stream_identifier(const Descriptor& d, int) {
    sivra_trace(4, "Stream identifier descriptor: comptag is %d\n", d.data[0]);
    return true;
}

// Unlike the audio languages, teletext pages go into entries looked up by language, which end up
// as separate stream rows. Two pages with the same language code share an entry, and the later one
// overwrites its type and page.
bool Siparse::take_teletext(const Descriptor& d, int) {
    PsiDescriptor p(d);
    const dvbpsi_teletext_dr_t* t = p.decode(dvbpsi_DecodeTeletextDr);
    if (!t) return true;
    sivra_trace(4, "\tTeletext descriptor\n");
    for (int i = 0; i < t->i_pages_number; ++i) {
        const dvbpsi_teletextpage_t& page = t->p_pages[i];
        const std::string lang = code_text(page.i_iso6392_language_code);
        PMT_subtxt_lang* e = find_create_subtxt_lang(lang.c_str());
        // The page type shares one integer with the marker that tells teletext from subtitles.
        // take_subtitling builds its value the same way with its own marker.
        e->type = int(uint32_t(page.i_teletext_type) | uint32_t(kSubtypeTeletext));
        // For teletext p1 is the page and p2 the magazine. The page byte is kept as received and
        // not converted from BCD: a byte of 0x88 is stored as 136.
        e->p1 = page.i_teletext_page_number;
        e->p2 = page.i_teletext_magazine_number;
        sivra_trace(4, "\tTxt %s, Type: %d, Pagenr: %d, MagNr: %d\n", lang.c_str(), page.i_teletext_type,
                    page.i_teletext_page_number, page.i_teletext_magazine_number);
    }
    return true;
}

bool Siparse::take_subtitling(const Descriptor& d, int) {
    PsiDescriptor p(d);
    const dvbpsi_subtitling_dr_t* s = p.decode(dvbpsi_DecodeSubtitlingDr);
    if (!s) return true;
    sivra_trace(4, "\tSubtitling descriptor\n");
    for (int i = 0; i < s->i_subtitles_number; ++i) {
        const dvbpsi_subtitle_t& sub = s->p_subtitle[i];
        const std::string lang = code_text(sub.i_iso6392_language_code);
        // A language listed twice in one descriptor yields a single entry with the last values:
        // "fra" of type 0x10 and then of type 0x20 leaves type 0x20 and the second pair of pages.
        PMT_subtxt_lang* e = find_create_subtxt_lang(lang.c_str());
        e->type = int(uint32_t(sub.i_subtitling_type) | uint32_t(kSubtypeSubtitle));
        // The order is the reverse of the descriptor's, which sends the composition page first:
        // composition 2 and ancillary 3 are stored as p1 = 3 and p2 = 2.
        e->p1 = sub.i_ancillary_page_id;
        e->p2 = sub.i_composition_page_id;
        sivra_trace(4, "\tSub %s Type: %d AncpageId: %d CompPageId: %d\n", lang.c_str(), sub.i_subtitling_type,
                    sub.i_ancillary_page_id, sub.i_composition_page_id);
    }
    return true;
}

// AC-3 (0x6A) and enhanced AC-3 (0x7A).
bool Siparse::take_ac3(const Descriptor& d, int owner) {
    Ac3Info a;
    // A flag may announce a field that the payload does not hold. The stream then keeps the codec
    // and subtype it had.
    if (!decode_ac3(d, a)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "field runs past the descriptor");
        return true;
    }
    sivra_trace(4, "AC3 descriptor: Type %d, bsid %d, mainid %d, asvc %d, ac3type %d, bsid %d, mainid %d, avsc %d\n ",
                a.has_component_type, a.has_bsid, a.has_mainid, a.has_asvc, a.component_type, a.bsid, a.mainid,
                a.asvc);
    // The trace comes first, so a descriptor at program level is still logged, but it must not set
    // the codec of a stream.
    if (owner == kOwnerNone) return true;
    // Both tags share one layout, so the tag alone decides between AC3 and EAC3; the decoded
    // fields serve the trace.
    es_subtype = d.tag == 0x6A ? kSubtypeAc3 : kSubtypeEac3;
    codec = d.tag == 0x6A ? "AC3" : "EAC3";
    return true;
}

// Follows the same order as take_ac3: decode, trace, then leave the stream's fields alone at
// program level.
bool Siparse::take_aac(const Descriptor& d, int owner) {
    AacInfo a;
    if (!decode_aac(d, a)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, "field runs past the descriptor");
        return true;
    }
    sivra_trace(4, "AAC descriptor: profile and level %x, type %d %x\n", a.profile_and_level, a.has_type, a.type);
    if (owner == kOwnerNone) return true;
    es_subtype = kSubtypeAac;
    // he_aac() decides on the basis of the decoded descriptor: a profile and level of 0x58 is
    // stored as HE_AAC, 0x51 as AAC.
    codec = a.he_aac() ? "HE_AAC" : "AAC";
    return true;
}

// An extension descriptor: only the supplementary audio one is known.
bool Siparse::take_extension(const Descriptor& d, int) {
    SupplementaryAudio a;
    // Here false is returned, where the other handlers in this group report even a failed decode
    // as handled, so the caller can tell that the extension was not recognised.
    if (!decode_supplementary_audio(d, a)) return false;
    // Traced only: the stream's language is its ISO 639 descriptor's.
    sivra_trace(4, "Supplementary audio descriptor: mix %d, class %d, lang %s\n", a.mix_type,
                a.editorial_classification, a.lang.c_str());
    return true;
}
