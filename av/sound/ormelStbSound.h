#pragma once
// The core's sound object: the volume level the viewer chose, the mute state and the
// audio (lip-sync) delay; it drives the decoder volume of device 0.
//
// Threads: "STBmain" (and the wrapper's start of the audio decoder); the level, mute state
// and delay are atomic, so readers on other threads see whole values. The decoder calls
// block on the mixer.
#include <atomic>
#include <cstdint>
#include <functional>

#include "ormelStbSoundInterface.h"

class COrmelStbSound : public COrmelStbSoundInterface {
public:
    // How the decoder volume is set and the audio device started: by default the device
    // layer's audio decoder (ormelStbMixer.h); the controller's parts go through the wrapper.
    struct Device {
        std::function<int32_t()> init;                // 0, or 114
        std::function<int32_t(int level)> setVolume;  // 0, or 106
    };

    static constexpr int kMinLevel = 0;
    static constexpr int kMaxLevel = 100;
    static constexpr int kMinAudioDelay = -600;
    static constexpr int kMaxAudioDelay = 1000;

    COrmelStbSound();
    explicit COrmelStbSound(Device device);
    ~COrmelStbSound() override;

    // The first instance constructed (until it is destroyed), or null.
    static COrmelStbSound* runTime() { return runTime_.load(); }

    int32_t initSound() override;
    int32_t setSoundVolume(int level) override;
    void setVolumeLevel(int level);
    void toggleMute(int on) override;
    int32_t setCurrentSoundVolume() override;
    int32_t setSoundVolumeDown() override;
    int getSoundVolumeLevel() override { return level_.load(); }
    int getSoundMinLevel() const { return kMinLevel; }
    int getSoundMaxLevel() const { return kMaxLevel; }
    bool getMuted() const { return muted_.load(); }
    void setMuted(bool muted) { muted_.store(muted); }
    int getCurrentAudioDelay() override { return audioDelay_.load(); }
    void setCurrentAudioDelay(int milliseconds) override;

private:
    static std::atomic<COrmelStbSound*> runTime_;
    Device device_;
    std::atomic<bool> muted_{false};
    std::atomic<int> level_{20};
    std::atomic<int> audioDelay_{0};
};
