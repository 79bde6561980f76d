#pragma once
// The files the MP3 fuzz targets read. An input is the file itself, or, when it begins
// with "STBF", a recipe for a large one: up to eight chains of ID3v2 tags, each a count
// (up to 4 Mi tags), a body size (up to 1 MiB), the tag's flags byte (0x10: a footer too)
// and the byte the bodies are filled with, then the rest of the input as it is. So a few
// bytes reach files of megabytes, where a parser that reads per tag shows (a chain of
// 30 MiB once held the screen for minutes). The file is at most 1 GiB; it is never laid
// out whole: each byte is computed where it is read.
//
// One thread per object.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <streambuf>
#include <vector>

namespace stb::mpa::fuzz {

class FuzzFile {
public:
    static constexpr int64_t kMaxBytes = int64_t(1) << 30;

    FuzzFile(const uint8_t* data, size_t size) {
        if (size < 5 || std::memcmp(data, "STBF", 4) != 0) {
            tail_.assign(data, data + size);
            size_ = int64_t(size);
            return;
        }
        const size_t chains = std::min<size_t>(data[4] % 9, (size - 5) / 8);
        const uint8_t* p = data + 5;
        for (size_t i = 0; i < chains; ++i, p += 8) {
            Chain c;
            c.count = (uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16) & 0x3FFFFF;
            c.body = (uint32_t(p[3]) | uint32_t(p[4]) << 8) * 16u;
            c.flags = p[5];
            c.fill = p[6];
            c.unit = 10 + int64_t(c.body) + ((c.flags & 0x10) ? 10 : 0);
            for (int k = 0; k < 10; ++k) {
                c.head[k] = header(c, false, k);
                c.foot[k] = header(c, true, k);
            }
            c.count = std::min<uint64_t>(c.count, uint64_t((kMaxBytes - size_) / c.unit));
            c.start = size_;
            size_ += int64_t(c.count) * c.unit;
            chains_.push_back(c);
        }
        tailStart_ = size_;
        tail_.assign(p, data + size);
        size_ += int64_t(tail_.size());
    }

    int64_t size() const { return size_; }
    bool recipe() const { return !chains_.empty(); }

    uint8_t at(int64_t offset) const {
        if (offset < 0 || offset >= size_) return 0;
        uint8_t b = 0;
        read(offset, &b, 1);
        return b;
    }
    // A run of bytes: a tag's body at a time, not a byte at a time.
    void read(int64_t offset, uint8_t* out, size_t n) const {
        while (n > 0) {
            size_t run = 1;
            const Chain* c = chainAt(offset);
            if (offset >= tailStart_) {
                run = std::min(n, size_t(size_ - offset));
                std::memcpy(out, tail_.data() + (offset - tailStart_), run);
            } else if (c) {
                const int64_t r = (offset - c->start) % c->unit;
                const int64_t bodyEnd = 10 + int64_t(c->body);
                if (r < 10) {
                    run = std::min(n, size_t(10 - r));
                    std::memcpy(out, c->head + r, run);
                } else if (r < bodyEnd) {
                    run = std::min(n, size_t(bodyEnd - r));
                    std::memset(out, c->fill, run);
                } else {
                    run = std::min(n, size_t(c->unit - r));
                    std::memcpy(out, c->foot + (r - bodyEnd), run);
                }
            } else {
                *out = 0;
            }
            out += run;
            offset += int64_t(run);
            n -= run;
        }
    }

private:
    struct Chain {
        uint64_t count = 0;
        uint32_t body = 0;
        uint8_t flags = 0, fill = 0;
        int64_t unit = 10, start = 0;
        uint8_t head[10] = {}, foot[10] = {};  // a tag's header and footer
    };
    const Chain* chainAt(int64_t offset) const {
        for (const Chain& c : chains_)
            if (offset >= c.start && offset < c.start + int64_t(c.count) * c.unit) return &c;
        return nullptr;
    }
    static uint8_t header(const Chain& c, bool footer, int i) {
        switch (i) {
        case 0: return footer ? '3' : 'I';
        case 1: return 'D';
        case 2: return footer ? 'I' : '3';
        case 3: return 4;
        case 4: return 0;
        case 5: return c.flags;
        default: return uint8_t((c.body >> (7 * (9 - i))) & 0x7F);
        }
    }
    std::vector<Chain> chains_;
    std::vector<uint8_t> tail_;
    int64_t tailStart_ = 0;
    int64_t size_ = 0;
};

// A read-only stream over a FuzzFile that counts the bytes its reader takes.
class FuzzStreamBuf : public std::streambuf {
public:
    explicit FuzzStreamBuf(const FuzzFile& file) : file_(file) {}
    int64_t taken = 0;

protected:
    int_type underflow() override {
        return at_ < file_.size() ? traits_type::to_int_type(char(file_.at(at_))) : traits_type::eof();
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (c != traits_type::eof()) ++at_, ++taken;
        return c;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, file_.size() - at_));
        file_.read(at_, reinterpret_cast<uint8_t*>(s), size_t(k));
        at_ += k;
        taken += k;
        return std::streamsize(k);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? file_.size() : at_;
        if (base + off < 0) return pos_type(off_type(-1));
        at_ = base + off;
        return pos_type(off_type(at_));
    }
    pos_type seekpos(pos_type p, std::ios_base::openmode m) override { return seekoff(off_type(p), std::ios_base::beg, m); }

private:
    const FuzzFile& file_;
    int64_t at_ = 0;
};

}  // namespace stb::mpa::fuzz
