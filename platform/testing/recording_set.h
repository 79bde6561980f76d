#pragma once
// What FFmpeg and a recording's own files say of its file set ("<base>.ts", further parts
// "<base>.NNts", "<base>.ndx", "<base>.len"): the data reads, every index line points into
// it at a picture ffprobe finds there, and the length agrees with the pictures' time.
#include <string>

namespace stb::test {

// The faults of the set at the host path `base` (no extension), one a line; empty when
// none. The data decodes without a complaint from its first sequence header to its last
// (before, the recording cut into the broadcast; after, it was stopped or killed in a
// picture). `finished`: the recorder was stopped, so the index ends with a whole line and
// the length holds its final value; else (the box killed, or still recording) the last
// index line may be cut and the length may lag by the recorder's update period.
std::string recordingSetFaults(const std::string& base, bool finished);

}  // namespace stb::test
