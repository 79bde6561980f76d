// The channel-change pipe of the control front: at most one change in the core's hands;
// requests that come meanwhile wait, and only the newest of them is carried out, after
// 500 ms of quiet once the pending change has been answered. A change left unanswered
// for 5001 ms (box clock) is given up at the next request.
#include <QDebug>

#include <algorithm>

#include "KvQSTBDatabase.h"
#include "KvQSTBInterface.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "clock/clock.h"
#include "ormelStbShowChannelData.h"

namespace {

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvQSTBTunerState& tuner() { return *KvQSTBTunerState::tunerState; }

// The notice shown while the user list is resynchronised.
constexpr int kResyncNotice = 189;
constexpr int kResyncNoticeMs = 20000;

}  // namespace

void KvSTBControlFactory::dropEntry(KvSTBControlCommandPipeData* entry, bool releaseRecord) {
    if (releaseRecord) releaseDataObj(entry->data);
    delete entry;
}

int KvSTBControlFactory::chChangeStarted(Command command, COrmelStbShowChannelData* record) {
    auto* entry = new KvSTBControlCommandPipeData{command, record, 0};
    if (deferredRequest) {
        chChangePipeTimer.stop();
        dropEntry(deferredRequest, true);
        deferredRequest = entry;
        chChangePipeTimer.start(kQuietMs);
        return 0;
    }
    chChangePipeTimer.stop();
    if (!chCommandPipe.empty()) {
        if (stb::clock::monotonicMs() - chChangeTime < kCongestionMs) {
            chCommandPipe.insert(chCommandPipe.begin(), entry);
            return 0;
        }
        qCritical() << "ERROR pipeCongestion identified, flush pipe and restart";
        // The posted change (the last entry) keeps its record: it is the core's until its
        // reply comes, and that reply's handler gives it back.
        for (KvSTBControlCommandPipeData* old : chCommandPipe) dropEntry(old, old->postedId == 0);
        chCommandPipe.clear();
    }
    chChangeTime = stb::clock::monotonicMs();
    chCommandPipe.insert(chCommandPipe.begin(), entry);
    const int id = stbInterface ? stbInterface->postCommand(KvQSTBCommandInterface::ShowChannel, record) : 0;
    if (id == 0) {
        tuner().rollBack();
        chCommandPipe.erase(std::find(chCommandPipe.begin(), chCommandPipe.end(), entry));
        dropEntry(entry, true);
        return 0;
    }
    entry->postedId = id;
    return id;
}

bool KvSTBControlFactory::chChangeDone(COrmelStbShowChannelData* reply) {
    if (chCommandPipe.empty()) {
        qCritical() << "chCommandPipe is empty this is unexpected";
        return false;
    }
    KvSTBControlCommandPipeData* posted = chCommandPipe.back();
    if (posted->data != reply || posted->postedId != reply->getID()) {
        // The answer of a change given up at a congestion: the change now pending is
        // another one and stays.
        qCritical() << "chCommandPipe has unexpected element in pipe on pop last";
        return false;
    }
    chCommandPipe.pop_back();
    dropEntry(posted, false);  // the reply's handler releases the record
    if (!chCommandPipe.empty()) {
        deferredRequest = chCommandPipe.front();
        for (size_t i = 1; i < chCommandPipe.size(); ++i) dropEntry(chCommandPipe[i], true);
        chCommandPipe.clear();
        chChangePipeTimer.start(kQuietMs);
    }
    return true;
}

void KvSTBControlFactory::chChangePipeTimeout() {
    chChangePipeTimer.stop();
    if (!deferredRequest) return;
    KvSTBControlCommandPipeData* entry = deferredRequest;
    deferredRequest = nullptr;
    chChangeStarted(entry->command, entry->data);
    delete entry;
}

void KvSTBControlFactory::closeOldStreams() {
    if (KvQSTBSubtitleDecoder* sub = settings().subManager()) sub->closePID();
    if (KvQSTBTeletextDecoder* ttx = settings().zvbiManager()) {
        ttx->closePID();
        if (panelAccess) panelAccess->hideTeletextPage();
    }
}

