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

// What is wrong with a whole packet, or null; fills `out` when nothing is.
const char* parse(const std::uint8_t* p, std::size_t total, PesPacket& out) {
    if (total < kFixedHeader) return "a PES packet too short for its header was dropped";
    if ((p[6] & 0xC0) != 0x80) return "a PES packet with a damaged header was dropped";
    const std::size_t headerLength = p[8];
    if (kFixedHeader + headerLength > total) return "a PES packet whose header overruns it was dropped";
    out = PesPacket{};
    if ((p[7] & 0x80) != 0) {
        if (headerLength < 5) return "a PES packet whose time stamp overruns its header was dropped";
        const std::uint8_t* t = p + kFixedHeader;
        out.pts = (std::uint64_t(t[0] >> 1) & 7) << 30 | std::uint64_t(t[1]) << 22 |
                  std::uint64_t(t[2] >> 1) << 15 | std::uint64_t(t[3]) << 7 | std::uint64_t(t[4] >> 1);
        out.hasPts = true;
    }
    const std::uint8_t* payload = p + kFixedHeader + headerLength;
    const std::size_t payloadLength = total - kFixedHeader - headerLength;
    if (payloadLength < 2 || payload[0] != kDataIdentifier || payload[1] != kSubtitleStreamId)
        return "a PES packet that carries no DVB subtitles was dropped";
    // The segments must chain to the end-of-data marker (stuffing after it): a packet
    // whose length took in bytes of others (one cut short before it) fails here.
    std::size_t at = 2;
    while (at < payloadLength && payload[at] == kSegmentSync) {
        if (payloadLength - at < 6) return "a PES packet with a cut segment was dropped";
        at += 6 + (std::size_t(payload[at + 4]) << 8 | payload[at + 5]);
        if (at > payloadLength) return "a PES packet with a cut segment was dropped";
    }
    if (at == payloadLength || payload[at] != kEndOfData) return "a PES packet whose segments do not end in its end marker was dropped";
    for (std::size_t i = at; i < payloadLength; ++i)
        if (payload[i] != kEndOfData) return "a PES packet with bytes after its end marker was dropped";
    out.data = payload + 2;
    out.length = payloadLength - 2;
    return nullptr;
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
        if (const char* why = parse(buf_.data() + at, total, p)) {
            complain(why);
            at += 4;  // its start code may have been a chance match: look inside it again
            continue;
        }
        sink(p);
        at += total;
    }
    if (skipped) complain("bytes outside any PES packet were skipped");
    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at));
}

}  // namespace stb::dvbsub
