// The configuration store, the analogue output state and the DirectFB manager's hooks.
#include "ice/ice_config.h"

#include <atomic>

namespace {

// Any value but 0 makes the mixer use SCART for the volume when that element exists.
int volumeControl = 2;
int countryCode = 0;
int wakeupKeyGroup = 0;
// A list of just the end mark, so a reader finds no pins and needs no null check.
const ICE_GpioEntry kNoGpio[] = {{-1, 0, 0}};
const ICE_GpioEntry* gpioList = kNoGpio;

const ICE_DirectFBHooks kNoHooks{};
std::atomic<const ICE_DirectFBHooks*> hooks{&kNoHooks};

}  // namespace

extern "C" {

int current_hor_screen_resolution = 720;
int current_ver_screen_resolution = 576;
int current_output_resolution_is_HD = 0;
int bAnalogOutputIsMuted = 0;
int current_video_output_mode = 1;
int current_video_aspect_ratio = 0;

int ICE_Config_GetVolumeControl(void) { return volumeControl; }
void ICE_Config_SetVolumeControl(int control) { volumeControl = control; }
int ICE_Config_GetCountryCode(void) { return countryCode; }
void ICE_Config_SetCountryCode(int code) { countryCode = code; }
int ICE_Config_GetWakeupKeyGroup(void) { return wakeupKeyGroup; }
void ICE_Config_SetWakeupKeyGroup(int group) { wakeupKeyGroup = group; }
const ICE_GpioEntry* ICE_Config_GetGPIOList(void) { return gpioList; }
// The pointer is kept, not the entries: the list must outlive its use here. Null brings back the
// empty list.
void ICE_Config_SetGPIOList(const ICE_GpioEntry* list) { gpioList = list != nullptr ? list : kNoGpio; }

// The table is not copied either and must stay alive while installed; null puts back the table
// without hooks.
void ICE_SetDirectFBHooks(const ICE_DirectFBHooks* h) { hooks.store(h != nullptr ? h : &kNoHooks); }
const ICE_DirectFBHooks* ICE_GetDirectFBHooks(void) { return hooks.load(); }

}  // extern "C"
