// The regions a subtitle stream may make the decoder keep: each no larger than the
// display, all of them within the budget, whatever the segments declare.
#include "dvbsub/region_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using stb::dvbsub::RegionBudget;

// Wraps data in the six header bytes of a DVB subtitle segment: the sync byte 0x0F, the type, page
// id 1 and a 16-bit length, high byte first. The length is the data's own unless declared gives
// another, so a case can promise 200 bytes and deliver 4.
Bytes segment(std::uint8_t type, const Bytes& data, std::size_t declared = ~std::size_t(0)) {
    const std::size_t n = declared == ~std::size_t(0) ? data.size() : declared;
    Bytes s{0x0F, type, 0x00, 0x01, std::uint8_t(n >> 8), std::uint8_t(n)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}
Bytes page() { return segment(0x10, {0x1E, 0x70}); }
// The segment holds width and height minus one, high byte first: 1920 goes in as 1919, the bytes
// 0x07 0x7F.
Bytes display(unsigned w, unsigned h) {
    return segment(0x14, {0x00, std::uint8_t((w - 1) >> 8), std::uint8_t(w - 1), std::uint8_t((h - 1) >> 8),
                          std::uint8_t(h - 1)});
}
// Unlike in display(), the size goes in as it is: 720 becomes 0x02 0xD0. Width and height take
// data bytes 2 to 5, so data of four bytes ends before the height.
Bytes region(std::uint8_t id, unsigned w, unsigned h) {
    return segment(0x11, {id, 0x08, std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(h >> 8), std::uint8_t(h),
                          0x08, 0x00, 0x00, 0x00});
}
// Takes its left side by value and returns the grown copy, so packets can be chained from segments
// without changing them.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One case of the table. The packets before the last just build up state: a display size, or
// regions already counted.
struct Screening {
    const char* description;
    std::vector<Bytes> packets;  // in order; the last one's screening is checked
    Bytes want;                  // the last packet once screened
    unsigned refused;
    std::uint64_t kept;          // bytes the decoder keeps after it
};

// 2073600 at one byte a pixel; the budget is four of these.
constexpr std::uint64_t kFullHd = 1920ull * 1080;

// Each case starts with a new RegionBudget. The case that defines region 1 again sends five full
// HD definitions before the small one: were their bytes added up, the fifth would pass the budget
// of four and ask for a restart, which the test body refuses.
const Screening kScreenings[] = {
    {"a region within the SD display is kept", {page() + region(1, 720, 36)}, page() + region(1, 720, 36), 0,
     720 * 36},
    {"a region larger than the display is cut out and the segments around it stay",
     {page() + region(1, 65375, 28672) + region(2, 720, 36)}, page() + region(2, 720, 36), 1, 720 * 36},
    {"a region taller than the SD display is cut out", {region(3, 720, 577)}, {}, 1, 0},
    {"a full HD display lets a full HD region through", {display(1920, 1080) + region(1, 1920, 1080)},
     display(1920, 1080) + region(1, 1920, 1080), 0, kFullHd},
    {"the display a packet declared holds for the next", {display(1920, 1080), region(1, 1280, 720)},
     region(1, 1280, 720), 0, 1280 * 720},
    {"a display declared larger than full HD is cut down to it and bounds a region to it",
     {display(65535, 65535) + region(1, 1921, 100) + region(2, 1920, 1080)},
     display(1920, 1080) + region(2, 1920, 1080), 1, kFullHd},
    {"a region defined again replaces its bytes",
     {display(1920, 1080) + region(1, 1920, 1080), region(1, 1920, 1080), region(1, 1920, 1080),
      region(1, 1920, 1080), region(1, 1920, 1080), region(1, 720, 36)},
     region(1, 720, 36), 0, 720 * 36},
    {"a region segment cut short is left as it came", {page() + segment(0x11, {1, 0x08, 0xFF, 0xFF}, 200)},
     page() + segment(0x11, {1, 0x08, 0xFF, 0xFF}, 200), 0, 0},
    {"a region segment too short to hold its size is left to the decoder", {segment(0x11, {1, 0x08, 0xFF, 0xFF})},
     segment(0x11, {1, 0x08, 0xFF, 0xFF}), 0, 0},
    {"bytes after the last whole segment stay", {region(1, 65535, 65535) + Bytes{0xFF, 0x12}}, {0xFF, 0x12}, 1, 0},
};

class RegionScreening : public ::testing::TestWithParam<Screening> {};

// Feeds a case's packets in order through one budget, so what an earlier packet declared is still
// in force for the last.
TEST_P(RegionScreening, TheDecoderGetsOnlyRegionsThatFitTheDisplay) {
    RegionBudget budget;
    RegionBudget::Screened s;
    Bytes last;
    // Copied, since screen() edits the bytes in place and the table is const.
    for (Bytes p : GetParam().packets) {
        s = budget.screen(p.data(), p.size());
        ASSERT_FALSE(s.restart);
        // The vector keeps its old size after screening; what lies past s.length is no longer part
        // of the packet.
        p.resize(s.length);
        last = p;
    }
    EXPECT_EQ(GetParam().want, last);
    EXPECT_EQ(GetParam().refused, s.refused);
    EXPECT_EQ(GetParam().kept, budget.bytesKept());
}

INSTANTIATE_TEST_SUITE_P(Segments, RegionScreening, ::testing::ValuesIn(kScreenings), STB_CASE_NAME(description));

// Follows the restart protocol from the caller's side: a refused packet, forget(), then the same
// packet screened with mayRestart false.
TEST(RegionBudget, RegionsPastTheBudgetAskForAFreshDecoderThenThoseStillPastItAreCutOut) {
    RegionBudget budget;
    Bytes first = display(1920, 1080) + region(0, 1920, 1080) + region(1, 1920, 1080);
    budget.screen(first.data(), first.size());
    ASSERT_EQ(2 * kFullHd, budget.bytesKept());

    // Six more full HD regions: the eight would pass the budget of four.
    Bytes more;
    // Ids 2 to 7 are new, so their bytes come on top of regions 0 and 1 instead of replacing them.
    for (std::uint8_t id = 2; id < 8; ++id) more = more + region(id, 1920, 1080);
    const Bytes asCame = more;
    RegionBudget::Screened s = budget.screen(more.data(), more.size());
    ASSERT_TRUE(s.restart);
    EXPECT_EQ(asCame, more) << "a packet that asks for a restart is left as it came";
    EXPECT_EQ(2 * kFullHd, budget.bytesKept());

    // The fresh decoder has no display definition: SD until one comes.
    budget.forget();
    EXPECT_EQ(0u, budget.bytesKept());
    EXPECT_EQ(720, budget.displayWidth());
    s = budget.screen(more.data(), more.size(), false);
    EXPECT_FALSE(s.restart);
    EXPECT_EQ(6u, s.refused) << "larger than the SD display";

    // Built from asCame, because the screening above has cut its six regions out of more.
    Bytes hd = display(1920, 1080) + asCame;
    s = budget.screen(hd.data(), hd.size(), false);
    // Regions 2 to 5 fill the budget exactly, 4 x 2073600 = 8294400 bytes, which is still allowed;
    // 6 and 7 are cut out.
    EXPECT_EQ(2u, s.refused);
    EXPECT_EQ(RegionBudget::kBudget, budget.bytesKept());
    hd.resize(s.length);
    EXPECT_EQ(display(1920, 1080) + region(2, 1920, 1080) + region(3, 1920, 1080) + region(4, 1920, 1080) +
                  region(5, 1920, 1080),
              hd);
}

}  // namespace
