/*
 * Drives the port against the simulated pins and front display, a plain file and a real character
 * device. Each case opens a box path through the port, then checks the results of the calls, what
 * the simulation recorded, or both.
 */
#include "devport/devport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "devport/chip_ioctls.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"
#include "testing/box_root_test.h"

namespace {

using namespace stb;

class DevPort : public test::BoxRootTest {};

TEST_F(DevPort, GpioSelectsAPinAndRecordsEveryWrite) {
    int fd = devport::open("/dev/phStbGpio", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(devport::isSimulated(fd));
    EXPECT_LT(devport::write(fd, "1", 1), 0) << "no pin selected yet";
    ASSERT_EQ(devport::ioctl(fd, chip::kGpioSelectPin, 12), 0);
    EXPECT_EQ(devport::write(fd, "1", 1), 1);
    EXPECT_EQ(devport::write(fd, "0", 1), 1);
    EXPECT_LT(devport::write(fd, "x", 1), 0);
    EXPECT_LT(devport::ioctl(fd, chip::kGpioSelectPin, 64), 0);
    EXPECT_EQ(devport::close(fd), 0);
    EXPECT_EQ(devport::openSimulatedCount(), 0);

    auto w = sim::gpio::writes(12);
    // The write before a pin was selected and the refused "x" left no record, so just levels 1 and
    // 0 remain, in order.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].level, 1);
    EXPECT_EQ(w[1].level, 0);
    EXPECT_EQ(sim::gpio::pinLevel(12), 0);
    // Pin 13 was never written; that reads as -1, distinct from a pin driven to 0.
    EXPECT_EQ(sim::gpio::pinLevel(13), -1);
}

TEST_F(DevPort, FaultSwitchesMakeDevicesAbsentOrRefuse) {
    sim::gpio::setAbsent(true);
    EXPECT_LT(devport::open("/dev/phStbGpio", O_RDWR), 0);
    // The simulation's own error reaches the caller; the port would report ENODEV had errno been
    // left at 0.
    EXPECT_EQ(errno, ENOENT);
    sim::gpio::setAbsent(false);
    sim::gpio::setSelectFails(true);
    int fd = devport::open("/dev/phStbGpio", O_RDWR);
    // This fault leaves open() working and shows up when the pin is selected.
    ASSERT_GE(fd, 0);
    EXPECT_LT(devport::ioctl(fd, chip::kGpioSelectPin, 3), 0);
    devport::close(fd);

    sim::fpled::setAbsent(true);
    EXPECT_LT(devport::open("/dev/fp_led", O_RDWR), 0);
}

TEST_F(DevPort, FrontDisplayKeepsTheLastTextAndItsHistory) {
    int fd = devport::open("/dev/fp_led", O_RDWR);
    ASSERT_GE(fd, 0);
    devport::write(fd, "0001", 4);
    devport::write(fd, "----", 4);
    devport::close(fd);
    EXPECT_EQ(sim::fpled::text(), "----");
    EXPECT_EQ(sim::fpled::history(), (std::vector<std::string>{"0001", "----"}));
}

TEST_F(DevPort, UnknownPathsOpenAsPlainFilesUnderTheRoot) {
    writeBoxFile("/tmp/plain.txt", "abc");
    int fd = devport::open("/tmp/plain.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(devport::isSimulated(fd));
    // Zeroed and one byte longer than the read, so the text stays terminated for the string
    // comparison.
    char buf[4] = {};
    EXPECT_EQ(devport::read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    devport::close(fd);
    // No simulated device matches and no such file exists under the root, so the fallback to the
    // host path fails too.
    EXPECT_LT(devport::open("/dev/nothing-here", O_RDONLY), 0);
}

TEST_F(DevPort, RealDeviceNodesUnderTheRootPassThroughToTheKernel) {
    // /dev/null stands in for a real node: a symlink to it under the root is a character device.
    ASSERT_EQ(::symlink("/dev/null", hostPath("/dev/fp_led").c_str()), 0);
    int fd = devport::open("/dev/fp_led", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(devport::isSimulated(fd));
    EXPECT_EQ(devport::write(fd, "1234", 4), 4);
    devport::close(fd);
    // The same path is served by the simulated display in the case above; an empty history shows
    // that the four bytes went to the kernel instead.
    EXPECT_TRUE(sim::fpled::history().empty());
}

}  // namespace
