#pragma once
// A byte ring of fixed capacity for the TS and PES outputs of the simulated demux.
// Not thread-safe; its owner locks. Besides put and get, a writer may reserve room and a
// reader take a span of data, copy with the lock released and commit or consume after:
// room and data never overlap, and neither call moves what the other one holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace stb::sim::dvb {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity = 0) { resize(capacity); }
    // Changes the capacity and empties the ring. The storage is not cleared: a ring's pages
    // take memory only once data passes through them (each adapter has a DVR ring of
    // nearly 2 MB whether it is used or not), and nothing is read that was not written.
    void resize(std::size_t capacity) {
        if (capacity != capacity_) {
            buf_.reset(capacity ? new std::uint8_t[capacity] : nullptr);
            capacity_ = capacity;
        }
        head_ = size_ = 0;
    }
    void clear() { head_ = size_ = 0; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return capacity_ - size_; }
    bool empty() const { return size_ == 0; }

    // Appends all of data or nothing; false when it does not fit.
    bool put(const std::uint8_t* data, std::size_t n) {
        if (n == 0) return true;
        if (n > room()) return false;
        std::size_t tail = head_ + size_;
        if (tail >= capacity_) tail -= capacity_;
        const std::size_t first = std::min(n, capacity_ - tail);
        std::memcpy(buf_.get() + tail, data, first);
        if (n > first) std::memcpy(buf_.get(), data + first, n - first);
        size_ += n;
        return true;
    }
    // Two pieces of the ring, in order (the second empty unless the first reaches its end).
    struct Span {
        std::uint8_t* first = nullptr;
        std::size_t firstBytes = 0;
        std::uint8_t* second = nullptr;
        std::size_t secondBytes = 0;
        std::size_t bytes() const { return firstBytes + secondBytes; }
    };
    // The room for the next n bytes (n at most room()); they count once committed.
    Span reserve(std::size_t n) {
        std::size_t tail = head_ + size_;
        if (tail >= capacity_) tail -= capacity_;
        return split(tail, std::min(n, room()));
    }
    void commit(std::size_t n) { size_ += std::min(n, room()); }
    // The first bytes held, up to n; they stay until consumed.
    Span peek(std::size_t n) { return split(head_, std::min(n, size_)); }
    // Drops the first n bytes. Unlike get, an empty ring keeps its position: a reservation
    // made before stays where it was.
    void consume(std::size_t n) {
        n = std::min(n, size_);
        head_ += n;
        if (head_ >= capacity_) head_ -= capacity_;
        size_ -= n;
    }

    // Takes up to n bytes.
    std::size_t get(std::uint8_t* out, std::size_t n) {
        n = std::min(n, size_);
        if (n == 0) return 0;
        const std::size_t first = std::min(n, capacity_ - head_);
        std::memcpy(out, buf_.get() + head_, first);
        if (n > first) std::memcpy(out + first, buf_.get(), n - first);
        head_ += n;
        if (head_ >= capacity_) head_ -= capacity_;
        size_ -= n;
        if (size_ == 0) head_ = 0;
        return n;
    }

private:
    Span split(std::size_t at, std::size_t n) {
        Span s;
        if (n == 0) return s;
        s.first = buf_.get() + at;
        s.firstBytes = std::min(n, capacity_ - at);
        if (n > s.firstBytes) {
            s.second = buf_.get();
            s.secondBytes = n - s.firstBytes;
        }
        return s;
    }

    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t capacity_ = 0, head_ = 0, size_ = 0;
};

}  // namespace stb::sim::dvb
