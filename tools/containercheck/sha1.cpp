/*
 * Computes SHA-1 piece by piece: SHA1_Init, then SHA1_Update as often as needed, then SHA1_Final
 * once. Whole 64-byte blocks are compressed as they arrive and only a shorter rest is kept in the
 * state's buffer; the running byte count modulo 64 tells how many bytes wait there. SHA1_Final
 * pads through SHA1_Update, which changes the state, so a new message needs SHA1_Init again.
 */
#include "sha1.h"

#include <cstring>
#include <endian.h>

namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kScratchBlocks = 4;

// n must lie between 1 and 31: a shift by 32 would be undefined.
inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One aligned 32-bit word of the block in big-endian order (read bytewise in C++ terms, so
// callers may hand in byte buffers; compilers emit a single load).
inline std::uint32_t bigEndianWord(const std::uint32_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return be32toh(v);
}

}  // namespace

// The 80 steps written out: each step reads the next message word (the first 16 straight
// from the block in big-endian order, the rest from a 16-word rolling schedule) and
// rotates the roles of the five working variables.
#define W0(i) (w[i] = bigEndianWord(data + (i)))
// Modulo 16, i + 13, i + 8 and i + 2 stand for the words 3, 8 and 14 steps back. Step 16 mixes
// w[13], w[8], w[2] and w[0] and overwrites w[0], the oldest, so the steps must run in order.
#define W(i) (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The bit expression takes c where b is 1 and d where b is 0. The comma keeps the order: e is
// computed from the old b before b is rotated.
#define R0(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + W0(i) + 0x5A827999u + rol(a, 5), b = rol(b, 30)
#define R1(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + W(i) + 0x5A827999u + rol(a, 5), b = rol(b, 30)
#define R2(a, b, c, d, e, i) e += (b ^ c ^ d) + W(i) + 0x6ED9EBA1u + rol(a, 5), b = rol(b, 30)
// A majority vote: each bit is set when at least two of b, c and d have it.
#define R3(a, b, c, d, e, i) e += (((b | c) & d) | (b & c)) + W(i) + 0x8F1BBCDCu + rol(a, 5), b = rol(b, 30)
#define R4(a, b, c, d, e, i) e += (b ^ c ^ d) + W(i) + 0xCA62C1D6u + rol(a, 5), b = rol(b, 30)

// data must be aligned for 32-bit words and hold 16 of them per block; with zero blocks the state
// is unchanged.
void SHA1_Transform_asm(SHA1_State* state, const std::uint32_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += kBlock / 4) {
        std::uint32_t w[16];
        std::uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3], e = state->h[4];
        // Instead of moving values, each step shifts the argument list by one place. It comes
        // round every five steps, and as 80 is a multiple of five, a to e end in their own places
        // for the sums below.
        R0(a, b, c, d, e, 0);  R0(e, a, b, c, d, 1);  R0(d, e, a, b, c, 2);  R0(c, d, e, a, b, 3);
        R0(b, c, d, e, a, 4);  R0(a, b, c, d, e, 5);  R0(e, a, b, c, d, 6);  R0(d, e, a, b, c, 7);
        R0(c, d, e, a, b, 8);  R0(b, c, d, e, a, 9);  R0(a, b, c, d, e, 10); R0(e, a, b, c, d, 11);
        R0(d, e, a, b, c, 12); R0(c, d, e, a, b, 13); R0(b, c, d, e, a, 14); R0(a, b, c, d, e, 15);
        R1(e, a, b, c, d, 16); R1(d, e, a, b, c, 17); R1(c, d, e, a, b, 18); R1(b, c, d, e, a, 19);
        R2(a, b, c, d, e, 20); R2(e, a, b, c, d, 21); R2(d, e, a, b, c, 22); R2(c, d, e, a, b, 23);
        R2(b, c, d, e, a, 24); R2(a, b, c, d, e, 25); R2(e, a, b, c, d, 26); R2(d, e, a, b, c, 27);
        R2(c, d, e, a, b, 28); R2(b, c, d, e, a, 29); R2(a, b, c, d, e, 30); R2(e, a, b, c, d, 31);
        R2(d, e, a, b, c, 32); R2(c, d, e, a, b, 33); R2(b, c, d, e, a, 34); R2(a, b, c, d, e, 35);
        R2(e, a, b, c, d, 36); R2(d, e, a, b, c, 37); R2(c, d, e, a, b, 38); R2(b, c, d, e, a, 39);
        R3(a, b, c, d, e, 40); R3(e, a, b, c, d, 41); R3(d, e, a, b, c, 42); R3(c, d, e, a, b, 43);
        R3(b, c, d, e, a, 44); R3(a, b, c, d, e, 45); R3(e, a, b, c, d, 46); R3(d, e, a, b, c, 47);
        R3(c, d, e, a, b, 48); R3(b, c, d, e, a, 49); R3(a, b, c, d, e, 50); R3(e, a, b, c, d, 51);
        R3(d, e, a, b, c, 52); R3(c, d, e, a, b, 53); R3(b, c, d, e, a, 54); R3(a, b, c, d, e, 55);
        R3(e, a, b, c, d, 56); R3(d, e, a, b, c, 57); R3(c, d, e, a, b, 58); R3(b, c, d, e, a, 59);
        R4(a, b, c, d, e, 60); R4(e, a, b, c, d, 61); R4(d, e, a, b, c, 62); R4(c, d, e, a, b, 63);
        R4(b, c, d, e, a, 64); R4(a, b, c, d, e, 65); R4(e, a, b, c, d, 66); R4(d, e, a, b, c, 67);
        R4(c, d, e, a, b, 68); R4(b, c, d, e, a, 69); R4(a, b, c, d, e, 70); R4(e, a, b, c, d, 71);
        R4(d, e, a, b, c, 72); R4(c, d, e, a, b, 73); R4(b, c, d, e, a, 74); R4(a, b, c, d, e, 75);
        R4(e, a, b, c, d, 76); R4(d, e, a, b, c, 77); R4(c, d, e, a, b, 78); R4(b, c, d, e, a, 79);
        // The result is added to the values the block started from, and the next block starts from
        // the sums.
        state->h[0] += a;
        state->h[1] += b;
        state->h[2] += c;
        state->h[3] += d;
        state->h[4] += e;
    }
}

