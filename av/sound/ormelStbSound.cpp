/*
 * Sends level, mute and power-down requests to the decoder through two replaceable functions. Each
 * request that reaches the decoder passes through setSoundVolume, which clamps it, makes the call
 * and, on success, remembers a non-zero level for later restoring.
 */
#include "ormelStbSound.h"

#include "ormelStbLog.h"
#include "ormelStbMixer.h"

std::atomic<COrmelStbSound*> COrmelStbSound::runTime_{nullptr};

COrmelStbSound::COrmelStbSound()
    : COrmelStbSound(Device{[]() -> int32_t { return ormel::sound::startDecoderAudio() ? 0 : 114; },
                            [](int level) -> int32_t { return ormel::sound::setDecoderVolume(level) ? 0 : 106; }}) {}

COrmelStbSound::COrmelStbSound(Device device) : device_(std::move(device)) {
    COrmelStbSound* none = nullptr;
    // Succeeds only while no instance is registered, so a second object leaves the first in place.
    runTime_.compare_exchange_strong(none, this);
}

COrmelStbSound::~COrmelStbSound() {
    COrmelStbSound* self = this;
    runTime_.compare_exchange_strong(self, nullptr);
}

int32_t COrmelStbSound::initSound() { return device_.init ? device_.init() : 0; }

int32_t COrmelStbSound::setSoundVolume(int level) {
    ormelLog(O_STB_LOG_INF, "%s ENTER sound-level=%d\n", __func__, level);
    // The decoder takes 0..100; a level beyond it would drive the mixer past its range.
    if (level < kMinLevel) level = kMinLevel;
    if (level > kMaxLevel) level = kMaxLevel;
    if (device_.setVolume && device_.setVolume(level) != 0) return 106;
    // Zero is not remembered: after 35, a mute sends 0 but level_ stays 35 for the unmute.
    if (level != 0) setVolumeLevel(level);
    return 0;
}

void COrmelStbSound::setVolumeLevel(int level) {
    // Out-of-range values are dropped, not clamped; 0 is stored, so a later restore would be
    // silent.
    if (level >= kMinLevel && level <= kMaxLevel) level_.store(level);
}

void COrmelStbSound::toggleMute(int on) {
    if (on) {
        muted_.store(true);
        setSoundVolume(0);
    } else {
        setSoundVolume(level_.load());
        muted_.store(false);
    }
}

int32_t COrmelStbSound::setCurrentSoundVolume() {
    // Leaving power-down must not undo a mute, so this reports success without touching the
    // decoder.
    if (muted_.load()) return 0;
    return setSoundVolume(level_.load());
}

int32_t COrmelStbSound::setSoundVolumeDown() { return setSoundVolume(0); }

void COrmelStbSound::setCurrentAudioDelay(int milliseconds) {
    ormelLog(O_STB_LOG_INF, "%s ENTER delay=%d \n", __func__, milliseconds);
    // For example, -700 is stored as -600.
    if (milliseconds < kMinAudioDelay) milliseconds = kMinAudioDelay;
    if (milliseconds > kMaxAudioDelay) milliseconds = kMaxAudioDelay;
    audioDelay_.store(milliseconds);
    ormelLog(O_STB_LOG_INF, "%s EXIT audioDelay=%d \n", __func__, milliseconds);
}
