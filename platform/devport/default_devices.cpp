#include "devport/default_devices.h"

#include "fb/sim_fb.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"
#include "irinput/sim_irinput.h"
#include "mtd/sim_mtd.h"

namespace stb::devport {

void registerDefaultDevices() {
    sim::gpio::registerDevice();
    sim::fb::registerDevice();
    sim::fpled::registerDevice();
    sim::mtd::registerDevice();
    sim::irinput::registerDevice();
}

}  // namespace stb::devport
