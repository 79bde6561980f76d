#pragma once
// Text output that is safe inside a signal handler after a fault: a fixed buffer on the
// caller's stack, our own number formatting, and write(2). No stdio, no allocation.
#include <cstddef>
#include <cstdint>

namespace stb::crash {

class SafeLine {
public:
    SafeLine& text(const char* s);
    SafeLine& text(const char* s, std::size_t n);
    // As printf's "%p": "0x" and lower-case hex digits, "(nil)" for 0.
    SafeLine& pointer(std::uintptr_t value);
    SafeLine& decimal(long long value);
    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    // Writes the whole line to fd (retrying short writes) and empties it.
    void writeTo(int fd);

private:
    // Long enough for "#N  address in <symbol, 1023> at <location, 1023>".
    char buf_[2304];
    std::size_t len_ = 0;
};

// Writes the whole text to fd, retrying after short writes and EINTR.
void writeAll(int fd, const char* data, std::size_t n);

}  // namespace stb::crash
