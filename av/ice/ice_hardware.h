#ifndef ICE_HARDWARE_H
#define ICE_HARDWARE_H
/*
 * Hardware functions of the device layer without callers in the receiver: the front
 * display, LED pins and the reboot. Threads: the core's threads. Results 1/0.
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct ICE_FrontDisplay {
    int off;            /* set: nothing is shown */
    const int* number;  /* shown as four digits; negative: "----" */
} ICE_FrontDisplay;

int ICE_HardwareFrontDisplay(const ICE_FrontDisplay* display);
/* Only pins of the configured GPIO list (ICE_Config_GetGPIOList), below 54, value 0 or 1. */
int ICE_HardwareLed(int pin, int value);
/* Hides the video layer and runs the system's "reboot" (through the platform's runner,
 * which off the box only records it). */
void ICE_HardwareReboot(void);

#ifdef __cplusplus
}
#endif
#endif
