// The recorder's index scanner.
//
// One start-code search for both codecs, then one machine per codec for what follows a
// start code. Matcher states: 0 looking for a start code (zeros counts the zero bytes just
// seen); 3 a start code 00 00 01 was seen, the next byte says what follows;
// MPEG-2: 4 picture start, skip the first byte of temporal_reference; 5 the byte with
// picture_coding_type;
// H.264: 5..8 four bytes of a slice header into the accumulator; 10, 11 the bytes after a
// sequence parameter set's NAL header (profile, constraint flags).
#include "ice/recording_index.h"

#include <stdio.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ice/dvr_recording_files.h"

namespace {

constexpr int kSearch = 0;
constexpr int kStartCode = 3;
constexpr int kMpegTemporal = 4;
constexpr int kMpegCodingType = 5;
constexpr int kAvcSlice = 5;  // .. 8
constexpr int kAvcSpsProfile = 10;
constexpr int kAvcSpsFlags = 11;

void addLine(std::string* lines, char kind, uint64_t offset, uint32_t counter, uint32_t size) {
    DvrIndexEntry e{kind, offset, counter, size};
    char text[DVR_INDEX_LINE_BYTES + 1];
    if (DvrIndexLine_format(&e, text, sizeof text)) lines->append(text, DVR_INDEX_LINE_BYTES);
}

void writeSequence(RecordingIndexScanner* s, std::string* lines) {
    addLine(lines, 'S', s->startCodeOffset, s->counter, DVR_INDEX_SEQUENCE_SIZE);
}

// Pending I pictures are written once a picture two after them starts in packet `packet`.
bool flushPendingI(RecordingIndexScanner* s, uint64_t packet, std::string* lines) {
    bool written = false;
    while (s->pendingI > 0 && s->pendingICounterAfter[0] < s->counter) {
        const uint64_t packets = (packet - s->pendingIOffset[0]) / DVR_TS_PACKET_BYTES + 1;
        const uint64_t size = packets * DVR_TS_PACKET_BYTES;
        addLine(lines, 'I', s->pendingIOffset[0], s->counter, size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
        s->pendingIOffset[0] = s->pendingIOffset[1];
        s->pendingICounterAfter[0] = s->pendingICounterAfter[1];
        --s->pendingI;
        written = true;
    }
    return written;
}

// Exp-Golomb ue(v) from the top of the accumulator; false when it holds no 1 bit in reach.
bool readUe(RecordingIndexScanner* s, uint32_t* value) {
    const int available = s->accumulated;
    int z = 0;
    while (z < available && !(s->accumulator & (0x80000000u >> z))) ++z;
    if (z >= available || 2 * z + 1 > available) return false;
    const uint32_t bits = s->accumulator << (z + 1);
    const uint32_t suffix = z == 0 ? 0 : bits >> (32 - z);
    *value = (1u << z) - 1 + suffix;
    const int used = 2 * z + 1;
    s->accumulator = used >= 32 ? 0 : s->accumulator << used;
    s->accumulated -= used;
    return true;
}

// A picture (MPEG-2) or first slice of a picture (H.264) starts in packet `packet`.
void pictureStart(RecordingIndexScanner* s, uint64_t packet, bool intra, std::string* lines) {
    const bool written = flushPendingI(s, packet, lines);
    // In H.264 the picture whose start wrote the pending line is not taken as an I picture
    // itself; in MPEG-2 it is.
    if (intra && (!written || !s->h264) && s->pendingI < 2) {
        s->pendingIOffset[s->pendingI] = s->startCodeOffset;
        s->pendingICounterAfter[s->pendingI] = s->counter + 1;
        ++s->pendingI;
    }
    ++s->counter;
}

// The start-code search both codecs share (state kSearch): on 00 00 01 the state becomes
// kStartCode with the start code's offset kept.
void searchByte(RecordingIndexScanner* s, unsigned char b, uint64_t packet) {
    if (b == 0) {
        s->zeroOffsets[2] = s->zeroOffsets[1];
        s->zeroOffsets[1] = s->zeroOffsets[0];
        s->zeroOffsets[0] = packet;
        if (s->zeros < 3) ++s->zeros;
        return;
    }
    if (b == 1 && s->zeros >= 2) {
        // The start code's first byte: the leading zero of 00 00 01, or of an H.264
        // 00 00 00 01.
        s->startCodeOffset = (s->h264 && s->zeros >= 3) ? s->zeroOffsets[2] : s->zeroOffsets[1];
        s->zeros = 0;
        s->state = kStartCode;
        return;
    }
    s->zeros = 0;
}

// MPEG-2 after a start code: a sequence header (B3) is a line; a picture start (00) is
// followed by a byte of temporal_reference and the one with picture_coding_type. False
// when the byte ended the header and must be searched again (it may begin a start code).
bool mpeg2Byte(RecordingIndexScanner* s, unsigned char b, uint64_t packet, std::string* lines) {
    switch (s->state) {
    case kStartCode:
        if (b == 0x00) {
            s->state = kMpegTemporal;
            return true;
        }
        if (b == 0xB3) writeSequence(s, lines);
        s->state = kSearch;
        return false;
    case kMpegTemporal:
        s->state = kMpegCodingType;
        return true;
    default:  // kMpegCodingType
        pictureStart(s, packet, ((b >> 3) & 7) == 1, lines);
        s->state = kSearch;
        return true;
    }
}

// H.264 after a start code: a slice NAL (1, 5) gives four bytes of its header, whose
// first_mb_in_slice and slice_type tell a picture's first slice and an I picture; a
// sequence parameter set (7) is a line unless its constraint flags' low bits are set.
// False as for MPEG-2.
bool avcByte(RecordingIndexScanner* s, unsigned char b, uint64_t packet, std::string* lines) {
    switch (s->state) {
    case kStartCode:
        switch (b & 0x1F) {
        case 1:
        case 5:
            s->state = kAvcSlice;
            s->accumulator = 0;
            s->accumulated = 0;
            return true;
        case 7:
            s->state = kAvcSpsProfile;
            return true;
        default:
            s->state = kSearch;
            return false;
        }
    case kAvcSpsProfile:
        s->state = kAvcSpsFlags;
        return true;
    case kAvcSpsFlags:
        if ((b & 0x0F) == 0) writeSequence(s, lines);
        s->state = kSearch;
        return false;
    default: {  // kAvcSlice .. kAvcSlice + 3
        s->accumulator |= static_cast<uint32_t>(b) << (24 - s->accumulated);
        s->accumulated += 8;
        if (s->accumulated < 32) {
            ++s->state;
            return true;
        }
        s->state = kSearch;
        uint32_t firstMb = 0, sliceType = 0;
        if (readUe(s, &firstMb) && firstMb == 0 && readUe(s, &sliceType))
            pictureStart(s, packet, sliceType == 2 || sliceType == 7, lines);
        return true;
    }
    }
}

void scanByte(RecordingIndexScanner* s, unsigned char b, uint64_t packet, std::string* lines) {
    if (s->state == kSearch) return searchByte(s, b, packet);
    const bool taken = s->h264 ? avcByte(s, b, packet, lines) : mpeg2Byte(s, b, packet, lines);
    if (!taken) searchByte(s, b, packet);
}

// The first position from `at` with two zero bytes, or a zero as the last byte before
// `end` (it may pair with the next packet's first byte); `end` when there is none. A
// start code begins with two zeros, and the matcher, looking for one with no zero just
// before, passes over every byte in front of that position unchanged.
size_t nextZeroPair(const unsigned char* p, size_t at, size_t end) {
    size_t i = at;
#if defined(__SSE2__)
    // The PC, sixteen positions at a time. Bit k of a block's mask is byte k being
    // zero; a pair inside the block is a bit with the next one set, a pair across two
    // blocks the last bit of one with the first of the next.
    if (end - at >= 17) {
        const __m128i zero = _mm_setzero_si128();
        // Most packets hold no pair: one test over the whole range first, with no branch
        // per block (byte k of a | b is zero only where bytes k and k + 1 both are; the
        // last block overlaps the one before it).
        __m128i any = zero;
        for (; i + 17 <= end; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_or_si128(a, b), zero));
        }
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 17));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 16));
        any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_or_si128(a, b), zero));
        if (_mm_movemask_epi8(any) == 0 && p[end - 1] != 0) return end;
        // Where it is.
        i = at;
        unsigned carry = 0;  // the byte before block i is zero
        for (; i + 16 <= end; i += 16) {
            const unsigned z = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero)));
            if (carry & z) return i - 1;
            const unsigned pairs = z & (z >> 1);
            if (pairs != 0) return i + static_cast<size_t>(__builtin_ctz(pairs));
            carry = z >> 15;
        }
        if (i == end) return carry ? end - 1 : end;
        if (carry && p[i] == 0) return i - 1;
        // The rest: the last sixteen bytes again, counting only from i on; the last byte
        // alone counts too.
        const size_t j = end - 16;
        const unsigned z = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j)), zero)));
        const unsigned found = ((z & (z >> 1)) | (z & 0x8000u)) & (0xFFFFu << (i - j));
        return found != 0 ? j + static_cast<size_t>(__builtin_ctz(found)) : end;
    }
