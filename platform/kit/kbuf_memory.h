#pragma once
// The kernel buffers' memory, for the simulated "/dev/mem": which buffer lies at a
// physical address, and a descriptor to map it from.
//
// Threads: any thread.
#include <cstdint>

namespace stb::kit::kbuf {

struct Region {
    int fd = -1;                 // shared-memory object of the buffer (owned by the manager)
    std::uint64_t offset = 0;    // offset of the asked address within the buffer
    std::uint32_t size = 0;      // bytes from that address to the buffer's end
};

// The buffer holding [physAddr, physAddr + len) (top two address bits ignored) among
// those taken now; false when none does.
bool regionAt(std::uint32_t physAddr, std::uint64_t len, Region* out);

}  // namespace stb::kit::kbuf