void KvSTBControlFactory::resynchronise() {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    db->resyncUserChannels();
    // Rescan the multiplex of the service on screen; a service without a frequency (none
    // left) scans nothing rather than 0 Hz.
    const qint64 frequency = db->getFreqOfAbsChannel(tuner().absChannel);
    if (frequency > 0) tunerSendScanCommand(this, static_cast<unsigned int>(frequency));
    if (panelAccess) panelAccess->handleNotifyMessage(db->getLangItemById(kResyncNotice), kResyncNoticeMs);
}

namespace {

void setAudio(COrmelStbShowChannelData* r, int channel) {
    const KvQSTBDatabase::AudioChoice audio = KvQSTBDatabase::getInstance()->getResolvedAudioPID(channel);
    r->setAudioPID(audio.pid);
    r->setAudioCaSysID(audio.caSystem);
    r->setAudioCaPID(audio.caPid);
    tuner().audioPID = audio.pid;
}

}  // namespace

int KvSTBControlFactory::tunerChangeMainScreenChannel(QObject* sender, int absChannel) {
    if (stopped) return 1;
    bool resync = false;
    if (absChannel < 0) {
        resynchronise();
        absChannel = 0;
        resync = true;
    }
    closeOldStreams();
    COrmelStbShowChannelData* r;
    if (absChannel == 0) {
        tuner().tuned = false;
        if (resync) return 1;
        r = take(sender);
        r->setChannel(0);
        r->setAudioVolume(settings().curVolumeLevel());
    } else {
        tuner().tuned = true;
        r = take(sender);
        r->setChannel(absChannel);
        r->setAudioVolume(settings().curVolumeLevel());
        setAudio(r, absChannel);
    }
    r->setDestination(COrmelStbShowChannelData::DEST_MAIN);
    return chChangeStarted(KvQSTBCommandInterface::ShowChannel, r);
}

int KvSTBControlFactory::tunerChangeBackMainScreenChannel(QObject* sender) {
    if (stopped) return 0;
    KvQSTBTunerState& t = tuner();
    int target = t.prevAbsChannel;
    bool resync = false;
    if (target < 0) {
        resynchronise();
        target = 0;
        resync = true;
    } else if (target == INT_MAX) {
        target = t.absChannel;
        t.prevAbsChannel = t.absChannel;
    }
    if (target != t.absChannel) t.prevAbsChannel = t.absChannel;
    t.absChannel = target;
    closeOldStreams();
    if (target != 0) {
        t.tuned = true;
    } else {
        t.tuned = false;
        if (resync) return 0;
    }
    int result = 0;
    if (t.prevAbsChannel >= 0) {
        COrmelStbShowChannelData* r = take(sender);
        r->setChannel(target);
        r->setAudioVolume(settings().curVolumeLevel());
        if (target != 0) setAudio(r, target);
        r->setDestination(COrmelStbShowChannelData::DEST_MAIN);
        result = chChangeStarted(KvQSTBCommandInterface::ShowChannel, r);
    }
    const int userNo = KvQSTBDatabase::getInstance()->getUserChannelNoByAbs(target);
    t.setUserChannelNo(userNo == 0 ? 1 : userNo);
    return result;
}

int KvSTBControlFactory::tunerRecheckAudioPID(QObject* sender, int absChannel) {
    if (stopped) return 1;
    const KvQSTBDatabase::AudioChoice audio = KvQSTBDatabase::getInstance()->getResolvedAudioPID(absChannel);
    if (audio.pid == tuner().audioPID) return 1;
    tuner().audioPID = audio.pid;
    COrmelStbShowChannelData* r = take(sender);
    r->setChannel(absChannel);
    r->setAudioPID(audio.pid);
    r->setAudioCaSysID(audio.caSystem);
    r->setAudioCaPID(audio.caPid);
    return post(KvQSTBCommandInterface::RestartAudio, r);
}
