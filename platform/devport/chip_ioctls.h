#pragma once
// Request codes of the chip vendor's drivers that have no Linux header, with the values
// the box (MIPS) defines. Standard Linux requests come from <linux/dvb/*.h>, <linux/fb.h>
// and <mtd/mtd-user.h>.

namespace stb::chip {

// /dev/phStbGpio: select the pin given as the integer argument; then writing "0" or "1"
// drives it.
constexpr unsigned long kGpioSelectPin = 0x80041000UL;

// /dev/input/protocol (remote-control protocol driver): the argument is the address of
// a 2048-byte key table (256 pairs of 32-bit words: infrared code, Linux key code); the
// driver copies it and uses it in place of its previous table.
constexpr unsigned long kRcSetKeyTable = 0x80041C00UL;
constexpr unsigned kRcKeyTableBytes = 2048;

}  // namespace stb::chip

// DVB devices of the chip (the box's MIPS request values).
namespace stb::chip {

// Adapter 1 "dvr0": feed the decoders from a kernel buffer. Argument: DvrFeed*; result:
// the number of bytes the decoders accepted (less when their buffers are full), negative
// on error. Blocks while nothing is accepted, until kDvrReleaseFeed.
constexpr unsigned long kDvrFeedDecoder = 0xc0086f39UL;
struct DvrFeed {
    unsigned int physAddr;  // physical address of the kernel buffer
    unsigned int length;    // bytes in it
};
// Adapter 1 "dvr0": no argument; makes a blocked kDvrFeedDecoder return.
constexpr unsigned long kDvrReleaseFeed = 0x20006f3eUL;

// "demux0": descrambler of the chip. The type is passed as the integer argument.
constexpr unsigned long kDmxSetDescramblerType = 0x80046f35UL;
// Argument: DmxDescramblerPid*: ties the descrambler slot to a PID.
constexpr unsigned long kDmxAssociateDescrambler = 0xc0086f34UL;
struct DmxDescramblerPid {
    unsigned int pid;
    unsigned int index;
};
// Argument: DmxDescramblerKey*: the key of one parity (0 even, 1 odd) of a slot.
constexpr unsigned long kDmxSetDescramblerKey = 0xc0206f33UL;
struct DmxDescramblerKey {
    unsigned int index;
    unsigned int parity;
    unsigned char key[24];
};

}  // namespace stb::chip

// The kit's kernel trace buffer (TimeDoctor trace device; libsivra++'s trace recorder).
namespace stb::chip {

constexpr unsigned long kTraceClear = 0x20005400UL;   // empty the trace buffer
constexpr unsigned long kTraceStart = 0x20005401UL;   // start recording
constexpr unsigned long kTraceStop = 0x20005402UL;    // stop recording
constexpr unsigned long kTraceCount = 0x20005403UL;   // result: words recorded
constexpr unsigned long kTraceSize = 0x20005404UL;    // result: buffer size in words
constexpr unsigned long kTraceEvent = 0x20005405UL;   // argument: three 32-bit words

}  // namespace stb::chip
