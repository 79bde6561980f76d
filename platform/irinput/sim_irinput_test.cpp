/*
 * Drives the simulated driver as a program would, through open, ioctl and close on the device
 * path, then checks the outcome with the simulator's own lookup functions.
 */
#include "irinput/sim_irinput.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "testing/box_root_test.h"

namespace {

namespace ir = stb::sim::irinput;
namespace dp = stb::devport;

class SimIrInput : public stb::test::BoxRootTest {
protected:
    static int load(std::vector<ir::Slot> slots) {
        // Pads to the full 256 slots that the ioctl copies. The zero slots are valid but contain
        // no end code, so a test must supply one.
        slots.resize(256, ir::Slot{0, 0});
        const int fd = dp::open("/dev/input/protocol", O_RDWR);
        // Distinguishes a failed open from a refused table, which gives -1.
        if (fd < 0) return -2;
        const int rc = dp::ioctl(fd, stb::chip::kRcSetKeyTable, slots.data());
        dp::close(fd);
        return rc;
    }
};

TEST_F(SimIrInput, LooksCodesUpInTheTableInForce) {
    EXPECT_EQ(ir::keyFor(0xE60845), ir::kNoKey);
    ASSERT_EQ(load({{0xE60845, 388}, {0xE6081B, 2}, {ir::kEndCode, 511}}), 0);
    EXPECT_EQ(ir::keyFor(0xE60845), 388);
    EXPECT_EQ(ir::keyFor(0xE6081B), 2);
    EXPECT_EQ(ir::keyFor(0x123456), ir::kNoKey);
    EXPECT_EQ(ir::producibleKeys(), (std::vector<int>{388, 2}));
    EXPECT_EQ(ir::loadCount(), 1);
}

TEST_F(SimIrInput, RefusedTablesLeaveTheOldOneInForce) {
    ASSERT_EQ(load({{0xE60845, 388}, {ir::kEndCode, 511}}), 0);
    EXPECT_EQ(load({{0xE60845, 394}}), -1);  // no end code
    EXPECT_EQ(errno, EINVAL);
    // 0x300 is one above KEY_MAX, 0x2FF.
    EXPECT_EQ(load({{0xE60845, 0x300}, {ir::kEndCode, 511}}), -1);  // beyond KEY_MAX
    ir::setRefusesTables(true);
    EXPECT_EQ(load({{0xE60845, 394}, {ir::kEndCode, 511}}), -1);
    EXPECT_EQ(ir::keyFor(0xE60845), 388);
    ir::setAbsent(true);
    EXPECT_EQ(load({}), -2);
}

}  // namespace
