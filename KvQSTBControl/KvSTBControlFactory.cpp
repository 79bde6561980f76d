/*
 * Carries the GUI's requests to the tuner core and handles some of the replies. A tuner call fills
 * a pooled record and post hands it to the interface; the reply goes to the request's sender, and
 * event takes those sent in this object's own name. A pooled record is in freePool or usedPool,
 * and whoever takes one must post or release it. Calls such as LED, display text and opacity go
 * straight to the interface without a record. The constructor starts the core and acts on the
 * saved start state; tunerStopSTB bars further posts until tunerStartSTB runs again.
 */
#include "KvSTBControlFactory.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <new>

#include "KvQSTBDatabase.h"
#include "KvQSTBInterface.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"
#include "interQtStb.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

using Cmd = KvQSTBCommandInterface;
using Out = KvQSTBOutputInterface;

KvSTBControlFactory* KvSTBControlFactory::controlInstance = nullptr;
// When set, supplies the interface in place of the CInterQtStb that tunerStartSTB makes; it has to
// be set before the first start.
std::function<KvQSTBInterface*()> KvSTBControlFactory::interfaceMaker;

namespace {

// These three follow their pointers unchecked; requestExit, event and tunerStopSTB therefore test
// the pointer before using them.
KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvQSTBTunerState& tuner() { return *KvQSTBTunerState::tunerState; }
QObject* proxyObject() { return settings().proxyObject(); }

// The output resolution a resolution setting asks for; RES_UNKNOWN for none.
Out::Resolution resolutionOf(int setting) {
    if (setting == 1) return Out::RES_1280x720x50p;
    if (setting == 2) return Out::RES_1920x1080x50i;
    return Out::RES_UNKNOWN;
}

bool vectorHas(const std::vector<COrmelStbShowChannelData*>& v, COrmelStbShowChannelData* r) {
    return std::find(v.begin(), v.end(), r) != v.end();
}

// A delay outside -600 to 1000 becomes 0, not the nearest limit: 1200 gives 0.
int clampedAudioDelay(int delay) { return delay >= -600 && delay <= 1000 ? delay : 0; }

}  // namespace

// The parent argument does not become the Qt parent; it only serves as the sender of the first
// channel change.
KvSTBControlFactory::KvSTBControlFactory(int restartCount, QObject* parent) : QObject(nullptr) {
    chChangePipeTimer.setSingleShot(true);
    controlInstance = this;
    connect(&chChangePipeTimer, &KvQBoxTimer::timeout, this, &KvSTBControlFactory::chChangePipeTimeout);
    opacityHook.front = this;
    KvQGUIHost::setControl(&opacityHook);
    // Starting comes before the event type, since tunerStartSTB makes the interface that knows it;
    // event recognises the core's replies by that type.
    stbLinkOK = tunerStartSTB(restartCount) == 1;
    if (stbInterface) settings().setReplyEventType(stbInterface->getQtEventType());
    actOnStartState(parent);
}

// Lights the LED and stops unless the initial scan setting is 2. After that it either shows the
// current channel (power-on status 2) or turns the LED off and posts a power-down with a scan of
// the preferred provider's frequency.
void KvSTBControlFactory::actOnStartState(QObject* parent) {
    if (settings().curInitialScan() != 2) {
        tunerSetLed(1);
        return;
    }
    tuner().prevAbsChannel = tuner().absChannel;
    if (settings().curPowerOnStatus() == 2) {
        tunerSetLed(1);
        tunerChangeMainScreenChannel(parent, tuner().absChannel);
        return;
    }
    tunerSetLed(0);
    // With frequency 0 neither command is posted. Otherwise the power-down goes out ahead of the
    // scan.
    const unsigned int frequency = KvQSTBDatabase::getInstance()->getFreqOfProvider(settings().curPrefProviderName());
    if (frequency != 0) {
        tunerPowerDownCommand(proxyObject());
        tunerSendScanCommand(this, frequency);
    }
}

