// The teletext PES demultiplexer on the French capture's packets, whole and damaged as
// real air damages them: each damage loses what it hit and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvQSTBTeletextPes.h"
#include "testing/box_root_test.h"
#include "testing/case_name.h"
#include "testing/damaged_captures.h"
#include "testing/test_data.h"
#include "testing/ts_rewrite.h"

namespace {

using Packets = std::vector<std::string>;

// The capture's teletext PES packets (362 bytes, header 36, seven teletext units each).
Packets capturePackets() {
    Packets out;
    for (const auto& p : stb::test::capturedPes(stb::test::readFile(stb::test::testData("ts/fr-arte-teletext-p889.ts")),
                                                stb::test::kArteTeletextPid))
        out.push_back(p.bytes);
    return out;
}

struct Line {
    unsigned line;
    std::string data;
    long long pts;
    // The same teletext packet of the same time (its line number is only where it was sent).
    bool operator==(const Line& o) const { return data == o.data && pts == o.pts; }
};

struct Taken {
    std::vector<Line> lines;
    std::vector<std::string> complaints;
};

Taken takeApart(const std::string& bytes, std::size_t piece = 184) {
    KvQSTBTeletextPes demux;
    Taken t;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        demux.push(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + i, std::min(piece, bytes.size() - i),
            [&](const vbi_sliced* s, unsigned int n, long long pts) {
                for (unsigned int k = 0; k < n; ++k) {
                    EXPECT_EQ(unsigned(VBI_SLICED_TELETEXT_B), s[k].id);
                    t.lines.push_back({s[k].line, std::string(reinterpret_cast<const char*>(s[k].data), 42), pts});
                }
            },
            [&](const char* why) { t.complaints.emplace_back(why); });
    return t;
}

std::string joined(const Packets& packets) {
    std::string all;
    for (const std::string& p : packets) all += p;
    return all;
}

std::string withLength(std::string pes) {
    const std::size_t length = pes.size() - 6;
    pes[4] = char(length >> 8);
    pes[5] = char(length & 0xFF);
    return pes;
}

constexpr std::size_t kUnits = 9 + 36 + 1, kUnit = 46;

TEST(TeletextPes, EachUnitIsALineOfItsPacketBitReversedWithItsFrameLine) {
    const Packets packets = capturePackets();
    ASSERT_EQ(916u, packets.size());
    const Taken t = takeApart(joined(packets));
    EXPECT_TRUE(t.complaints.empty());
    ASSERT_EQ(916u * 7, t.lines.size());
    // The first packet: lines 7 to 10 of the first field, 8 to 10 of the second.
    const std::vector<unsigned> frameLines{7, 8, 9, 10, 321, 322, 323};
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(frameLines[k], t.lines[k].line);
        for (std::size_t i = 0; i < 42; ++i)
            ASSERT_EQ(vbi_rev8(std::uint8_t(packets[0][kUnits + k * kUnit + 4 + i])), std::uint8_t(t.lines[k].data[i]));
    }
    // The time stamp of each packet's own header.
    const std::string& h = packets[1];
    const long long pts = (static_cast<long long>(std::uint8_t(h[9]) >> 1) & 7) << 30 | std::uint8_t(h[10]) << 22 |
                          (std::uint8_t(h[11]) >> 1) << 15 | std::uint8_t(h[12]) << 7 | (std::uint8_t(h[13]) >> 1);
    EXPECT_EQ(pts, t.lines[7].pts);
}

// One kind of damage in the capture's packets, and which lines of the whole capture's
// survive it (by index; all but these), with the complaint it raises.
struct Damage {
    const char* description;
    std::string (*make)(const Packets& packets);
    std::vector<std::size_t> lost;  // lines of the clean reading no longer there
    const char* complaint;          // nullptr: none
};

