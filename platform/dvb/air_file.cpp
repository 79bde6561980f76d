/*
 * Finds the packet grid of a transport-stream file and maps packet indexes to times and back.
 * Opening settles the first packet, the packet count and the cache mode before it builds the
 * timeline, because that scan goes through the same buffered read that callers use. The scan
 * leaves a list of knots rising in both index and time, and the two lookups interpolate between
 * neighbouring knots in opposite directions.
 */
#include "dvb/air_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ts/ts_packet.h"

namespace stb::sim::dvb {

namespace {
constexpr std::size_t kPieceBytes = 1u << 20;
// Whole packets only: 1048576 / 188 gives 5577, so a piece never ends inside a packet.
constexpr std::size_t kPiecePackets = kPieceBytes / ts::kPacketSize;

// Carries on after short reads and EINTR. End of file and an error both just stop it, so the
// result is the bytes gathered, possibly 0 and never negative.
ssize_t preadAll(int fd, std::uint8_t* buf, std::size_t n, off_t off) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, off + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += std::size_t(r);
    }
    return ssize_t(got);
}
}  // namespace

bool AirFile::open(const std::string& path, std::uint64_t bitrate, std::string* error) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    ::fstat(fd_.get(), &st);
    // 64-bit: a long capture passes 4 GiB, beyond the box's size_t.
    const std::uint64_t size = std::uint64_t(st.st_size);

    // The first packet: a sync byte with two more at packet distance (or at the end).
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, 3 * ts::kPacketSize + ts::kPacketSize)));
    preadAll(fd_.get(), head.data(), head.size(), 0);
    bool found = false;
    // Only the first 188 offsets are tried, as a packet grid must show itself within one packet
    // length. Positions beyond the head are not checked, so a file of a single packet passes on
    // its one sync byte.
    for (std::size_t i = 0; i < std::min<std::size_t>(head.size(), ts::kPacketSize); ++i) {
        if (head[i] != ts::kSyncByte) continue;
        bool ok = true;
        for (std::size_t k = i + ts::kPacketSize; k < head.size() && k <= i + 2 * ts::kPacketSize; k += ts::kPacketSize)
            ok = ok && head[k] == ts::kSyncByte;
        if (ok) {
            first_ = i;
            found = true;
            break;
        }
    }
    // The division drops a partial packet at the end.
    packets_ = found ? std::size_t((size - first_) / ts::kPacketSize) : 0;
    if (packets_ == 0) {
        if (error) *error = path + ": no transport-stream packets";
        return false;
    }
    cached_ = std::uint64_t(packets_) * ts::kPacketSize <= kCacheLimit;
    // An empty window makes the first read of an uncached file load a piece.
    bufFirst_ = bufCount_ = 0;
    if (cached_) {
        buf_.resize(packets_ * ts::kPacketSize);
        const ssize_t got = preadAll(fd_.get(), buf_.data(), buf_.size(), off_t(first_));
        // The count follows what was really read, in case the file gave less than its stated size.
        packets_ = std::size_t(got < 0 ? 0 : got) / ts::kPacketSize;
        bufCount_ = packets_;
        fd_.reset();
        if (packets_ == 0) return false;
    }
    buildTimeline(bitrate);
    return true;
}

bool AirFile::readAt(std::size_t index, std::size_t count) {
    if (cached_) return true;
    buf_.resize(count * ts::kPacketSize);
    const ssize_t got = preadAll(fd_.get(), buf_.data(), buf_.size(), off_t(first_) + off_t(index) * off_t(ts::kPacketSize));
    bufFirst_ = index;
    bufCount_ = std::size_t(got < 0 ? 0 : got) / ts::kPacketSize;
    return bufCount_ > 0;
}

std::size_t AirFile::read(std::size_t index, std::size_t max, const std::uint8_t** out) {
    if (index >= packets_) return 0;
    if (!cached_ && (index < bufFirst_ || index >= bufFirst_ + bufCount_))
        if (!readAt(index, std::min(kPiecePackets, packets_ - index))) return 0;
    // Cannot underflow: a cached window starts at 0 and spans all packets, and otherwise index was
    // just checked or loaded. The result may fall short of max at the window's end, so callers
    // loop.
    const std::size_t avail = bufFirst_ + bufCount_ - index;
    *out = buf_.data() + (index - bufFirst_) * ts::kPacketSize;
    return std::min(max, avail);
}