KvSTBControlFactory::~KvSTBControlFactory() {
    chChangePipeTimer.stop();
    // No core thread may hold a record when the records go.
    if (!stopped && stbInterface) stbInterface->closeInterface();
    qCritical() << "DEALLOC chChange Pipe ";
    // releaseDataObj moves pool records to freePool, so this runs before that pool is emptied.
    for (KvSTBControlCommandPipeData* entry : chCommandPipe) {
        releaseDataObj(entry->data);
        delete entry;
    }
    chCommandPipe.clear();
    qCritical() << "DEALLOC chData freePool ";
    for (COrmelStbShowChannelData* r : freePool) delete r;
    freePool.clear();
    qCritical() << "DEALLOC InterSTB ";
    // The interface goes before the used records, as commands it was given carry them.
    delete stbInterface;
    stbInterface = nullptr;
    qCritical() << "DEALLOC chData usedPool ";
    for (COrmelStbShowChannelData* r : usedPool) delete r;  // a deferred request's among them
    usedPool.clear();
    delete deferredRequest;
    deferredRequest = nullptr;
    // Only this object's own hook is taken out, not one that somebody else has set since.
    if (KvQGUIHost::control() == &opacityHook) KvQGUIHost::setControl(nullptr);
    // A restore asked after the front went would reach nothing.
    if (KvQSTBDatabase::db && KvQSTBDatabase::db->host() == this) KvQSTBDatabase::db->setHost(nullptr);
    if (controlInstance == this) controlInstance = nullptr;
}

// Returns 1 once the core runs, otherwise 0. The record is given to start directly and not through
// post, so it is released here on success, on refusal and after an exception.
int KvSTBControlFactory::tunerStartSTB(int restartCount) {
    stopped = false;
    COrmelStbShowChannelData* record = getDataObj();
    try {
        // The start record borrows general fields: the debug level travels as the immediate value,
        // the restart count as the job id.
        record->setImmediate(settings().debugLevel());
        record->setJobID(restartCount);
        // tunerStopSTB keeps the interface, so a restart uses the same one again.
        if (!stbInterface) {
            if (interfaceMaker)
                stbInterface = interfaceMaker();
            else
                stbInterface = new CInterQtStb(settings().canvas());
            // An answer whose sender was deleted meanwhile still gives its record back.
            stbInterface->setOrphanedRecordHandler([this](COrmelStbShowChannelData* r) { releaseDataObj(r); });
        }
        KvQSTBSettingsAccess& s = settings();
        record->setChannel(tuner().absChannel);
        record->setDestination(COrmelStbShowChannelData::DEST_MAIN);
        record->setAudioVolume(s.curVolumeLevel());
        record->setAudioDelay(clampedAudioDelay(s.curAudioDelay()));
        // A setting outside the listed values sets nothing, and the record keeps its initial
        // value. The analogue output is stored from 1 and sent from 0.
        if (s.curScreenRatio() == 1) record->setAspectRatio(Out::RATIO_16_9);
        if (s.curScreenRatio() == 2) record->setAspectRatio(Out::RATIO_4_3);
        if (s.curDisplayFormating() == 1) record->setVideoMode(Out::VIDEO_MODE_NORMAL);
        if (s.curDisplayFormating() == 2) record->setVideoMode(Out::VIDEO_MODE_CROP);
        if (s.curDisplayFormating() == 3) record->setVideoMode(Out::VIDEO_MODE_FIT);
        if (s.curAnalogOutType() == 1) record->setAnalogOutputType(0);
        if (s.curAnalogOutType() == 2) record->setAnalogOutputType(1);
        record->setSender(proxyObject());
        if (stbInterface->start(record) == 0) {
            releaseDataObj(record);
            return 0;
        }
        // Asks which resolution the core came up with and writes it back to the settings and the
        // database, so both agree with the output. Resolutions other than these two leave them as
        // they were.
        const Out::Resolution resolution = stbInterface->getCurrentStbResolution();
        if (resolution == Out::RES_1280x720x50p) {
            s.setCurOutputResolution(1);
            KvQSTBDatabase::getInstance()->setPropertyValue(46, 1, QStringLiteral("1"));
        } else if (resolution == Out::RES_1920x1080x50i) {
            s.setCurOutputResolution(2);
            KvQSTBDatabase::getInstance()->setPropertyValue(46, 2, QStringLiteral("2"));
        }
        if (s.curScreenRatio() == 1) tunerSetScartWSS(proxyObject(), s.curScartWSS());
        // The antenna setting counts from 1: 1 becomes 0, 2 becomes 1.
        tunerAntennaPower(s.curAntennaPower() - 1);
        tuner().tuned = true;
        releaseDataObj(record);
        return 1;
    } catch (const std::bad_alloc&) {
        std::printf("CInterQtStb::start(): malloc failure!\n");
    } catch (...) {
        std::printf("Starting interface between Qt and Stb failed\n");
    }
    std::fflush(stdout);
    releaseDataObj(record);
    return 0;
}

