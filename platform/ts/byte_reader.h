#pragma once
// A bounds-checked reader over a byte range with a sticky error state: a read past the
// end yields zeros and marks the reader failed, so a parser can read a whole structure
// and check ok() once.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stb::ts {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t len) : p_(data), end_(data + len) {}

    bool ok() const { return ok_; }
    std::size_t left() const { return ok_ ? std::size_t(end_ - p_) : 0; }
    const std::uint8_t* here() const { return p_; }

    std::uint32_t u8() { return take(1) ? p_[-1] : 0; }
    std::uint32_t u16() { return take(2) ? (std::uint32_t(p_[-2]) << 8) | p_[-1] : 0; }
    std::uint32_t u24() { return take(3) ? (std::uint32_t(p_[-3]) << 16) | (std::uint32_t(p_[-2]) << 8) | p_[-1] : 0; }
    std::uint32_t u32() {
        return take(4) ? (std::uint32_t(p_[-4]) << 24) | (std::uint32_t(p_[-3]) << 16) | (std::uint32_t(p_[-2]) << 8) |
                             p_[-1]
                       : 0;
    }
    std::string bytes(std::size_t n) {
        return take(n) ? std::string(reinterpret_cast<const char*>(p_ - n), n) : std::string();
    }
    bool skip(std::size_t n) { return take(n); }
    // A reader over the next n bytes; this one moves past them.
    ByteReader sub(std::size_t n) {
        if (!take(n)) return ByteReader(nullptr, 0, false);
        return ByteReader(p_ - n, n);
    }

private:
    ByteReader(const std::uint8_t* d, std::size_t n, bool ok) : p_(d), end_(d + n), ok_(ok) {}
    bool take(std::size_t n) {
        if (!ok_ || std::size_t(end_ - p_) < n) {
            ok_ = false;
            p_ = end_;
            return false;
        }
        p_ += n;
        return true;
    }
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

}  // namespace stb::ts