void AirFile::buildTimeline(std::uint64_t bitrate) {
    // With no bitrate given, a packet takes 1504 ns, which is 188 * 8 bits at 1 Gbit/s.
    const double nsPerPacketFixed = bitrate ? 1e9 * 8 * ts::kPacketSize / double(bitrate) : 1504.0;
    // PCRs of the first PID that carries one.
    int pcrPid = -1;
    std::vector<std::pair<std::int64_t, std::int64_t>> pcrs;  // (index, pcr)
    for (std::size_t i = 0; i < packets_;) {
        const std::uint8_t* p = nullptr;
        const std::size_t n = read(i, kPiecePackets, &p);
        if (n == 0) break;
        for (std::size_t k = 0; k < n; ++k, p += ts::kPacketSize) {
            if (p[0] != ts::kSyncByte) continue;
            const std::int64_t v = ts::pcr(p);
            if (v < 0) continue;
            // Locked to one PID, since PCRs of different programmes may run on unrelated clocks.
            if (pcrPid < 0) pcrPid = ts::pid(p);
            if (ts::pid(p) == pcrPid) pcrs.emplace_back(std::int64_t(i + k), v);
        }
        i += n;
    }
    knots_.clear();
    // A single PCR gives no rate, so at least two are needed.
    byPcr_ = pcrs.size() >= 2;
    if (!byPcr_) {
        knots_.emplace_back(0, 0);
        knots_.emplace_back(std::int64_t(packets_), std::int64_t(nsPerPacketFixed * double(packets_)));
        return;
    }
    // Times of the PCR packets, PCR jumps (wrap-around aside) bridged at the last rate.
    std::vector<std::pair<std::int64_t, std::int64_t>> t;  // (index, ns from the first PCR)
    t.emplace_back(pcrs[0].first, 0);
    double rate = -1;  // ns per packet of the last good stretch
    for (std::size_t k = 1; k < pcrs.size(); ++k) {
        std::int64_t d = pcrs[k].second - pcrs[k - 1].second;
        // A real wrap becomes a small step forward; a jump back becomes a huge one, which the
        // one-second limit below catches.
        if (d < 0) d += ts::kPcrWrap;
        const std::int64_t packetsBetween = pcrs[k].first - pcrs[k - 1].first;
        // PCR ticks are 27 MHz: 27000 ticks make 1000000 ns.
        std::int64_t ns = d * 1000 / 27;
        if (ns <= 0 || ns > 1000000000LL) {  // a discontinuity
            ns = std::int64_t((rate > 0 ? rate : nsPerPacketFixed) * double(packetsBetween));
        } else {
            rate = double(ns) / double(packetsBetween);
        }
        t.emplace_back(pcrs[k].first, t.back().second + ns);
    }
    const double avg = double(t.back().second) / double(t.back().first - t.front().first);
    // Packets ahead of the first PCR get the average rate: with that PCR at packet 100 and 1500 ns
    // a packet, it moves to 150000 ns.
    const std::int64_t lead = std::int64_t(avg * double(t.front().first));
    knots_.emplace_back(0, 0);
    for (auto& k : t)
        if (k.first > 0) knots_.emplace_back(k.first, k.second + lead);
    const std::int64_t tail = std::int64_t(packets_) - knots_.back().first;
    // The extra nanosecond keeps the end later than the last PCR even if the tail's time truncates
    // to 0.
    knots_.emplace_back(std::int64_t(packets_), knots_.back().second + std::int64_t(avg * double(tail > 0 ? tail : 0)) + 1);
}

std::int64_t AirFile::timeOf(std::size_t index) const {
    const std::int64_t i = std::int64_t(index);
    // Finds the first knot beyond the packet and interpolates from the one before: between (0, 0)
    // and (10, 15000), packet 4 goes out at 6000 ns.
    auto it = std::upper_bound(knots_.begin(), knots_.end(), i,
                               [](std::int64_t v, const std::pair<std::int64_t, std::int64_t>& k) { return v < k.first; });
    if (it == knots_.end()) return knots_.back().second;
    if (it == knots_.begin()) return 0;
    auto lo = it - 1;
    if (it->first == lo->first) return lo->second;
    return lo->second + (it->second - lo->second) * (i - lo->first) / (it->first - lo->first);
}

std::size_t AirFile::dueBy(std::int64_t ns) const {
    if (ns < 0) return 0;
    auto it = std::upper_bound(knots_.begin(), knots_.end(), ns,
                               [](std::int64_t v, const std::pair<std::int64_t, std::int64_t>& k) { return v < k.second; });
    if (it == knots_.end()) return packets_;
    if (it == knots_.begin()) return 0;
    auto lo = it - 1;
    if (it->second == lo->second) return std::size_t(it->first);
    // Packet i is due when timeOf(i) <= ns: count lo.first..floor(...) inclusive.
    const std::int64_t idx = lo->first + (ns - lo->second) * (it->first - lo->first) / (it->second - lo->second);
    // The index becomes a count, hence the 1: between (0, 0) and (10, 15000), 6000 ns gives index
    // 4, so five packets are due; 5999 ns gives four.
    return std::size_t(std::min<std::int64_t>(idx + 1, std::int64_t(packets_)));
}

}  // namespace stb::sim::dvb
