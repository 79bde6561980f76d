/*
 * Reads big-endian integers, byte runs and nested ranges from a buffer, with the bounds decision
 * kept in take(). Each read asks take() first and moves the position when it agrees. The first
 * failure is recorded in a state shared with the readers made by sub(), and error() turns it into
 * text.
 */
#include "si_reader.h"

#include <cstdio>

bool SiReader::take(size_t n) {
    if (state_->failed) return false;
    // Subtracting keeps a huge n from wrapping a sum; it cannot underflow because pos_ never
    // passes n_.
    if (n > n_ - pos_) {
        state_->failed = true;
        state_->what = "read past the end";
        state_->wanted = n;
        state_->at = pos_;
        state_->had = n_ - pos_;
        return false;
    }
    return true;
}

uint8_t SiReader::u8() {
    if (!take(1)) return 0;
    return p_[pos_++];
}

uint16_t SiReader::u16() {
    if (!take(2)) return 0;
    uint16_t v = uint16_t(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint32_t SiReader::u24() {
    if (!take(3)) return 0;
    uint32_t v = uint32_t(p_[pos_]) << 16 | uint32_t(p_[pos_ + 1]) << 8 | p_[pos_ + 2];
    pos_ += 3;
    return v;
}

uint32_t SiReader::u32() {
    if (!take(4)) return 0;
    uint32_t v = uint32_t(p_[pos_]) << 24 | uint32_t(p_[pos_ + 1]) << 16 | uint32_t(p_[pos_ + 2]) << 8 | p_[pos_ + 3];
    pos_ += 4;
    return v;
}

const uint8_t* SiReader::bytes(size_t n) {
    if (!take(n)) return nullptr;
    const uint8_t* at = p_ + pos_;
    pos_ += n;
    return at;
}

SiReader SiReader::sub(size_t n) {
    const uint8_t* at = bytes(n);
    if (!at) return SiReader(nullptr, 0, state_);
    return SiReader(at, n, state_);
}

void SiReader::fail(const char* what) {
    if (state_->failed) return;
    state_->failed = true;
    state_->what = what;
    state_->at = pos_;
}

std::string SiReader::error() const {
    if (!state_->failed) return {};
    char buf[160];
    // wanted is nonzero only after a short read, as take(0) cannot run short; fail() leaves it at
    // 0.
    if (state_->wanted)
        std::snprintf(buf, sizeof buf, "%s: %zu bytes wanted, %zu left", state_->what, state_->wanted, state_->had);
    else
        std::snprintf(buf, sizeof buf, "%s", state_->what);
    return buf;
}
