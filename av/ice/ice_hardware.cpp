// Front display, LED pins and reboot.
#include "ice/ice_hardware.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/ice_config.h"
#include "system/system_command.h"

extern "C" {

int ICE_HardwareFrontDisplay(const ICE_FrontDisplay* display) {
    if (display == nullptr) return 0;
    if (display->off) return 1;
    const int fd = stb::devport::open("/dev/fp_led", O_RDWR);
    if (fd < 0) return 0;
    char text[16];
    const int n = display->number != nullptr ? *display->number : -1;
    if (n < 0)
        std::memcpy(text, "----", 5);
    else
        std::snprintf(text, sizeof text, "%04d", n % 10000);
    stb::devport::write(fd, text, 4);
    stb::devport::close(fd);
    return 1;
}

int ICE_HardwareLed(int pin, int value) {
    bool listed = false;
    for (const ICE_GpioEntry* e = ICE_Config_GetGPIOList(); e != nullptr && e->pin != -1; ++e)
        if (e->pin == pin) listed = true;
    if (!listed || pin < 0 || pin >= 54 || (value != 0 && value != 1)) return 0;
    const int fd = stb::devport::open("/dev/phStbGpio", O_RDWR);
    if (fd < 0) {
        std::printf("Error : Failed to open Gpio device\n");
        return 0;
    }
    if (stb::devport::ioctl(fd, stb::chip::kGpioSelectPin, static_cast<unsigned long>(pin)) != 0) {
        std::printf("ICE_HardwareLed() Error: Unable to select gpio pin %d\n", pin);
        std::printf("ICE_HardwareLed() Error: %s\n", std::strerror(errno));
        stb::devport::close(fd);
        return 0;
    }
    const char* level = value ? "1" : "0";
    int result = 1;
    if (stb::devport::write(fd, level, 1) != 1) {
        std::printf("Failed to Write Gpio[%d] (status %s)\n", pin, std::strerror(errno));
        result = 0;
    }
    stb::devport::close(fd);
    return result;
}

void ICE_HardwareReboot(void) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->setLayerOpacity != nullptr) h->setLayerOpacity(2, 0);
    stb::system::run({"reboot"});
}

}  // extern "C"
