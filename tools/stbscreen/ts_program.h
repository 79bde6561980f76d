#pragma once
// The video and audio PIDs of one programme of a transport-stream file, from its PAT and
// PMT (the file's first 64 MiB are looked at). Outside input: a damaged file gives false.
#include <cstdint>
#include <string>

namespace stb::screentool {

struct ProgramPids {
    int programNumber = 0;
    int videoPid = -1, videoType = 0;  // stream_type of the PMT
    int audioPid = -1, audioType = 0;
};

// program 0: the first programme of the PAT. Returns false with why in `error`.
bool findProgram(const std::string& file, int program, ProgramPids& out, std::string& error);

// The decoders' codec name of a PMT stream type ("MPEG2", "H264", "MPEG", "AC3", ...), or
// "" for one they do not take; aacFormat gets the AAC transport (1 ADTS, 4 LATM, else 0).
const char* videoEncoding(int streamType);
const char* audioEncoding(int streamType, int* aacFormat);

}  // namespace stb::screentool
