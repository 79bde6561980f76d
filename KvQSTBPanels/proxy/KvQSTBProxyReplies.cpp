// The proxy's reply handler: answers to the commands it sends and the core's notices,
// each record handed back to the control front once; fatal codes end the application
// with a coded notice.
#include <QDebug>

#include <algorithm>
#include <iterator>

#include "KvQSTBDatabase.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "clock/clock.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvSTBControlFactory& front() { return *KvSTBControlFactory::getSTBControl(); }
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

// fatalCheck ends the application on these codes whichever command they answer. The database codes
// 120 and 121 are left out because event() retries the save for them.
constexpr int kFatalCodes[] = {101, 102, 103, 104, 105, 107, 108, 110, 111, 112, 113, 114, 116, 118};
bool isFatal(int code) { return std::find(std::begin(kFatalCodes), std::end(kFatalCodes), code) != std::end(kFatalCodes); }

constexpr int kCodedNotice = 161;
constexpr int kCodedNoticeMs = 8000;
constexpr int kNoSignalNotice = 119;
constexpr int kServiceGoneNotice = 120;
constexpr int kLongNoticeMs = 30000;

}  // namespace

// The code follows the text, as in "E107".
void KvQSTBProxy::showCodedNotice(int code) {
    handleNotifyMessage(db().getLangItemById(kCodedNotice) + QStringLiteral(" E") + QString::number(code), kCodedNoticeMs);
}

void KvQSTBProxy::fatalCheck(int code) {
    if (code == 0 || !isFatal(code)) return;
    qCritical() << "Reboot on Proxy error=" << code;
    showCodedNotice(code);
    settings().systemExit(code);
}

// The type is compared before the cast, since only events of the reply type are a COrmelQtEvent.
// ShowChannel, PowerDown and StbException records are released by their own handlers, the others
// in their case here, so a new case must release its record too.
bool KvQSTBProxy::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler Proxy!";
        return true;
    }
    // Qt's own events (deferred deletes, queued calls, timers) are Qt's to handle.
    if (int(e->type()) != settings().replyEventType()) return KvQGUIProxy::event(e);
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    // Both values are copied now because the record has been released by the time fatalCheck needs
    // the code.
    const int code = r->getErrorCode();
    const int command = r->getCommand();
    switch (command) {
    case Cmd::ShowChannel:
        handleShowChannelReply(r, code);
        break;
    case Cmd::PowerDown:
        handlePowerDownReply(r, code);
        break;
    case Cmd::StbException:
        handleNotice(e, r);
        break;
    case Cmd::GetVideoStatus:
        evaluateStreamStatus(r, code);
        front().releaseDataObj(r);
        break;
    case Cmd::Stop: {
        // The job id is compared while the record is still held. A Stop reply for a job other than
        // the current play bar's changes nothing on screen.
        if (videoPanel && videoJobIdOf(videoPanel) == r->getJobID()) hook().stopVideoJob(false);
        front().releaseDataObj(r);
        break;
    }
    case Cmd::StoreDatabases:
    case Cmd::StoreConfigurationDatabase:
        // Either code starts the retry timer; any other answer, success included, ends the
        // retries.
        if (code == 120 || code == 121)
            retryConfDBSaveTimer.start();
        else
            retryConfDBSaveTimer.stop();
        front().releaseDataObj(r);
        break;
    case Cmd::RestoreFactorySettings:
        front().releaseDataObj(r);
        settings().systemReboot();
        break;
    case Cmd::VolumeUp:
    case Cmd::VolumeDown:
    case Cmd::Mute:
    case Cmd::SetResolution:
    case Cmd::SetAspectRatio:
    case Cmd::SetAutoScale:
    case Cmd::StbPing:
    case Cmd::RestartAudio:
        front().releaseDataObj(r);
        break;
    default:
        qCritical() << "Event was unknown cmd=" << command;
        front().releaseDataObj(r);
        break;
    }
    fatalCheck(code);
    return true;
}

