#pragma once
// Descriptor payloads: the checks made before libdvbpsi decodes a descriptor, and the
// descriptors decoded here because libdvbpsi has no decoder for them (0x5B, 0x5D, 0x6A,
// 0x7A) or a faulty one (0x7C writes past its allocation).
//
// libdvbpsi's decoders trust the length fields inside a descriptor (a service name
// length that runs past the descriptor, an extended-event item list longer than the
// descriptor) and read or write past their buffers. descriptor_fault() checks those
// fields first; a descriptor it faults is skipped.

#include <cstdint>
#include <string>
#include <vector>

#include "si_sections.h"

// Why the descriptor's inner lengths do not fit its payload, or null when they do.
const char* descriptor_fault(const Descriptor& d);

// The three letters of an ISO 639 language or ISO 3166 country code as text: bytes that
// are not printable ASCII are left out.
std::string code_text(const uint8_t* code);

// One entry of a multilingual network name descriptor (0x5B).
struct MultilingualNetworkName {
    std::string lang;
    std::vector<uint8_t> name;  // DVB text
};
bool decode_multilingual_network_name(const Descriptor& d, std::vector<MultilingualNetworkName>& out);

// One entry of a multilingual service name descriptor (0x5D).
struct MultilingualServiceName {
    std::string lang;
    std::vector<uint8_t> provider;  // DVB text
    std::vector<uint8_t> service;   // DVB text
};
bool decode_multilingual_service_name(const Descriptor& d, std::vector<MultilingualServiceName>& out);

// AC-3 (0x6A) and enhanced AC-3 (0x7A) descriptors: the optional fields that are present.
struct Ac3Info {
    bool has_component_type = false, has_bsid = false, has_mainid = false, has_asvc = false;
    uint8_t component_type = 0, bsid = 0, mainid = 0, asvc = 0;
    bool mixinfo = false;  // E-AC-3 only
};
bool decode_ac3(const Descriptor& d, Ac3Info& out);

// Supplementary audio descriptor (extension descriptor 0x7F with tag extension 0x06).
struct SupplementaryAudio {
    bool mix_type = false;               // 1: a complete mix, 0: to be mixed with the main audio
    uint8_t editorial_classification = 0;  // 1: audio description for the visually impaired
    std::string lang;                    // empty when the descriptor names none
};
// False for another extension or a payload too short.
bool decode_supplementary_audio(const Descriptor& d, SupplementaryAudio& out);

// AAC descriptor (0x7C).
struct AacInfo {
    uint8_t profile_and_level = 0;
    bool has_type = false;
    uint8_t type = 0;
    // HE-AAC by its profile (0x58..0x5B) or its type (0x01..0x05, 0x40..0x4A).
    bool he_aac() const;
};
bool decode_aac(const Descriptor& d, AacInfo& out);
