#pragma once
// Broadcast input: FFmpeg's DVB subtitle decoder allocates each region as large as its
// region composition segment declares (up to 65535 x 65535 bytes), fills it, and keeps it
// until the decoder closes. RegionBudget reads a packet's segments before the decoder
// does: a display definition larger than full HD is cut down to it, a region larger than
// the display is cut out of the packet, and when the regions kept would pass the budget,
// the decoder is to start afresh.
#include <cstddef>
#include <cstdint>
#include <map>

namespace stb::dvbsub {

class RegionBudget {
public:
    static constexpr int kMaxWidth = 1920, kMaxHeight = 1080;
    static constexpr std::uint64_t kBudget = 4ull * kMaxWidth * kMaxHeight;  // bytes, all regions

    struct Screened {
        std::size_t length = 0;  // of the packet once refused regions are cut out
        unsigned refused = 0;    // regions cut out as larger than the display
        bool restart = false;    // the regions kept would pass the budget: nothing was changed
    };

    // Screens the segments of one PES packet in place. With mayRestart, a packet whose
    // regions would pass the budget is left as it is and restart set: the caller opens a
    // fresh decoder, calls forget() and screens it again without; then the regions past
    // the budget are cut out.
    Screened screen(std::uint8_t* segments, std::size_t length, bool mayRestart = true);
    // The decoder started afresh: no region, the SD display.
    void forget();

    std::uint64_t bytesKept() const { return total_; }
    int displayWidth() const { return width_; }
    int displayHeight() const { return height_; }

private:
    int width_ = 720, height_ = 576;  // the display definition's, bounded to full HD
    std::map<std::uint8_t, std::uint64_t> regions_;  // region id -> bytes the decoder keeps
    std::uint64_t total_ = 0;
};

}  // namespace stb::dvbsub
