#pragma once
// What the core engine calls of the sound object (volume level, mute, audio delay).
// Called on "STBmain".
#include <cstdint>

class COrmelStbSoundInterface {
public:
    virtual ~COrmelStbSoundInterface() = default;

    // Starts the audio device: 0, or 114.
    virtual int32_t initSound() = 0;
    // Decoder volume to the level; remembered when within 1..100: 0, or 106.
    virtual int32_t setSoundVolume(int level) = 0;
    // Non-zero: mute (decoder 0); 0: the remembered level again.
    virtual void toggleMute(int on) = 0;
    // The remembered level again unless muted.
    virtual int32_t setCurrentSoundVolume() = 0;
    // Decoder volume 0, the remembered level kept.
    virtual int32_t setSoundVolumeDown() = 0;
    virtual int getSoundVolumeLevel() = 0;
    virtual int getCurrentAudioDelay() = 0;
    // Stores the delay clamped to -600..1000.
    virtual void setCurrentAudioDelay(int milliseconds) = 0;
};
