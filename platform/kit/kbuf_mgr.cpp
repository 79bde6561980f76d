// Kernel buffers on the heap: each buffer is a shared-memory object, so the simulated
// "/dev/mem" can map it again for the program and the decoder feed can read it by
// physical address.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <mutex>

#include "dvb/sim_dvb.h"
#include "kit/kbuf_memory.h"
#include "kit/phStbKBufMgr.h"

namespace stb::kit::kbuf {
namespace {

// Physical layout the kit reports: buffer n at kBase + n * kStride (KSEG1 address, so a
// program clears the top bits before mapping it).
constexpr std::uint32_t kBase = 0xA4000000u;
constexpr std::uint32_t kStride = 0x00400000u;
constexpr std::uint32_t kSize = 0x00100000u;  // 1 MiB each; the decoder feed needs >= 18,800 bytes
constexpr std::uint32_t kAddrMask = 0x3fffffffu;

struct Buffer {
    int fd = -1;
    void* map = nullptr;
    int takers = 0;
};

std::mutex gMutex;
std::array<Buffer, PH_STB_KBUFMGR_BUFFERS> gBuffers;

std::uint32_t physOf(std::uint32_t n) { return kBase + n * kStride; }

const std::uint8_t* resolve(std::uint32_t physAddr, std::uint32_t len) {
    std::lock_guard<std::mutex> g(gMutex);
    const std::uint32_t a = physAddr & kAddrMask;
    for (std::uint32_t n = 0; n < gBuffers.size(); ++n) {
        const std::uint32_t start = physOf(n) & kAddrMask;
        if (gBuffers[n].takers > 0 && a >= start && std::uint64_t(a - start) + len <= kSize)
            return static_cast<const std::uint8_t*>(gBuffers[n].map) + (a - start);
    }
    return nullptr;
}

}  // namespace

bool regionAt(std::uint32_t physAddr, std::uint64_t len, Region* out) {
    std::lock_guard<std::mutex> g(gMutex);
    const std::uint32_t a = physAddr & kAddrMask;
    for (std::uint32_t n = 0; n < gBuffers.size(); ++n) {
        const std::uint32_t start = physOf(n) & kAddrMask;
        if (gBuffers[n].takers > 0 && a >= start && std::uint64_t(a - start) + len <= kSize) {
            *out = Region{gBuffers[n].fd, a - start, kSize - (a - start)};
            return true;
        }
    }
    return false;
}

}  // namespace stb::kit::kbuf

using namespace stb::kit::kbuf;

extern "C" {

phStbKBufMgr_Error_t phStbKBufMgr_GetBuffer(uint32_t n, uint32_t* physAddr, uint32_t* size) {
    if (!physAddr || !size) return PH_STB_KBUFMGR_ERR_BAD_PARAMETER;
    if (n >= PH_STB_KBUFMGR_BUFFERS) return PH_STB_KBUFMGR_ERR_BAD_BUFFER;
    {
        std::lock_guard<std::mutex> g(gMutex);
        Buffer& b = gBuffers[n];
        if (b.takers == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "kbuf%u", n);
            const int fd = ::memfd_create(name, MFD_CLOEXEC);
            if (fd < 0) return PH_STB_KBUFMGR_ERR_NO_MEMORY;
            void* map = MAP_FAILED;
            if (::ftruncate(fd, kSize) == 0)
                map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                ::close(fd);
                return PH_STB_KBUFMGR_ERR_NO_MEMORY;
            }
            b.fd = fd;
            b.map = map;
        }
        ++b.takers;
    }
    // The decoder feed names its buffer by physical address.
    static std::once_flag installed;
    std::call_once(installed, [] { stb::sim::dvb::setPhysicalMemory(resolve); });
    *physAddr = physOf(n);
    *size = kSize;
    return PH_STB_KBUFMGR_OK;
}

phStbKBufMgr_Error_t phStbKBufMgr_ReleaseBuffer(uint32_t n) {
    if (n >= PH_STB_KBUFMGR_BUFFERS) return PH_STB_KBUFMGR_ERR_BAD_BUFFER;
    std::lock_guard<std::mutex> g(gMutex);
    Buffer& b = gBuffers[n];
    if (b.takers == 0) return PH_STB_KBUFMGR_ERR_NOT_TAKEN;
    if (--b.takers == 0) {
        // Mappings made through "/dev/mem" keep the memory alive until they are unmapped.
        ::munmap(b.map, kSize);
        ::close(b.fd);
        b = Buffer{};
    }
    return PH_STB_KBUFMGR_OK;
}

}  // extern "C"
