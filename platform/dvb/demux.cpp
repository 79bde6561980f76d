// The demux side of a simulated adapter: filter routes, packets into sections and
// payloads, and the outputs (filter buffers, the DVR tap, the decoders).
#include <cerrno>
#include <cstring>

#include "clock/timer_source.h"
#include "dvb/adapter.h"
#include "dvb/decoder_sink.h"
#include "ts/crc32.h"
#include "ts/ts_packet.h"

namespace stb::sim::dvb {

namespace {
// Hands transport packets from the frontend or from dvr0 writes to the filters that want their
// PID. Starting a filter enters it in the route tables; processLocked looks each packet up there
// and deliverPacketLocked passes it on to a section queue, a ring or a list for the decoders. The
// adapter's lock guards routes, states and rings, while a filter's own out lock guards its section
// queue and is taken second. The decoder sink is reached through flushRouteEvents and
// deliverToDecoder, which work on lists filled under the lock and are meant to run after it is
// released.
constexpr int kWholeStream = 8192;

void removeFrom(std::vector<Filter*>& v, Filter* f) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == f) {
            v.erase(v.begin() + std::ptrdiff_t(i));
            return;
        }
}

int slotOf(std::uint16_t pid) { return pid >= ts::kAllPids ? kWholeStream : pid; }
}  // namespace

// A bit per PID in routed mirrors whether its list is non-empty, so the packet loop can pass over
// an unwanted PID by one bit test. Slot 256 is word 4, bit 0. The whole-stream slot has no bit;
// processLocked looks at its list instead.
void Adapter::addRoute(Input in, int slot, Filter* f) {
    routes[in][slot].push_back(f);
    if (slot < kWholeStream) routed[in][slot >> 6] |= std::uint64_t(1) << (slot & 63);
}

// Several filters can share a PID, so its bit is cleared only when the last one has left the list.
void Adapter::removeRoute(Input in, int slot, Filter* f) {
    removeFrom(routes[in][slot], f);
    if (slot < kWholeStream && routes[in][slot].empty()) routed[in][slot >> 6] &= ~(std::uint64_t(1) << (slot & 63));
}

// The routes are derived from pid, pids and input as they stand now. detachLocked finds them again
// by the same fields, so these must not change while the filter is attached.
void Adapter::attachLocked(Filter* f) {
    if (f->attached) return;
    f->attached = true;
    attachedFilters.push_back(f);
    if (f->kind == FilterKind::Section) {
        // Sections come from whichever input carries the stream (the frontend, or what is
        // written to dvr0 when the adapter is fed that way).
        addRoute(kFromFrontend, f->pid, f);
        addRoute(kFromDvr, f->pid, f);
    } else {
        for (std::uint16_t pid : f->pids) addRoute(Input(f->input), slotOf(pid), f);
    }
}

void Adapter::detachLocked(Filter* f) {
    if (!f->attached) return;
    f->attached = false;
    removeFrom(attachedFilters, f);
    if (f->kind == FilterKind::Section) {
        removeRoute(kFromFrontend, f->pid, f);
        removeRoute(kFromDvr, f->pid, f);
    } else {
        for (std::uint16_t pid : f->pids) removeRoute(Input(f->input), slotOf(pid), f);
    }
}

// Drops half-collected sections, so that their beginnings are not joined to packets that come
// later. A section filter has one assembler for both inputs, so it is reset even when its data
// comes from dvr0.
void Adapter::resetFrontendAssemblersLocked() {
    for (Filter* f : attachedFilters)
        if (f->kind == FilterKind::Section || f->input == kFromFrontend) f->assembler.reset();
}

