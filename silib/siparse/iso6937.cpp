#include "iso6937.h"

#include <glib.h>

#include <cstdint>

#include "utf8_text.h"

namespace {

// 0xA0..0xFF; 0 is unassigned, 1 marks a non-spacing diacritic (see kDiacritics).
constexpr uint16_t kHigh[96] = {
    // A0
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AC, 0x00A5, 0x0023, 0x00A7,
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193,
    // B0
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7,
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    // C0: the diacritics
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1,
    // D0
    0x2015, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6,
    0, 0, 0, 0, 0x215B, 0x215C, 0x215D, 0x215E,
    // E0
    0x2126, 0x00C6, 0x0110, 0x00AA, 0x0126, 0, 0x0132, 0x013F,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149,
    // F0
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140,
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0x00AD,
};

struct Diacritic {
    uint16_t combining;
    uint16_t spacing;
};

// 0xC0..0xCF. 0xC9 is the umlaut of older editions, taken as the diaeresis.
constexpr Diacritic kDiacritics[16] = {
    {0, 0},           {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0302, 0x005E}, {0x0303, 0x007E}, {0x0304, 0x00AF},
    {0x0306, 0x02D8}, {0x0307, 0x02D9}, {0x0308, 0x00A8}, {0x0308, 0x00A8}, {0x030A, 0x02DA}, {0x0327, 0x00B8},
    {0, 0},           {0x030B, 0x02DD}, {0x0328, 0x02DB}, {0x030C, 0x02C7},
};

bool is_diacritic(uint8_t b) { return b >= 0xC0 && b <= 0xCF && kHigh[b - 0xA0] == 1; }

// The code point of a byte that is not a diacritic; 0 for unassigned.
uint32_t plain(uint8_t b) {
    if (b < 0xA0) return b;  // controls stay for the common clean-up
    return kHigh[b - 0xA0];
}

// The precomposed code point of an ASCII base letter with a diacritic (NFC, as glib
// composes it), 0 where there is none. Made once: composing each text costs more than
// converting it.
struct Compositions {
    uint32_t cp[16][128] = {};
    Compositions() {
        for (int d = 0; d < 16; ++d) {
            if (!kDiacritics[d].combining) continue;
            for (uint32_t base = 0x21; base < 0x7F; ++base) {
                std::string pair;
                utf8_append(pair, base);
                utf8_append(pair, kDiacritics[d].combining);
                gchar* nfc = g_utf8_normalize(pair.data(), gssize(pair.size()), G_NORMALIZE_DEFAULT_COMPOSE);
                if (!nfc) continue;
                const gunichar first = g_utf8_get_char(nfc);
                if (*g_utf8_next_char(nfc) == 0) cp[d][base] = first;
                g_free(nfc);
            }
        }
    }
};

uint32_t composed(int diacritic, uint32_t base) {
    static const Compositions table;
    return base < 0x80 ? table.cp[diacritic][base] : 0;
}

}  // namespace

std::string iso6937_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    bool combined = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        if (b < 0x80) {
            // The run of ASCII from here is taken as it is (NULs dropped, as unassigned).
            size_t end = i;
            while (end < bytes.size() && uint8_t(bytes[end]) < 0x80 && bytes[end] != 0) ++end;
            out.append(bytes, i, end - i);
            if (end > i) i = end - 1;
            continue;
        }
        if (!is_diacritic(b)) {
            if (uint32_t cp = plain(b)) utf8_append(out, cp);
            continue;
        }
        const Diacritic& d = kDiacritics[b - 0xC0];
        const bool has_next = i + 1 < bytes.size();
        const uint8_t next = has_next ? uint8_t(bytes[i + 1]) : 0;
        const uint32_t base = has_next && !is_diacritic(next) ? plain(next) : 0;
        if (base > 0x20 && base != 0x7F && !(base >= 0x80 && base <= 0x9F)) {
            if (const uint32_t one = composed(b - 0xC0, base)) {
                utf8_append(out, one);
            } else {
                utf8_append(out, base);
                utf8_append(out, d.combining);
                combined = true;
            }
            ++i;
        } else {
            utf8_append(out, d.spacing);
            if (base == 0x20) ++i;  // diacritic + space is the spacing form
        }
    }
    if (!combined) return out;
    gchar* nfc = g_utf8_normalize(out.data(), gssize(out.size()), G_NORMALIZE_DEFAULT_COMPOSE);
    if (!nfc) return out;
    std::string composed(nfc);
    g_free(nfc);
    return composed;
}
