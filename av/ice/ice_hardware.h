#ifndef ICE_HARDWARE_H
#define ICE_HARDWARE_H
/*
 * Start and end of the device layer (DirectFB manager, DVB core, HDMI, standby timer),
 * and hardware functions without callers in the receiver: the front display, LED pins,
 * standby with wake-up, and the reboot. Threads: the core's threads; the standby timer's
 * signal handler gives the wake signal. Results 1/0.
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Once at the core's start: the DirectFB manager, the DVB core, the standby timer. On a
 * failure what was started is ended again. */
int ICE_HardwareInit(void* directfb);
/* At the core's end: stops the video, ends the HDMI thread, the DirectFB manager, the DVB
 * core and the standby timer. */
void ICE_HardwareDestroy(void);

#define ICE_WAKE_KEY 1
#define ICE_WAKE_TIMER 2
/* Waits until a key (ICE_HardwareWakeupKey) or the timer after `seconds` ends the
 * standby; gives the wake reason (0 when the timer cannot be armed). */
int ICE_HardwareStandby(unsigned seconds);
/* 0 when the key was taken by the standby wait, 1 to pass it on. */
int ICE_HardwareWakeupKey(int key);
/* Whether the standby wait runs. */
int ICE_HardwareIsInStandby(void);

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
