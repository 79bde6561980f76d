#include "devport/default_devices.h"

#include "dvb/sim_dvb.h"
#include "fb/sim_fb.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"

namespace stb::devport {

void registerDefaultDevices() {
    sim::gpio::registerDevice();
    sim::fb::registerDevice();
    sim::fpled::registerDevice();
    sim::dvb::registerDevice();
}

}  // namespace stb::devport
