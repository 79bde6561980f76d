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
// Offset just past the ID3v2 tags (one or more) at the start; 0 without one.
int64_t id3v2End(std::istream& in, int64_t size);

struct FirstFrame {
    int64_t offset = -1;      // first audio frame, -1 when none was found
    uint32_t header = 0;      // its header word
    int64_t infoOffset = -1;  // the "Xing"/"Info" frame in front of it, -1 without one
    int64_t frames = -1;      // frame count of that header, -1 when unknown
    bool vbr = false;         // the header is "Xing" (LAME writes "Info" for constant rate)
};

// Bytes after the ID3v2 tags searched for the first frame; a file with more junk in front
// of its audio is taken as one without audio.
constexpr int64_t kFrameSearchBytes = 1 << 20;

// The first audio frame of an MP3 stream of the given size.
FirstFrame findFirstFrame(std::istream& in, int64_t size);

}  // namespace stb::mpa