// A start discards what an earlier run left and then attaches, so the first packet meets empty
// buffers and a fresh assembler. The shared pointer is needed for the weak reference the timeout
// holds.
void Adapter::startLocked(const std::shared_ptr<Filter>& fp) {
    Filter* f = fp.get();
    if (f->state == FilterState::Go) stopLocked(f);
    {
        // A section reader takes sections under this lock alone, so the adapter's lock would not
        // keep it out here.
        std::lock_guard<std::mutex> o(f->out);
        f->sections.clear();
        f->sectionBytes = 0;
        f->frontOffset = 0;
        f->error = 0;
        if (f->ready) f->ready->clear();
    }
    f->ring.clear();
    f->assembler.reset();
    f->sawSection = false;
    f->state = FilterState::Go;
    ++f->generation;
    ++counts.starts;
    attachLocked(f);
    if (f->kind == FilterKind::Pes && f->output == DMX_OUT_DECODER && number == kDecoderAdapter)
        for (std::uint16_t pid : f->pids) routeEvents.push_back({true, pid, f->pesType});
    // A timeout of 0 means none. The callback keeps this run's generation: a filter started as 3
    // and restarted as 4 is left alone by the first timer, as it is when stopped or when a section
    // has arrived.
    if (f->kind == FilterKind::Section && f->timeoutMs > 0) {
        std::weak_ptr<Filter> weak = fp;
        const std::uint64_t gen = f->generation;
        clock::timers().start(std::chrono::milliseconds(f->timeoutMs), clock::Duration::zero(), [this, weak, gen] {
            auto f = weak.lock();
            if (!f) return;
            AdapterLock g(*this);
            if (f->generation != gen || f->state != FilterState::Go || f->sawSection) return;
            detachLocked(f.get());
            f->state = FilterState::TimedOut;
            {
                std::lock_guard<std::mutex> o(f->out);
                f->error = ETIMEDOUT;
                if (f->ready) f->ready->set();
            }
            notifyAll();
        });
    }
}

void Adapter::stopLocked(Filter* f) {
    // Noted before the state changes, so a second stop queues no further event for the decoder.
    const bool wasRunning = f->state == FilterState::Go;
    detachLocked(f);
    if (f->state == FilterState::Go || f->state == FilterState::Done || f->state == FilterState::TimedOut)
        f->state = FilterState::Set;
    if (wasRunning && f->kind == FilterKind::Pes && f->output == DMX_OUT_DECODER && number == kDecoderAdapter)
        for (std::uint16_t pid : f->pids) routeEvents.push_back({false, pid, f->pesType});
    notifyAll();
}

void Adapter::roomFreed() {
    if (!playerHeldUp.load()) return;
    AdapterLock g(*this);
    cv.notify_all();
}

void Adapter::flushRouteEvents() {
    std::vector<RouteEvent> evs;
    {
        AdapterLock g(*this);
        evs.swap(routeEvents);
    }
    if (evs.empty()) return;
    auto sink = decoderSink();
    if (!sink) return;
    for (const auto& e : evs) {
        if (e.started) sink->routeStarted(e.pid, e.pesType);
        else sink->routeStopped(e.pid, e.pesType);
    }
}

bool Adapter::hasRoomLocked(const Filter* f) const {
    // One packet can finish a long section and bring further short ones, hence the extra packet
    // size. An empty queue counts as room whatever the buffer size; a buffer smaller than that sum
    // would otherwise hold the player up forever.
    if (f->kind == FilterKind::Section) {
        const std::size_t held = f->sectionBytes;
        return held == 0 || f->bufferSize >= held + ts::kMaxSectionSize + ts::kPacketSize;
    }
    switch (f->output) {
        case DMX_OUT_TS_TAP: return dvrRing.room() >= ts::kPacketSize || dvrRing.empty();
        case DMX_OUT_TAP:
        case DMX_OUT_TSDEMUX_TAP: return f->ring.room() >= ts::kPacketSize || f->ring.empty();
        default: return true;
    }
}

