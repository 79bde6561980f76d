#include "air/ts_mux.h"

#include <algorithm>
#include <cmath>

#include "ts/ts_packet.h"

namespace stb::air {

int MuxBuilder::nextCc(std::uint16_t pid) {
    int& c = cc_[pid];
    const int v = c;
    c = (c + 1) & 0x0F;
    return v;
}

void MuxBuilder::addPacket(double t, const std::uint8_t* p) {
    items_.push_back({t, items_.size(), std::string(reinterpret_cast<const char*>(p), ts::kPacketSize)});
}

void MuxBuilder::addSections(double t, std::uint16_t pid, const std::vector<Bytes>& sections) {
    Bytes stream;
    std::vector<std::size_t> starts;
    for (const auto& s : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    std::size_t at = 0, next = 0;
    while (at < stream.size()) {
        while (next < starts.size() && starts[next] < at) ++next;
        std::uint8_t p[ts::kPacketSize];
        std::fill(p, p + sizeof p, 0xFF);
        const bool start = next < starts.size() && starts[next] < at + 183;
        p[0] = ts::kSyncByte;
        p[1] = std::uint8_t((start ? 0x40 : 0) | (pid >> 8));
        p[2] = std::uint8_t(pid);
        p[3] = std::uint8_t(0x10 | nextCc(pid));
        std::size_t o = 4;
        if (start) p[o++] = std::uint8_t(starts[next] - at);
        const std::size_t k = std::min(ts::kPacketSize - o, stream.size() - at);
        std::copy(stream.begin() + long(at), stream.begin() + long(at + k), p + o);
        at += k;
        addPacket(t, p);
    }
}

std::string MuxBuilder::build(double passSeconds) const {
    std::vector<const Item*> order;
    for (const auto& i : items_) order.push_back(&i);
    std::stable_sort(order.begin(), order.end(), [](const Item* a, const Item* b) { return a->t < b->t; });
    // A whole number of packet slots makes the pass, at ~10 % above what the packets need:
    // its length in time is the pass's, so that a player looping it keeps the content's
    // time. A packet goes out in the first free slot from its time on, but no later than
    // leaves a slot for each packet after it (what an encoder put at the very end goes
    // out a little early).
    const std::size_t count = order.size();
    const std::size_t slots = std::size_t(std::ceil(double(count) * 1.10)) + 1;
    const double slot = passSeconds / double(slots);
    std::string out;
    out.reserve(slots * ts::kPacketSize);
    std::string null(ts::kPacketSize, '\xFF');
    null[0] = 0x47, null[1] = 0x1F, null[2] = char(0xFF), null[3] = 0x10;
    // Continuity counters follow the order the packets go out in.
    std::map<std::uint16_t, int> cc;
    std::size_t next = 0;
    for (std::size_t j = 0; j < slots; ++j) {
        const double now = double(j) * slot;
        if (next < count && std::min(order[next]->t, double(slots - (count - next)) * slot) <= now) {
            std::string p = order[next]->packet;
            auto* b = reinterpret_cast<std::uint8_t*>(p.data());
            auto it = cc.find(ts::pid(b));
            int c = it == cc.end() ? 0 : it->second;
            if (ts::hasPayload(b) && it != cc.end()) c = (c + 1) & 0x0F;
            cc[ts::pid(b)] = c;
            b[3] = std::uint8_t((b[3] & 0xF0) | c);
            // A packet that waited for its slot gets the clock of when it goes out.
            const std::int64_t pcr = ts::pcr(b);
            if (pcr >= 0) ts::setClockReference(b + 6, pcr + std::llround((now - order[next]->t) * double(ts::kPcrHz)));
            out += p;
            ++next;
        } else {
            out += null;
        }
    }
    return out;
}

std::vector<double> packetTimes(const std::string& ts, std::int64_t* firstPcr, double* firstPcrTime) {
    const std::size_t n = ts.size() / ts::kPacketSize;
    std::vector<std::pair<std::size_t, std::int64_t>> pcrs;
    int pcrPid = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + i * ts::kPacketSize);
        const std::int64_t v = ts::pcr(p);
        if (v < 0) continue;
        if (pcrPid < 0) pcrPid = ts::pid(p);
        if (ts::pid(p) == pcrPid) pcrs.emplace_back(i, v);
    }
    if (pcrs.size() < 2) return {};
    std::vector<double> t(n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (k + 2 < pcrs.size() && pcrs[k + 1].first <= i) ++k;
        const auto& a = pcrs[k];
        const auto& b = pcrs[k + 1];
        const double perPacket = double(b.second - a.second) / 27e6 / double(b.first - a.first);
        t[i] = double(a.second - pcrs[0].second) / 27e6 + (double(i) - double(a.first)) * perPacket;
    }
    const double shift = t[0];
    for (auto& v : t) v -= shift;
    if (firstPcr) *firstPcr = pcrs[0].second;
    if (firstPcrTime) *firstPcrTime = t[pcrs[0].first];
    return t;
}

}  // namespace stb::air
