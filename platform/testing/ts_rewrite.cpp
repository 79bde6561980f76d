/*
 * Splits one PID of a transport stream into its PES packets, remembering the offset of each
 * transport packet, and builds a changed copy of the stream from that. Both rewriting functions
 * start from capturedPes and then walk the stream again in whole packets, looking each offset up
 * to decide whether to copy, replace or drop it. The stream has to begin on a packet boundary,
 * since nothing here searches for the sync byte.
 */
#include "testing/ts_rewrite.h"

#include <algorithm>
#include <set>

#include "ts/ts_packet.h"

namespace stb::test {

namespace {

constexpr std::size_t kPayload = ts::kPacketSize - 4;

const std::uint8_t* at(const std::string& ts, std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(ts.data() + offset);
}

bool ofPid(const std::string& ts, std::size_t offset, std::uint16_t pid) {
    const std::uint8_t* p = at(ts, offset);
    return p[0] == ts::kSyncByte && ts::pid(p) == pid;
}

// One transport packet of `pid` carrying up to 184 bytes of `pes` from `from`.
std::string packetOf(std::uint16_t pid, bool start, int continuity, const std::string& pes, std::size_t from) {
    // `from` must not lie beyond the end of `pes`, or the subtraction wraps.
    const std::size_t n = std::min(kPayload, pes.size() - from);
    std::string p(ts::kPacketSize, '\xFF');
    p[0] = char(ts::kSyncByte);
    p[1] = char((start ? 0x40 : 0) | (pid >> 8));
    p[2] = char(pid & 0xFF);
    std::size_t payload = 4;
    // With 100 bytes left, the adaptation length is 83 and the payload starts at 188 - 100 = 88.
    // With 183 left, the length is 0, there is no room for a flags byte, and the payload starts at
    // 5.
    if (n < kPayload) {  // adaptation stuffing fills the packet out
        p[3] = char(0x30 | (continuity & 0x0F));
        p[4] = char(kPayload - n - 1);
        if (kPayload - n >= 2) p[5] = '\0';  // no flags
        payload = ts::kPacketSize - n;
    } else {
        p[3] = char(0x10 | (continuity & 0x0F));
    }
    p.replace(payload, n, pes, from, n);
    return p;
}

}  // namespace

std::vector<CapturedPes> capturedPes(const std::string& ts, std::uint16_t pid) {
    std::vector<CapturedPes> out;
    for (std::size_t off = 0; off + ts::kPacketSize <= ts.size(); off += ts::kPacketSize) {
        if (!ofPid(ts, off, pid)) continue;
        const std::uint8_t* p = at(ts, off);
        if (ts::payloadStart(p)) out.emplace_back();
        if (out.empty()) continue;
        const std::size_t payload = ts::payloadOffset(p);
        if (payload < ts::kPacketSize) out.back().bytes.append(ts, off + payload, ts::kPacketSize - payload);
        // A packet without payload is listed too, so it counts as one of the PES packet's
        // transport packets when these are replaced or cut.
        out.back().packets.push_back(off);
    }
    return out;
}

std::string rewritePes(const std::string& ts, std::uint16_t pid,
                       const std::function<std::string(std::size_t, const std::string&)>& edit) {
    const std::vector<CapturedPes> pes = capturedPes(ts, pid);
    // Which PES packet, and which of its transport packets, each offset is.
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> slot;
    std::vector<std::string> edited;
    for (std::size_t k = 0; k < pes.size(); ++k) {
        for (std::size_t j = 0; j < pes[k].packets.size(); ++j) slot[pes[k].packets[j]] = {k, j};
        edited.push_back(edit(k, pes[k].bytes));
    }
    std::string out;
    // Packets of `pid` before the first PES start are copied and set the counter to run on from;
    // without them it starts at 0.
    int continuity = -1;
    for (std::size_t off = 0; off + ts::kPacketSize <= ts.size(); off += ts::kPacketSize) {
        const auto s = slot.find(off);
        if (s == slot.end()) {
            out.append(ts, off, ts::kPacketSize);
            if (ofPid(ts, off, pid)) continuity = ts::continuity(at(ts, off));
            continue;
        }
        const auto [k, j] = s->second;
        const std::string& bytes = edited[k];
        // Rounded up: 400 bytes need (400 + 183) / 184 = 3 packets.
        const std::size_t needed = (bytes.size() + kPayload - 1) / kPayload;
        const bool last = j + 1 == pes[k].packets.size();
        // An old packet gives way to the new one of the same number, and the last old one also
        // brings the rest: with 2 old and 5 needed, the first emits 0 and the second 1 to 4. With
        // 1 needed, the second emits nothing.
        for (std::size_t i = j; i < needed && (i == j || last); ++i)
            out += packetOf(pid, i == 0, continuity = (continuity + 1) & 0x0F, bytes, i * kPayload);
    }
    return out;
}

std::string cutPesTails(const std::string& ts, std::uint16_t pid, const std::map<std::size_t, int>& cuts) {
    const std::vector<CapturedPes> pes = capturedPes(ts, pid);
    std::set<std::size_t> lost;
    for (const auto& [index, count] : cuts) {
        if (index >= pes.size()) continue;
        const std::vector<std::size_t>& packets = pes[index].packets;
        // A count as large as the PES packet or larger removes it whole; of 5 packets a count of 2
        // keeps 3.
        const std::size_t keep = packets.size() > std::size_t(count) ? packets.size() - std::size_t(count) : 0;
        lost.insert(packets.begin() + std::ptrdiff_t(keep), packets.end());
    }
    std::string out;
    for (std::size_t off = 0; off + ts::kPacketSize <= ts.size(); off += ts::kPacketSize)
        if (!lost.count(off)) out.append(ts, off, ts::kPacketSize);
    return out;
}

}  // namespace stb::test