void KvSTBControlFactory::tunerStopSTB() {
    // Raised first, so the guarded calls return 0 before they take a record. The interface is
    // closed but not deleted; the LED and similar direct calls still reach it.
    stopped = true;
    if (KvQSTBTunerState::tunerState) tuner().tuned = false;
    if (stbInterface) stbInterface->closeInterface();
}

// Takes the record that has been free longest, or makes one when none is free, so the pool grows
// to the highest number in use at a time. The record stays listed in usedPool until
// releaseDataObj.
COrmelStbShowChannelData* KvSTBControlFactory::getDataObj() {
    COrmelStbShowChannelData* record;
    if (!freePool.empty()) {
        record = freePool.front();
        freePool.erase(freePool.begin());
    } else {
        record = new COrmelStbShowChannelData();
        record->setDelete(false);  // the command carrying it never deletes a pool record
        ++totalCnt;
        qCritical() << "New DataObj created for STB call totalCnt=" << totalCnt;
    }
    usedPool.insert(usedPool.begin(), record);
    return record;
}

// Tells by the pools whose record it is: a used one is cleared with init and made free, one
// already free is only reported, and one in neither came from outside the pool and is deleted. The
// caller must not use the pointer afterwards.
void KvSTBControlFactory::releaseDataObj(COrmelStbShowChannelData* record) {
    auto used = std::find(usedPool.begin(), usedPool.end(), record);
    if (used != usedPool.end()) {
        usedPool.erase(used);
        record->init();
        freePool.push_back(record);
    } else if (vectorHas(freePool, record)) {
        qCritical() << "DataObj to be released is already in freePool ptr*=" << static_cast<void*>(record);
    } else {
        qCritical() << "Unknown source of DataObj ptr*=" << static_cast<void*>(record);
        delete record;  // a record the core made for a notice
    }
}

COrmelStbShowChannelData* KvSTBControlFactory::take(QObject* sender) {
    COrmelStbShowChannelData* record = getDataObj();
    record->setSender(sender);
    return record;
}

// Returns the command id, or 0 when refused or without an interface. After a non-zero id the
// record is out of the caller's hands until the reply comes back, so it must be filled completely
// before this call.
int KvSTBControlFactory::post(Command command, COrmelStbShowChannelData* record) {
    const int id = stbInterface ? stbInterface->postCommand(command, record) : 0;
    // No reply will bring a refused record back: it returns to the pool here.
    if (id == 0) releaseDataObj(record);
    return id;
}

// Has to stand first in a method: after take, a return would leave the record in usedPool with
// nobody to release it. 0 is also what post gives for a refusal.
#define STB_POST_GUARD \
    if (stopped) return 0

int KvSTBControlFactory::tunerSendScanCommand(QObject* sender, unsigned int frequency) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setFrequency(frequency);
    return post(Cmd::ScanChannels, r);
}

int KvSTBControlFactory::tunerGetCurrentStreamInfo(QObject* sender, int channel, int tunerNo) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setTuner(tunerNo);
    r->setChannel(channel);
    return post(Cmd::GetSignalQuality, r);
}

int KvSTBControlFactory::tunerPowerDownCommand(QObject* sender) {
    STB_POST_GUARD;
    KvQSTBSystem::current().flushUserChannel();  // the power-down stores the databases
    return post(Cmd::PowerDown, take(sender));
}

