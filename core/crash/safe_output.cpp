/*
 * Builds a line in a fixed buffer through chained appends, then hands it to write(2). The
 * formatters all append through the counted text(), which drops what no longer fits, so a full
 * buffer shortens the line.
 */
#include "safe_output.h"

#include <unistd.h>

#include <cerrno>

namespace stb::crash {

SafeLine& SafeLine::text(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len_ < sizeof buf_; ++i) buf_[len_++] = s[i];
    return *this;
}

SafeLine& SafeLine::text(const char* s) {
    std::size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return text(s, n);
}

SafeLine& SafeLine::pointer(std::uintptr_t value) {
    if (value == 0) return text("(nil)");
    char digits[2 * sizeof value];
    int n = 0;
    // Digits come out lowest first, so 0x1f is stored as "f1" and emitted from the end.
    for (; value; value >>= 4) digits[n++] = "0123456789abcdef"[value & 0xF];
    text("0x");
    while (n > 0) text(&digits[--n], 1);
    return *this;
}

SafeLine& SafeLine::decimal(long long value) {
    char digits[24];
    int n = 0;
    // Work in negative numbers so the smallest value needs no special case.
    const bool negative = value < 0;
    long long v = negative ? value : -value;
    do {
        // v is zero or negative here, so the remainder is too: -42 % 10 is -2, giving '2'.
        digits[n++] = char('0' - v % 10);
        v /= 10;
    } while (v);
    if (negative) text("-");
    while (n > 0) text(&digits[--n], 1);
    return *this;
}

void SafeLine::writeTo(int fd) {
    writeAll(fd, buf_, len_);
    len_ = 0;
}

void writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        // Any other error, or a write of nothing, drops the rest instead of looping forever.
        if (w <= 0) return;
        data += w;
        n -= std::size_t(w);
    }
}

}  // namespace stb::crash
