#pragma once
// SiReader: the one way broadcast bytes are read in the SI parser.
//
// A reader walks a byte range big-endian. Every read is checked against what remains;
// the first read that does not fit puts the reader (and every reader cut from it with
// sub()) into a failed state, returns 0 or null, and remembers what was asked for. Later
// reads keep failing, so a parser reads a whole structure and checks ok() once.
//
// Readers do not own the bytes; the range must outlive them. Not thread-safe (a reader
// belongs to the one parse that made it).

#include <cstddef>
#include <cstdint>
#include <string>

class SiReader {
public:
    SiReader(const uint8_t* data, size_t size) : p_(data), n_(data ? size : 0), state_(&own_) {}
    SiReader(const SiReader&) = delete;
    SiReader& operator=(const SiReader&) = delete;
    SiReader(SiReader&& o) noexcept : p_(o.p_), n_(o.n_), pos_(o.pos_), own_(o.own_), state_(o.state_) {
        if (o.state_ == &o.own_) state_ = &own_;
    }

    bool ok() const { return !state_->failed; }
    // Description of the first failure ("" while ok).
    std::string error() const;
    size_t remaining() const { return ok() ? n_ - pos_ : 0; }
    bool empty() const { return remaining() == 0; }
    size_t offset() const { return pos_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    // n bytes, or null when fewer remain.
    const uint8_t* bytes(size_t n);
    void skip(size_t n) { (void)bytes(n); }
    // The next n bytes as a reader of their own that shares this reader's failure state.
    // When fewer remain, this reader fails and the result is empty (and failed too).
    SiReader sub(size_t n);
    // Marks the reader failed with a reason of the caller (a bad value, not a short read).
    void fail(const char* what);

private:
    struct State {
        bool failed = false;
        const char* what = "";
        size_t wanted = 0;
        size_t at = 0;
        size_t had = 0;
    };
    SiReader(const uint8_t* data, size_t size, State* shared) : p_(data), n_(size), state_(shared) {}
    bool take(size_t n);

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    State own_;
    State* state_;
};
