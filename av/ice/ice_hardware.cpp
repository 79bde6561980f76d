// Front display, LED pins and reboot.
#include "ice/ice_hardware.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "ice/ice_config.h"
#include "ice/ice_hdmi.h"
#include "system/system_command.h"

namespace {

// Brings the device layer up and down, holds a caller in standby, and drives the display, the LED
// pins and the reboot. ICE_HardwareInit makes a semaphore and a timer; ICE_HardwareStandby arms
// the timer and blocks on the semaphore. The timer's signal handler and ICE_HardwareWakeupKey both
// end that wait through wake(), which records the reason and posts. applicationStandbyState tells
// both sides whether a wait is running, so it must be 0 before a wake can count.
sem_t standbyWake;
bool standbyWakeMade = false;
timer_t standbyTimer{};
bool standbyTimerMade = false;
std::atomic<int> wakeReason{0};
std::atomic<int> applicationStandbyState{1};  // 1 normal, 0 while the standby wait runs

std::atomic<bool> woken{false};

// One wake per standby wait; may be called from the timer's signal handler.
void wake(int reason) {
    // The exchange lets only the first of key and timer through, so one wait gets one post and one
    // reason. The reason is stored before the post because the waiter reads it as soon as it runs.
    // sem_post may be called in a signal handler, which a mutex or condition variable does not
    // allow.
    if (woken.exchange(true)) return;
    wakeReason.store(reason);
    sem_post(&standbyWake);
}

void ICE_HardwareStandbyTimerHandler(int, siginfo_t*, void*) {
    if (applicationStandbyState.load() == 0) wake(ICE_WAKE_TIMER);
}

bool makeStandbyTimer() {
    struct sigaction sa {};
    sa.sa_sigaction = ICE_HardwareStandbyTimerHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // The handler goes in before the timer exists, since an unhandled SIGUSR1 ends the process.
    if (sigaction(SIGUSR1, &sa, nullptr) != 0) return false;
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGUSR1;
    ev.sigev_value.sival_int = 1;
    if (timer_create(CLOCK_REALTIME, &ev, &standbyTimer) != 0) return false;
    standbyTimerMade = true;
    return true;
}

void armStandbyTimer(unsigned seconds) {
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(seconds);
    // Flag 0 makes the time relative and the zero interval makes the timer fire once. With 0
    // seconds the call disarms the timer.
    timer_settime(standbyTimer, 0, &spec, nullptr);
}

// Deletes the timer before the semaphore that its handler posts to. The flags let this run after a
// partial start or twice.
void releaseStandby() {
    if (standbyTimerMade) timer_delete(standbyTimer);
    standbyTimerMade = false;
    if (standbyWakeMade) sem_destroy(&standbyWake);
    standbyWakeMade = false;
}

}  // namespace

extern "C" {

int ICE_HardwareInit(void* directfb) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->init != nullptr && !h->init(directfb)) return 0;
    int result = 1;
    if (!dvbCoreStart()) {
        std::printf("ICE_HardwareInit: Cannot Initialise DVB Core!!!\n");
        dvbCoreStop();
        result = 0;
    } else if (sem_init(&standbyWake, 0, 0) != 0) {
        std::printf("ICE_HardwareInit(): standby mutex init failed\n");
        dvbCoreStop();
        result = 0;
    } else {
        standbyWakeMade = true;
        // A missing timer does not fail the start; ICE_HardwareStandby then answers 0 at once.
        if (!makeStandbyTimer()) std::printf("Error during creation of Standby timer: %s\n", std::strerror(errno));
    }
    if (!result && h->terminate != nullptr) h->terminate();
    return result;
}

void ICE_HardwareDestroy(void) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->stopRunningVideo != nullptr) h->stopRunningVideo();
    ICE_HDMITerminate();
    if (h->terminate != nullptr) h->terminate();
    dvbCoreStop();
    releaseStandby();
}

int ICE_HardwareStandby(unsigned seconds) {
    if (!standbyWakeMade || !standbyTimerMade) return 0;
    // Drains posts left from an earlier wait, which would end this one immediately.
    while (sem_trywait(&standbyWake) == 0) {
    }
    wakeReason.store(0);
    woken.store(false);
    // Set after the reason and woken are reset: from here on a key or the timer may wake, and a
    // later reset would erase that wake. A post that comes before sem_wait is kept in the
    // semaphore's count.
    applicationStandbyState.store(0);
    armStandbyTimer(seconds);
    while (sem_wait(&standbyWake) != 0 && errno == EINTR) {
    }
    // After a key the timer is still running and is disarmed; after a timer wake it has already
    // expired.
    if (wakeReason.load() == ICE_WAKE_KEY) armStandbyTimer(0);
    applicationStandbyState.store(1);
    return wakeReason.load();
}

// During standby every key is taken, even one that does not wake. With group 2, key 25 answers 0
// and the wait goes on; with group 1 it ends the wait.
int ICE_HardwareWakeupKey(int key) {
    if (applicationStandbyState.load() != 0) return 1;
    switch (ICE_Config_GetWakeupKeyGroup()) {
    case 1:
        if ((key >= 0 && key <= 9) || key == 21 || key == 25 || key == 26 || key == 39) wake(ICE_WAKE_KEY);
        break;
    case 2:
        if (key == 21) wake(ICE_WAKE_KEY);
        break;
    default: wake(ICE_WAKE_KEY); break;
    }
    return 0;
}

int ICE_HardwareIsInStandby(void) { return applicationStandbyState.load() == 0 ? 1 : 0; }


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
    // The list ends at pin -1; a null list allows no pin.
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
