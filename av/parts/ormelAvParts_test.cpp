// The factories make a resolution manager and a display owner that work together.
#include "ormelAvParts.h"

#include <gtest/gtest.h>

#include <memory>

#include "ormelStbResolutionInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbSoundInterface.h"
#include "testing/box_root_test.h"

class AvParts : public stb::test::BoxRootTest {};

TEST_F(AvParts, TheFactoriesMakeTheDisplayOwnerOverTheResolutionManager) {
    COrmelStbParts parts;
    int frameBufferSetups = 0;
    COrmelDFB::Peers peers;
    peers.setupFrameBuffer = [&] { ++frameBufferSetups; };
    // Only the frame buffer is ours here: the start level goes to the sound object.
    addOrmelAvParts(parts, peers);
    installOrmelStbParts(parts);
    const COrmelStbParts installed = ormelStbParts();
    ASSERT_TRUE(installed.resolution);
    ASSERT_TRUE(installed.display);
    ASSERT_TRUE(installed.sound);
    std::unique_ptr<COrmelStbSoundInterface> sound(installed.sound());
    std::unique_ptr<COrmelStbResolutionInterface> resolution(installed.resolution());
    std::unique_ptr<COrmelDFBInterface> display(installed.display(nullptr, nullptr, resolution.get()));
    EXPECT_EQ(display->getCurrentResolution(), KvQSTBOutputInterface::RES_1280x720x50p);
    display->setCurrentResolution(KvQSTBOutputInterface::RES_PAL_BG);
    EXPECT_EQ(resolution->getCurrentResolution(), KvQSTBOutputInterface::RES_PAL_BG);
    // The peers reach the display owner: the frame buffer follows a change.
    bool fb = true;
    display->setResolution(KvQSTBOutputInterface::RES_1280x720x50p, &fb);
    EXPECT_EQ(frameBufferSetups, 1);
    EXPECT_EQ(readBoxFile("/dvbfiles/resolution"), "1280x720x50p\n");
    COrmelStbShowChannelData payload;
    payload.setAudioVolume(55);
    display->initQtSettings(&payload);
    EXPECT_EQ(sound->getSoundVolumeLevel(), 55);
    installOrmelStbParts(COrmelStbParts{});
}