int KvSTBControlFactory::tunerChangeVolumeUp(QObject* sender, int level) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setImmediate(level);
    return post(Cmd::VolumeUp, r);
}

int KvSTBControlFactory::tunerChangeVolumeDown(QObject* sender, int level) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setImmediate(level);
    return post(Cmd::VolumeDown, r);
}

int KvSTBControlFactory::tunerVolumeMute(QObject* sender, int mute) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setImmediate(mute);
    return post(Cmd::Mute, r);
}

int KvSTBControlFactory::tunerSetResolution(QObject* sender, int resolution) {
    STB_POST_GUARD;
    auto* r = take(sender);
    // Settings other than 1 and 2 leave the record's resolution at its initial value; the command
    // is posted all the same.
    if (resolutionOf(resolution) != Out::RES_UNKNOWN) r->setResolution(resolutionOf(resolution));
    return post(Cmd::SetResolution, r);
}

int KvSTBControlFactory::tunerSetAspectRatio(QObject* sender, int screenRatio, int resolution) {
    STB_POST_GUARD;
    auto* r = take(sender);
    if (screenRatio == 1) r->setAspectRatio(Out::RATIO_16_9);
    if (screenRatio == 2) r->setAspectRatio(Out::RATIO_4_3);
    if (resolutionOf(resolution) != Out::RES_UNKNOWN) r->setResolution(resolutionOf(resolution));
    return post(Cmd::SetAspectRatio, r);
}

int KvSTBControlFactory::tunerSetDisplayFormating(QObject* sender, int format) {
    STB_POST_GUARD;
    auto* r = take(sender);
    if (format == 1) r->setVideoMode(Out::VIDEO_MODE_NORMAL);
    if (format == 2) r->setVideoMode(Out::VIDEO_MODE_CROP);
    if (format == 3) r->setVideoMode(Out::VIDEO_MODE_FIT);
    return post(Cmd::SetAutoScale, r);
}

int KvSTBControlFactory::tunerGetCurrentStreamStatus(QObject* sender, int channel) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setChannel(channel);
    return post(Cmd::GetVideoStatus, r);
}

int KvSTBControlFactory::tunerSendPing(QObject* sender) {
    STB_POST_GUARD;
    return post(Cmd::StbPing, take(sender));
}

int KvSTBControlFactory::tunerStartRecord(QObject* sender, int channel, const char* directory, const char* file) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setChannel(channel);
    r->setRecordDirectory(directory);
    r->setRecordFilename(file);
    return post(Cmd::StartRecord, r);
}

int KvSTBControlFactory::tunerStartTimeShift(QObject* sender, int channel, const char* directory,
                                             const char* file) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setChannel(channel);
    r->setRecordDirectory(directory);
    r->setRecordFilename(file);
    return post(Cmd::StartTimeShift, r);
}

int KvSTBControlFactory::tunerStopVideoJob(QObject* sender, int jobID) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setJobID(jobID);
    return post(Cmd::Stop, r);
}

int KvSTBControlFactory::tunerSeekInVideoJob(QObject* sender, int jobID, int timeShift) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setJobID(jobID);
    r->setVideoTimeShift(timeShift);
    return post(Cmd::Seek, r);
}

int KvSTBControlFactory::tunerStartVideo(QObject* sender, Out::MediaType type, const char* directory,
                                         const char* file) {
    STB_POST_GUARD;
    auto* r = getDataObj();
    r->setMediaType(type == 1 ? Out::MediaType(1) : Out::MediaType(2));
    r->setSender(sender);
    r->setRecordDirectory(directory);
    r->setRecordFilename(file);
    r->setIgnorePriority(true);
    return post(Cmd::StartVideo, r);
}

int KvSTBControlFactory::tunerPauseVideoJob(QObject* sender, int jobID) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setJobID(jobID);
    return post(Cmd::Pause, r);
}

int KvSTBControlFactory::tunerResumeVideoJob(QObject* sender, int jobID) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setJobID(jobID);
    return post(Cmd::Resume, r);
}

