#include "KvQSTBTeletextPes.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::size_t kStartCode = 4;    // 00 00 01 BD
constexpr std::size_t kLengthEnd = 6;    // start code, stream id, PES_packet_length
constexpr std::size_t kFixedHeader = 9;  // ... flags, PES_header_data_length
constexpr std::size_t kPtsBytes = 5;
constexpr std::uint8_t kEbuDataFirst = 0x10, kEbuDataLast = 0x1F;
constexpr std::uint8_t kTeletextUnit = 0x02, kTeletextSubtitleUnit = 0x03;
// Line offset and field parity, framing code, then the 42 bytes libzvbi decodes.
constexpr std::size_t kTeletextUnitLength = 0x2C, kTeletextBytes = 42, kTeletextBytesAt = 2;
constexpr unsigned kSecondFieldStart = 313;  // frame line of a second field's line 0

bool startCode(const std::uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == kPrivateStream1;
}

// Where another packet's start code lies in p[from, end), or end.
std::size_t nextStart(const std::uint8_t* p, std::size_t from, std::size_t end) {
    for (std::size_t i = from; i + kStartCode <= end; ++i)
        if (startCode(p + i)) return i;
    return end;
}

long long readPts(const std::uint8_t* t) {
    return (static_cast<long long>(t[0] >> 1) & 7) << 30 | static_cast<long long>(t[1]) << 22 |
           static_cast<long long>(t[2] >> 1) << 15 | static_cast<long long>(t[3]) << 7 | (t[4] >> 1);
}

// The frame line of a unit's field_parity and line_offset byte, as libzvbi numbers lines:
// 0 when the line is not given.
unsigned frameLine(std::uint8_t lofp) {
    const unsigned offset = lofp & 0x1F;
    if (offset == 0) return 0;
    const bool firstField = (lofp & 0x20) != 0;
    return offset + (firstField ? 0 : kSecondFieldStart);
}

}  // namespace

void KvQSTBTeletextPes::reset() {
    buf_.clear();
    pts_ = 0;
    skipping_ = false;
    searched_ = 0;
}

void KvQSTBTeletextPes::push(const std::uint8_t* data, std::size_t length, const Lines& lines,
                             const Complaint& complain) {
    buf_.insert(buf_.end(), data, data + length);
    // Where the last push left the search for a start code inside the packet it waits for:
    // each byte is searched once, however small the pieces.
    const std::size_t searched = searched_;
    searched_ = 0;
    std::size_t at = 0;
    while (buf_.size() - at >= kLengthEnd) {
        const std::uint8_t* p = buf_.data() + at;
        if (!startCode(p)) {
            if (!skipping_) complain("bytes outside any PES packet were skipped");
            skipping_ = true;
            ++at;
            continue;
        }
        skipping_ = false;
        const std::size_t total = kLengthEnd + (std::size_t(p[4]) << 8 | p[5]);
        // A packet cut short on its way runs into the next one: it ends where that one
        // starts, as soon as that start has come, not once its own length has.
        const std::size_t received = std::min(total, buf_.size() - at);
        const std::size_t cut = nextStart(p, at == 0 ? std::max(searched, kStartCode) : kStartCode, received);
        if (cut < received) {
            takeApart(p, cut, false, lines, complain);
            at += cut;
            continue;
        }
        if (received < total) {
            // The rest is still to come; a start code may begin in the last bytes searched.
            searched_ = received - (kStartCode - 1);
            break;
        }
        takeApart(p, total, true, lines, complain);
        at += total;
    }
    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at));
}

void KvQSTBTeletextPes::takeApart(const std::uint8_t* p, std::size_t total, bool whole, const Lines& lines,
                                  const Complaint& complain) {
    if (total < kFixedHeader + 1) {
        complain("a PES packet too short for its header was dropped");
        return;
    }
    if ((p[6] & 0xC0) != 0x80) {
        complain("a PES packet with a damaged header was dropped");
        return;
    }
    const std::size_t headerLength = p[8];
    const std::size_t units = kFixedHeader + headerLength + 1;  // after the data identifier
    if (units > total) {
        complain("a PES packet whose header overruns it was dropped");
        return;
    }
    if ((p[7] & 0x80) != 0) {
        if (headerLength < kPtsBytes) {
            complain("a PES packet whose time stamp overruns its header was dropped");
            return;
        }
        pts_ = readPts(p + kFixedHeader);
    }
    const std::uint8_t dataIdentifier = p[units - 1];
    if (dataIdentifier < kEbuDataFirst || dataIdentifier > kEbuDataLast) {
        complain("a PES packet that carries no EBU teletext was dropped");
        return;
    }
    lines_.clear();
    bool unitCut = false;
    for (std::size_t at = units; at < total;) {
        if (total - at < 2 || std::size_t(p[at + 1]) > total - at - 2) {
            unitCut = true;
            break;
        }
        const std::uint8_t id = p[at];
        const std::size_t length = p[at + 1];
        if ((id == kTeletextUnit || id == kTeletextSubtitleUnit) && length == kTeletextUnitLength) {
            const std::uint8_t* unit = p + at + 2;
            vbi_sliced s{};
            s.id = VBI_SLICED_TELETEXT_B;
            s.line = frameLine(unit[0]);
            // The PES carries each byte bit-reversed; libzvbi takes them as sent on the line.
            for (std::size_t i = 0; i < kTeletextBytes; ++i)
                s.data[i] = std::uint8_t(vbi_rev8(unit[kTeletextBytesAt + i]));
            lines_.push_back(s);
        }
        at += 2 + length;
    }
    if (!whole)
        complain("a PES packet cut short on its way was taken up to the next one's start");
    else if (unitCut)
        complain("a teletext data unit cut short was dropped");
    if (!lines_.empty()) lines(lines_.data(), unsigned(lines_.size()), pts_);
}
