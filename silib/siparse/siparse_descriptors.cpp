// Siparse: which decoder takes which descriptor. Each decoder (siparse_*_descriptors.cpp)
// decodes, traces and puts what the system takes from its descriptor where it belongs.

#include "psi_descriptor.h"
#include "siparse.h"
#include "sivra_trace.h"

namespace {

struct TagDecoder {
    int tag;
    Siparse::DescriptorDecoder decode;
};

// Searched from the top by parse_descriptor_info(). Two tags may share a decoder, as 0x6A and 0x7A
// do.
const TagDecoder kDecoders[] = {
    {0x02, &Siparse::take_video_stream},
    {0x03, &Siparse::take_audio_stream},
    {0x06, &Siparse::take_data_stream_alignment},
    {0x09, &Siparse::take_ca},
    {0x0A, &Siparse::take_iso639_language},
    {0x0C, &Siparse::take_mux_buffer_utilization},
    {0x0E, &Siparse::take_maximum_bitrate},
    {0x40, &Siparse::take_network_name},
    {0x48, &Siparse::take_service},
    {0x4D, &Siparse::take_short_event},
    {0x4E, &Siparse::take_extended_event},
    {0x50, &Siparse::take_component},
    {0x52, &Siparse::take_stream_identifier},
    {0x54, &Siparse::take_content},
    {0x55, &Siparse::take_parental_rating},
    {0x56, &Siparse::take_teletext},
    {0x58, &Siparse::take_local_time_offset},
    {0x59, &Siparse::take_subtitling},
    {0x5A, &Siparse::take_terrestrial_delivery},
    {0x5D, &Siparse::take_multilingual_service_name},
    {0x6A, &Siparse::take_ac3},
    {0x7A, &Siparse::take_ac3},
    {0x7C, &Siparse::take_aac},
    {0x7F, &Siparse::take_extension},
    {0x83, &Siparse::take_lcn},
};

// Known descriptors the system has no use for.
bool ignored_tag(int tag) {
    // Reached only when no decoder took the descriptor; a tag listed here just keeps the trace
    // free of an "Unknown" line.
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

// Returns the entry for this exact language text, adding an empty one at the end if there is none.
// The pointer leads into subtxt_langs, so it must not be used after that list is cleared.
PMT_subtxt_lang* Siparse::find_create_subtxt_lang(const char* lang) {
    for (PMT_subtxt_lang& e : subtxt_langs)
        if (e.lang == lang) return &e;
    subtxt_langs.push_back(PMT_subtxt_lang{});
    subtxt_langs.back().lang = lang;
    return &subtxt_langs.back();
}

void Siparse::parse_descriptor_info(const Descriptor& d, int owner) {
    sivra_trace(4, "Parsing descriptor %x, dec %d, oid %d\n", d.tag, d.tag, owner);
    // The check comes before the search, so a descriptor with a reported fault reaches no decoder.
    if (const char* fault = descriptor_fault(d)) {
        sivra_trace(1, "WARNING: Descriptor %x skipped: %s\n", d.tag, fault);
        return;
    }
    // A decoder that returns false has not taken the descriptor: the search goes on, and without
    // another match it is treated like an unlisted tag.
    for (const TagDecoder& t : kDecoders)
        if (t.tag == d.tag && (this->*t.decode)(d, owner)) return;
    if (ignored_tag(d.tag)) return;
    // The tag's range picks the wording: up to 0x3F standard, 0x40 to 0x7F SI, from 0x80 user.
    if (d.tag < 0x40)
        sivra_trace(3, "*** Unknown Standard Descriptor");
    else if (d.tag < 0x80)
        sivra_trace(3, "*** Unknown SI descriptor");
    else
        sivra_trace(3, "*** Unknown User descriptor");
    // Completes the line begun above, which has no line break of its own: tag 0x90 gives "***
    // Unknown User descriptor 90".
    sivra_trace(3, " %02x\n", d.tag);
}
