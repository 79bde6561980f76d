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
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool dropped_control(uint32_t cp) { return cp == 0 || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xE080 && cp <= 0xE09F); }

}  // namespace

void utf8_append(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

int utf8_sanitize(std::string& text) {
    std::string out;
    out.reserve(text.size());
    int replaced = 0;
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = decode_one(text, i, cp);
        if (n == 0) {
            utf8_append(out, kReplacement);
            ++replaced;
            changed = true;
            ++i;
            continue;
        }
        if (cp == 0x8A || cp == 0xE08A) {
            out += '\n';
            changed = true;
        } else if (dropped_control(cp)) {
            changed = true;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    if (changed) text.swap(out);
    return replaced;
}

bool utf8_valid(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = decode_one(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}