const Damage kDamage[] = {
    {"stuffing units before after and between the lines",
     [](const Packets& p) {
         Packets q = p;
         const std::string stuffing = std::string("\xFF\x2C", 2) + std::string(44, '\xFF');
         std::string& x = q[10];
         x = withLength(x.substr(0, kUnits) + stuffing + x.substr(kUnits, 3 * kUnit) + stuffing +
                        x.substr(kUnits + 3 * kUnit) + stuffing);
         return joined(q);
     },
     {},
     nullptr},
    {"line numbers out of order",
     [](const Packets& p) {
         Packets q = p;
         for (std::string& x : q) std::swap(x[kUnits + 2], x[kUnits + 3 * kUnit + 2]);  // 10, 8, 9, 7
         return joined(q);
     },
     {},
     nullptr},
    {"a unit of another kind and a teletext unit of another length are passed over",
     [](const Packets& p) {
         Packets q = p;
         std::string& x = q[20];
         x[kUnits] = '\x94';          // its first line's unit id damaged
         x[kUnits + kUnit] = '\xC3';  // VPS in its second unit's place
         x = withLength(x + std::string("\x02\x05"
                                        "abcde",
                                        7));  // teletext unit of 5 bytes
         return joined(q);
     },
     {20 * 7, 20 * 7 + 1},
     nullptr},
    {"a packet whose last unit is cut short",
     [](const Packets& p) {
         Packets q = p;
         q[30] = withLength(q[30] + q[30].substr(kUnits, 20));
         return joined(q);
     },
     {},
     "a teletext data unit cut short was dropped"},
    {"a packet whose data identifier is damaged",
     [](const Packets& p) {
         Packets q = p;
         q[40][kUnits - 1] = '\x94';
         return joined(q);
     },
     {280, 281, 282, 283, 284, 285, 286},
     "a PES packet that carries no EBU teletext was dropped"},
    {"a packet whose header is damaged",
     [](const Packets& p) {
         Packets q = p;
         q[50][6] = '\x04';
         return joined(q);
     },
     {350, 351, 352, 353, 354, 355, 356},
     "a PES packet with a damaged header was dropped"},
    {"a packet that lost its second transport packet runs into the next",
     [](const Packets& p) {
         Packets q = p;
         q[60] = q[60].substr(0, 184);  // units 0 to 2 whole, the fourth cut
         return joined(q);
     },
     {423, 424, 425, 426},
     "a PES packet cut short on its way was taken up to the next one's start"},
    {"garbage between two packets",
     [](const Packets& p) {
         Packets q = p;
         q[70] = std::string(500, '\x5A') + q[70];
         return joined(q);
     },
     {},
     "bytes outside any PES packet were skipped"},
};

class TeletextPesDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(TeletextPesDamage, LosesOnlyTheUnitsItHit) {
    const Packets packets = capturePackets();
    const Taken clean = takeApart(joined(packets));
    std::vector<Line> want;
    for (std::size_t i = 0; i < clean.lines.size(); ++i)
        if (std::find(GetParam().lost.begin(), GetParam().lost.end(), i) == GetParam().lost.end())
            want.push_back(clean.lines[i]);
    const std::string damaged = GetParam().make(packets);
    // In pieces as a filter hands them on, whole at once, and byte by byte.
    for (std::size_t piece : {std::size_t(184), damaged.size(), std::size_t(1)}) {
        SCOPED_TRACE(piece);
        const Taken t = takeApart(damaged, piece);
        EXPECT_EQ(want.size(), t.lines.size());
        EXPECT_TRUE(want == t.lines);
        if (GetParam().complaint) {
            ASSERT_EQ(1u, t.complaints.size());
            EXPECT_EQ(GetParam().complaint, t.complaints[0]);
        } else {
            EXPECT_TRUE(t.complaints.empty()) << t.complaints[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Broadcast, TeletextPesDamage, ::testing::ValuesIn(kDamage), STB_CASE_NAME(description));

TEST(TeletextPes, GarbageAloneGivesNothingAndReadsNothingPastIt) {
    std::string junk;
    unsigned v = 4242;
    for (int i = 0; i < 100000; ++i) junk.push_back(char((v = v * 1103515245 + 12345) >> 16));
    junk += std::string("\0\0\1\xBD\0\0", 6) +
            std::string("\0\0\1\xBD\xFF\xFF\x80", 7);  // no length, a length not yet come
    const Taken t = takeApart(junk, 777);
    EXPECT_TRUE(t.lines.empty());
}

}  // namespace
