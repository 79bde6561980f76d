#include "ledControl.h"

#include <fcntl.h>

#include <chrono>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ormelStbLog.h"

Led_control::Led_control(int gpioPin, int activeLow) {
    const int fd = stb::devport::open("/dev/phStbGpio", O_RDWR);
    if (fd < 0) {
        ormelLog(O_STB_LOG_ERR, "Failed to open GPIO device\n");
        return;
    }
    if (stb::devport::ioctl(fd, stb::chip::kGpioSelectPin, gpioPin) != 0) {
        ormelLog(O_STB_LOG_ERR, "failed to set gpioline\n");
        stb::devport::close(fd);
        return;
    }
    fd_ = fd;
    activeLow_ = activeLow;
    set_value(0);
}

Led_control::~Led_control() {
    if (fd_ < 0) return;
    stb::clock::TimerSource::Id id;
    {
        std::lock_guard<std::mutex> g(mutex_);
        id = timerId_;
        timerId_ = 0;
        ++generation_;
    }
    // Outside the mutex: cancel waits for a running expiry, which takes the mutex.
    if (id) stb::clock::timers().cancel(id);
    stb::devport::close(fd_);
}

void Led_control::writeLed(int v) {
    char c = (v & 1) ? '1' : '0';
    if (activeLow_) c = c == '1' ? '0' : '1';
    stb::devport::write(fd_, &c, 1);
}

void Led_control::set_led(int v) {
    if (fd_ < 0) return;
    std::lock_guard<std::mutex> g(mutex_);
    writeLed(v);
}

void Led_control::set_value(int v) {
    if (fd_ < 0) return;
    std::lock_guard<std::mutex> g(mutex_);
    value_ = v;
    writeLed(v);
}

void Led_control::blink(int count) {
    if (fd_ < 0 || count < 1) return;
    stb::clock::TimerSource::Id old;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!blinking_.load()) blinkState_ = value_;
        remaining_ = count;
        blinking_.store(true);
        old = timerId_;
        const std::uint64_t generation = ++generation_;
        const auto step = std::chrono::milliseconds(kBlinkStepMs);
        timerId_ = stb::clock::timers().start(step, step, [this, generation] { timer_handler(generation); });
    }
    // The old timer's late expiry sees a newer generation and does nothing.
    if (old) stb::clock::timers().cancel(old);
}

void Led_control::timer_handler(std::uint64_t generation) {
    std::lock_guard<std::mutex> g(mutex_);
    if (generation != generation_) return;
    blinkState_ = blinkState_ == 1 ? 0 : 1;
    --remaining_;
    writeLed(blinkState_);
    if (remaining_ <= 0) {
        stb::clock::timers().cancel(timerId_);  // from its own expiry: does not wait
        timerId_ = 0;
        // Not blinking any more by the time the steady state shows on the pin.
        blinking_.store(false);
        writeLed(value_);
    }
}
