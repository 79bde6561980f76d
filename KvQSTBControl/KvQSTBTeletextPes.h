#pragma once
// Teletext PES packets (private stream 1) rebuilt from the bytes a PES filter gives (the
// payloads of the PID's transport packets one after another, so a packet is found by its
// start code and ends where its length says) and taken apart data unit by data unit, each
// teletext unit becoming one sliced line for libzvbi's page decoder.
//
// Broadcast input, so a damaged packet loses only what is damaged:
// - a packet whose data identifier is not EBU data (0x10 to 0x1F) is dropped;
// - units 0x02 and 0x03 of length 0x2C are teletext lines, their 42 bytes from the
//   magazine and row address on bit-reversed as libzvbi reads them; stuffing (0xFF) and
//   every other unit are passed over by their length; line numbers need no order;
// - a unit cut short by the end of its packet is dropped;
// - a packet that runs into the start code of another was cut short on its way (transport
//   packets lost): it ends there, and the other is taken whole.
// Nothing past the bytes received is ever read.
//
// One thread uses an object (the teletext decoder's, the GUI thread).
#include <libzvbi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class KvQSTBTeletextPes {
public:
    // The lines of one packet, and its time stamp (90 kHz; the last one seen when the
    // packet has none). Called only for a packet that gave lines; valid during the call.
    using Lines = std::function<void(const vbi_sliced* lines, unsigned int count, long long pts)>;
    // What was dropped, for the log.
    using Complaint = std::function<void(const char* why)>;

    // Appends the bytes and hands on the lines of every packet completed by them, in order.
    void push(const std::uint8_t* data, std::size_t length, const Lines& lines, const Complaint& complain);
    // Forgets a partly received packet and the last time stamp (a new PID or service).
    void reset();
    std::size_t pending() const { return buf_.size(); }

private:
    // Takes one packet of `total` bytes apart; `whole` is false when it was cut short.
    void takeApart(const std::uint8_t* p, std::size_t total, bool whole, const Lines& lines, const Complaint& complain);

    std::vector<std::uint8_t> buf_;
    std::vector<vbi_sliced> lines_;
    long long pts_ = 0;
    bool skipping_ = false;     // in bytes outside any packet (complained of once)
    std::size_t searched_ = 0;  // the waiting packet's bytes searched for another start code
};
