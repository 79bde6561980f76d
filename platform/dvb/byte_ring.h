#pragma once
// A byte ring of fixed capacity for the TS and PES outputs of the simulated demux.
// Not thread-safe; its owner locks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace stb::sim::dvb {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity = 0) { resize(capacity); }
    // Changes the capacity and empties the ring.
    void resize(std::size_t capacity) {
        buf_.assign(capacity, 0);
        head_ = size_ = 0;
    }
    void clear() { head_ = size_ = 0; }
    std::size_t capacity() const { return buf_.size(); }
    std::size_t size() const { return size_; }
    std::size_t room() const { return buf_.size() - size_; }
    bool empty() const { return size_ == 0; }

    // Appends all of data or nothing; false when it does not fit.
    bool put(const std::uint8_t* data, std::size_t n) {
        if (n == 0) return true;
        if (n > room()) return false;
        std::size_t tail = head_ + size_;
        if (tail >= buf_.size()) tail -= buf_.size();
        const std::size_t first = std::min(n, buf_.size() - tail);
        std::memcpy(buf_.data() + tail, data, first);
        std::memcpy(buf_.data(), data + first, n - first);
        size_ += n;
        return true;
    }
    // Takes up to n bytes.
    std::size_t get(std::uint8_t* out, std::size_t n) {
        n = std::min(n, size_);
        if (n == 0) return 0;
        const std::size_t first = std::min(n, buf_.size() - head_);
        std::memcpy(out, buf_.data() + head_, first);
        std::memcpy(out + first, buf_.data(), n - first);
        head_ += n;
        if (head_ >= buf_.size()) head_ -= buf_.size();
        size_ -= n;
        if (size_ == 0) head_ = 0;
        return n;
    }

private:
    std::vector<std::uint8_t> buf_;
    std::size_t head_ = 0, size_ = 0;
};

}  // namespace stb::sim::dvb
