// The sound object over a recording decoder, and over the box's mixer element "Decoder".
#include "ormelStbSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alsa/mixer_controls.h"
#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ormelStbMixer.h"
#include "sound/alsa_setup.h"
#include "sound/audio_out.h"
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
    void TearDown() override {
        // The device layer's mixer is on this root's plugin: the next root opens its own.
        ICE_AudioMixerClose();
        ICE_Config_SetCountryCode(0);
        BoxRootTest::TearDown();
    }
    // Half a second of a 1 kHz sine at half scale through the box's sound output; the
    // RMS of what the WAV file then holds, relative to full scale.
    double playedRms() {
        constexpr int kRate = 48000, kFrames = 24000;
        std::vector<std::int16_t> tone(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i)
            tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] =
                std::int16_t(16384 * std::sin(2 * M_PI * 1000.0 * i / kRate));
        {
            auto out = stb::sound::openAudioOut(kRate, 2);
            EXPECT_NE(out, nullptr);
            if (!out) return -1;
            EXPECT_TRUE(out->write(tone.data(), kFrames));
        }
        const std::string wav = readBoxFile(stb::sound::wavBoxPath());
        EXPECT_GE(wav.size(), 44u);
        if (wav.size() <= 44) return -1;
        std::vector<std::int16_t> samples((wav.size() - 44) / 2);
        std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
        double sum = 0;
        for (std::int16_t v : samples) sum += double(v) * v;
        return std::sqrt(sum / double(samples.size())) / 32768.0;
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

TEST_F(SoundOnTheMixer, TheSoundFollowsTheVolumeAndMute) {
    COrmelStbSound sound;
    ASSERT_EQ(sound.setSoundVolume(100), 0);
    const double full = playedRms();
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    // The decoder element's curve: 50 is 5.5 dB under the top, the start level 20 is 10.
    ASSERT_EQ(sound.setSoundVolume(50), 0);
    EXPECT_NEAR(20 * std::log10(playedRms() / full), -5.5, 0.1);
    sound.toggleMute(1);
    EXPECT_EQ(playedRms(), 0.0);
    sound.toggleMute(0);
    EXPECT_NEAR(20 * std::log10(playedRms() / full), -5.5, 0.1);
    // Power-down silences, leaving it restores the level.
    sound.setSoundVolumeDown();
    EXPECT_EQ(playedRms(), 0.0);
    sound.setCurrentSoundVolume();
    EXPECT_NEAR(20 * std::log10(playedRms() / full), -5.5, 0.1);
    ASSERT_EQ(sound.setSoundVolume(20), 0);
    EXPECT_NEAR(20 * std::log10(playedRms() / full), -10.0, 0.1);
}

// The sound object sets "Decoder" by the device layer's one rule: in country 4 MPEG sound
// reaches only a quarter of the element's range, as the audio decoder's own volume does.
TEST_F(SoundOnTheMixer, TheDecoderElementIsSetByTheDeviceLayersRule) {
    COrmelStbSound sound;
    ASSERT_EQ(sound.initSound(), 0);
    ICE_Config_SetCountryCode(4);
    ASSERT_EQ(sound.setSoundVolume(100), 0);
    EXPECT_EQ(decoderState(), (std::vector<long>{25, 25}));
    ASSERT_EQ(ICE_AudioVolume(&stb::ice::audioState(), 60), 1);
    EXPECT_EQ(decoderState(), (std::vector<long>{15, 15}));
    ICE_Config_SetCountryCode(0);
    ASSERT_EQ(sound.setSoundVolume(100), 0);
    EXPECT_EQ(decoderState(), (std::vector<long>{100, 100}));
}

}  // namespace
