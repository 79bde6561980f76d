#pragma once
// Request codes of the chip vendor's drivers that have no Linux header, with the values
// the box (MIPS) defines. Standard Linux requests come from <linux/dvb/*.h>, <linux/fb.h>
// and <mtd/mtd-user.h>.

namespace stb::chip {

// /dev/phStbGpio: select the pin given as the integer argument; then writing "0" or "1"
// drives it.
constexpr unsigned long kGpioSelectPin = 0x80041000UL;

}  // namespace stb::chip