// Returns how many packets were used up, which is less than count only when stop was set while
// waiting for room. Without holdUp full buffers overflow instead. toDecoder receives pointers into
// data, so data must stay valid until deliverToDecoder has run. The lock is held on entry and on
// return but may be released in between.
std::size_t Adapter::processLocked(std::unique_lock<std::mutex>& lock, Input in, const std::uint8_t* data,
                                   std::size_t count, std::vector<DecoderPacket>& toDecoder, bool holdUp,
                                   const std::atomic<bool>* stop) {
    auto& byPid = routes[in];
    const auto& all = byPid[kWholeStream];
    bool delivered = false;
    // The whole stream to the TS tap and nothing else routed: copy runs of packets.
    if (all.size() == 1 && all[0]->output == DMX_OUT_TS_TAP && all[0]->kind == FilterKind::Pes) {
        // The few filters attached tell it, not the 8192 routes (a walk per batch).
        bool onlyTap = true;
        for (const Filter* f : attachedFilters)
            if (f->kind == FilterKind::Section || f->input == in)
                onlyTap = onlyTap && f == all[0] && f->pids.size() == 1;
        if (onlyTap) return tapWholeStreamLocked(lock, data, count, holdUp, stop);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pkt = data + i * ts::kPacketSize;
        if (pkt[0] != ts::kSyncByte) continue;
        const std::uint16_t pid = ts::pid(pkt);
        if (all.empty() && !isRouted(in, pid)) continue;
        const auto& some = byPid[pid];
        if (holdUp) {
            auto roomy = [&] {
                for (const Filter* f : some)
                    if (!hasRoomLocked(f)) return false;
                for (const Filter* f : all)
                    if (!hasRoomLocked(f)) return false;
                return true;
            };
            if (!roomy()) {
                // Set before the next look: a section reader frees room without the lock.
                playerHeldUp = true;
                while (!roomy()) {
                    // Readers must hear of what they already have before this waits, as they are
                    // the ones to free the room.
                    if (delivered) {
                        notifyDataLocked();
                        delivered = false;
                    }
                    if (stop && stop->load()) {
                        playerHeldUp = false;
                        return i;
                    }
                    cv.wait_for(lock, std::chrono::milliseconds(5));
                }
                playerHeldUp = false;
            }
        }
        for (std::size_t k = 0; k < some.size(); ++k) deliverPacketLocked(some[k], pkt, toDecoder);
        for (std::size_t k = 0; k < all.size(); ++k) deliverPacketLocked(all[k], pkt, toDecoder);
        delivered = true;
        // One-shot filters that finished are detached only here, since detachLocked erases from
        // the very lists the loops above walk.
        if (!pendingDetach.empty()) {
            for (Filter* f : pendingDetach) detachLocked(f);
            pendingDetach.clear();
        }
    }
    if (delivered) notifyDataLocked();
    return count;
}

std::size_t Adapter::tapWholeStreamLocked(std::unique_lock<std::mutex>& lock, const std::uint8_t* data,
                                          std::size_t count, bool holdUp, const std::atomic<bool>* stop) {
    std::size_t done = 0;
    while (done < count) {
        // Only whole packets go in: 1000 free bytes take 5 packets, 940 bytes.
        std::size_t n = std::min(count - done, dvrRing.room() / ts::kPacketSize);
        if (n == 0) {
            if (!holdUp) {  // the packets that do not fit are lost
                if (!dvrError) ++counts.overflows;
                dvrError = EOVERFLOW;
                break;
            }
            // Wait until half the ring is free, so that reader and player do not take
            // turns packet by packet.
            notifyDataLocked();
            playerHeldUp = true;
            cv.wait_for(lock, std::chrono::milliseconds(5), [&] {
                return (stop && stop->load()) || dvrRing.room() >= dvrRing.capacity() / 2;
            });
            playerHeldUp = false;
            if (stop && stop->load()) return done;
            continue;
        }
        // The copy goes with the lock released, so the reader takes data out meanwhile: the
        // room reserved is out of its reach until committed.
        const std::size_t bytes = n * ts::kPacketSize;
        const ByteRing::Span room = dvrRing.reserve(bytes);
        dvrFilling = true;
        lock.unlock();
        const std::uint8_t* from = data + done * ts::kPacketSize;
        std::memcpy(room.first, from, room.firstBytes);
        if (room.secondBytes) std::memcpy(room.second, from + room.firstBytes, room.secondBytes);
        lock.lock();
        dvrFilling = false;
        dvrRing.commit(bytes);
        done += n;
        if (dvrReady) dvrReady->set();
        notifyDataLocked();  // the reader, or a clear of the ring waiting for the copy
    }
    return count;
}

