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

// SCART switch "/dev/uda3000". Every request takes the address of an UdaRecord.
namespace stb::chip {

struct UdaRecord {
    unsigned int index;  // which SCART (0 TV, 1 VCR) or register
    unsigned int value;
};
constexpr unsigned long kUdaWriteRegister = 0x80086f01UL;  // register index := value
constexpr unsigned long kUdaReadRegister = 0xc0086f02UL;   // value := register index
constexpr unsigned long kUdaSetControl = 0x80086f03UL;     // 0 on, 3 off, 5/6 give back/take control
constexpr unsigned long kUdaSetSlowBlanking = 0x80086f05UL;
constexpr unsigned long kUdaSetAspect = 0x80086f06UL;      // 0 4:3, 1 16:9
constexpr unsigned long kUdaSetFastBlanking = 0x80086f09UL;
constexpr unsigned long kUdaSetVideoSource = 0x80086f0bUL; // 0 decoder, 3 off
// The value of a register that holds the switch's normal set-up.
constexpr unsigned int kUdaRegisterNormal = 'n';

}  // namespace stb::chip

// Video encoders "/dev/vdenc/renderer0/vdenc0" (HDMI) and "vdenc1" (analogue).
namespace stb::chip {

// vdenc0: the argument is the address of a 32-bit word.
constexpr unsigned long kHdmiDisableOutput = 0x80048304UL;  // argument 0
constexpr unsigned long kHdmiEnableOutput = 0x80048305UL;   // argument 0
constexpr unsigned long kHdmiGetSinkType = 0x8004830aUL;    // word := sink type (0 none, 1 DVI, 2 HDMI)
constexpr unsigned long kHdmiWaitEvent = 0x8004830bUL;      // blocks; word := event status
// Event status fields.
constexpr unsigned int kHdmiEventHotPlugMask = 0x03;   // 0 unplugged, 1 plugged, 3 unknown
constexpr unsigned int kHdmiEventRxSenseMask = 0x0c;   // >> 2; 3 unknown
constexpr unsigned int kHdmiEventEdidMask = 0x70;      // >> 4; above 4 unknown
constexpr unsigned int kHdmiEventTerminate = 0x80;     // the driver ends its event stream

// vdenc1: integer arguments, except the DAC record (address of a VdencDac).
constexpr unsigned long kVdencMute = 0x5604UL;          // 1 mute, 0 unmute
constexpr unsigned long kVdencGetDac = 0x4004cc05UL;
constexpr unsigned long kVdencSetDac = 0x8004cc06UL;
constexpr unsigned long kVdencSetSlave = 0x8004cc08UL;  // 0 digital, 1 analogue, 2 analogue RGB
struct VdencDac {
    unsigned char level[4];  // R, G, B, CVBS
};

}  // namespace stb::chip

// Still-picture nodes "/dev/vrend/display1" and "display2" (video layers 2 and 3).
namespace stb::chip {

struct VrendPicture {
    unsigned int physAddr;  // kernel buffer holding the picture (phStbKBufMgr)
    unsigned int width;
    unsigned int height;
    unsigned int pitch;     // bytes per line
    unsigned int format;    // kVrendFormatArgb8888
};
constexpr unsigned int kVrendFormatArgb8888 = 0;
constexpr unsigned long kVrendShowPicture = 0x80146f70UL;  // argument: VrendPicture*
constexpr unsigned long kVrendHidePicture = 0x20006f71UL;  // no argument

}  // namespace stb::chip
