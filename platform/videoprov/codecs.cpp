/*
 * Translates between the kit's codec names and FFmpeg's ids through fixed, case-sensitive
 * comparisons. The two directions are not exact inverses, because several ids share one name: AAC
 * with format 4 becomes AAC_LATM, which comes back as HE_AAC.
 */
#include "videoprov/codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace stb::videoprov {

AVCodecID videoCodecFor(const std::string& name) {
    // FFmpeg's MPEG-2 video decoder also reads MPEG-1, so one id serves both names.
    if (name == "MPEG2" || name == "MPEG1") return AV_CODEC_ID_MPEG2VIDEO;
    if (name == "H264") return AV_CODEC_ID_H264;
    if (name == "MPEG4") return AV_CODEC_ID_MPEG4;
    if (name == "VC1") return AV_CODEC_ID_VC1;
    return AV_CODEC_ID_NONE;
}

AVCodecID audioCodecFor(const std::string& name, int aacFormat) {
    if (name == "MPEG") return AV_CODEC_ID_MP2;
    if (name == "MP3") return AV_CODEC_ID_MP3;
    if (name == "AC3") return AV_CODEC_ID_AC3;
    if (name == "EAC3") return AV_CODEC_ID_EAC3;
    if (name == "AAC") return aacFormat == 4 ? AV_CODEC_ID_AAC_LATM : AV_CODEC_ID_AAC;
    if (name == "HE_AAC") return AV_CODEC_ID_AAC_LATM;
    if (name == "DTS") return AV_CODEC_ID_DTS;
    return AV_CODEC_ID_NONE;
}

std::string kitNameOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO: return "MPEG2";
        case AV_CODEC_ID_H264: return "H264";
        case AV_CODEC_ID_MPEG4: return "MPEG4";
        case AV_CODEC_ID_VC1: return "VC1";
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2: return "MPEG";
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_AC3: return "AC3";
        case AV_CODEC_ID_EAC3: return "EAC3";
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_AAC_LATM: return "HE_AAC";
        case AV_CODEC_ID_DTS: return "DTS";
        default: break;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    // An id FFmpeg has no descriptor for gives an empty string.
    return d ? d->name : "";
}

}  // namespace stb::videoprov
