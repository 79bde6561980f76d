#include "dvbsub/pes_assembler.h"

namespace stb::dvbsub {

namespace {

constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::size_t kFixedHeader = 9;  // start code, stream id, length, flags, header length
constexpr std::uint8_t kDataIdentifier = 0x20, kSubtitleStreamId = 0x00;
constexpr std::uint8_t kSegmentSync = 0x0F, kEndOfData = 0xFF;

bool startsPacket(const std::vector<std::uint8_t>& b, std::size_t i) {
    return b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == kPrivateStream1;
}

// How a packet reads: whole, cut (its whole segments kept), or dropped.
enum class Reading { Whole, Cut, Dropped };

struct Parsed {
    Reading reading = Reading::Dropped;
    const char* why = nullptr;  // for a cut or dropped one
    std::size_t next = 0;       // a cut one: where the packet it ran into starts, or 0
};

// The end of the segments that lie whole in payload[2, limit): each one's header and data
// inside it, one after another.
std::size_t wholeSegments(const std::uint8_t* payload, std::size_t limit) {
    std::size_t at = 2;
    while (at + 6 <= limit && payload[at] == kSegmentSync) {
        const std::size_t end = at + 6 + (std::size_t(payload[at + 4]) << 8 | payload[at + 5]);
        if (end > limit) break;
        at = end;
    }
    return at;
}

Parsed parse(const std::uint8_t* p, std::size_t total, PesPacket& out) {
    auto dropped = [](const char* why) { return Parsed{Reading::Dropped, why, 0}; };
    if (total < kFixedHeader) return dropped("a PES packet too short for its header was dropped");
    if ((p[6] & 0xC0) != 0x80) return dropped("a PES packet with a damaged header was dropped");
    const std::size_t headerLength = p[8];
    if (kFixedHeader + headerLength > total) return dropped("a PES packet whose header overruns it was dropped");
    out = PesPacket{};
    if ((p[7] & 0x80) != 0) {
        if (headerLength < 5) return dropped("a PES packet whose time stamp overruns its header was dropped");
        const std::uint8_t* t = p + kFixedHeader;
        out.pts = (std::uint64_t(t[0] >> 1) & 7) << 30 | std::uint64_t(t[1]) << 22 |
                  std::uint64_t(t[2] >> 1) << 15 | std::uint64_t(t[3]) << 7 | std::uint64_t(t[4] >> 1);
        out.hasPts = true;
    }
    const std::size_t payloadAt = kFixedHeader + headerLength;
    const std::uint8_t* payload = p + payloadAt;
    const std::size_t payloadLength = total - payloadAt;
    if (payloadLength < 2 || payload[0] != kDataIdentifier || payload[1] != kSubtitleStreamId)
        return dropped("a PES packet that carries no DVB subtitles was dropped");
    out.data = payload + 2;
    // Whole: the segments chain to the end-of-data marker, only stuffing after it.
    const std::size_t chained = wholeSegments(payload, payloadLength);
    bool whole = chained < payloadLength && payload[chained] == kEndOfData;
    for (std::size_t i = chained; whole && i < payloadLength; ++i) whole = payload[i] == kEndOfData;
    if (whole) {
        out.length = payloadLength - 2;
        return Parsed{Reading::Whole, nullptr, 0};
    }
    // Damaged. A packet that lost transport packets on its way took in the bytes of the
    // ones after it, up to its length: it ends where the next one starts. Every segment
    // whole before that is kept; the cut one and what follows it are not.
    std::size_t next = 0;
    for (std::size_t i = payloadAt; next == 0 && i + 4 <= total; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == kPrivateStream1) next = i;
    const std::size_t kept = wholeSegments(payload, next ? next - payloadAt : payloadLength);
    out.length = kept - 2;
    if (out.length == 0) return Parsed{Reading::Dropped, "a PES packet without one whole segment was dropped", next};
    return Parsed{Reading::Cut, "a PES packet cut short was decoded up to its last whole segment", next};
}

}  // namespace

void PesAssembler::push(const std::uint8_t* data, std::size_t length, const Sink& sink, const Complaint& complain) {
    buf_.insert(buf_.end(), data, data + length);
    std::size_t at = 0;
    bool skipped = false;
    while (buf_.size() - at >= 6) {
        if (!startsPacket(buf_, at)) {
            ++at;
            skipped = true;
            continue;
        }
        const std::size_t total = 6 + (std::size_t(buf_[at + 4]) << 8 | buf_[at + 5]);
        if (total < kFixedHeader) {  // an unbounded (length 0) or impossible packet
            complain("a PES packet without a usable length was dropped");
            at += 4;
            continue;
        }
        if (buf_.size() - at < total) break;  // the rest is still to come
        if (skipped) {
            complain("bytes outside any PES packet were skipped");
            skipped = false;
        }
        PesPacket p;
        const Parsed parsed = parse(buf_.data() + at, total, p);
        if (parsed.reading != Reading::Whole) complain(parsed.why);
        if (parsed.reading != Reading::Dropped) sink(p);
        if (parsed.reading == Reading::Whole)
            at += total;
        else if (parsed.next != 0)
            at += parsed.next;  // the packet it ran into
        else
            at += 4;  // its start code may have been a chance match: look inside it again
    }
    if (skipped) complain("bytes outside any PES packet were skipped");
    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at));
}

}  // namespace stb::dvbsub
