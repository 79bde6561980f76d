#include "dvb/air_loop.h"

#include <algorithm>
#include <cstring>

#include "ts/crc32.h"
#include "ts/dvb_time.h"
#include "ts/ts_packet.h"

namespace stb::sim::dvb {

namespace {
constexpr std::uint16_t kTimePid = 0x0014;
constexpr std::uint8_t kTdt = 0x70, kTot = 0x73;

// Whether a PES stream id has the optional header with its time stamps.
bool hasPesHeader(std::uint8_t streamId) {
    switch (streamId) {
        case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return false;
        default: return streamId >= 0xBD;
    }
}

// The PES time stamps of a packet that starts a PES packet, moved on.
void movePesTimes(std::uint8_t* p, std::int64_t shift) {
    const std::size_t off = ts::payloadOffset(p);
    if (!ts::payloadStart(p) || ts::scrambling(p) != 0 || off + 9 > ts::kPacketSize) return;
    std::uint8_t* h = p + off;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1 || !hasPesHeader(h[3]) || (h[6] & 0xC0) != 0x80) return;
    const int flags = h[7] >> 6;  // 2: PTS, 3: PTS and DTS
    const std::size_t stamps = flags == 2 ? 1 : flags == 3 ? 2 : 0;
    if (stamps == 0 || h[8] < 5 * stamps || off + 9 + 5 * stamps > ts::kPacketSize) return;
    for (std::size_t k = 0; k < stamps; ++k) {
        std::uint8_t* t = h + 9 + 5 * k;
        ts::setTimeStamp(t, ts::timeStamp(t) + shift);
    }
}

// The PCR and OPCR of the adaptation field, moved on.
void moveClockReferences(std::uint8_t* p, std::int64_t shift) {
    if (!ts::hasAdaptation(p) || p[4] == 0) return;
    const std::size_t end = 5 + std::size_t(p[4]);  // one past the field
    std::size_t at = 6;
    if (p[5] & 0x10) {
        if (at + 6 > end) return;
        ts::setClockReference(p + at, ts::clockReference(p + at) + shift);
        at += 6;
    }
    if ((p[5] & 0x08) && at + 6 <= end) ts::setClockReference(p + at, ts::clockReference(p + at) + shift);
}
}  // namespace

AirLoop::AirLoop(std::int64_t passNs, bool continuous) : passNs_(passNs > 0 ? passNs : 1), continuous_(continuous) {}

void AirLoop::beginPass(std::int64_t airPass, bool wrapped) {
    if (wrapped && learning_) {
        learning_ = false;
        for (int pid = 0; pid < kPids; ++pid)
            if (seen_[pid])
                ccStep_[pid] = std::uint8_t((lastCc_[pid] + (firstHasPayload_[pid] ? 1 : 0) - firstCc_[pid]) & 0x0F);
    }
    if (!continuous_) {
        if (wrapped) {
            flagPending_ = seen_;
            flagPending_[ts::kNullPid] = false;
            pending_ = 0;
            for (bool b : flagPending_) pending_ += b ? 1 : 0;
        }
        return;
    }
    if (wrapped) ++wraps_;
    // Split so that no product overflows, however long the air has run.
    const std::int64_t ns = airPass * passNs_;
    pcrShift_ = (ns / 1000 * 27 + ns % 1000 * 27 / 1000) % ts::kPcrWrap;
    ptsShift_ = ptsShift(airPass, passNs_);
    secondsShift_ = (ns + 500000000) / 1000000000;
}

std::int64_t AirLoop::ptsShift(std::int64_t airPass, std::int64_t passNs) {
    const std::int64_t ns = airPass * passNs;
    return (ns / 100000 * 9 + ns % 100000 * 9 / 100000) % ts::kPtsWrap;
}

std::int64_t AirLoop::fileTimeStamp(std::int64_t played, std::int64_t firstInFile, std::int64_t passNs) {
    const std::int64_t pass90k = std::max<std::int64_t>(ptsShift(1, passNs), 1);
    const std::int64_t after = ((played - firstInFile) % ts::kPtsWrap + ts::kPtsWrap) % ts::kPtsWrap;
    // The pass by the nominal length, then its exact shift (which may be a tick more).
    std::int64_t pass = after / pass90k;
    std::int64_t own = played - ptsShift(pass, passNs);
    if (pass > 0 && ((own - firstInFile) % ts::kPtsWrap + ts::kPtsWrap) % ts::kPtsWrap >= ts::kPtsWrap / 2)
        own = played - ptsShift(--pass, passNs);
    return (own % ts::kPtsWrap + ts::kPtsWrap) % ts::kPtsWrap;
}

void AirLoop::learn(const std::uint8_t* p) {
    const std::uint16_t pid = ts::pid(p);
    const std::uint8_t cc = std::uint8_t(ts::continuity(p));
    if (!seen_[pid]) {
        seen_[pid] = true;
        firstCc_[pid] = cc;
        firstHasPayload_[pid] = ts::hasPayload(p);
    }
    lastCc_[pid] = cc;
}

