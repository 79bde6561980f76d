/*
 * Drives the simulated chip devices through the device port's open, ioctl and mmap, as a client
 * would, and checks the results against the state files and the reader functions. Each test covers
 * one device: the SCART switch, the HDMI transmitter, the analogue encoder, and the still picture
 * layer together with "/dev/mem". Refused requests are checked for their errno and, where it
 * matters, for leaving the earlier state alone. The HDMI tests run the blocking event request on a
 * second thread and pass its results back through atomics.
 */
#include "kitdev/sim_kitdev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "kit/phStbKBufMgr.h"
#include "simdev/sim_state.h"
#include "testing/box_root_test.h"

namespace {

namespace dp = stb::devport;
namespace kd = stb::sim::kitdev;
namespace chip = stb::chip;

class KitDevices : public stb::test::BoxRootTest {};

// Returns the ioctl's own result and leaves errno as it was set, so callers can check both.
int udaCall(int fd, unsigned long req, unsigned index, unsigned value) {
    chip::UdaRecord r{index, value};
    return dp::ioctl(fd, req, &r);
}

// The switch's turn-on sequence as the device layer sends it, then its register check.
TEST_F(KitDevices, ScartSwitchKeepsEachSettingAndAnswersRegisters) {
    const int fd = dp::open("/dev/uda3000", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(dp::isSimulated(fd));
    EXPECT_EQ(udaCall(fd, chip::kUdaSetVideoSource, 0, 0), 0);
    EXPECT_EQ(udaCall(fd, chip::kUdaSetVideoSource, 1, 0), 0);
    EXPECT_EQ(udaCall(fd, chip::kUdaSetSlowBlanking, 0, 1), 0);
    EXPECT_EQ(udaCall(fd, chip::kUdaSetAspect, 0, 1), 0);
    EXPECT_EQ(udaCall(fd, chip::kUdaSetFastBlanking, 0, 0), 0);
    EXPECT_EQ(udaCall(fd, chip::kUdaSetControl, 0, 6), 0);
    for (unsigned index : {0u, 1u}) {
        // Starts from a value the switch would not answer, so the 0 below must have been written
        // by the request.
        chip::UdaRecord r{index, 12345};
        ASSERT_EQ(dp::ioctl(fd, chip::kUdaReadRegister, &r), 0);
        EXPECT_EQ(r.value, 0u);  // nothing written yet
        EXPECT_EQ(udaCall(fd, chip::kUdaWriteRegister, index, chip::kUdaRegisterNormal), 0);
    }
    dp::close(fd);

    // Another open sees what the first one left.
    const int fd2 = dp::open("/dev/uda3000", O_RDWR);
    // Register 1 was written through the descriptor closed above, so its value has to come from
    // the state file and not from the handle.
    chip::UdaRecord r{1, 0};
    ASSERT_EQ(dp::ioctl(fd2, chip::kUdaReadRegister, &r), 0);
    EXPECT_EQ(r.value, chip::kUdaRegisterNormal);
    EXPECT_EQ(udaCall(fd2, chip::kUdaSetControl, 2, 0), -1);  // no third SCART
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dp::ioctl(fd2, chip::kUdaReadRegister, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // The record is valid here, so only the unknown request number can be the cause of the error.
    EXPECT_EQ(dp::ioctl(fd2, 0x80086f7fUL, &r), -1);
    EXPECT_EQ(errno, ENOTTY);
    dp::close(fd2);

    EXPECT_EQ(kd::scartSetting("aspect", 0), "1");
    EXPECT_EQ(kd::scartSetting("control", 0), "6");
    EXPECT_EQ(kd::scartSetting("video_source", 1), "0");
    EXPECT_EQ(kd::scartSetting("register", 0), "110");
    // Six settings and two register writes make eight lines; reads and refused requests are not
    // logged.
    EXPECT_EQ(stb::simdev::readStateLines("uda3000", "log").size(), 8u);
}

TEST_F(KitDevices, HdmiTransmitterSinkOutputAndBlockingEvents) {
    const int fd = dp::open("/dev/vdenc/renderer0/vdenc0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint32_t sink = 99;
    ASSERT_EQ(dp::ioctl(fd, chip::kHdmiGetSinkType, &sink), 0);
    EXPECT_EQ(sink, 2u);
    // Also queues an event with status 0, which is why the wait below returns without blocking.
    kd::setHdmiSink(0);  // the television unplugged
    ASSERT_EQ(dp::ioctl(fd, chip::kHdmiGetSinkType, &sink), 0);
    EXPECT_EQ(sink, 0u);
    std::uint32_t status = 99;
    ASSERT_EQ(dp::ioctl(fd, chip::kHdmiWaitEvent, &status), 0);
    EXPECT_EQ(status & chip::kHdmiEventHotPlugMask, 0u);
    kd::setHdmiSink(1);
    ASSERT_EQ(dp::ioctl(fd, chip::kHdmiWaitEvent, &status), 0);
    EXPECT_EQ(status, 0x25u);
    EXPECT_EQ(kd::hdmiSinkType(), 1u);

    EXPECT_EQ(dp::ioctl(fd, chip::kHdmiDisableOutput, 0), 0);
    EXPECT_FALSE(kd::hdmiOutputEnabled());
    EXPECT_EQ(dp::ioctl(fd, chip::kHdmiEnableOutput, 0), 0);
    EXPECT_TRUE(kd::hdmiOutputEnabled());

    // The event request blocks until an event comes: one raised here, one from a file
    // another process appended to, then the end of the stream.
    std::atomic<int> taken{0};
    std::uint32_t got[3] = {};
    // Stops on a failed request, on the terminate bit or after three events, so the join below
    // cannot wait for a fourth.
    std::thread waiter([&] {
        for (auto& status : got) {
            if (dp::ioctl(fd, chip::kHdmiWaitEvent, &status) != 0) break;
            ++taken;
            if (status & chip::kHdmiEventTerminate) break;
        }
    });
    // Both earlier hot-plug events have been taken, so nothing is queued for the thread yet.
    EXPECT_EQ(taken.load(), 0);
    // Raised before the file line is added, and the queue is looked at before the file, so this
    // one is got[0].
    kd::raiseHdmiEvent(0x01 | 0x04 | 0x20);
    stb::simdev::appendState("vdenc0", "events", "0x03");
    // Waits up to 2000 x 5 ms = 10 s for both events. Raising the terminate event sooner could let
    // it overtake the file line, and the thread would then stop after two.
    for (int i = 0; i < 2000 && taken.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kd::raiseHdmiEvent(chip::kHdmiEventTerminate);
    waiter.join();
    ASSERT_EQ(taken.load(), 3);
    EXPECT_EQ(got[0], 0x25u);
    EXPECT_EQ(got[1], 0x03u);
    EXPECT_EQ(got[2], 0x80u);
    dp::close(fd);
}

void noteSignal(int) {}

// As a driver's interruptible wait: a signal the waiting thread handles ends the blocked
// event request with EINTR, so its owner can stop it.
TEST_F(KitDevices, HdmiEventWaitEndsOnASignal) {
    struct sigaction sa {};
    // The handler does nothing but must exist: by default SIGUSR2 ends the whole process instead
    // of interrupting the poll.
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    const int fd = dp::open("/dev/vdenc/renderer0/vdenc0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> result{0}, error{0};
    std::thread waiter([&] {
        started.store(true);
        std::uint32_t status = 0;
        result.store(dp::ioctl(fd, chip::kHdmiWaitEvent, &status));
        // errno belongs to the thread, so the waiter has to save its own before it reports that it
        // is done.
        error.store(errno);
        done.store(true);
    });
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Signalled until it returns: a signal that comes before the wait begins is not seen.
    for (int i = 0; i < 6000 && !done.load(); ++i) {
        // Tried for up to 6000 x 5 ms = 30 s. The thread is joined only after the loop, so its
        // handle stays valid even if it has already returned.
        pthread_kill(waiter.native_handle(), SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), EINTR);
    dp::close(fd);
    // Puts the earlier handler back for the tests that follow in this process.
    sigaction(SIGUSR2, &old, nullptr);
}

TEST_F(KitDevices, AnalogueEncoderMuteSlaveAndDac) {
    const int fd = dp::open("/dev/vdenc/renderer0/vdenc1", O_RDWR);
    ASSERT_GE(fd, 0);
    // -1 shows that no slave mode has been stored yet.
    EXPECT_EQ(kd::analogueSlave(), -1);
    EXPECT_EQ(dp::ioctl(fd, chip::kVdencMute, 1), 0);
    EXPECT_TRUE(kd::analogueMuted());
    EXPECT_EQ(dp::ioctl(fd, chip::kVdencMute, 0), 0);
    EXPECT_FALSE(kd::analogueMuted());
    EXPECT_EQ(dp::ioctl(fd, chip::kVdencSetSlave, 2), 0);
    EXPECT_EQ(kd::analogueSlave(), 2);
    EXPECT_EQ(dp::ioctl(fd, chip::kVdencSetSlave, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused mode 3 must leave the stored 2 in place.
    EXPECT_EQ(kd::analogueSlave(), 2);

    chip::VdencDac dac{};
    ASSERT_EQ(dp::ioctl(fd, chip::kVdencGetDac, &dac), 0);
    EXPECT_EQ(dac.level[3], 10);
    // level[3] keeps its reset value of 10, so the round trip below checks a record with differing
    // levels.
    dac.level[0] = dac.level[1] = dac.level[2] = 13;
    ASSERT_EQ(dp::ioctl(fd, chip::kVdencSetDac, &dac), 0);
    chip::VdencDac back{};
    ASSERT_EQ(dp::ioctl(fd, chip::kVdencGetDac, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &dac, sizeof dac), 0);
    dp::close(fd);

    // The switch acts on open, so it is set after the working descriptor has been used and closed.
    stb::simdev::setStateFlag("vdenc1", "absent", true);
    EXPECT_EQ(dp::open("/dev/vdenc/renderer0/vdenc1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A still picture drawn into a kernel buffer through "/dev/mem" and shown on display 1.
TEST_F(KitDevices, StillPictureFromAKernelBufferThroughDevMem) {
    std::uint32_t phys = 0, size = 0;
    ASSERT_EQ(phStbKBufMgr_GetBuffer(3, &phys, &size), PH_STB_KBUFMGR_OK);
    const int mem = dp::open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    // The offset carries the low 30 bits of the address, while the picture request below passes
    // phys whole.
    void* map = dp::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mem, off_t(phys & 0x3fffffffu));
    ASSERT_NE(map, MAP_FAILED);
    auto* px = static_cast<std::uint32_t*>(map);
    // Eight pixels with different values, so a swapped or shifted row would show in the
    // comparison.
    for (int i = 0; i < 4 * 2; ++i) px[i] = 0xFF000000u | std::uint32_t(i);
    // Other memory is never mapped.
    EXPECT_EQ(dp::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mem, 0x1000), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);

    const int fd = dp::open("/dev/vrend/display1", O_RDWR);
    ASSERT_GE(fd, 0);
    // A pitch of 16 is exactly four pixels of 4 bytes. The rows have no padding, so the 32 bytes
    // kept must equal the start of the mapping.
    chip::VrendPicture pic{phys, 4, 2, 16, chip::kVrendFormatArgb8888};
    ASSERT_EQ(dp::ioctl(fd, chip::kVrendShowPicture, &pic), 0);
    EXPECT_EQ(stb::simdev::readState("vrend/display1", "shown"), "4 2\n");
    const std::string kept = stb::simdev::readState("vrend/display1", "picture.argb");
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(std::memcmp(kept.data(), map, 32), 0);
    // Valid in size and format, so only its address, outside any kernel buffer, can make it fail.
    chip::VrendPicture outside{0x00001000u, 4, 2, 16, chip::kVrendFormatArgb8888};
    EXPECT_EQ(dp::ioctl(fd, chip::kVrendShowPicture, &outside), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(stb::simdev::readState("vrend/display1", "shown"), "4 2\n");  // still shown
    ASSERT_EQ(dp::ioctl(fd, chip::kVrendHidePicture, nullptr), 0);
    EXPECT_EQ(stb::simdev::readState("vrend/display1", "shown"), "");
    dp::close(fd);

    // Unmapped before the buffer is given back, so no mapping of it outlives its release.
    dp::munmap(map, size);
    dp::close(mem);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(3), PH_STB_KBUFMGR_OK);
}

}  // namespace
