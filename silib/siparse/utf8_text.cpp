/*
 * Checks, builds and repairs UTF-8 text, with decode_one as the single judge of what is
 * well-formed. utf8_sanitize first lets kept_run_end look for a place that needs work and leaves
 * the text untouched when there is none. Otherwise it rebuilds the text in a second string,
 * alternating single repairs with whole kept runs, and swaps it in at the end.
 */
#include "utf8_text.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at s[i] and its code point; 0 when malformed.
size_t decode_one(const std::string& s, size_t i, uint32_t& cp) {
    const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
    const size_t left = s.size() - i;
    const uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n;
    uint32_t min;
    // C0 and C1 could only start overlong forms and F5 upwards only values above U+10FFFF, so they
    // fall through to malformed, as do stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (left < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(k) & 0x3F);
    }
    // The lead byte alone does not exclude every bad value: E0 80 AF decodes to 0x2F, below the
    // minimum 0x800 for three bytes, and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool dropped_control(uint32_t cp) { return cp == 0 || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xE080 && cp <= 0xE09F); }

// The end of the run of sequences from at that are kept as they are: well-formed, and
// neither NUL, a control code nor CR/LF.
size_t kept_run_end(const std::string& text, size_t at) {
    uint32_t cp = 0;
    while (at < text.size()) {
        const uint8_t c = uint8_t(text[at]);
        // NUL is left out of this ASCII shortcut so that it reaches dropped_control below and ends
        // the run.
        if (c != 0 && c < 0x80) {
            ++at;
            continue;
        }
        const size_t n = decode_one(text, at, cp);
        if (n == 0 || cp == 0x8A || cp == 0xE08A || dropped_control(cp)) break;
        at += n;
    }
    return at;
}

}  // namespace

void utf8_append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
        return;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    char b[4];
    size_t n;
    if (cp < 0x800) {
        // For example U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits
        // 0x29 into the continuation byte.
        b[0] = char(0xC0 | cp >> 6);
        b[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = char(0xE0 | cp >> 12);
        b[1] = char(0x80 | (cp >> 6 & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = char(0xF0 | cp >> 18);
        b[1] = char(0x80 | (cp >> 12 & 0x3F));
        b[2] = char(0x80 | (cp >> 6 & 0x3F));
        b[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

int utf8_sanitize(std::string& text) {
    // Most texts need nothing: find the first byte that does, and copy only from there,
    // a run of kept bytes at a time.
    size_t i = kept_run_end(text, 0);
    if (i == text.size()) return 0;

    std::string out;
    out.reserve(text.size() + 2);
    out.append(text, 0, i);
    int replaced = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t n = decode_one(text, i, cp);
        if (n == 0) {
            utf8_append(out, kReplacement);
            ++replaced;
            // Only one byte is skipped, so a valid sequence right after a broken one survives; a
            // cut-off E2 82 at the end counts as two replacements.
            ++i;
            continue;
        }
        if (cp == 0x8A || cp == 0xE08A) {
            out += '\n';
            i += n;
            continue;
        }
        if (dropped_control(cp)) {
            i += n;
            continue;
        }
        // The sequence at i has already passed the checks, so the search starts behind it and each
        // round moves forward by at least n bytes.
        const size_t end = kept_run_end(text, i + n);
        out.append(text, i, end - i);
        i = end;
    }
    text.swap(out);
    return replaced;
}

// NUL and the control codes pass here, so true does not mean that utf8_sanitize would leave the
// text unchanged.
bool utf8_valid(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = decode_one(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}