void Adapter::deliverPacketLocked(Filter* f, const std::uint8_t* pkt, std::vector<DecoderPacket>& toDecoder) {
    if (f->kind == FilterKind::Section) {
        f->assembler.push(pkt, [this, f](const std::uint8_t* sec, std::size_t len) { deliverSectionLocked(f, sec, len); });
        return;
    }
    switch (f->output) {
        case DMX_OUT_DECODER:
            if (number == kDecoderAdapter) toDecoder.push_back({ts::pid(pkt), f->pesType, pkt});
            return;
        case DMX_OUT_TS_TAP:
            if (!dvrRing.put(pkt, ts::kPacketSize)) {
                if (!dvrError) ++counts.overflows;
                dvrError = EOVERFLOW;
            }
            if (dvrReady) dvrReady->set();
            return;
        case DMX_OUT_TSDEMUX_TAP:
        case DMX_OUT_TAP: {
            // DMX_OUT_TAP gets the payload alone: behind a plain 4-byte header that is 184 bytes.
            // An offset at the packet's end means there is no payload.
            const std::size_t off = f->output == DMX_OUT_TAP ? ts::payloadOffset(pkt) : 0;
            if (off >= ts::kPacketSize) return;
            if (!f->ring.put(pkt + off, ts::kPacketSize - off)) {
                if (!f->error) ++counts.overflows;
                f->error = EOVERFLOW;
            }
            if (f->ready) f->ready->set();
            return;
        }
        default: return;
    }
}

void Adapter::deliverSectionLocked(Filter* f, const std::uint8_t* sec, std::size_t len) {
    // One packet can complete several sections, and a one-shot filter must take just the first.
    if (f->state != FilterState::Go) return;
    bool neq = false;
    // Equal-match bits reject on the first difference: value 0x42 with mask 0xFF against 0x4E
    // leaves 0x0C. Not-equal bits need at least one difference in total, so with value 0x0A and
    // 0x3E in maskAndNotMode a byte 0x0A is refused and 0x0C passes.
    for (std::size_t i = 0; i < f->value.size(); ++i) {
        const std::uint8_t b = i < len ? sec[i] : 0;  // past a short section: zeros
        const std::uint8_t x = std::uint8_t(f->value[i] ^ b);
        if (f->maskAndMode[i] & x) return;
        neq = neq || (f->maskAndNotMode[i] & x);
    }
    if (f->doNeq && !neq) return;

    std::vector<std::uint8_t> s(sec, sec + len);
    bool overflow = false;
    const bool syntax = len >= 3 && (sec[1] & 0x80);
    if (sectionFaults.load(std::memory_order_relaxed)) {
        // Spoilt before the check below, so a filter with checkCrc drops the section and one
        // without it delivers the damaged bytes.
        if (syntax && takeFaultLocked(SectionFault::BadCrc, f->pid)) s.back() ^= 0xFF;
    }
    if (f->checkCrc && syntax && ts::crc32Mpeg(s.data(), s.size()) != 0) {
        ++counts.crcDrops;
        return;
    }
    if (sectionFaults.load(std::memory_order_relaxed)) {
        // Shortened after the check, which would otherwise drop it. 100 bytes become 50, and 5
        // become 3.
        if (takeFaultLocked(SectionFault::ShortSection, f->pid)) s.resize(std::max<std::size_t>(3, len / 2));
        overflow = takeFaultLocked(SectionFault::Overflow, f->pid);
    }
    {
        std::lock_guard<std::mutex> o(f->out);
        if (overflow || f->sectionBytes + s.size() > f->bufferSize) {
            f->sections.clear();
            f->sectionBytes = 0;
            f->frontOffset = 0;
            f->error = EOVERFLOW;
            ++counts.overflows;
            if (f->ready) f->ready->set();
            return;
        }
        f->sectionBytes += s.size();
        f->sections.push_back(std::move(s));
        if (f->ready) f->ready->set();
    }
    ++counts.sections;
    f->sawSection = true;
    if (f->oneShot) {
        f->state = FilterState::Done;
        pendingDetach.push_back(f);
    }
}

// Neighbouring packets of one PID and type become one call: three at offsets 0, 188 and 376 are
// passed with n = 3. The packets are read in place, so their buffer must still exist.
void deliverToDecoder(const std::vector<DecoderPacket>& packets) {
    auto sink = decoderSink();
    if (!sink || packets.empty()) return;
    std::size_t i = 0;
    while (i < packets.size()) {
        std::size_t n = 1;
        while (i + n < packets.size() && packets[i + n].pid == packets[i].pid &&
               packets[i + n].pesType == packets[i].pesType &&
               packets[i + n].packet == packets[i].packet + n * ts::kPacketSize)
            ++n;
        sink->packets(packets[i].pid, packets[i].pesType, packets[i].packet, n);
        i += n;
    }
}

}  // namespace stb::sim::dvb
