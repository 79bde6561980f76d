// libFuzzer target over the MP3 parser: the ID3v2 skip, the search for the first audio
// frame with its "Xing"/"Info" header, the ID3v1 and "TAG+" tags, and the figures of
// every frame header on the way, on an input's file or on the large file its recipe
// describes (mp3_fuzz_file.h). Any input must come back without a fault, and the search
// for the first frame must read no more than its bound, however large the file.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "mp3Stream.h"
#include "mp3_fuzz_file.h"
#include "ormelStbMP3FrameHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const stb::mpa::fuzz::FuzzFile file(data, size);
    stb::mpa::fuzz::FuzzStreamBuf buffer(file);
    std::istream in(&buffer);
    const int64_t length = stb::mpa::streamSize(in);
    if (length != file.size()) __builtin_trap();

    COrmelStbMP3FrameHeader tags;
    tags.loadID3v1Tags(in);
    volatile size_t sink = tags.getTitle().size() + tags.getArtist().size() + tags.getAlbum().size();
    sink = sink + std::string(tags.getComment()).size() + std::string(tags.getGenreName()).size();
    tags.readXingHeader(data, size);

    buffer.taken = 0;
    stb::mpa::FirstFrame first = stb::mpa::findFirstFrame(in, length);
    if (buffer.taken > stb::mpa::kHeaderSearchEnd + stb::mpa::kHeaderReadSlack) __builtin_trap();
    if (first.infoOffset > stb::mpa::kHeaderSearchEnd ||
        (first.infoOffset < 0 && first.offset > stb::mpa::kHeaderSearchEnd))
        __builtin_trap();  // a first frame past the bound
    // Walk a few frames from the first one, as a reader of the stream would.
    int64_t at = first.offset;
    for (int i = 0; i < 64 && at >= 0 && at + 4 <= length; ++i) {
        uint8_t word[4];
        file.read(at, word, sizeof word);
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(COrmelStbMP3FrameHeader::headerWord(word));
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
