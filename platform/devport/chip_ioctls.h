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
