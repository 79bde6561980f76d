// The kit's media parser over libavformat: the demuxer's findings turned into the kit's
// container and codec codes.
#include "kit/phStbMediaParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "boxroot/boxroot.h"

namespace {

// Gives the text after the last dot in lower case, so "CLIP.M2TS" gives "m2ts". A dot before the
// last slash belongs to a directory: "/media/disk.1/clip" gives "".
std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The unsigned char parameter matters, because tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// Compares whole list entries, not substrings, so asking for "mpeg" does not match "mpegts". The
// format must not be null.
bool formatIs(const AVInputFormat* f, const char* name) {
    // Demuxer names are comma lists ("mov,mp4,m4a,3gp,3g2,mj2").
    std::string names = f->name;
    std::size_t start = 0;
    // For "mov,mp4" the passes cover 0 to 3 and 4 to 7; the last one sets start to 8, past the
    // size of 7, which ends the loop.
    while (start <= names.size()) {
        auto end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        if (names.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Maps the demuxer to a kit code, using the extension only where one demuxer serves two kit
// containers. The extension must already be in lower case. An Unknown result makes ProbeFileInfo
// refuse the file.
std::uint32_t containerOf(const AVInputFormat* f, const std::string& ext) {
    if (formatIs(f, "mpegts")) {
        // Both kinds of transport stream come from the same demuxer, so only the file name tells
        // them apart.
        if (ext == "m2ts" || ext == "m2t" || ext == "mts") return phStbMediaParser_Container_M2TS;
        return phStbMediaParser_Container_TS;
    }
    if (formatIs(f, "asf")) return phStbMediaParser_Container_ASF;
    if (formatIs(f, "avi")) return phStbMediaParser_Container_AVI;
    if (formatIs(f, "matroska")) return phStbMediaParser_Container_MKV;
    if (formatIs(f, "mp4") || formatIs(f, "mov")) return phStbMediaParser_Container_MP4;
    if (formatIs(f, "flv")) return phStbMediaParser_Container_FLV;
    if (formatIs(f, "mpeg") || formatIs(f, "mpegvideo"))
        return ext == "dat" ? phStbMediaParser_Container_CDXA : phStbMediaParser_Container_PS;
    if (formatIs(f, "mp3")) return phStbMediaParser_Container_MpegAudio;
    return phStbMediaParser_Container_Unknown;
}

// Several libavcodec ids fold into one kit code. An id without a code becomes Other, and its track
// is still counted and reported.
std::uint32_t videoCodecOf(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO: return phStbMediaParser_VideoCodec_MPEG1;
    case AV_CODEC_ID_MPEG2VIDEO: return phStbMediaParser_VideoCodec_MPEG2;
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V3: return phStbMediaParser_VideoCodec_MPEG4;
    case AV_CODEC_ID_H264: return phStbMediaParser_VideoCodec_H264;
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3: return phStbMediaParser_VideoCodec_VC1;
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2: return phStbMediaParser_VideoCodec_WMV;
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_FLV1: return phStbMediaParser_VideoCodec_H263;
    default: return phStbMediaParser_VideoCodec_Other;
    }
}

// Takes the whole parameter record rather than the id alone, because AAC and HE-AAC share an id
// and differ only in profile.
std::uint32_t audioCodecOf(const AVCodecParameters* p) {
    switch (p->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2: return phStbMediaParser_AudioCodec_MPEG;
    case AV_CODEC_ID_MP3: return phStbMediaParser_AudioCodec_MP3;
    case AV_CODEC_ID_AC3: return phStbMediaParser_AudioCodec_AC3;
    case AV_CODEC_ID_EAC3: return phStbMediaParser_AudioCodec_EAC3;
    case AV_CODEC_ID_DTS: return phStbMediaParser_AudioCodec_DTS;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
        // A profile that is unknown or not one of the two HE kinds is reported as plain AAC.
        return p->profile == FF_PROFILE_AAC_HE || p->profile == FF_PROFILE_AAC_HE_V2
                   ? phStbMediaParser_AudioCodec_HE_AAC
                   : phStbMediaParser_AudioCodec_AAC;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO: return phStbMediaParser_AudioCodec_WMA;
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_DVD:
    case AV_CODEC_ID_PCM_BLURAY: return phStbMediaParser_AudioCodec_PCM;
    default: return phStbMediaParser_AudioCodec_Other;
    }
}

// Prints the reason and hands the code back, so a failing check can report and return in one
// statement.
phStbMediaParser_Error_t refuse(const std::string& file, phStbMediaParser_Error_t code, const std::string& why) {
    std::fprintf(stderr, "phStbMediaParser: %s: %s\n", file.c_str(), why.c_str());
    return code;
}

// Closes the input on every way out of ProbeFileInfo, early refusals included. After a failed open
// the pointer is null and nothing is closed. It owns the context, so a copy would close it twice.
struct InputCloser {
    AVFormatContext* ctx = nullptr;
    ~InputCloser() {
        if (ctx) avformat_close_input(&ctx);
    }
};

}  // namespace

extern "C" {

phStbMediaParser_Error_t phStbMediaParser_Init(void) {
    // The level holds for the whole process; it silences FFmpeg's own log and leaves the lines
    // printed by refuse.
    av_log_set_level(AV_LOG_QUIET);
    return PH_STB_MEDIA_PARSER_OK;
}

// Checks the file in stages, each with its own error code: open, recognise, read the streams, map
// the container, collect the tracks. The result is built in a local record and copied out only at
// the end, so with a non-null record every failure leaves it zeroed.
phStbMediaParser_Error_t phStbMediaParser_ProbeFileInfo(const char* path, phStbMediaParser_FileInfo_t* info) {
    if (!info) return PH_STB_MEDIA_PARSER_ERR_PARAMETER;
    std::memset(info, 0, sizeof *info);
    if (!path || !*path) return refuse("(no file)", PH_STB_MEDIA_PARSER_ERR_PARAMETER, "no file name given");
    const std::string file = stb::boxroot::path(path);
    // Opening the file first separates a missing or unreadable file, ERR_OPEN with the system's
    // reason, from one libavformat cannot parse, ERR_FORMAT.
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return refuse(file, PH_STB_MEDIA_PARSER_ERR_OPEN, std::string("cannot open: ") + std::strerror(errno));
    }

    InputCloser in;
    char err[AV_ERROR_MAX_STRING_SIZE] = {};
    int r = avformat_open_input(&in.ctx, file.c_str(), nullptr, nullptr);
    if (r < 0) {
        av_strerror(r, err, sizeof err);
        return refuse(file, PH_STB_MEDIA_PARSER_ERR_FORMAT, std::string("not a media file the parser can read (") + err + ")");
    }
    // Some formats, transport streams among them, carry too little in their headers, so packets
    // are read here to fill in the codec parameters used below.
    r = avformat_find_stream_info(in.ctx, nullptr);
    if (r < 0) {
        av_strerror(r, err, sizeof err);
        return refuse(file, PH_STB_MEDIA_PARSER_ERR_FORMAT, std::string("damaged: its streams cannot be read (") + err + ")");
    }
    const std::uint32_t container = containerOf(in.ctx->iformat, extensionOf(file));
    if (container == phStbMediaParser_Container_Unknown)
        return refuse(file, PH_STB_MEDIA_PARSER_ERR_CONTAINER,
                      std::string("container \"") + in.ctx->iformat->name + "\" is not one the kit plays");

    phStbMediaParser_FileInfo_t out{};
    out.container = container;
    const bool ts = container == phStbMediaParser_Container_TS || container == phStbMediaParser_Container_M2TS;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVStream* s = in.ctx->streams[i];
        const AVCodecParameters* p = s->codecpar;
        // In a transport stream the libavformat stream id is the PID; for the other containers the
        // stream's index is reported.
        const std::uint32_t id = ts ? std::uint32_t(s->id) : i;
        // Cover art appears as a video stream with the attached-picture flag; skipping it keeps a
        // song with a cover from counting as video. The limit guards the fixed array: tracks after
        // the eighth are dropped without an error.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            p->codec_id != AV_CODEC_ID_NONE && out.numVideoTracks < PH_STB_MEDIA_PARSER_MAX_TRACKS) {
            auto& t = out.video[out.numVideoTracks++];
            t.codec = videoCodecOf(p->codec_id);
            t.descriptor[0] = id;
            // Width fills the upper 16 bits and height the lower: 160x120 gives 0x00A00078. The
            // masks keep one from spilling into the other.
            t.descriptor[1] = (std::uint32_t(p->width & 0xffff) << 16) | std::uint32_t(p->height & 0xffff);
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE &&
                   out.numAudioTracks < PH_STB_MEDIA_PARSER_MAX_TRACKS) {
            auto& t = out.audio[out.numAudioTracks++];
            t.codec = audioCodecOf(p);
            t.streamId = id;
            // Negative values become 0 before the conversion, which would otherwise turn them into
            // huge counts.
            t.channels = std::uint32_t(std::max(0, p->ch_layout.nb_channels));
            t.sampleRate = std::uint32_t(std::max(0, p->sample_rate));
            // Cutting at three characters leaves room for the ending null in the four-byte field.
            // Without a tag the text stays empty.
            if (const AVDictionaryEntry* lang = av_dict_get(s->metadata, "language", nullptr, 0))
                std::snprintf(t.language, sizeof t.language, "%.3s", lang->value);
        }
    }
    if (out.numVideoTracks == 0 && out.numAudioTracks == 0)
        return refuse(file, PH_STB_MEDIA_PARSER_ERR_NO_TRACKS, "holds no audio or video track");
    out.videoCodec = out.numVideoTracks ? out.video[0].codec : std::uint32_t(phStbMediaParser_VideoCodec_None);
    // The duration counts AV_TIME_BASE units, a million per second, so dividing by 1000 gives
    // milliseconds, rounded down: 2024000 becomes 2024. An unknown duration stays 0.
    if (in.ctx->duration != AV_NOPTS_VALUE && in.ctx->duration > 0)
        out.durationMs = std::uint64_t(in.ctx->duration / (AV_TIME_BASE / 1000));
    *info = out;
    return PH_STB_MEDIA_PARSER_OK;
}

