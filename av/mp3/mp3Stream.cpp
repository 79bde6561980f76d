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

namespace {

// The largest frame (MPEG-2 Layer II at 160 kbit/s and 8 kHz, padded) and the next header
// fit in what is read past the search's end.
static_assert(frameBytes(kVersion2, kLayer2, 14, 2, 1) + 4 <= kHeaderReadSlack);

// The fields two frames of one stream share: sync, version, layer, sampling frequency.
constexpr uint32_t kStreamMask = 0xFFFE0C00u;
// The first read; each further one at least doubles what is there.
constexpr int64_t kFirstRead = 65536;

// The start of the stream, read on demand up to kHeaderSearchEnd + kHeaderReadSlack: a
// walk over a chain of tags costs a few large reads, not one per tag.
class Prefix {
public:
    Prefix(std::istream& in, int64_t size) : in_(in), limit_(std::min(size, kHeaderSearchEnd + kHeaderReadSlack)) {}
    // Whether the bytes [at, at + length) are there, reading on as far as needed.
    bool has(int64_t at, int64_t length) {
        const int64_t end = at + length;
        if (at < 0 || length < 0 || end > limit_) return false;
        if (end <= int64_t(bytes_.size())) return true;
        const int64_t want = std::min(limit_, std::max({end, kFirstRead, 2 * int64_t(bytes_.size())}));
        const size_t have = bytes_.size();
        bytes_.resize(size_t(want));
        if (!readAt(in_, int64_t(have), bytes_.data() + have, size_t(want) - have)) {
            bytes_.resize(have);
            limit_ = int64_t(have);  // the stream ended early: nothing more to be had
            return false;
        }
        return true;
    }
    const uint8_t* at(int64_t offset) const { return bytes_.data() + offset; }
    bool word(int64_t at, uint32_t* w) {
        if (!has(at, 4)) return false;
        *w = COrmelStbMP3FrameHeader::headerWord(bytes_.data() + at);
        return true;
    }

private:
    std::istream& in_;
    int64_t limit_;
    std::vector<uint8_t> bytes_;
};

int64_t tagsEnd(Prefix& p, int64_t size) {
    int64_t at = 0;
    while (at <= kHeaderSearchEnd && at + 10 <= size && p.has(at, 10)) {
        const uint8_t* h = p.at(at);
        if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) >= 0x80) break;
        int64_t body = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
        int64_t next = at + 10 + body + ((h[5] & 0x10) ? 10 : 0);
        if (next > size) break;  // a tag cut off: what follows it is not audio either
        at = next;
    }
    return at;
}

// The length of the frame a header word begins (from the word alone: a search examines
// every candidate of 819200 bytes).
int64_t frameLengthOf(uint32_t w) {
    return int64_t(frameBytes(w >> 19 & 3, w >> 17 & 3, w >> 12 & 0xF, w >> 10 & 3, w >> 9 & 1));
}

// Whether the frame at `at` with header w is followed by a frame of the same stream, an
// ID3v1 tag or the end of the file.
bool confirmed(Prefix& p, int64_t at, uint32_t w, int64_t size) {
    int64_t next = at + frameLengthOf(w);
    if (next == size) return true;
    uint32_t w2 = 0;
    if (next + 4 > size || !p.word(next, &w2)) return false;
    if ((w2 >> 8) == 0x544147u) return true;  // "TAG"
    return COrmelStbMP3FrameHeader::isValidHeaderWord(w2) && (w2 & kStreamMask) == (w & kStreamMask);
}

}  // namespace

int64_t id3v2End(std::istream& in, int64_t size) {
    Prefix p(in, size);
    return tagsEnd(p, size);
}

FirstFrame findFirstFrame(std::istream& in, int64_t size) {
    FirstFrame found;
    if (size < 4) return found;
    Prefix p(in, size);
    for (int64_t at = tagsEnd(p, size); at <= kHeaderSearchEnd && p.has(at, 4); ++at) {
        const uint8_t* b = p.at(at);
        if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) continue;
        uint32_t w = COrmelStbMP3FrameHeader::headerWord(b);
        if (!COrmelStbMP3FrameHeader::isValidHeaderWord(w) || !confirmed(p, at, w, size)) continue;
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(w);
        found.offset = at;
        found.header = w;
        if (h.getLayerIndex() != kLayer3) return found;
        int64_t xingAt = at + 4 + layer3SideInfoBytes(h.getVersionIndex(), h.getChannelMode());
        if (xingAt + 12 > at + h.getFrameLength() || !p.has(xingAt, 12) || !h.readXingHeader(p.at(xingAt), 12))
            return found;
        // The "Xing"/"Info" frame holds no audio: the stream begins with the frame after it.
        found.infoOffset = at;
        found.infoHeader = w;
        found.frames = h.getNumberOfFrames();
        found.vbr = std::memcmp(p.at(xingAt), "Xing", 4) == 0;
        found.offset = -1;
        found.header = 0;
        int64_t next = at + h.getFrameLength();
        uint32_t w2 = 0;
        if (p.word(next, &w2) && COrmelStbMP3FrameHeader::isValidHeaderWord(w2)) {
            found.offset = next;
            found.header = w2;
        }
        return found;
    }
    return found;
}

}  // namespace stb::mpa
