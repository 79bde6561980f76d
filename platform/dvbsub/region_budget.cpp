#include "dvbsub/region_budget.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace stb::dvbsub {

namespace {

constexpr std::uint8_t kSync = 0x0F, kRegionComposition = 0x11, kDisplayDefinition = 0x14;
constexpr std::size_t kHeader = 6;  // sync, type, page id, length

unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

}  // namespace

RegionBudget::Screened RegionBudget::screen(std::uint8_t* segments, std::size_t length, bool mayRestart) {
    Screened s;
    // Worked on copies, so that a packet that asks for a restart is left as it came.
    int width = width_, height = height_;
    std::map<std::uint8_t, std::uint64_t> regions = regions_;
    std::uint64_t total = total_;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // offset, length
    std::size_t at = 0;
    while (length - at >= kHeader && segments[at] == kSync) {
        const std::uint8_t type = segments[at + 1];
        const std::size_t size = be16(segments + at + 4);
        if (size > length - at - kHeader) break;  // cut short: the decoder stops there too
        std::uint8_t* data = segments + at + kHeader;
        if (type == kDisplayDefinition && size >= 5) {
            // The decoder is told the bounded display too, so that pages say the size
            // their regions were held to.
            width = std::min(int(be16(data + 1)) + 1, kMaxWidth);
            height = std::min(int(be16(data + 3)) + 1, kMaxHeight);
            data[1] = std::uint8_t((width - 1) >> 8);
            data[2] = std::uint8_t(width - 1);
            data[3] = std::uint8_t((height - 1) >> 8);
            data[4] = std::uint8_t(height - 1);
        } else if (type == kRegionComposition && size >= 10) {  // shorter ones the decoder skips
            const std::uint8_t id = data[0];
            const unsigned w = be16(data + 2), h = be16(data + 4);
            const std::uint64_t bytes = std::uint64_t(w) * h;
            const auto old = regions.find(id);
            const std::uint64_t without = total - (old == regions.end() ? 0 : old->second);
            if (w > unsigned(width) || h > unsigned(height)) {
                ++s.refused;
                cuts.emplace_back(at, kHeader + size);
            } else if (without + bytes > kBudget) {
                if (mayRestart) {
                    s.restart = true;
                    s.length = length;
                    return s;
                }
                ++s.refused;
                cuts.emplace_back(at, kHeader + size);
            } else {
                regions[id] = bytes;
                total = without + bytes;
            }
        }
        at += kHeader + size;
    }
    // Each cut segment closes up the packet; the bytes after the last whole segment stay.
    std::size_t out = 0, from = 0;
    for (const auto& [offset, size] : cuts) {
        std::memmove(segments + out, segments + from, offset - from);
        out += offset - from;
        from = offset + size;
    }
    std::memmove(segments + out, segments + from, length - from);
    s.length = out + (length - from);
    width_ = width;
    height_ = height;
    regions_ = std::move(regions);
    total_ = total;
    return s;
}

void RegionBudget::forget() {
    width_ = 720;
    height_ = 576;
    regions_.clear();
    total_ = 0;
}

}  // namespace stb::dvbsub