// Other has no name of its own and gives "None", so a file can have a video track whose codec name
// is "None".
const char* phStbMediaParser_VideoCodec2String(uint32_t codec) {
    switch (codec) {
    case phStbMediaParser_VideoCodec_MPEG1: return "MPEG1";
    case phStbMediaParser_VideoCodec_MPEG2: return "MPEG2";
    case phStbMediaParser_VideoCodec_MPEG4: return "MPEG4";
    case phStbMediaParser_VideoCodec_H264: return "H264";
    case phStbMediaParser_VideoCodec_VC1: return "VC1";
    case phStbMediaParser_VideoCodec_H263: return "H263";
    case phStbMediaParser_VideoCodec_WMV: return "WMV";
    default: return "None";
    }
}

// As with video, Other falls to "None"; a new audio code needs a case here as well as in
// audioCodecOf.
const char* phStbMediaParser_AudioCodec2String(uint32_t codec) {
    switch (codec) {
    case phStbMediaParser_AudioCodec_MPEG: return "MPEG";
    case phStbMediaParser_AudioCodec_MP3: return "MP3";
    case phStbMediaParser_AudioCodec_AC3: return "AC3";
    case phStbMediaParser_AudioCodec_DTS: return "DTS";
    case phStbMediaParser_AudioCodec_AAC: return "AAC";
    case phStbMediaParser_AudioCodec_HE_AAC: return "HE_AAC";
    case phStbMediaParser_AudioCodec_WMA: return "WMA";
    case phStbMediaParser_AudioCodec_PCM: return "PCM";
    case phStbMediaParser_AudioCodec_EAC3: return "EAC3";
    default: return "None";
    }
}

}  // extern "C"
