// The sound object over a recording decoder, and over the box's mixer element "Decoder".
#include "ormelStbSound.h"

#include <gtest/gtest.h>

#include <vector>

#include "alsa/mixer_controls.h"
#include "ormelStbMixer.h"
#include "sound/alsa_setup.h"
#include "testing/box_root_test.h"

namespace {

struct Recorder {
    std::vector<int> levels;
    bool fail = false;
    COrmelStbSound::Device device() {
        return {[] { return int32_t(0); },
                [this](int level) -> int32_t {
                    if (fail) return 106;
                    levels.push_back(level);
                    return 0;
                }};
    }
};

TEST(SoundLevel, MuteKeepsTheRememberedLevel) {
    Recorder r;
    COrmelStbSound sound(r.device());
    EXPECT_EQ(sound.getSoundVolumeLevel(), 20);
    EXPECT_EQ(sound.setSoundVolume(35), 0);
    sound.toggleMute(1);
    EXPECT_TRUE(sound.getMuted());
    EXPECT_EQ(sound.getSoundVolumeLevel(), 35);
    sound.toggleMute(0);
    EXPECT_FALSE(sound.getMuted());
    EXPECT_EQ(r.levels, (std::vector<int>{35, 0, 35}));
    EXPECT_EQ(sound.getSoundVolumeLevel(), 35);

    // Silenced while muted: the level comes back only with mute off.
    sound.toggleMute(1);
    r.levels.clear();
    EXPECT_EQ(sound.setCurrentSoundVolume(), 0);
    EXPECT_TRUE(r.levels.empty());
    sound.toggleMute(0);
    EXPECT_EQ(r.levels, (std::vector<int>{35}));

    // Down for power-down, back on leaving it.
    r.levels.clear();
    EXPECT_EQ(sound.setSoundVolumeDown(), 0);
    EXPECT_EQ(sound.setCurrentSoundVolume(), 0);
    EXPECT_EQ(r.levels, (std::vector<int>{0, 35}));
}

TEST(SoundLevel, LevelsOutsideTheRangeReachTheDecoderClamped) {
    Recorder r;
    COrmelStbSound sound(r.device());
    EXPECT_EQ(sound.setSoundVolume(150), 0);
    EXPECT_EQ(sound.setSoundVolume(-5), 0);
    EXPECT_EQ(r.levels, (std::vector<int>{100, 0}));
    EXPECT_EQ(sound.getSoundVolumeLevel(), 100);
    sound.setVolumeLevel(101);
    sound.setVolumeLevel(-1);
    EXPECT_EQ(sound.getSoundVolumeLevel(), 100);
    sound.setVolumeLevel(0);
    EXPECT_EQ(sound.getSoundVolumeLevel(), 0);
    // A failing decoder remembers nothing.
    r.fail = true;
    EXPECT_EQ(sound.setSoundVolume(60), 106);
    EXPECT_EQ(sound.getSoundVolumeLevel(), 0);
}

TEST(SoundLevel, AudioDelayIsClamped) {
    Recorder r;
    COrmelStbSound sound(r.device());
    EXPECT_EQ(sound.getCurrentAudioDelay(), 0);
    const int cases[][2] = {{-700, -600}, {2000, 1000}, {-600, -600}, {1000, 1000}, {250, 250}};
    for (const auto& c : cases) {
        sound.setCurrentAudioDelay(c[0]);
        EXPECT_EQ(sound.getCurrentAudioDelay(), c[1]) << c[0];
    }
}

class SoundOnTheMixer : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(stb::sound::setUpAlsa());
    }
    std::vector<long> decoderState() {
        const auto values = stb::alsa::load(stb::alsa::stateFile(rootDir()));
        const auto it = values.find("Decoder Playback Volume,0");
        return it == values.end() ? std::vector<long>{} : it->second;
    }
};

TEST_F(SoundOnTheMixer, VolumeAndMuteSetTheDecoderElement) {
    COrmelStbSound sound;
    ASSERT_EQ(sound.initSound(), 0);
    ASSERT_EQ(sound.setSoundVolume(35), 0);
    EXPECT_EQ(decoderState(), (std::vector<long>{35, 35}));
    EXPECT_EQ(ormel::sound::decoderVolume(), 35);
    sound.toggleMute(1);
    EXPECT_EQ(decoderState(), (std::vector<long>{0, 0}));
    sound.toggleMute(0);
    EXPECT_EQ(decoderState(), (std::vector<long>{35, 35}));
    ASSERT_EQ(sound.setSoundVolume(150), 0);
    EXPECT_EQ(decoderState(), (std::vector<long>{100, 100}));
}

}  // namespace
