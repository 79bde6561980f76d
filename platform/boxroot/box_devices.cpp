#include "box_devices.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fb/sim_fb.h"
#include "mtd/sim_mtd.h"

namespace stb::boxroot {

namespace {

namespace mtd = stb::sim::mtd;

constexpr std::uint32_t kBlock = 128 * 1024;
constexpr int kEnvPartition = 2;
constexpr std::uint32_t kEnvSize = 0x20000;

struct Partition {
    int number;
    std::uint32_t blocks;
    const char* name;
};
// The box's partitions as flashupdate knows them, small enough for a PC.
const Partition kPartitions[] = {
    {1, 4, "u-boot"},   {2, 2, "u-boot-env"}, {3, 16, "failsafe-kernel"}, {4, 32, "failsafe-fs"},
    {6, 16, "kernel"},  {7, 32, "rootfs1"},   {8, 32, "rootfs2"},         {9, 8, "settings"},
};

// A box that runs its user system from the first user file system. The block is U-Boot's
// single environment: CRC-32 of the rest, least significant byte first, then name=value
// entries each ended by a zero byte, the list ended by an empty one.
std::string environmentBlock() {
    const char* const variables[] = {"CONFIG_NAME=LMX7304SQ", "bootchoice=2", "fspart=7"};
    std::string block(kEnvSize, '\0');
    std::size_t at = 4;
    for (const char* v : variables) {
        const std::string entry(v);
        block.replace(at, entry.size(), entry);
        at += entry.size() + 1;
    }
    const auto crc = std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(block.data()) + 4, kEnvSize - 4));
    for (int i = 0; i < 4; ++i) block[std::size_t(i)] = char(crc >> (8 * i));
    return block;
}

}  // namespace

bool layDevices() {
    for (const Partition& p : kPartitions) {
        if (mtd::exists(p.number)) continue;
        if (!mtd::create(p.number, mtd::nand(p.blocks * kBlock, p.name)) ||
            (p.number == kEnvPartition && !mtd::program(p.number, 0, environmentBlock()))) {
            std::fprintf(stderr, "stb-root: cannot lay /dev/mtd%d (%s)\n", p.number, mtd::dataPath(p.number).c_str());
            return false;
        }
    }
    if (!stb::sim::fb::exists() && !stb::sim::fb::create(1280, 720)) {
        std::fprintf(stderr, "stb-root: cannot lay /dev/fb0\n");
        return false;
    }
    return true;
}

}  // namespace stb::boxroot
