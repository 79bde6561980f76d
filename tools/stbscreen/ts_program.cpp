/*
 * Finds the PIDs of one programme by reading a transport stream packet by packet, then names its
 * stream types for the decoders. The search has two stages: PAT sections on PID 0 yield the
 * programme number and PMT PID, and only then are packets of that PID assembled into the PMT. The
 * local pmtPid and done carry the state between the stages. The encoding functions are plain
 * lookups on the types found.
 */
#include "ts_program.h"

#include <cstdio>
#include <map>
#include <vector>

#include "ts/crc32.h"
#include "ts/section_assembler.h"
#include "ts/ts_packet.h"

namespace stb::screentool {

namespace {

bool isVideo(int t) {
    return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24;
}
bool isAudio(int t) {
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x11 || t == 0x81;
}

// A section that passes its CRC, or null.
bool validSection(const std::uint8_t* s, std::size_t len) {
    // Twelve bytes cover the 8-byte header and the 4-byte CRC, so len - 4 cannot wrap below.
    // Running the CRC over a section including its own CRC field gives 0 when intact.
    return len >= 12 && (s[1] & 0x80) && stb::ts::crc32Mpeg(s, len) == 0;
}

}  // namespace

// Fields of out are not reset here, so pass a fresh ProgramPids: a PID already set would be kept.
bool findProgram(const std::string& file, int program, ProgramPids& out, std::string& error) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        error = "cannot open " + file;
        return false;
    }
    stb::ts::SectionAssembler pat, pmt;
    int pmtPid = -1;
    bool done = false;
    std::uint8_t pkt[188];
    std::uint64_t read = 0;
    // A short read, such as a cut-off last packet, ends the search like the end of the file.
    while (!done && read < (64u << 20) && std::fread(pkt, 1, 188, f) == 188) {
        read += 188;
        if (pkt[0] != 0x47) {
            error = file + " is not a transport stream of 188-byte packets";
            break;
        }
        const int pid = stb::ts::pid(pkt);
        if (pid == 0 && pmtPid < 0) {
            pat.push(pkt, [&](const std::uint8_t* s, std::size_t len) {
                if (pmtPid >= 0 || s[0] != 0x00 || !validSection(s, len)) return;
                // Stops before the CRC: with len 16 the only entry is at 8, since 12 + 4 exceeds
                // 12.
                for (std::size_t i = 8; i + 4 <= len - 4; i += 4) {
                    const int number = (s[i] << 8) | s[i + 1];
                    const int p = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
                    if (number == 0) continue;  // the network PID
                    if (program == 0 || number == program) {
                        out.programNumber = number;
                        pmtPid = p;
                        return;
                    }
                }
            });
        } else if (pid == pmtPid) {
            pmt.push(pkt, [&](const std::uint8_t* s, std::size_t len) {
                if (done || s[0] != 0x02 || !validSection(s, len)) return;
                // Several programmes may share one PMT PID, so the number must match too.
                if (((s[3] << 8) | s[4]) != out.programNumber) return;
                const std::size_t infoLen = std::size_t((s[10] & 0x0F) << 8 | s[11]);
                for (std::size_t i = 12 + infoLen; i + 5 <= len - 4;) {
                    const int type = s[i];
                    const int es = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
                    const std::size_t esInfo = std::size_t((s[i + 3] & 0x0F) << 8 | s[i + 4]);
                    if (isVideo(type) && out.videoPid < 0) out.videoPid = es, out.videoType = type;
                    if (isAudio(type) && out.audioPid < 0) out.audioPid = es, out.audioType = type;
                    // Descriptors are skipped: esInfo 6 moves i by 11. An oversized length just
                    // ends the loop.
                    i += 5 + esInfo;
                }
                done = true;
            });
        }
    }
    std::fclose(f);
    // Audio is optional; its PID then stays -1.
    if (done && out.videoPid >= 0) return true;
    if (error.empty()) {
        if (pmtPid < 0)
            error = program ? "no programme " + std::to_string(program) + " in the PAT of " + file
                            : "no PAT with a programme in " + file;
        else
            error = "no video stream in the PMT of programme " + std::to_string(out.programNumber) + " in " + file;
    }
    return false;
}

// Type 0x24 counts as video in findProgram but gives "" here, so callers must check for it.
const char* videoEncoding(int streamType) {
    switch (streamType) {
        case 0x01:
        case 0x02: return "MPEG2";
        case 0x10: return "MPEG4";
        case 0x1B: return "H264";
        default: return "";
    }
}

const char* audioEncoding(int streamType, int* aacFormat) {
    *aacFormat = 0;
    switch (streamType) {
        case 0x03:
        case 0x04: return "MPEG";
        case 0x0F: *aacFormat = 1; return "AAC";
        case 0x11: *aacFormat = 4; return "AAC";
        case 0x81: return "AC3";
        default: return "";
    }
}

}  // namespace stb::screentool
