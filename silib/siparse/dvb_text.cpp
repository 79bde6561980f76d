/*
 * Turns broadcast text into UTF-8 by the selector in its first byte. The constructor opens the
 * iconv handles once, to_utf8 picks a branch, and run_iconv does the work for the ISO 8859 parts
 * and UCS-2, while ISO 6937 and UTF-8 go other ways. Each path ends in utf8_sanitize, so a branch
 * may leave raw bytes in its output. Handles carry conversion state, which is why run_iconv resets
 * them before use.
 */
#include "dvb_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "iso6937.h"
#include "sivra_trace.h"
#include "utf8_text.h"

namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// Table number used in conversion traces for UCS-2.
constexpr int kTableUcs2 = 17;

}  // namespace

DvbTextConverter::DvbTextConverter() {
    for (int part = 0; part <= 16; ++part) {
        // Every entry is set before the skip, so 0 and 12 hold kNoHandle and the destructor can
        // test all of them. A failed iconv_open leaves the same value: the converter stays usable,
        // only without that part.
        iso8859_[part] = kNoHandle;
        if (part == 0 || part == 12) continue;
        char name[16];
        std::snprintf(name, sizeof name, "ISO-8859-%d", part);
        iso8859_[part] = iconv_open("UTF-8", name);
        if (iso8859_[part] == kNoHandle)
            sivra_trace(0, "ERROR: Cannot set conversion %s to UTF-8, %s\n", name, std::strerror(errno));
    }
    // The basic multilingual plane of ISO/IEC 10646 as DVB sends it: two bytes per
    // character, most significant first.
    ucs2_ = iconv_open("UTF-8", "UCS-2BE");
    if (ucs2_ == kNoHandle)
        sivra_trace(0, "ERROR: Cannot set conversion from %s to UTF-8, %s\n", "UCS-2BE", std::strerror(errno));
}

DvbTextConverter::~DvbTextConverter() {
    for (iconv_t h : iso8859_)
        if (h != kNoHandle) iconv_close(h);
    if (ucs2_ != kNoHandle) iconv_close(ucs2_);
}

// The range check comes first because part can be computed from a broadcast byte.
iconv_t DvbTextConverter::part_handle(int part) const {
    if (part < 1 || part > 16) return kNoHandle;
    return iso8859_[part];
}

bool DvbTextConverter::run_iconv(iconv_t h, int table, const std::string& body, std::string& out) {
    out.clear();
    if (h == kNoHandle) {
        sivra_trace(0, "ERROR: Conversion error: dvb_string_type %d, converted %x,  ret code %d, offending char %c\n",
                    table, 0, -1, body.empty() ? ' ' : body[0]);
        return false;
    }
    iconv(h, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    // The number of bytes to step over at an error: a whole character in UCS-2, or the rest of the
    // text would be read shifted by one byte.
    const size_t unit = h == ucs2_ ? 2 : 1;
    bool clean = true;
    char buf[1024];
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    // Each turn converts as much as fits in buf; iconv itself moves in and in_left, so the next
    // turn goes on where this one stopped.
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t rc = iconv(h, &in, &in_left, &o, &o_left);
        // Saved at once, since append and the trace below may change errno.
        const int err = errno;
        out.append(buf, size_t(o - buf));
        if (rc != size_t(-1)) {
            if (rc != 0) clean = false;  // irreversible conversions
            continue;
        }
        // The output buffer is full, which is no error: its content is already in out and the next
        // turn has an empty buffer.
        if (err == E2BIG) continue;
        // An undefined or incomplete unit: report it, mark it and go on after it.
        if (clean) {
            // Only the first error of a text is traced, because clean is false from then on; one
            // badly coded text would otherwise flood the log.
            sivra_trace(0,
                        "ERROR: Conversion error: dvb_string_type %d, converted %x,  ret code %d, offending char %c\n",
                        table, unsigned(body.size() - in_left), int(rc), *in);
            if (sivra_traces(0)) {
                errno = err;
                std::perror("dvb_text_to_utf8: ");
            }
        }
        clean = false;
        utf8_append(out, 0xFFFD);
        // A lone last byte of an odd-length UCS-2 text is shorter than a unit, so the skip is cut
        // to what is left and in_left cannot wrap below zero.
        const size_t skip = in_left < unit ? in_left : unit;
        in += skip;
        in_left -= skip;
        iconv(h, nullptr, nullptr, nullptr, nullptr);
    }
    return clean;
}

std::string DvbTextConverter::convert(const uint8_t* bytes, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes), n);
    to_utf8(&s);
    return s;
}

std::string* DvbTextConverter::to_utf8(std::string* text) {
    std::string& s = *text;
    if (s.size() > kMaxInput) {
        sivra_trace(0, "ERROR: String legth too large %d\n", int(4 * s.size()));
        utf8_sanitize(s);
        return text;
    }
    if (s.empty() || s[0] == 0) {
        sivra_trace(1, "WARNING: String input size 0 in dvb_text_to_utf8\n");
        utf8_sanitize(s);
        return text;
    }
    sivra_trace(4, "converting %d input ", int(s.size()));
    const uint8_t first = uint8_t(s[0]);
    std::string out;
    if (first >= 0x20) {
        sivra_trace(4, "6937\n");
        out = iso6937_to_utf8(s);
    } else if (first <= 0x0B) {
        // 0x01 is part 5 and 0x05 part 9. 0x08 gives 12, which has no handle.
        const int part = first + 4;
        sivra_trace(4, "short list iso8859-%d\n", part);
        // False with an empty out means there was no handle, since a bad byte leaves at least
        // U+FFFD. The text is then kept with its selector. A selector alone converts cleanly and
        // gives an empty text.
        if (!run_iconv(part_handle(part), part, s.substr(1), out) && out.empty()) out = s;
    } else if (first == 0x10) {
        // A missing byte reads as -1, which fails the test below, so a text cut short never
        // reaches substr(3).
        const int hi = s.size() > 1 ? uint8_t(s[1]) : -1;
        const int part = s.size() > 2 ? uint8_t(s[2]) : -1;
        if (hi != 0 || part < 1 || part > 15) {
            sivra_trace(0, "ERROR: Incorrect index in text long list conversion %d.%d", hi, part);
            out = s;
        } else {
            sivra_trace(4, "long list iso8859-%d\n", part);
            if (!run_iconv(part_handle(part), part, s.substr(3), out) && out.empty()) out = s;
        }
    } else if (first == 0x11) {
        sivra_trace(4, "iso10646-1\n");
        run_iconv(ucs2_, kTableUcs2, s.substr(1), out);
    } else if (first == 0x15) {
        sivra_trace(4, " UTF-8\n");
        out = s.substr(1);
    } else if (first == 0x12) {
        sivra_trace(1, "WARNING: Korean charset not supported\n");
        out = s;
    } else if (first == 0x13) {
        sivra_trace(1, "WARNING: Simplified Chinese chipset not supported\n");
        out = s;
    } else if (first == 0x14) {
        sivra_trace(1, "WARNING: Traditional Chinese not supported\n");
        out = s;
    } else if (first == 0x1F) {
        sivra_trace(0, "ERROR: %d bytes to ETSI TR 101 162 specific encoding(type 0x1f) %x not supported\n",
                    int(s.size() - 1), s.size() > 1 ? unsigned(uint8_t(s[1])) : 0u);
        out = s;
    } else {
        sivra_trace(0, "ERROR:  %d bytes to Unknown decoding %x\n", int(s.size()), unsigned(first));
        out = s;
    }
    // The result is built in out and swapped in last, because the branches still read s.
    utf8_sanitize(out);
    s.swap(out);
    return text;
}