int KvSTBControlFactory::tunerStoreDatabases(QObject* sender) {
    STB_POST_GUARD;
    return post(Cmd::StoreDatabases, take(sender));
}

int KvSTBControlFactory::tunerStoreConfigurationDatabase(QObject* sender) {
    STB_POST_GUARD;
    KvQSTBSystem::current().flushUserChannel();  // the copy takes what the file holds
    return post(Cmd::StoreConfigurationDatabase, take(sender));
}

int KvSTBControlFactory::tunerRestoreToPreviousDatabase(QObject* sender, int value) {
    STB_POST_GUARD;
    KvQSTBSystem::current().flushUserChannel();  // never written over what the restore lays
    auto* r = take(sender);
    r->setImmediate(value);
    return post(Cmd::RestoreToPreviousDatabases, r);
}

int KvSTBControlFactory::tunerRestoreFactorySettings(QObject* sender) {
    STB_POST_GUARD;
    KvQSTBSystem::current().flushUserChannel();  // never written over what the restore lays
    return post(Cmd::RestoreFactorySettings, take(sender));
}

int KvSTBControlFactory::tunerSetAudioChannel(QObject* sender, int setting) {
    STB_POST_GUARD;
    auto* r = take(sender);
    // The setting counts from 1, the value sent from 0: 1 is sent as 0.
    r->setImmediate(setting - 1);
    return post(Cmd::SetAudioChannelMode, r);
}

int KvSTBControlFactory::tunerSetAudioDelay(QObject* sender, int delay) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setAudioDelay(clampedAudioDelay(delay));
    return post(Cmd::SetAudioDelay, r);
}

int KvSTBControlFactory::tunerSetAnalogOutput(QObject* sender, int setting) {
    STB_POST_GUARD;
    auto* r = take(sender);
    // Only 2 selects type 1; unlike at the start, where other values set nothing, they are sent as
    // 0 here.
    r->setAnalogOutputType(setting == 2 ? 1 : 0);
    return post(Cmd::SetAnalogOutputType, r);
}

int KvSTBControlFactory::tunerStartMediaJob(QObject* sender, const char* directory, const char* file, int value) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setMediaType(Out::MEDIA_TYPE_MP3);
    r->setImmediate(value);
    r->setRecordDirectory(directory);
    r->setRecordFilename(file);
    r->setIgnorePriority(true);
    return post(Cmd::StartMediaJob, r);
}

// Fills the same record as tunerStartMediaJob plus the job id, which names the job to change.
int KvSTBControlFactory::tunerChangeMediaSource(QObject* sender, int jobID, const char* directory,
                                                const char* file, int value) {
    STB_POST_GUARD;
    auto* r = take(sender);
    r->setMediaType(Out::MEDIA_TYPE_MP3);
    r->setImmediate(value);
    r->setJobID(jobID);
    r->setRecordDirectory(directory);
    r->setRecordFilename(file);
    r->setIgnorePriority(true);
    return post(Cmd::ChangeMediaSource, r);
}

int KvSTBControlFactory::tunerSetScartWSS(QObject* sender, int setting) {
    STB_POST_GUARD;
    auto* r = take(sender);
    // The setting is not passed on as it is: 1 sends 1, 2 sends 0, and other values leave the
    // record's initial one.
    if (setting == 1) r->setImmediate(1);
    if (setting == 2) r->setImmediate(0);
    return post(Cmd::SetScartWSS, r);
}

#undef STB_POST_GUARD

// These calls and the ones below bypass the records and the stopped check: they call the interface
// directly and need only that it exists, or they answer -1.
int KvSTBControlFactory::tunerSetLed(int on) { return stbInterface ? stbInterface->setLED(on) : -1; }
int KvSTBControlFactory::tunerBlinkLed(int mode) { return stbInterface ? stbInterface->blinkLED(mode) : -1; }
int KvSTBControlFactory::tunerAntennaPower(int on) { return stbInterface ? stbInterface->setAntennaPower(on) : -1; }

void KvSTBControlFactory::tunerSetDisplayString(const char* text) {
    if (stbInterface) stbInterface->setDisplayString(text);
}