#undef W0
#undef W
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4

void SHA1_Init(SHA1_State* state) {
    state->h[0] = 0x67452301u;
    state->h[1] = 0xEFCDAB89u;
    state->h[2] = 0x98BADCFEu;
    state->h[3] = 0x10325476u;
    state->h[4] = 0xC3D2E1F0u;
    // A zero count marks the buffer as empty, so its old bytes need no clearing.
    state->count = 0;
}

namespace {

// Compresses whole blocks of caller data: in place when aligned, else through an
// aligned copy of up to four blocks at a time.
void transformBlocks(SHA1_State* state, const unsigned char* data, std::size_t blocks) {
    if (reinterpret_cast<std::uintptr_t>(data) % 4 == 0) {
        SHA1_Transform_asm(state, reinterpret_cast<const std::uint32_t*>(data), blocks);
        return;
    }
    std::uint32_t scratch[kScratchBlocks * kBlock / 4];
    while (blocks > 0) {
        // Ten unaligned blocks go through as 4, 4 and 2.
        const std::size_t n = blocks < kScratchBlocks ? blocks : kScratchBlocks;
        std::memcpy(scratch, data, n * kBlock);
        SHA1_Transform_asm(state, scratch, n);
        data += n * kBlock;
        blocks -= n;
    }
}

}  // namespace

void SHA1_Update(SHA1_State* state, const void* data, std::size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    // Taken before the count grows, as it must describe the bytes already in the buffer.
    const std::size_t waiting = std::size_t(state->count % kBlock);
    state->count += length;
    if (waiting + length < kBlock) {
        std::memcpy(state->buffer + waiting, in, length);
        return;
    }
    // With 50 bytes waiting and 100 arriving, 14 fill the buffer and it is compressed; of the
    // other 86, one block is compressed directly and 22 are kept.
    if (waiting) {
        const std::size_t fill = kBlock - waiting;
        std::memcpy(state->buffer + waiting, in, fill);
        SHA1_Transform_asm(state, reinterpret_cast<const std::uint32_t*>(state->buffer), 1);
        in += fill;
        length -= fill;
    }
    transformBlocks(state, in, length / kBlock);
    std::memcpy(state->buffer, in + length / kBlock * kBlock, length % kBlock);
}

void SHA1_Final(unsigned char digest[20], SHA1_State* state) {
    // The length must be that of the message alone, so it is taken before the padding raises the
    // count.
    const std::uint64_t bits = state->count * 8;
    unsigned char pad[kBlock + 8] = {0x80};
    const std::size_t waiting = std::size_t(state->count % kBlock);
    // Pads to 8 bytes short of a block edge: 3 waiting bytes take 53, and 60 take 60, running into
    // a second block. The longest padding is 64 bytes, for 56 waiting, which fits in pad.
    const std::size_t padLength = (waiting < 56 ? 56 : 120) - waiting;
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    SHA1_Update(state, pad, padLength);
    // These 8 bytes complete the last block, so this call compresses it and leaves nothing
    // waiting.
    SHA1_Update(state, length, sizeof length);
    // Each word is written high byte first: byte 5 is h[1] shifted right by 16.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(state->h[i / 4] >> (24 - 8 * (i % 4)));
}
