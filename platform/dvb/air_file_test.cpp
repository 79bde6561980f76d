// An air file longer than 4 GiB (a long capture): every packet is there, and the last
// one reads back from its own offset, on the box's 32-bit build too.
#include "dvb/air_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "testing/box_root_test.h"
#include "ts/ts_packet.h"

namespace {

using stb::sim::dvb::AirFile;
namespace ts = stb::ts;

class AirFileTest : public stb::test::BoxRootTest {};

TEST_F(AirFileTest, AFileBeyondFourGibibytesKeepsEveryPacket) {
    constexpr std::uint64_t kPackets = (std::uint64_t(1) << 32) / ts::kPacketSize + 2;
    const std::string path = hostPath("/sim/air/474000000.ts");
    ASSERT_TRUE(stb::test::makeParents(path));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A sparse file: sync bytes at the start and a marked last packet, holes between.
    std::uint8_t packet[ts::kPacketSize] = {ts::kSyncByte, 0x1F, 0xFF, 0x10};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::pwrite(fd, packet, sizeof packet, off_t(i * ts::kPacketSize)), 188);
    packet[4] = 0xA5;
    const off_t last = off_t((kPackets - 1) * ts::kPacketSize);
    ASSERT_EQ(::pwrite(fd, packet, sizeof packet, last), 188);
    ::close(fd);

    AirFile file;
    std::string error;
    ASSERT_TRUE(file.open(path, 1000000, &error)) << error;
    EXPECT_EQ(std::uint64_t(file.packets()), kPackets);
    const std::uint8_t* p = nullptr;
    ASSERT_EQ(file.read(std::size_t(kPackets - 1), 1, &p), 1u);
    EXPECT_EQ(p[0], ts::kSyncByte);
    EXPECT_EQ(p[4], 0xA5);
}

}  // namespace