// Code 0 saves the tuner state and code 2006 returns to the last saved one, so a refused change
// leaves the proxy on the channel that last worked.
void KvQSTBProxy::handleShowChannelReply(COrmelStbShowChannelData* r, int code) {
    KvQSTBTunerState& t = *KvQSTBTunerState::tunerState;
    // Comes before the switch, so that it removes the old notice and not one raised by the cases
    // below.
    notifyHide();
    const int id = r->getID();
    switch (code) {
    case 0:
        settings().setScartOn(true);
        front().tunerScartSwitch(true);
        t.saveRollBackState();
        hook().handleNotifyJobStatus(id);
        openSubTeletexPIDs(r->getChannel());
        // This timer restarts with each successful change, whereas the checker below starts only
        // when idle. With several quick changes channelChangeTime therefore keeps the time of the
        // first.
        streamStatusCheckTimer.start();
        streamStatusAnswered = false;
        if (!checkStreamCheckerTimer.isActive()) {
            checkStreamCheckerTimer.start();
            channelChangeTime = stb::clock::monotonicMs();
        }
        break;
    case 115:
        hook().handleNotifyJobStatus(id);
        // With the timer stopped the bar stays up, so the viewer can see which channel has no
        // signal.
        infoHideTimer.stop();
        if (!infoPanel->isVisible()) infoPanel->panelShow();
        handleNotifyMessage(db().getLangItemById(kNoSignalNotice), kLongNoticeMs);
        openSubTeletexPIDs(r->getChannel());
        break;
    case 105:
    case 109:
        hook().handleNotifyJobStatus(id);
        handleNotifyMessage(db().getLangItemById(kServiceGoneNotice), kLongNoticeMs);
        // The channel counts as not tuned and the user channels are read again, since the service
        // may no longer exist.
        t.tuned = false;
        db().resyncUserChannels();
        break;
    case 107:
        hook().handleNotifyJobStatus(id);
        qCritical() << "ErrorCode O_STB_DIRECTFB_FATAL_ERROR on ShowChannel Call REBOOT now!";
        settings().systemExit(107);
        break;
    case 2006:
        t.rollBack();
        // The hook gets -1 here, where videoJobKey passes it a key.
        hook().videoJobCollision(-1);
        break;
    // A code without a case ends the application even if it is not in kFatalCodes, for example
    // 106.
    default:
        qCritical() << "ErrorCode on ShowChannel Call SYSEXIT now!";
        settings().systemExit(code);
        break;
    }
    // The control front is given the record here, so the release has to stay last.
    front().chChangeDone(r);
    front().releaseDataObj(r);
}

// A failure shows the code and ends the application. A success counts only while powerDown is
// waiting for it; a late or repeated one finds powerReady already 1 and is merely released.
void KvQSTBProxy::handlePowerDownReply(COrmelStbShowChannelData* r, int code) {
    if (code != 0) {
        qCritical() << "ErrorCode on PowerDown Call REBOOT now! code=" << code;
        showCodedNotice(code);
        settings().systemExit(code);
    } else if (powerReady == 0) {
        hook().handleNotifyJobStatus(r->getID());
        // From here suspendCalled works again, so a key can wake the box.
        powerReady = 1;
        settings().setDataByName(KvQSTBSettingsAccess::PowerOnStatus, QStringLiteral("1"));
        settings().flashSync();
        notifyHide();
        front().tunerSetLed(0);
        // The answer has come, so the 30-second failure timer set in powerDown must not fire.
        handleSystemFailureTimer.stop();
    }
    front().releaseDataObj(r);
}

// The notice number is in the record's immediate value, not in its error code, which event() still
// checks afterwards. Both ends of the range 5000 to 5050 ask for a reboot. Every notice, known or
// not, is passed on to the panels.
void KvQSTBProxy::handleNotice(QEvent* e, COrmelStbShowChannelData* r) {
    const int code = r->getImmediate();
    qCritical() << "GUI Root: StbException with code=" << code << ", p*=" << static_cast<void*>(r);
    if (code == 3001) {
        estreamUpdateTimer.start();
    } else if (code == 3002) {
        qCritical() << "PROXY CHANNEL UPDATE event from stream side...";
        db().tryClosingOpenConnections();
        front().tunerStoreConfigurationDatabase(this);
    } else if (code >= 5000 && code <= 5050) {
        qCritical() << "PROXY FATAL EXCEPTION call reboot...";
        settings().systemReboot();
    }
    KvQStbExceptionEvent(e);  // the panels read the record: it is released after them
    front().releaseDataObj(r);
}