void AirLoop::emit(const std::uint8_t* packets, std::size_t count, std::vector<std::uint8_t>& out) {
    const std::uint8_t* const end = packets + count * ts::kPacketSize;
    const bool asTheFileHoldsIt =
        continuous_ ? wraps_ == 0 && pcrShift_ == 0 && ptsShift_ == 0 && secondsShift_ == 0 : pending_ == 0;
    if (asTheFileHoldsIt) {
        if (learning_)
            for (const std::uint8_t* p = packets; p < end; p += ts::kPacketSize)
                if (p[0] == ts::kSyncByte) learn(p);
        out.insert(out.end(), packets, end);
        return;
    }
    for (const std::uint8_t* from = packets; from < end; from += ts::kPacketSize) {
        if (from[0] != ts::kSyncByte) {
            out.insert(out.end(), from, from + ts::kPacketSize);
            continue;
        }
        if (learning_) learn(from);
        if (!continuous_) {
            markDiscontinuity(from, out);
            continue;
        }
        const std::size_t p = out.size();
        out.insert(out.end(), from, from + ts::kPacketSize);
        moveOn(out.data() + p);
    }
}

void AirLoop::moveOn(std::uint8_t* p) {
    if (ts::transportError(p)) return;  // nothing in it can be trusted, its counter neither
    const std::uint16_t pid = ts::pid(p);
    if (wraps_ > 0 && pid != ts::kNullPid)
        p[3] = std::uint8_t((p[3] & 0xF0) | ((ts::continuity(p) + wraps_ * ccStep_[pid]) & 0x0F));
    moveClockReferences(p, pcrShift_);
    movePesTimes(p, ptsShift_);
    if (pid == kTimePid && secondsShift_ != 0) moveTimeTables(p);
}

void AirLoop::moveTimeTables(std::uint8_t* p) const {
    const std::size_t off = ts::payloadOffset(p);
    if (!ts::payloadStart(p) || ts::scrambling(p) != 0 || off >= ts::kPacketSize) return;
    // The sections that begin in this packet and end in it too; one that goes on into the
    // next packet keeps its time.
    std::size_t at = off + 1 + p[off];
    while (at + 3 <= ts::kPacketSize && p[at] != 0xFF) {
        std::uint8_t* s = p + at;
        const std::size_t len = 3 + ((std::size_t(s[1] & 0x0F) << 8) | s[2]);
        if (at + len > ts::kPacketSize) break;
        const bool tdt = s[0] == kTdt && len >= 3 + ts::kUtcTimeSize;
        const bool tot = s[0] == kTot && len >= 3 + ts::kUtcTimeSize + 2 + 4;
        std::int64_t t = 0;
        // A TOT whose CRC is wrong stays as it came, wrong.
        if ((tdt || (tot && ts::crc32Mpeg(s, len) == 0)) && ts::utcTime(s + 3, &t)) {
            ts::setUtcTime(s + 3, t + secondsShift_);
            if (tot) {
                const std::uint32_t crc = ts::crc32Mpeg(s, len - 4);
                for (int k = 0; k < 4; ++k) s[len - 4 + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
            }
        }
        at += len;
    }
}

void AirLoop::markDiscontinuity(const std::uint8_t* from, std::vector<std::uint8_t>& out) {
    const std::uint16_t pid = ts::pid(from);
    const bool first = flagPending_[pid];
    if (first) {
        flagPending_[pid] = false;
        --pending_;
    }
    if (!first) {
        out.insert(out.end(), from, from + ts::kPacketSize);
        return;
    }
    if (ts::hasAdaptation(from) && from[4] > 0) {
        const std::size_t p = out.size();
        out.insert(out.end(), from, from + ts::kPacketSize);
        out[p + 5] |= 0x80;
        return;
    }
    // A packet of only an adaptation field carries it. Its counter is the one before the
    // packet's, so that the packet follows it without a gap (a packet without payload does
    // not move the counter).
    std::uint8_t flag[ts::kPacketSize];
    std::memset(flag, 0xFF, sizeof flag);
    flag[0] = ts::kSyncByte;
    flag[1] = std::uint8_t((pid >> 8) & 0x1F);
    flag[2] = std::uint8_t(pid);
    const int cc = ts::hasPayload(from) ? (ts::continuity(from) + 15) & 0x0F : ts::continuity(from);
    flag[3] = std::uint8_t(0x20 | cc);
    flag[4] = std::uint8_t(ts::kPacketSize - 5);
    flag[5] = 0x80;
    out.insert(out.end(), flag, flag + sizeof flag);
    out.insert(out.end(), from, from + ts::kPacketSize);
}

}  // namespace stb::sim::dvb
