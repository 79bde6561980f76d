// The counter file that tells the outside world the core is alive, the process-number
// file, and power-down.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "boxroot/boxroot.h"
#include "ormelStb.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbSoundInterface.h"

namespace {
constexpr const char* kCounterFile = "/tmp/ormel.test";
constexpr const char* kProcessNumberFile = "/var/run/ormel.pid";
}  // namespace

// Callers hold watchdogMutex_, so the count in memory and the one in the file change together. The
// return value is that of valueToFile; 0 counts as success in feedSystemWatchdog().
int32_t COrmelStb::writeCounter(unsigned long value) {
    return utilities_.valueToFile(kCounterFile, static_cast<long>(value));
}

int32_t COrmelStb::startStbSystemWatchdog() {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    watchdogCounter_ = 1;
    const int32_t r = writeCounter(watchdogCounter_);
    // Set even when the write above failed, so the next feed still runs and tries the file again,
    // then with 2.
    systemWdActive_.store(true);
    return r;
}

int32_t COrmelStb::feedSystemWatchdog() {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    if (!systemWdActive_.load()) return 0;
    // 0 is the value stopStbSystemWatchdog() leaves behind, so a count that wraps past the largest
    // unsigned long goes on at 1.
    if (++watchdogCounter_ == 0) watchdogCounter_ = 1;
    int32_t r = writeCounter(watchdogCounter_);
    // One second try with the same count; only its result is returned then.
    if (r != 0) r = writeCounter(watchdogCounter_);
    return r;
}

int32_t COrmelStb::stopStbSystemWatchdog() {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    watchdogCounter_ = 0;
    const int32_t r = writeCounter(watchdogCounter_);
    // Cleared under the same lock as the write of 0, so a feed that was waiting returns early and
    // cannot overwrite it.
    systemWdActive_.store(false);
    return r;
}

int32_t COrmelStb::processStbPing(COrmelStbShowChannelData* record) {
    ormelLog(O_STB_LOG_INF, "processStbPing() chData=%p\n", static_cast<void*>(record));
    feedSystemWatchdog();
    return 0;
}

int32_t COrmelStb::writeProcessNumber() {
    // O_TRUNC matters when the old number was longer: 87 written over 1234 would otherwise read
    // 8734.
    const int fd = ::open(stb::boxroot::path(kProcessNumberFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%d", int(::getpid()));
    const ssize_t written = ::write(fd, text, size_t(n));
    ::close(fd);
    // A short write counts as failure too.
    return written == n ? 0 : -1;
}

// Goes to standby and leaves the process running: the results of the steps are not looked at, and
// the last one starts a new scan.
int32_t COrmelStb::powerDown() {
    ormelLog(O_STB_LOG_INF, "COrmelStb::powerDown() ENTER\n ");
    pelko_->pelkoVideoHideDevice(0);
    jobManager_->stopAllJobs();
    pelko_->pelkoClearMainSurface();
    ormelLog(O_STB_LOG_INF, "COrmelStb::powerDown() sets audio volume to 0\n ");
    sound_->setSoundVolumeDown();
    setStbState(STB_STATE_POWER_DOWN);
    pelko_->pelkoSetScartOnOff(false);
    // Channel and guide data stay current in standby.
    startSIvraScanOnAllTuners();
    return 0;
}
