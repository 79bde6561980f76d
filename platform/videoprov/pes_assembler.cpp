#include "videoprov/pes_assembler.h"

#include "ts/ts_packet.h"

namespace stb::videoprov {

namespace {
constexpr std::size_t kMaxPes = 4 * 1024 * 1024;
}

std::int64_t readTimestamp(const std::uint8_t* p) {
    if ((p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return kNoPts;
    return (std::int64_t(p[0] & 0x0E) << 29) | (std::int64_t(p[1]) << 22) | (std::int64_t(p[2] & 0xFE) << 14) |
           (std::int64_t(p[3]) << 7) | (p[4] >> 1);
}

void PesAssembler::reset() {
    gathered_.clear();
    active_ = false;
    expected_ = 0;
    lastCc_ = -1;
}

void PesAssembler::feed(const std::uint8_t* packets, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = packets + i * ts::kPacketSize;
        if (p[0] != ts::kSyncByte || ts::transportError(p) || ts::scrambling(p) != 0) continue;
        const std::size_t off = ts::payloadOffset(p);
        if (off >= ts::kPacketSize) continue;
        const int cc = ts::continuity(p);
        const bool repeated = cc == lastCc_ && !ts::payloadStart(p);
        if (repeated) continue;
        lastCc_ = cc;
        if (ts::payloadStart(p)) {
            finish();
            start(p + off, ts::kPacketSize - off);
            continue;
        }
        if (!active_) continue;
        // A gap inside a PES packet (a packet lost on air) keeps what was gathered: the
        // decoder conceals the missing slices, as FFmpeg does, and a picture dropped whole
        // here could be the only random-access point for seconds.
        gathered_.insert(gathered_.end(), p + off, p + ts::kPacketSize);
        if (expected_ && gathered_.size() >= expected_) finish();
        // A stream that never starts another PES packet must not grow without bound.
        else if (gathered_.size() > kMaxPes) reset();
    }
}

void PesAssembler::start(const std::uint8_t* payload, std::size_t len) {
    gathered_.assign(payload, payload + len);
    active_ = len >= 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
    if (!active_) {
        gathered_.clear();
        return;
    }
    const std::size_t pesLength = (std::size_t(payload[4]) << 8) | payload[5];
    expected_ = pesLength ? pesLength + 6 : 0;
    if (expected_ && gathered_.size() >= expected_) finish();
}

void PesAssembler::finish() {
    if (!active_) return;
    active_ = false;
    std::vector<std::uint8_t> pes;
    pes.swap(gathered_);
    if (expected_ && pes.size() > expected_) pes.resize(expected_);
    // PES header: 00 00 01 id len(2) flags(2) header_length, then optional fields.
    if (pes.size() < 9) return;
    const std::uint8_t id = pes[3];
    // Streams without the optional header (padding, private 2) carry nothing to decode.
    if (id == 0xBE || id == 0xBF) return;
    const std::size_t headerLength = pes[8];
    if ((pes[6] & 0xC0) != 0x80 || 9 + headerLength > pes.size()) return;
    EsUnit unit;
    const int ptsDts = pes[7] >> 6;
    if (ptsDts >= 2 && headerLength >= 5) unit.pts = readTimestamp(&pes[9]);
    if (ptsDts == 3 && headerLength >= 10) unit.dts = readTimestamp(&pes[14]);
    unit.data.assign(pes.begin() + 9 + std::ptrdiff_t(headerLength), pes.end());
    if (unit.data.empty()) return;
    emit_(std::move(unit));
}

}  // namespace stb::videoprov
