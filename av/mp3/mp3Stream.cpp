#include "mp3Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpegAudioFacts.h"
#include "ormelStbMP3FrameHeader.h"

namespace stb::mpa {

int64_t streamSize(std::istream& in) {
    in.clear();
    if (!in.seekg(0, std::ios::end)) {
        in.clear();
        return -1;
    }
    int64_t size = int64_t(in.tellg());
    in.clear();
    return size;
}

bool readAt(std::istream& in, int64_t offset, uint8_t* bytes, size_t length) {
    in.clear();
    if (offset < 0 || !in.seekg(std::streamoff(offset), std::ios::beg)) {
        in.clear();
        return false;
    }
    in.read(reinterpret_cast<char*>(bytes), std::streamsize(length));
    bool ok = in.gcount() == std::streamsize(length);
    in.clear();
    return ok;
}

bool readTail(std::istream& in, int64_t fromEnd, uint8_t* bytes, size_t length) {
    int64_t size = streamSize(in);
    if (size < fromEnd || fromEnd < int64_t(length)) return false;
    return readAt(in, size - fromEnd, bytes, length);
}

int64_t id3v2End(std::istream& in, int64_t size) {
    int64_t at = 0;
    uint8_t h[10];
    while (at + 10 <= size && readAt(in, at, h, sizeof h) && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF &&
           h[4] != 0xFF && (h[6] | h[7] | h[8] | h[9]) < 0x80) {
        int64_t body = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
        int64_t next = at + 10 + body + ((h[5] & 0x10) ? 10 : 0);
        if (next > size) break;  // a tag cut off: what follows it is not audio either
        at = next;
    }
    return at;
}

namespace {

// The fields two frames of one stream share: sync, version, layer, sampling frequency.
constexpr uint32_t kStreamMask = 0xFFFE0C00u;

bool wordAt(std::istream& in, const std::vector<uint8_t>& window, int64_t windowStart, int64_t at, uint32_t* word) {
    uint8_t b[4];
    int64_t rel = at - windowStart;
    if (rel >= 0 && rel + 4 <= int64_t(window.size())) {
        *word = COrmelStbMP3FrameHeader::headerWord(window.data() + rel);
        return true;
    }
    if (!readAt(in, at, b, 4)) return false;
    *word = COrmelStbMP3FrameHeader::headerWord(b);
    return true;
}

// Whether the frame at `at` with header w is followed by a frame of the same stream, an
// ID3v1 tag or the end of the file.
bool confirmed(std::istream& in, const std::vector<uint8_t>& window, int64_t windowStart, int64_t at, uint32_t w,
               int64_t size) {
    COrmelStbMP3FrameHeader h;
    h.setFrameHeader(w);
    int64_t next = at + h.getFrameLength();
    if (next == size) return true;
    uint32_t w2 = 0;
    if (next + 4 > size || !wordAt(in, window, windowStart, next, &w2)) return false;
    if ((w2 >> 8) == 0x544147u) return true;  // "TAG"
    return COrmelStbMP3FrameHeader::isValidHeaderWord(w2) && (w2 & kStreamMask) == (w & kStreamMask);
}

}  // namespace

FirstFrame findFirstFrame(std::istream& in, int64_t size) {
    FirstFrame found;
    if (size < 4) return found;
    int64_t start = id3v2End(in, size);
    std::vector<uint8_t> window(size_t(std::min<int64_t>(size - start, kFrameSearchBytes + 4)));
    if (window.size() < 4 || !readAt(in, start, window.data(), window.size())) return found;
    for (size_t i = 0; i + 4 <= window.size(); ++i) {
        if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
        uint32_t w = COrmelStbMP3FrameHeader::headerWord(window.data() + i);
        int64_t at = start + int64_t(i);
        if (!COrmelStbMP3FrameHeader::isValidHeaderWord(w) || !confirmed(in, window, start, at, w, size)) continue;
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(w);
        found.offset = at;
        found.header = w;
        if (h.getLayerIndex() != kLayer3) return found;
        uint8_t xing[12];
        int64_t xingAt = at + 4 + layer3SideInfoBytes(h.getVersionIndex(), h.getChannelMode());
        if (xingAt + int64_t(sizeof xing) > at + h.getFrameLength() || !readAt(in, xingAt, xing, sizeof xing) ||
            !h.readXingHeader(xing, sizeof xing))
            return found;
        // The "Xing"/"Info" frame holds no audio: the stream begins with the frame after it.
        found.infoOffset = at;
        found.frames = h.getNumberOfFrames();
        found.vbr = std::memcmp(xing, "Xing", 4) == 0;
        found.offset = -1;
        found.header = 0;
        int64_t next = at + h.getFrameLength();
        uint32_t w2 = 0;
        if (wordAt(in, window, start, next, &w2) && COrmelStbMP3FrameHeader::isValidHeaderWord(w2)) {
            found.offset = next;
            found.header = w2;
        }
        return found;
    }
    return found;
}

}  // namespace stb::mpa
