/*
 * Holds a fixed DVB-T network of four multiplexes and derives what it broadcasts at a given time.
 * build() fills the tables once, behind syntheticNetwork(), and findService() hands out pointers
 * into that one object. guide() turns a seed and a service into a gapless run of events, and
 * presentFollowing() picks from that same run, so the two agree. The charset functions say how
 * each language's text is coded, and localTimeOffsets() works out the summer-time change. Apart
 * from constant tables built on first use, nothing is kept between calls.
 */
#include "air/network_truth.h"

#include <random>

namespace stb::air {

namespace {

using K = StreamKind;

AirStream video(std::uint16_t pid, bool h264) {
    return {pid, std::uint8_t(h264 ? 0x1B : 0x02), K::Video, h264 ? "h264" : "mpeg2video", ""};
}
AirStream mp2(std::uint16_t pid, const char* lang) { return {pid, 0x03, K::Audio, "mp2", lang}; }
// Stream type 0x06 only says private PES data, and the teletext and subtitle streams below share
// it. pmtSection() looks for the codec string "ac3" to add the descriptor that tells them apart.
AirStream ac3(std::uint16_t pid, const char* lang) { return {pid, 0x06, K::Audio, "ac3", lang}; }

AirNetwork build() {
    AirNetwork n;
    n.networkId = 0x3001;
    n.originalNetworkId = 0x2F01;
    // The operator's network the box is built for: the one whose time offset the channel
    // library takes for the box's zone (its preferred provider), and every service's
    // provider, as the installation stores it.
    n.name = "vesmar";

    // Read against AirMux: 64-QAM, code rate 2/3, guard interval 1/4, 8k mode, at 306 + 8 * 21 =
    // 474 MHz. Each service has its own block of 0x100 PIDs starting at its PMT PID, and radio
    // services carry the PCR on their audio PID.
    AirMux m1{1, 21, eChannelFrequency(21), 8000000, 2, 1, 3, 1, {}};
    m1.services = {
        {101, "Eins Test", n.name, 0x01, 1, false, 0x0100, 0x0101,
         {video(0x0101, false), mp2(0x0102, "deu"), ac3(0x0103, "eng")}, "deu", 720, 576},
        {102, "Deux Essai", n.name, 0x16, 2, false, 0x0200, 0x0201,
         {video(0x0201, true), mp2(0x0202, "fra"), {0x0205, 0x06, K::Teletext, "dvb_teletext", "fra"}}, "fra", 720, 576},
        {103, "Three Test", n.name, 0x01, 3, false, 0x0300, 0x0301,
         {video(0x0301, false), mp2(0x0302, "eng"), {0x0306, 0x06, K::Subtitles, "dvb_subtitle", "eng"}}, "eng", 720, 576},
        {104, "Radio Uno", n.name, 0x02, 801, false, 0x0400, 0x0402, {mp2(0x0402, "ita")}, "ita", 0, 0},
    };
    AirMux m2{2, 25, eChannelFrequency(25), 8000000, 2, 1, 3, 1, {}};
    // Pay Cinq is the one scrambled service. Its PMT also announces PID 0x0609 (PMT PID + 9) for
    // the ECMs, so no stream may take that PID.
    m2.services = {
        {201, "Vier HD", n.name, 0x19, 4, false, 0x0500, 0x0501,
         {video(0x0501, true), ac3(0x0502, "deu"), mp2(0x0503, "deu")}, "deu", 1280, 720},
        {202, "Pay Cinq", n.name, 0x01, 5, true, 0x0600, 0x0601, {video(0x0601, false), mp2(0x0602, "fra")}, "fra",
         720, 576},
        {203, "Radio Zwei", n.name, 0x02, 802, false, 0x0700, 0x0702, {mp2(0x0702, "deu")}, "deu", 0, 0},
    };
    AirMux m3{3, 34, eChannelFrequency(34), 8000000, 1, 2, 2, 1, {}};
    m3.services = {
        {301, "Sechs Test", n.name, 0x01, 6, false, 0x0800, 0x0801, {video(0x0801, false), mp2(0x0802, "deu")}, "deu",
         720, 576},
        {302, "Radio Drei", n.name, 0x02, 803, false, 0x0900, 0x0902, {mp2(0x0902, "eng")}, "eng", 0, 0},
    };
    // The only VHF multiplex: 7 MHz wide at 142.5 + 7 * 8 = 198.5 MHz, and the only one in 2k
    // mode.
    AirMux m4{4, 8, eChannelFrequency(8), 7000000, 1, 0, 3, 0, {}};
    m4.services = {
        {401, "Sieben VHF", n.name, 0x16, 7, false, 0x0A00, 0x0A01, {video(0x0A01, true), mp2(0x0A02, "deu")}, "deu",
         720, 576},
        {402, "Radio Vier", n.name, 0x02, 804, false, 0x0B00, 0x0B02, {mp2(0x0B02, "deu")}, "deu", 0, 0},
    };
    n.muxes = {m1, m2, m3, m4};
    return n;
}

struct Titles {
    const char* language;
    std::vector<const char*> titles;
    const char* episode;
    const char* about;
};

const std::vector<Titles>& titleTable() {
    static const std::vector<Titles> t = {
        {"deu",
         {"Nachrichten", "Wetter für Übermorgen", "Die Straße der Bäume", "Sport am Abend", "Märchenstunde",
          "Zürich bei Nacht", "Grüne Wälder", "Der große Schlüssel"},
         "Folge", "Eine Sendung über Größe, Maß und Gewicht – mit Gästen aus Köln, Düsseldorf und Österreich."},
        {"fra",
         {"Le Journal", "Météo", "Les Élèves du Café", "L'Été à Noël", "Forêts françaises", "Dessins animés",
          "Théâtre ce soir"},
         "Épisode", "Une émission où l'on découvre des héros, des châteaux et des œuvres d'art très célèbres."},
        {"eng",
         {"News", "Weather", "The Garden Show", "Quiz Night", "Rivers of the North", "The Long Road", "Comedy Hour"},
         "Episode", "A programme about people, places and the things that make them special."},
        {"ita",
         {"Telegiornale", "Meteo", "Musica è vita", "Città d'arte", "Perché no?", "Radio sera"}, "Puntata",
         "Una trasmissione sulla città, la libertà e la qualità della vita."},
    };
    return t;
}

const Titles& titlesFor(const std::string& lang) {
    for (const auto& t : titleTable())
        if (lang == t.language) return t;
    // Index 2 is the English entry, so the table's order matters. Its texts are plain ASCII, which
    // suits the default character table that charsetSelector() picks for an unlisted language.
    return titleTable()[2];
}

// Midnight UTC, for times from 1970 on: 90000 gives 90000 - 3600 = 86400.
std::time_t dayStart(std::time_t now) { return now - now % 86400; }

// Last Sunday of a month, 01:00 UTC (when Central European time changes).
std::time_t lastSunday(int year, int month) {
    // `month` counts from 0, as in tm_mon, so callers pass 2 for March and 9 for October. For
    // October 2024 the last day is Thursday the 31st (tm_wday 4), and four days less gives Sunday
    // the 27th. A December argument would also work, since timegm() normalises month 12 to the
    // next January.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month + 1;  // the first of the next month...
    tm.tm_mday = 1;
    tm.tm_hour = 1;
    std::time_t t = timegm(&tm) - 86400;  // ...less a day: the last of this month
    std::tm d{};
    gmtime_r(&t, &d);
    return t - std::time_t(d.tm_wday) * 86400;
}

}  // namespace

const AirNetwork& syntheticNetwork() {
    // Built on the first call and never changed after, so references and the pointers from
    // findService() stay valid until the program ends.
    static const AirNetwork n = build();
    return n;
}

std::uint32_t eChannelFrequency(int ch) {
    if (ch >= 5 && ch <= 12) return std::uint32_t(142500000 + 7000000 * ch);
    if (ch >= 21 && ch <= 69) return std::uint32_t(306000000 + 8000000 * ch);
    return 0;
}

const AirService* findService(std::uint16_t sid, const AirMux** mux) {
    for (const auto& m : syntheticNetwork().muxes)
        for (const auto& s : m.services)
            if (s.serviceId == sid) {
                // Written only on a match; when the service is unknown the caller's pointer keeps
                // its old value.
                if (mux) *mux = &m;
                return &s;
            }
    return nullptr;
}

std::vector<AirEvent> guide(const AirService& service, std::uint32_t seed, std::time_t now) {
    const std::time_t first = dayStart(now);
    const std::time_t end = first + std::time_t(kGuideDays) * 86400;
    // mt19937's sequence is fixed by the standard, so the guide is the same everywhere.
    std::mt19937 rng(seed * 7919u + service.serviceId);
    // 30 and 60 minutes stand twice and so come up twice as often as the other lengths.
    static const int kMinutes[] = {15, 30, 30, 45, 60, 60, 90, 120};
    const Titles& t = titlesFor(service.guideLanguage);
    std::vector<AirEvent> out;
    std::time_t at = first;
    // Ids start at 1 in each guide. Even at 15 minutes an event, eight days hold only 768, well
    // within 16 bits.
    std::uint16_t id = 1;
    while (at < end) {
        AirEvent e;
        e.eventId = id++;
        e.start = at;
        e.durationSeconds = kMinutes[rng() % 8] * 60;
        // The last event is cut so that the guide ends exactly at midnight after the last day.
        if (at + e.durationSeconds > end) e.durationSeconds = int(end - at);
        const unsigned pick = rng() % unsigned(t.titles.size());
        e.title = t.titles[pick];
        e.shortText = std::string(t.episode) + " " + std::to_string(1 + rng() % 99);
        if (e.eventId % 2 == 0) {
            // Long enough for two extended event descriptors now and then.
            e.extendedText = t.about;
            const unsigned more = rng() % 4;
            for (unsigned k = 0; k < more; ++k) e.extendedText += std::string(" ") + t.about;
        }
        e.language = service.guideLanguage;
        // Ties the genre to the title: pick 2 gives 0x30, and the eight possible picks cover 0x10
        // to 0x80.
        e.content = std::uint8_t(0x10 + (pick % 8) * 0x10);
        out.push_back(e);
        at += e.durationSeconds;
    }
    return out;
}

std::vector<AirEvent> presentFollowing(const AirService& service, std::uint32_t seed, std::time_t now) {
    const auto all = guide(service, seed, now);
    // An event includes its start but not its end, so at a boundary only the new one is present.
    // During the guide's last event the result has one entry, with nothing following.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].start <= now && now < all[i].start + all[i].durationSeconds) {
            std::vector<AirEvent> pf{all[i]};
            if (i + 1 < all.size()) pf.push_back(all[i + 1]);
            return pf;
        }
    return {};
}

