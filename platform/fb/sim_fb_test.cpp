/*
 * Takes the simulated frame buffer through one life: missing, created, mapped and drawn on through
 * devport, switched to another mode and saved as a picture.
 */
#include "fb/sim_fb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <sys/mman.h>

#include <cstring>

#include "devport/devport.h"
#include "testing/box_root_test.h"

namespace {

class SimFb : public stb::test::BoxRootTest {};

TEST_F(SimFb, AbsentUntilCreatedThenMapsAndReportsItsMode) {
    EXPECT_LT(stb::devport::open("/dev/fb0", O_RDWR), 0);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(stb::sim::fb::create(720, 576, 32));

    int fd = stb::devport::open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo v{};
    fb_fix_screeninfo f{};
    ASSERT_EQ(stb::devport::ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    ASSERT_EQ(stb::devport::ioctl(fd, FBIOGET_FSCREENINFO, &f), 0);
    EXPECT_EQ(v.xres, 720u);
    EXPECT_EQ(v.bits_per_pixel, 32u);
    EXPECT_EQ(f.line_length, 720u * 4);
    EXPECT_EQ(f.smem_len, 720u * 4 * 576);

    auto* mem = static_cast<std::uint32_t*>(
        stb::devport::mmap(nullptr, f.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mem, MAP_FAILED);
    // The index counts pixels, 720 to a row, as the line length of 2880 bytes holds no padding;
    // pixel(20, 10) must find the same spot.
    mem[10 * 720 + 20] = 0xFF112233u;
    stb::devport::munmap(mem, f.smem_len);
    EXPECT_EQ(stb::sim::fb::pixel(20, 10), 0xFF112233u);
    // One page more than the memory holds has to be refused.
    EXPECT_EQ(stb::devport::mmap(nullptr, f.smem_len + 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);

    // The virtual size is set along with the visible one, so the new line length is exactly 1280
    // pixels.
    v.xres = v.xres_virtual = 1280;
    v.yres = v.yres_virtual = 720;
    ASSERT_EQ(stb::devport::ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0);
    EXPECT_EQ(stb::sim::fb::mode().lineLength, 1280 * 4);
    stb::devport::close(fd);
    EXPECT_TRUE(stb::sim::fb::savePng(hostPath("/tmp/screen.png")));
}

}  // namespace
