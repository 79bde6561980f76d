// PES gathering from broadcast packets: bounded and unbounded packets, time stamps, and the
// damage broadcast data brings (lost packets, bad headers, a packet that never ends).
#include "videoprov/pes_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stb::videoprov::EsUnit;
using stb::videoprov::kNoPts;
using stb::videoprov::PesAssembler;

// TS packets of one PES packet on PID 0x100 (payload split over packets, continuity from cc).
std::vector<std::uint8_t> pesPackets(const std::vector<std::uint8_t>& pes, int& cc) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        std::uint8_t p[188];
        std::fill(p, p + 188, 0xFF);
        p[0] = 0x47;
        p[1] = std::uint8_t((at == 0 ? 0x40 : 0) | 0x01);
        p[2] = 0x00;
        const std::size_t n = std::min<std::size_t>(184, pes.size() - at);
        if (n == 184) {
            p[3] = std::uint8_t(0x10 | (cc++ & 0x0F));
            std::copy(pes.begin() + std::ptrdiff_t(at), pes.begin() + std::ptrdiff_t(at + n), p + 4);
        } else {  // the last piece, after stuffing in the adaptation field
            p[3] = std::uint8_t(0x30 | (cc++ & 0x0F));
            p[4] = std::uint8_t(183 - n);
            if (p[4]) p[5] = 0;
            std::copy(pes.begin() + std::ptrdiff_t(at), pes.end(), p + 188 - n);
        }
        out.insert(out.end(), p, p + 188);
    }
    return out;
}

std::vector<std::uint8_t> pes(std::size_t payload, bool bounded, std::int64_t pts) {
    std::vector<std::uint8_t> h = {0, 0, 1, 0xE0, 0, 0, 0x80, std::uint8_t(pts >= 0 ? 0x80 : 0), std::uint8_t(pts >= 0 ? 5 : 0)};
    if (pts >= 0) {
        h.push_back(std::uint8_t(0x21 | ((pts >> 29) & 0x0E)));
        h.push_back(std::uint8_t(pts >> 22));
        h.push_back(std::uint8_t(0x01 | ((pts >> 14) & 0xFE)));
        h.push_back(std::uint8_t(pts >> 7));
        h.push_back(std::uint8_t(0x01 | ((pts << 1) & 0xFE)));
    }
    for (std::size_t i = 0; i < payload; ++i) h.push_back(std::uint8_t(i));
    if (bounded) {
        const std::size_t len = h.size() - 6;
        h[4] = std::uint8_t(len >> 8);
        h[5] = std::uint8_t(len);
    }
    return h;
}

struct Collected {
    std::vector<EsUnit> units;
    PesAssembler pa{[this](EsUnit&& u) { units.push_back(std::move(u)); }};
    void feed(const std::vector<std::uint8_t>& ts) { pa.feed(ts.data(), ts.size() / 188); }
};

TEST(PesAssembler, BoundedPacketsEndWithTheirLengthUnboundedOnesAtTheNextStart) {
    Collected c;
    int cc = 0;
    c.feed(pesPackets(pes(1000, true, 8589934591LL), cc));  // the largest 33-bit PTS
    ASSERT_EQ(1u, c.units.size());
    EXPECT_EQ(1000u, c.units[0].data.size());
    EXPECT_EQ(8589934591LL, c.units[0].pts);
    c.feed(pesPackets(pes(5000, false, 90000), cc));
    EXPECT_EQ(1u, c.units.size());  // unbounded: not yet complete
    c.feed(pesPackets(pes(10, false, -1), cc));
    ASSERT_EQ(2u, c.units.size());
    EXPECT_EQ(90000, c.units[1].pts);
    // The last packet's stuffing lies in its adaptation field, not in the payload.
    EXPECT_EQ(5000u, c.units[1].data.size());
}

TEST(PesAssembler, DamageLosesOnlyThePacketItHits) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>&);
    };
    const Case cases[] = {
        {"no start code", [](std::vector<std::uint8_t>& ts) { ts[4] = 0x12; }},
        {"header longer than the packet",
         [](std::vector<std::uint8_t>& ts) {
             ts[4 + 4] = 0;
             ts[4 + 5] = 3;
         }},
        {"scrambled", [](std::vector<std::uint8_t>& ts) { ts[3] |= 0x80; }},
        {"transport error", [](std::vector<std::uint8_t>& ts) { ts[1] |= 0x80; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Collected c;
        int cc = 0;
        auto first = pesPackets(pes(1000, true, 1000), cc);
        k.damage(first);
        c.feed(first);
        c.feed(pesPackets(pes(300, true, 2000), cc));
        ASSERT_EQ(1u, c.units.size());
        EXPECT_EQ(2000, c.units[0].pts);
        EXPECT_EQ(300u, c.units[0].data.size());
    }
}

// A packet lost on air inside a PES packet loses only its own bytes: the decoder conceals
// them (as FFmpeg does), where dropping the whole PES packet could drop the only
// random-access picture for seconds.
TEST(PesAssembler, APacketLostOnAirLosesOnlyItsOwnBytes) {
    Collected c;
    int cc = 0;
    auto first = pesPackets(pes(1000, true, 1000), cc);
    first.erase(first.begin() + 188, first.begin() + 376);
    c.feed(first);
    c.feed(pesPackets(pes(300, true, 2000), cc));
    ASSERT_EQ(2u, c.units.size());
    EXPECT_EQ(1000, c.units[0].pts);
    EXPECT_EQ(1000u - 184u, c.units[0].data.size());
    EXPECT_EQ(std::uint8_t(170 + 184), c.units[0].data[170]);  // the gap closed up
    EXPECT_EQ(2000, c.units[1].pts);
    EXPECT_EQ(300u, c.units[1].data.size());
}

// The input ran dry (the end of a recording): an unbounded packet that no next start will
// end goes out as it stands.
TEST(PesAssembler, FlushEmitsTheUnboundedPacketBeingGathered) {
    Collected c;
    int cc = 0;
    c.feed(pesPackets(pes(5000, false, 90000), cc));
    EXPECT_TRUE(c.units.empty());
    c.pa.flush();
    ASSERT_EQ(1u, c.units.size());
    EXPECT_EQ(5000u, c.units[0].data.size());
    EXPECT_EQ(90000, c.units[0].pts);
    EXPECT_EQ(0u, c.pa.pending());
    c.pa.flush();  // nothing more
    EXPECT_EQ(1u, c.units.size());
}

TEST(PesAssembler, AStreamThatNeverStartsAgainDoesNotGrowWithoutBound) {
    Collected c;
    int cc = 0;
    auto ts = pesPackets(pes(184 * 30000, false, 0), cc);  // 5.5 MB, one unbounded packet
    c.feed(ts);
    EXPECT_LE(c.pa.pending(), 4u * 1024 * 1024 + 184);
    EXPECT_TRUE(c.units.empty());
    EXPECT_EQ(kNoPts, EsUnit{}.pts);
}

}  // namespace
