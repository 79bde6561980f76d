#pragma once
// Lays the synthetic network (network_truth.h) as the air of a box root: one
// $ROOT/sim/air/<Hz>.ts per multiplex, kPassSeconds long, to be played in a loop.
//
// Video and audio come from FFmpeg's test sources (the ffmpeg program, run without a
// shell, several at once); teletext and DVB subtitles are taken from the real captures
// and re-timed; every section is encoded here. The output depends only on the seed, the
// time given and the captures, never on the machine or the hour it runs.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace stb::air {

struct GenerateOptions {
    std::string root;          // host folder of the box root
    std::uint32_t seed = 1;
    std::time_t now = 0;       // the broadcast's time (TDT/TOT, present/following, guide days)
    std::string captures;      // folder with fr-arte-teletext-p889.ts and uk-bbcnews-dvbsub.ts
    std::string ffmpeg = "ffmpeg";
};

// Returns the files written; on failure, none are left and *error says why.
std::vector<std::string> generate(const GenerateOptions& options, std::string* error);

}  // namespace stb::air
