// The running hash fed in pieces at every alignment gives the one-shot digest.
#include "sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char* d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The high nibble comes first, so byte 0xa9 gives "a9".
    for (int i = 0; i < 20; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
    return s;
}

std::string digestOf(const unsigned char* data, std::size_t n, std::size_t piece) {
    SHA1_State state;
    SHA1_Init(&state);
    // The last piece is cut to what is left: 5000 bytes in pieces of 300 make 16 full ones and one
    // of 200. With n of 0 the state gets no update at all.
    for (std::size_t at = 0; at < n; at += piece) SHA1_Update(&state, data + at, std::min(piece, n - at));
    unsigned char d[20];
    SHA1_Final(d, &state);
    return hex(d);
}

TEST(Sha1, PiecesAtAnyAlignmentGiveTheSameDigest) {
    std::vector<unsigned char> storage(5000 + 8);
    // Four neighbouring starts cover each address modulo 4, however the vector's storage is
    // aligned; its 8 spare bytes leave room for the shift.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        unsigned char* data = storage.data() + offset;
        for (std::size_t i = 0; i < 5000; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
        const std::string whole = digestOf(data, 5000, 5000);
        for (std::size_t piece : {1, 3, 63, 64, 65, 127, 300, 1000}) EXPECT_EQ(digestOf(data, 5000, piece), whole);
    }
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(digestOf(abc, 3, 1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digestOf(abc, 0, 1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
