#pragma once
// The facts of MPEG audio frames (ISO/IEC 11172-3 and 13818-3, with the MPEG-2.5
// extension) in one place: bit rates, sampling frequencies, samples per frame and the
// frame-size rule, indexed by the raw fields of the frame header word. The MP3 player of
// the core and the music file headers of the play bar both read them from here.
//
// Pure functions over constant tables: callable from any thread.
#include <cstdint>

namespace stb::mpa {

// Version index (header bits 20-19).
enum : unsigned { kVersion25 = 0, kVersionReserved = 1, kVersion2 = 2, kVersion1 = 3 };
// Layer index (header bits 18-17): layer = 4 - index.
enum : unsigned { kLayerReserved = 0, kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };
// Channel mode (header bits 7-6).
enum : unsigned { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kMono = 3 };

// Bit rates in kbit/s; rows (version index bit 0) * 3 + (layer index - 1), columns the
// bit-rate index; 0 for the free and the invalid index.
inline constexpr uint16_t kBitrateKbps[6][16] = {
    // MPEG-2 and 2.5: Layer III, Layer II, Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    // MPEG-1: Layer III, Layer II, Layer I
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
};

// Sampling frequencies in Hz by version index and frequency index (3 is reserved).
inline constexpr uint32_t kSampleRateHz[4][4] = {
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};

// Bit rate in kbit/s; 0 for an index outside the tables.
constexpr uint32_t bitrateKbps(unsigned versionIndex, unsigned layerIndex, unsigned bitrateIndex) {
    unsigned row = (versionIndex & 1u) * 3u + ((layerIndex >= 1 && layerIndex <= 3) ? layerIndex - 1 : 0u);
    return bitrateIndex < 16 ? kBitrateKbps[row][bitrateIndex] : 0u;
}

// Sampling frequency in Hz; 0 for a reserved or out-of-range index.
constexpr uint32_t sampleRateHz(unsigned versionIndex, unsigned frequencyIndex) {
    return (versionIndex < 4 && frequencyIndex < 4) ? kSampleRateHz[versionIndex][frequencyIndex] : 0u;
}

// Samples per channel in one frame: 384 for Layer I, 1152 for Layer II, and 1152 for
// MPEG-1 Layer III but 576 for MPEG-2 and 2.5 Layer III; 0 for a reserved layer.
constexpr uint32_t samplesPerFrame(unsigned versionIndex, unsigned layerIndex) {
    switch (layerIndex) {
    case kLayer1:
        return 384;
    case kLayer2:
        return 1152;
    case kLayer3:
        return versionIndex == kVersion1 ? 1152 : 576;
    default:
        return 0;
    }
}

// The frame-size coefficient: bytes of a frame per (bit/s / Hz), samples per frame / 8
// (Layer I counts in 4-byte slots: 12 slots). 144 for Layers II and MPEG-1 III, 72 for
// MPEG-2 and 2.5 Layer III.
constexpr uint32_t frameSizeCoefficient(unsigned versionIndex, unsigned layerIndex) {
    return layerIndex == kLayer1 ? 12u : samplesPerFrame(versionIndex, layerIndex) / 8u;
}

// Bytes of one slot (the unit of the padding): 4 for Layer I, else 1.
constexpr uint32_t slotBytes(unsigned layerIndex) {
    return layerIndex == kLayer1 ? 4u : 1u;
}

// Length of a frame in bytes, header included; 0 when a field makes it unknowable (free
// format, reserved version, layer or frequency).
constexpr uint32_t frameBytes(unsigned versionIndex, unsigned layerIndex, unsigned bitrateIndex,
                              unsigned frequencyIndex, unsigned padding) {
    uint32_t kbps = bitrateKbps(versionIndex, layerIndex, bitrateIndex);
    uint32_t hz = sampleRateHz(versionIndex, frequencyIndex);
    if (versionIndex == kVersionReserved || layerIndex == kLayerReserved || kbps == 0 || hz == 0) return 0;
    uint64_t slotCount = uint64_t(frameSizeCoefficient(versionIndex, layerIndex)) * kbps * 1000u / hz + (padding & 1u);
    return uint32_t(slotCount * slotBytes(layerIndex));
}

// Bytes of the side information of a Layer III frame, which a "Xing" or "Info" header
// follows: 32/17 (MPEG-1 stereo/mono), 17/9 (MPEG-2 and 2.5).
constexpr uint32_t layer3SideInfoBytes(unsigned versionIndex, unsigned channelMode) {
    bool mono = channelMode == kMono;
    return versionIndex == kVersion1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u);
}

// Version as a number: 1.0, 2.0, 2.5; 0 for the reserved index.
constexpr float versionNumber(unsigned versionIndex) {
    return versionIndex == kVersion1    ? 1.0f
           : versionIndex == kVersion2  ? 2.0f
           : versionIndex == kVersion25 ? 2.5f
                                        : 0.0f;
}

}  // namespace stb::mpa
