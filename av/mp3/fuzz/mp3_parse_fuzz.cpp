// libFuzzer target over the MP3 parser: the ID3v2 skip, the search for the first audio
// frame with its "Xing"/"Info" header, the ID3v1 and "TAG+" tags, and the figures of
// every frame header on the way. Any input must come back without a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "mp3Stream.h"
#include "ormelStbMP3FrameHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const int64_t length = stb::mpa::streamSize(in);

    COrmelStbMP3FrameHeader tags;
    tags.loadID3v1Tags(in);
    volatile size_t sink = tags.getTitle().size() + tags.getArtist().size() + tags.getAlbum().size();
    sink = sink + std::string(tags.getComment()).size() + std::string(tags.getGenreName()).size();
    tags.readXingHeader(data, size);

    stb::mpa::FirstFrame first = stb::mpa::findFirstFrame(in, length);
    // Walk a few frames from the first one, as a reader of the stream would.
    int64_t at = first.offset;
    for (int i = 0; i < 64 && at >= 0 && at + 4 <= length; ++i) {
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(COrmelStbMP3FrameHeader::headerWord(data + at));
        if (!h.isValidHeader()) break;
        sink = sink + size_t(h.getBitrate()) + size_t(h.getFrequency()) + size_t(h.getSamplesPerFrame());
        if (h.getFrameLength() <= 0) __builtin_trap();  // a valid header always has a length
        at += h.getFrameLength();
    }
    // Every header word, valid or not, gives figures from inside the tables.
    if (size >= 4) {
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(COrmelStbMP3FrameHeader::headerWord(data));
        sink = sink + size_t(h.getBitrate()) + size_t(h.getFrequency()) + size_t(h.getFrameLength()) +
               size_t(h.getVersion()) + size_t(h.getLayer());
    }
    (void)sink;
    return 0;
}