// Must stay in step with charsetName(): these bytes tell the receiver which table to use, and that
// name decides how the text is really converted.
std::string charsetSelector(const std::string& language) {
    if (language == "deu") return "\x15";                     // UTF-8
    if (language == "fra") return "\x0B";                     // ISO 8859-15
    // The explicit length is needed because the second byte is zero and would otherwise end the
    // string.
    if (language == "ita") return std::string("\x10\x00\x01", 3);  // ISO 8859-1
    return {};                                                // the default table (ASCII text)
}

std::string charsetName(const std::string& language) {
    if (language == "deu") return "UTF-8";
    if (language == "fra") return "ISO-8859-15";
    if (language == "ita") return "ISO-8859-1";
    return "ASCII";
}

std::vector<LocalTimeOffset> localTimeOffsets(std::time_t now) {
    std::tm d{};
    gmtime_r(&now, &d);
    const int year = d.tm_year + 1900;
    const std::time_t spring = lastSunday(year, 2), autumn = lastSunday(year, 9);
    std::time_t change;
    int cur, next;
    // At the very second of a change the new offset already counts. After the autumn change the
    // next one lies in March of the following year.
    if (now < spring) {
        change = spring, cur = 60, next = 120;
    } else if (now < autumn) {
        change = autumn, cur = 120, next = 60;
    } else {
        change = lastSunday(year + 1, 2), cur = 60, next = 120;
    }
    return {{"DEU", 0, cur, change, next}, {"FRA", 0, cur, change, next}};
}

}  // namespace stb::air
