#pragma once
// The codec names the kit's stream attributes use, and FFmpeg's codecs for them.
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace stb::videoprov {

// "MPEG2" (MPEG-1 too), "H264", "MPEG4", "VC1"; AV_CODEC_ID_NONE for any other name.
AVCodecID videoCodecFor(const std::string& name);
// "MPEG", "MP3", "AC3", "EAC3", "AAC" (format 4 LATM, else ADTS), "HE_AAC" (LATM), "DTS",
// "PCM" is not carried in a TS here; AV_CODEC_ID_NONE for any other name.
AVCodecID audioCodecFor(const std::string& name, int aacFormat);
// The kit's name for a codec FFmpeg found in a file ("MPEG2", "H264", "MPEG", "AC3", ...);
// FFmpeg's own name where the kit has none.
std::string kitNameOf(AVCodecID id);

}  // namespace stb::videoprov
