/*
 * Has each device library add its simulated devices to the port's lookup table, where a later
 * registration wins if two match the same path.
 */
#include "devport/default_devices.h"

#include "dvb/sim_dvb.h"
#include "fb/sim_fb.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"
#include "irinput/sim_irinput.h"
#include "kitdev/sim_kitdev.h"
#include "mtd/sim_mtd.h"

namespace stb::devport {

void registerDefaultDevices() {
    sim::gpio::registerDevice();
    sim::fb::registerDevice();
    sim::fpled::registerDevice();
    sim::dvb::registerDevice();
    sim::mtd::registerDevice();
    sim::irinput::registerDevice();
    sim::kitdev::registerDevices();
}

}  // namespace stb::devport
