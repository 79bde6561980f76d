/*
 * Collects payload in buf_ and hands each section to the sink once its last byte arrives. push
 * checks the counter and splits the payload at the pointer field, then append cuts the buffer into
 * sections. While synced_ is false, payload is dropped until a unit start sets it.
 */
#include "ts/section_assembler.h"

#include "ts/ts_packet.h"

namespace stb::ts {

// The count of breaks is kept; with lastCc_ at -1 the next packet's counter is accepted whatever
// it is.
void SectionAssembler::reset() {
    buf_.clear();
    synced_ = false;
    lastCc_ = -1;
}

void SectionAssembler::push(const std::uint8_t* pkt, const Sink& sink) {
    if (transportError(pkt)) return;
    const std::size_t off = payloadOffset(pkt);
    if (off >= kPacketSize) return;  // no payload: the counter does not move
    const int cc = continuity(pkt);
    if (lastCc_ >= 0 && !discontinuity(pkt)) {
        if (cc == lastCc_) return;  // a repeated packet
        if (cc != ((lastCc_ + 1) & 0x0F)) {
            ++discontinuities_;
            buf_.clear();
            synced_ = false;
        }
    }
    lastCc_ = cc;

    const std::uint8_t* p = pkt + off;
    std::size_t n = kPacketSize - off;
    if (payloadStart(pkt)) {
        const std::size_t pointer = p[0];
        if (pointer + 1 > n) {  // the pointer leads outside the packet
            buf_.clear();
            synced_ = false;
            return;
        }
        // The bytes before the pointer's target finish the section already in buf_, so they go in
        // before it is cleared.
        if (synced_) append(p + 1, pointer, sink);
        buf_.clear();  // an unfinished section ends here
        synced_ = true;
        append(p + 1 + pointer, n - 1 - pointer, sink);
    } else if (synced_) {
        append(p, n, sink);
    }
}

void SectionAssembler::append(const std::uint8_t* p, std::size_t n, const Sink& sink) {
    if (!synced_) return;
    buf_.insert(buf_.end(), p, p + n);
    std::size_t start = 0;
    while (buf_.size() - start >= 3) {
        const std::uint8_t* s = buf_.data() + start;
        if (s[0] == 0xFF) {  // stuffing up to the next unit start
            buf_.clear();
            synced_ = false;
            return;
        }
        const std::size_t len = 3 + (std::size_t(s[1] & 0x0F) << 8 | s[2]);
        // The 12-bit length field reaches 4095, so a section could claim 4098 bytes.
        if (len > kMaxSectionSize) {
            buf_.clear();
            synced_ = false;
            return;
        }
        if (buf_.size() - start < len) break;
        // s points into buf_, so it is valid only during the call; the erase waits until the loop
        // ends.
        sink(s, len);
        start += len;
    }
    if (start) buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(start));
}

}  // namespace stb::ts
