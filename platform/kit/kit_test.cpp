/*
 * Exercises three parts of the chip kit through their C calls: the kernel buffers, the PLL trim
 * and the video renderer. Where a call hands nothing back, the tests read the recorded state
 * through simdev and check its text. The buffer tests take a buffer, use its physical address and
 * then release it as often as it was taken. The feed test joins the pieces: memory filled through
 * a device mapping is named to the decoder ioctl by physical address, and a recording sink shows
 * how many bytes arrived.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dvb/recording_decoder_sink.h"

#include "dvb/sim_dvb.h"
#include "kit/phStbKBufMgr.h"
#include "kit/phStbVideoRenderer.h"
#include "kit/tmhwClockFractPll.h"
#include "simdev/sim_state.h"
#include "testing/box_root_test.h"

namespace {

class Kit : public stb::test::BoxRootTest {};

TEST_F(Kit, KernelBuffersAreCountedAndReachableByPhysicalAddress) {
    std::uint32_t phys = 0, size = 0, phys2 = 0, size2 = 0;
    ASSERT_EQ(phStbKBufMgr_GetBuffer(PH_STB_KBUFMGR_DECODER_FEED, &phys, &size), PH_STB_KBUFMGR_OK);
    // The feed test below writes 100 packets of 188 bytes, 18800 in all, so the buffer must hold
    // at least that.
    EXPECT_GE(size, 18800u);
    ASSERT_EQ(phStbKBufMgr_GetBuffer(PH_STB_KBUFMGR_DECODER_FEED, &phys2, &size2), PH_STB_KBUFMGR_OK);
    EXPECT_EQ(phys, phys2);
    std::uint32_t other = 0;
    ASSERT_EQ(phStbKBufMgr_GetBuffer(0, &other, &size2), PH_STB_KBUFMGR_OK);
    // Buffers do not overlap, with or without the top address bits.
    EXPECT_GE((phys & 0x3fffffffu) - (other & 0x3fffffffu), size);

    // Valid numbers run from 0 to 31, so the count itself, 32, is the first one refused.
    EXPECT_EQ(phStbKBufMgr_GetBuffer(PH_STB_KBUFMGR_BUFFERS, &phys2, &size2), PH_STB_KBUFMGR_ERR_BAD_BUFFER);
    EXPECT_EQ(phStbKBufMgr_GetBuffer(1, nullptr, &size2), PH_STB_KBUFMGR_ERR_BAD_PARAMETER);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(5), PH_STB_KBUFMGR_ERR_NOT_TAKEN);

    // Buffer 24 was taken twice above, so two releases succeed and the third finds nothing left to
    // give back.
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(PH_STB_KBUFMGR_DECODER_FEED), PH_STB_KBUFMGR_OK);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(PH_STB_KBUFMGR_DECODER_FEED), PH_STB_KBUFMGR_OK);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(PH_STB_KBUFMGR_DECODER_FEED), PH_STB_KBUFMGR_ERR_NOT_TAKEN);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(0), PH_STB_KBUFMGR_OK);
}

// The front-end reader's road: buffer 24 mapped through "/dev/mem", filled, and handed to
// adapter 1's decoder feed by its physical address.
TEST_F(Kit, DecoderFeedReadsTheKernelBufferByItsPhysicalAddress) {
    auto sink = std::make_shared<stb::sim::dvb::RecordingDecoderSink>();
    stb::sim::dvb::setDecoderSink(sink);
    std::uint32_t phys = 0, size = 0;
    ASSERT_EQ(phStbKBufMgr_GetBuffer(PH_STB_KBUFMGR_DECODER_FEED, &phys, &size), PH_STB_KBUFMGR_OK);
    const int mem = stb::devport::open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    // The map offset needs the two top address bits cleared: an address of 0x9abc0000, for
    // example, would be mapped at 0x1abc0000.
    void* map = stb::devport::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mem, off_t(phys & 0x3fffffffu));
    ASSERT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(map);
    for (int p = 0; p < 100; ++p) {
        std::uint8_t* pkt = bytes + p * 188;
        std::memset(pkt, 0xFF, 188);
        // Each packet starts with the transport stream sync byte 0x47, and the next two bytes give
        // PID 0x0100.
        pkt[0] = 0x47;
        pkt[1] = 0x01;
        pkt[2] = 0x00;
        // The high half marks a packet with payload only; the low half is the continuity counter,
        // which wraps after 15, so packet 17 gets 0x11.
        pkt[3] = std::uint8_t(0x10 | (p & 0x0F));
    }
    const int dvr = stb::devport::open("/dev/dvb/adapter1/dvr0", O_WRONLY);
    ASSERT_GE(dvr, 0);
    // The feed takes the physical address as GetBuffer gave it, unmasked, with the length in
    // bytes.
    stb::chip::DvrFeed feed{phys, 18800};
    EXPECT_EQ(stb::devport::ioctl(dvr, stb::chip::kDvrFeedDecoder, &feed), 18800);
    EXPECT_EQ(sink->acceptedBytes(), 18800);
    stb::devport::close(dvr);
    stb::devport::munmap(map, size);
    stb::devport::close(mem);
    EXPECT_EQ(phStbKBufMgr_ReleaseBuffer(PH_STB_KBUFMGR_DECODER_FEED), PH_STB_KBUFMGR_OK);
    stb::sim::dvb::setDecoderSink(nullptr);
}

TEST_F(Kit, PllOffsetsAreRecordedOnly) {
    // Offsets replace each other and are not summed: after -42 and 17 the state holds 17, not -25,
    // while the log keeps both in call order.
    EXPECT_EQ(tmhwClockFractPllOffset(1, -42), 0);
    EXPECT_EQ(tmhwClockFractPllOffset(1, 17), 0);
    EXPECT_EQ(stb::simdev::readStateLines("clock_pll", "log"),
              (std::vector<std::string>{"pll=1 offset=-42", "pll=1 offset=17"}));
    EXPECT_EQ(stb::simdev::readState("clock_pll", "pll1"), "17\n");
}

TEST_F(Kit, VideoRendererKeepsEachDisplaysSettings) {
    std::uint32_t w = 0, h = 0, i = 9, hz = 0;
    // Read before any Set call, so this checks the resolution display 1 starts with.
    ASSERT_EQ(phStbVideoRenderer_GetOutputResolution(1, &w, &h, &i, &hz), PH_STB_VIDEO_RENDERER_OK);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 576u);
    ASSERT_EQ(phStbVideoRenderer_SetOutputResolution(0, 1920, 1080, 1, 60), PH_STB_VIDEO_RENDERER_OK);
    ASSERT_EQ(phStbVideoRenderer_ConfigurePictureQuality(0, 1, 5, -3), PH_STB_VIDEO_RENDERER_OK);
    ASSERT_EQ(phStbVideoRenderer_SetLayerVisible(0, 2, 1), PH_STB_VIDEO_RENDERER_OK);
    ASSERT_EQ(phStbVideoRenderer_GetOutputResolution(0, &w, &h, &i, &hz), PH_STB_VIDEO_RENDERER_OK);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(hz, 60u);
    const std::string state = stb::simdev::readState("video_renderer", "display0");
    // The newline in the searched text pins the whole value, so "quality_a=50" would not match.
    EXPECT_NE(state.find("quality_a=5\n"), std::string::npos);
    EXPECT_NE(state.find("quality_b=-3\n"), std::string::npos);
    EXPECT_NE(state.find("layer2_visible=1\n"), std::string::npos);

    // Each call breaks one limit: displays end at 1, the refresh rate must be 50 or 60, and layers
    // end at 2.
    EXPECT_EQ(phStbVideoRenderer_SetOutputResolution(2, 720, 576, 1, 50), PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY);
    EXPECT_EQ(phStbVideoRenderer_SetOutputResolution(1, 720, 576, 1, 30), PH_STB_VIDEO_RENDERER_ERR_BAD_PARAMETER);
    EXPECT_EQ(phStbVideoRenderer_SetLayerVisible(0, 3, 1), PH_STB_VIDEO_RENDERER_ERR_BAD_PARAMETER);
}

}  // namespace