int KvSTBControlFactory::tunerSetOpacity(int level) {
    if (!stbInterface) return -1;
    // Indexed by level: 1 gives 255, 3 gives 191, 5 gives 100. A level outside 0 to 5 gets 1, not
    // 0.
    static const int alphas[] = {0, 255, 204, 191, 153, 100};
    const int alpha = level >= 0 && level <= 5 ? alphas[level] : 1;
    return stbInterface->setOpacity(alpha);
}

int KvSTBControlFactory::tunerScartSwitch(bool on) { return stbInterface ? stbInterface->scartSwitch(on ? 1 : 0) : -1; }

int KvSTBControlFactory::tunerGetMediaPosition(int jobID, int* toStart, int* toEnd) {
    return stbInterface ? stbInterface->getMediaPosition(jobID, toStart, toEnd) : -1;
}

int KvSTBControlFactory::tunerCurrentDecoderTime(uint64_t& time) {
    time = 0;
    if (!stbInterface) return -1;
    unsigned int high = 0, low = 0;
    const int result = stbInterface->getCurrentDecoderTime(tuner().absChannel, &high, &low);
    // The core gives the time in two halves: high 1 and low 5 make 4294967301. After a failure
    // time stays 0.
    if (result == 0) time = (uint64_t(high) << 32) | low;
    return result;
}

int KvSTBControlFactory::tunerGetMediaTags(QString& title, QString& artist, QString& album, int& year, int& genre) {
    // The core fills byte strings, read here as Latin-1. Without an interface the texts come back
    // empty and year and genre unchanged.
    std::string t, ar, al;
    const int result = stbInterface ? stbInterface->getMediaDescription(t, ar, al, year, genre) : -1;
    title = QString::fromLatin1(t.c_str());
    artist = QString::fromLatin1(ar.c_str());
    album = QString::fromLatin1(al.c_str());
    return result;
}

// True only says that the core took the request. The outcome comes later as a reply to this
// object, and event passes it to restoreFinished.
bool KvSTBControlFactory::requestDatabaseRestore(int mask) {
    return tunerRestoreToPreviousDatabase(this, mask) != 0;
}

void KvSTBControlFactory::requestExit(int code, const QString& why) {
    qCritical() << "Database failure, ending with" << code << why;
    // Without a settings object there is nothing to end the program through, and only the message
    // is left.
    if (KvQSTBSettingsAccess::settings) settings().systemExit(code);
}

// Handles replies to commands posted with this object as sender, such as the start-up scan and the
// database restore. The record is released after the switch, so nothing called from a case may
// keep its pointer.
bool KvSTBControlFactory::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler CtrFact!";
        return true;
    }
    // Everything but the core's replies (timers, deferred deletes, queued calls) is Qt's.
    if (!KvQSTBSettingsAccess::settings || int(e->type()) != settings().replyEventType()) return QObject::event(e);
    COrmelStbShowChannelData* record = static_cast<COrmelQtEvent*>(e)->getData();
    if (!record) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    switch (record->getCommand()) {
    case Cmd::ScanChannels:
    case Cmd::Mute:
        break;
    case Cmd::RestoreToPreviousDatabases:
        if (KvQSTBDatabase::db) KvQSTBDatabase::db->restoreFinished(record->getErrorCode() == 0);
        break;
    case Cmd::ShowChannel: {
        // 107 reboots the box, any other positive code ends the program, and 0 or below just goes
        // on.
        const int code = record->getErrorCode();
        if (code == 107) {
            qCritical() << "ErrorCode O_STB_DIRECTFB_FATAL_ERROR on ShowChannel Call REBOOT now!";
            settings().systemReboot();
        } else if (code > 0) {
            qCritical() << "ErrorCode on ShowChannel Call SYSEXIT now!";
            settings().systemExit(code);
        }
        // Called for failed changes too, and before the release below, which clears the record.
        chChangeDone(record);
        break;
    }
    default:
        qCritical() << "Event was unknown cmd=" << int(record->getCommand());
        break;
    }
    releaseDataObj(record);
    return true;
}
