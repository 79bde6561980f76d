#pragma once
// Finding the audio in an MP3 file: the ID3v2 tags in front are skipped, the first frame
// header is the first valid one that the next frame confirms, and a "Xing" or "Info"
// frame there (which carries no audio) gives the frame count and is stepped over.
//
// Threads: the caller's; the stream is the caller's and is left at an unspecified
// position with its state cleared. Offsets and sizes are 64-bit.
#include <cstdint>
#include <istream>

namespace stb::mpa {

// Reads length bytes that start `fromEnd` bytes before the end of the stream: false when
// the stream is shorter or the read fails.
bool readTail(std::istream& in, int64_t fromEnd, uint8_t* bytes, size_t length);
// Reads length bytes at offset: false unless all of them were read.
bool readAt(std::istream& in, int64_t offset, uint8_t* bytes, size_t length);
// Size of the stream in bytes, -1 when it cannot be told.
int64_t streamSize(std::istream& in);

// The last stream position examined for the first frame header (a frame header there is
// still taken): the walk over the ID3v2 tags in front and the search for the frame end
// there. A stream whose audio begins later, or whose tags reach past it (chained tags of
// any number), is taken for one without audio, and no stream costs more than reading its
// first kHeaderSearchEnd + kHeaderReadSlack bytes, in a few large reads.
constexpr int64_t kHeaderSearchEnd = 819200;
// What is read past that position at most: the frame found there, the next frame's header.
constexpr int64_t kHeaderReadSlack = 4096;

// Offset just past the ID3v2 tags (one or more) at the start; 0 without one; beyond
// kHeaderSearchEnd when the tags reach past it (the walk stops there).
int64_t id3v2End(std::istream& in, int64_t size);

struct FirstFrame {
    int64_t offset = -1;      // first audio frame, -1 when none was found
    uint32_t header = 0;      // its header word
    int64_t infoOffset = -1;  // the "Xing"/"Info" frame in front of it, -1 without one
    uint32_t infoHeader = 0;  // that frame's header word
    int64_t frames = -1;      // frame count of that header, -1 when unknown
    bool vbr = false;         // the header is "Xing" (LAME writes "Info" for constant rate)
};

// The first audio frame of an MP3 stream of the given size: the first valid header at or
// before kHeaderSearchEnd that the next frame confirms.
FirstFrame findFirstFrame(std::istream& in, int64_t size);

}  // namespace stb::mpa