#endif
    // Eight positions at a time: byte k of a | b is zero only where bytes k and k + 1 both
    // are.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    for (; i + 9 <= end; i += 8) {
        uint64_t a, b;
        memcpy(&a, p + i, 8);  // byte loads: the packet may lie at any address
        memcpy(&b, p + i + 1, 8);
        const uint64_t x = a | b;
        if (((x - kOnes) & ~x & kHighs) == 0) continue;
        for (size_t k = i; k < i + 8; ++k)
            if (p[k] == 0 && p[k + 1] == 0) return k;
    }
    for (; i < end; ++i)
        if (p[i] == 0 && (i + 1 == end || p[i + 1] == 0)) return i;
    return end;
}

}  // namespace

void RecordingIndex_reset(RecordingIndexScanner* s, int videoPid, bool h264) {
    *s = RecordingIndexScanner{};
    s->videoPid = videoPid;
    s->h264 = h264;
}

void RecordingIndex_scan(RecordingIndexScanner* s, const unsigned char* data, size_t length, std::string* lines) {
    size_t pos = 0;
    while (pos + DVR_TS_PACKET_BYTES <= length) {
        const unsigned char* p = data + pos;
        if (p[0] != DVR_TS_SYNC_BYTE) {
            // Off the packets (never in what the ring hands out): on to the next sync byte.
            const void* sync = memchr(p + 1, DVR_TS_SYNC_BYTE, length - pos - 1);
            pos = sync ? static_cast<size_t>(static_cast<const unsigned char*>(sync) - data) : length;
            continue;
        }
        const uint64_t packet = s->streamOffset + pos;
        pos += DVR_TS_PACKET_BYTES;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid != s->videoPid) continue;
        // The payload starts after the header and any adaptation field; packets without
        // payload carry no picture data.
        size_t at = (p[3] & 0x20) ? 5 + p[4] : 4;
        const bool payload = (p[3] & 0x10) && at < DVR_TS_PACKET_BYTES;
        if (p[1] & 0x40) {
            if (!payload || at + 9 > DVR_TS_PACKET_BYTES) continue;
            const unsigned char* pes = p + at;
            if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;  // not a PES header
            at += ((pes[6] & 0xC0) == 0x80) ? 9 + pes[8] : 6;
            while (at < DVR_TS_PACKET_BYTES && p[at] == 0xFF) ++at;
        } else if (!payload) {
            continue;
        }
        while (at < DVR_TS_PACKET_BYTES) {
            if (s->state == kSearch && s->zeros == 0) {
                // Most bytes are picture data: jump to where a start code may begin.
                at = nextZeroPair(p, at, DVR_TS_PACKET_BYTES);
                if (at >= DVR_TS_PACKET_BYTES) break;
            }
            scanByte(s, p[at], packet, lines);
            ++at;
        }
    }
    s->streamOffset += length;
}
