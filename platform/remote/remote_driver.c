/*
 * Our DirectFB input driver: one remote-control device whose keys come from the key
 * source of remote_input.h (the FIFO under the box root, the VNC keyboard, tests). Its
 * events carry the DirectFB key symbol; held keys repeat with DIEF_REPEAT set.
 */
#include <stdio.h>
#include <string.h>

#include <directfb.h>

#include <core/coretypes.h>
#include <core/input.h>
#include <direct/modules.h>

#include "remote/remote_c.h"

#include <core/input_driver.h>

DFB_INPUT_DRIVER(stb_remote)

static void deliver(void* ctx, unsigned symbol, int down, int repeat) {
    DFBInputEvent evt;
    memset(&evt, 0, sizeof evt);
    evt.type = down ? DIET_KEYPRESS : DIET_KEYRELEASE;
    evt.flags = DIEF_KEYSYMBOL | (repeat ? DIEF_REPEAT : 0);
    evt.key_symbol = (DFBInputDeviceKeySymbol)symbol;
    dfb_input_dispatch((CoreInputDevice*)ctx, &evt);
}

static int driver_get_available(void) { return 1; }

static void driver_get_info(InputDriverInfo* info) {
    snprintf(info->name, DFB_INPUT_DRIVER_INFO_NAME_LENGTH, "STB remote control");
    snprintf(info->vendor, DFB_INPUT_DRIVER_INFO_VENDOR_LENGTH, "stb");
    info->version.major = 1;
    info->version.minor = 0;
}

static DFBResult driver_open_device(CoreInputDevice* device, unsigned int number, InputDeviceInfo* info,
                                    void** driver_data) {
    (void)number;
    snprintf(info->desc.name, DFB_INPUT_DEVICE_DESC_NAME_LENGTH, "STB Remote Control");
    snprintf(info->desc.vendor, DFB_INPUT_DEVICE_DESC_VENDOR_LENGTH, "stb");
    info->prefered_id = DIDID_REMOTE;
    info->desc.type = DIDTF_REMOTE;
    info->desc.caps = DICAPS_KEYS;
    void* driver = stb_remote_driver_start(deliver, device);
    if (!driver) return DFB_INIT;
    *driver_data = driver;
    return DFB_OK;
}

static DFBResult driver_get_keymap_entry(CoreInputDevice* device, void* driver_data,
                                         DFBInputDeviceKeymapEntry* entry) {
    (void)device;
    (void)driver_data;
    (void)entry;
    return DFB_UNSUPPORTED;
}

static void driver_close_device(void* driver_data) { stb_remote_driver_stop(driver_data); }
