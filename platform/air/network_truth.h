#pragma once
// The synthetic DVB-T network that `stb-air --generate` lays: the one definition of its
// multiplexes, services, logical channel numbers, PIDs and languages, its programme
// guide and its time offsets. Tests (the generator's, the scan engine's) read what they
// expect from here.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace stb::air {

enum class StreamKind { Video, Audio, Teletext, Subtitles };

struct AirStream {
    std::uint16_t pid;
    std::uint8_t streamType;  // as in the PMT
    StreamKind kind;
    std::string codec;        // as ffprobe names it: mpeg2video, h264, mp2, ac3, dvb_teletext, dvb_subtitle
    std::string language;     // ISO 639-2, empty for video
};

struct AirService {
    std::uint16_t serviceId;
    std::string name;
    std::string provider;
    std::uint8_t serviceType;  // 0x01 TV, 0x02 radio, 0x16 H.264 SD, 0x19 H.264 HD
    std::uint16_t lcn;
    bool scrambled;            // free_CA_mode 1 and a CA descriptor in the PMT
    std::uint16_t pmtPid;
    std::uint16_t pcrPid;
    std::vector<AirStream> streams;
    std::string guideLanguage;  // language of its programme guide
    int width = 0, height = 0;  // video size, 0 for radio
};

struct AirMux {
    std::uint16_t tsid;
    int eChannel;               // E-channel number (E5..E12 VHF 7 MHz, E21..E69 UHF 8 MHz)
    std::uint32_t frequencyHz;  // centre frequency
    std::uint32_t bandwidthHz;
    int constellation;          // 0 QPSK, 1 16-QAM, 2 64-QAM (terrestrial delivery descriptor)
    int codeRateHp;             // 0 1/2, 1 2/3, 2 3/4, 3 5/6, 4 7/8
    int guardInterval;          // 0 1/32, 1 1/16, 2 1/8, 3 1/4
    int transmissionMode;       // 0 2k, 1 8k
    std::vector<AirService> services;
};

struct AirNetwork {
    std::uint16_t networkId;
    std::uint16_t originalNetworkId;
    std::string name;
    std::vector<AirMux> muxes;
};

const AirNetwork& syntheticNetwork();
// Centre frequency of an E-channel (0 when it is not one of E5..E12, E21..E69).
std::uint32_t eChannelFrequency(int channel);
const AirService* findService(std::uint16_t serviceId, const AirMux** mux = nullptr);

// Seconds of one pass of every generated multiplex (the player loops it).
constexpr int kPassSeconds = 3;
constexpr int kGuideDays = 8;

struct AirEvent {
    std::uint16_t eventId;
    std::time_t start;        // UTC
    int durationSeconds;
    std::string title;        // UTF-8
    std::string shortText;    // UTF-8
    std::string extendedText; // UTF-8, empty when the event has none
    std::string language;     // ISO 639-2
    std::uint8_t content;     // content_nibbles of the content descriptor
};

// The programme guide of a service: back-to-back events from 00:00 UTC of the day of
// `now` for kGuideDays days. Deterministic for (seed, day).
std::vector<AirEvent> guide(const AirService& service, std::uint32_t seed, std::time_t now);
// The events EIT present/following announces at `now` (present, following).
std::vector<AirEvent> presentFollowing(const AirService& service, std::uint32_t seed, std::time_t now);

// How a guide text is encoded in the SI: the DVB character table chosen for a language.
// Returns the selector bytes put before the text (empty: the default table).
std::string charsetSelector(const std::string& language);
// iconv name of that table.
std::string charsetName(const std::string& language);

struct LocalTimeOffset {
    std::string country;  // ISO 3166 alpha-3
    int region;
    int offsetMinutes;    // now
    std::time_t timeOfChange;
    int nextOffsetMinutes;
};
// What the TOT announces at `now` (Central European time rules for DEU and FRA).
std::vector<LocalTimeOffset> localTimeOffsets(std::time_t now);

}  // namespace stb::air
