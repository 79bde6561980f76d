// The proxy's watches on the core: the ping, the stream-status watch, the power-down
// failure timer, the configuration-store retry and the nightly reboot in standby.
#include <QDebug>
#include <QDateTime>
#include <QTime>

#include <chrono>

#include <cmath>

#include "KvQSTBDatabase.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"
#include "clock/clock.h"
#include "ormelStbShowChannelData.h"

namespace {

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvSTBControlFactory& front() { return *KvSTBControlFactory::getSTBControl(); }

constexpr int kNoSignal = 113, kNoPicture = 116, kWeakSignal = 117, kNoSignalLevel = 118;
constexpr int kStreamNoticeMs = 3000;

}  // namespace

void KvQSTBProxy::pingTimeout() { front().tunerSendPing(this); }

// True when no stream can be expected, so a missing answer says nothing about the core.
bool KvQSTBProxy::streamWatchIdle() {
    const KvQSTBTunerState& t = *KvQSTBTunerState::tunerState;
    return !front().tunerIsTunedToChannel() || !t.tuned || t.absChannel == 0;
}

void KvQSTBProxy::streamStatusCheck() {
    // Standby or a video job suspends the watch. Forgetting the open requests keeps their waiting
    // time from counting once the watch resumes.
    if (standby || videoPanel) {
        streamStatusRequests = 0;
        streamStatusAskedAt = -1;
        return;
    }
    // evaluateStreamStatus starts this timer after each answer, which puts a pause before the next
    // request.
    if (streamStatusCheckTimer.isActive()) return;
    if (streamWatchIdle()) return;
    streamStatusChannel = KvQSTBTunerState::tunerState->absChannel;
    front().tunerGetCurrentStreamStatus(this, streamStatusChannel);
    // Only the first unanswered request sets the time. If requests go out at 0 and 5 seconds, the
    // wait still counts from 0, so repeated asking cannot postpone the limit.
    if (streamStatusRequests == 0) streamStatusAskedAt = stb::clock::monotonicMs();
    ++streamStatusRequests;
}

void KvQSTBProxy::checkStreamChecker() {
    if (standby || videoPanel) return;
    // Judged by what happened (an answer came; how long the oldest request has waited),
    // not by which timer ran first: a request and a check that expire at the same moment
    // may run in either order.
    if (streamStatusAnswered || streamWatchIdle()) {
        checkStreamCheckerTimer.stop();
        return;
    }
    // The count is tested first because the time is -1 when nothing is open, which would look like
    // a very long wait.
    if (streamStatusRequests == 0 || stb::clock::monotonicMs() - streamStatusAskedAt < kStreamStatusLimitMs) return;
    qCritical() << "Stream status ret event has not come call SYSEXIT now!";
    streamStatusCheckTimer.stop();
    checkStreamCheckerTimer.stop();
    settings().systemExit(kCoreSilentExit);
}

// The bookkeeping comes before any test of the result: even an answer with an error code shows
// that the core is alive.
void KvQSTBProxy::evaluateStreamStatus(COrmelStbShowChannelData* r, int code) {
    streamStatusCheckTimer.start();
    streamStatusRequests = 0;
    streamStatusAskedAt = -1;
    streamStatusAnswered = true;
    if (code != 0) return;
    // A late answer about a channel the viewer has left gives no notice.
    if (streamStatusChannel != KvQSTBTunerState::tunerState->absChannel) return;
    const int word = r->getImmediate();
    // The two lowest bits are kept, and the next two count only where the matching low bit is set.
    // For 7, ok is 3 and running is 1; for 13, both are 1.
    const int ok = word & 3;
    const int running = ok & (word >> 2);
    const float snr = r->getSNR();
    // The fraction is cut off, so 9.8 becomes 9 and still passes the test for below 10.
    const int berValue = static_cast<int>(std::trunc(r->getBER()));
    const bool settled = stb::clock::monotonicMs() - channelChangeTime >= kSettleMs;
    int notice = 0;
    // The first matching branch decides. With snr above 0 and running 0, a settled channel gets
    // kNoPicture, while one changed just now falls into the second branch and is judged by
    // berValue alone.
    if (ok == 0 && !(snr == 0.0f) && settled)
        notice = kNoSignal;
    else if (snr > 0 && (running == 3 || !settled))
        notice = berValue < 10 ? kWeakSignal : 0;
    else if (snr > 0 && settled && (running == 1 || running == 2))
        notice = 0;
    else if (snr > 0 && settled && running == 0)
        notice = kNoPicture;
    else if (snr == 0.0f && settled && berValue < 3)
        notice = kNoSignalLevel;
    if (notice) handleNotifyMessage(KvQSTBDatabase::getInstance()->getLangItemById(notice), kStreamNoticeMs);
}

void KvQSTBProxy::handleSystemFailure() {
    qCritical() << "UI based system failure timeout reached - SYSEXIT now!";
    settings().systemExit(-1);
}

void KvQSTBProxy::retryConfDBSave() {
    KvQSTBDatabase::getInstance()->tryClosingOpenConnections();
    front().tunerStoreConfigurationDatabase(this);
}

void KvQSTBProxy::nightlyRebootHandler() {
    qCritical() << "Sneak a reboot shutDownState=" << (standby ? "true" : "false");
    if (!standby) return;
    KvQShapeCanvas* canvas = settings().canvas();
    // Without a canvas the idle time is unknown and taken as 0, which prevents the reboot.
    const int64_t idleMs = canvas ? canvas->msSinceLastKeyPress() : 0;
    qCritical() << "Sneak a reboot lastKeyPress ms=" << idleMs;
    // Exactly two hours, 7200000 ms, is not yet enough.
    if (idleMs < 7200001) return;
    const int toNext = hook().secsToNextTask();
    qCritical() << "Sneak a reboot secToNextTask=" << toNext;
    // A task due within ten minutes holds the reboot back: 600 seconds blocks it, 601 does not,
    // nor does a negative answer.
    if (toNext >= 0 && toNext <= 600) return;
    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            stb::clock::boxClock().wall().time_since_epoch()).count();
    const QTime now = QDateTime::fromMSecsSinceEpoch(wallMs).time();  // local time of day
    qCritical() << "Sneak a reboot now hour=" << now.hour();
    // Lets through 3:00 to 4:59 local time.
    if (now.hour() < 3 || now.hour() >= 5) return;
    qCritical() << "Sneak a reboot, stb has been off at least an hour and time is at night";
    settings().systemReboot();
}
