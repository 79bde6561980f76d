/*
 * Replaces the hardware, tuner, job and database layers with objects that log their calls as text
 * and give scripted answers. The fakes share one FakeState, so a test sees the calls of different
 * parts in a single ordered list. A scripted call is recorded first, may then be held at a gate or
 * made to throw, and finally looks up its answer under its name, such as "jobs.stopJob". Arguments
 * follow the name after a space in the log but are not part of the lookup name. fakeParts() ties
 * the fakes to the state, which must outlive them.
 */
#include "ormelStbFakes.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "boxroot/boxroot.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbDatabaseFiles.h"
#include "ormelStbException.h"
#include "ormelStbShowChannelData.h"

namespace stb::coretest {

namespace {
// Joins numbers with single spaces: {3, -1} gives "3 -1", and an empty list gives an empty string.
// Callers cast unsigned values and pointers to long, since a braced list refuses narrowing.
std::string join(std::initializer_list<long> values) {
    std::string s;
    for (long v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// FakeState

void FakeState::record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // Runs after the lock is released, on the thread that made the call, so the callback may
    // itself use calls() or setValue(); under the lock that would deadlock. The fake goes on only
    // when it returns.
    if (onRecord) onRecord(call);
}

// A copy, so the test can walk through it while core threads keep recording.
std::vector<std::string> FakeState::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// A plain comparison of the first characters: "pelko.pelkoStart" finds both pelkoStartRecording
// and pelkoStartMediaPlayback, and an empty prefix finds everything.
std::vector<std::string> FakeState::callsOf(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

// Position of the first match, or -1. Comparing two positions shows which call came first; they
// count from the last clearCalls().
int FakeState::indexOf(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < calls_.size(); ++i)
        if (calls_[i].compare(0, prefix.size(), prefix) == 0) return int(i);
    return -1;
}

void FakeState::clearCalls() {
    // Only the log is emptied; scripted values, throws and gates stay in force.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void FakeState::setValue(const std::string& name, long value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = value;
}

// The fallback counts only while nothing was set. A value of 0 set by the test is an answer:
// pelkoStartRecording gives 7 untouched, but 0 after setValue with 0.
long FakeState::value(const std::string& name, long fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

// The mark stays after it fired, so later calls throw too, until the name is marked Throw::None.
void FakeState::setThrow(const std::string& name, Throw kind, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    throws_[name] = {kind, code};
}

void FakeState::maybeThrow(const std::string& name) const {
    // The mark is copied under the lock and thrown outside it, so building the exception does not
    // hold up other threads.
    std::pair<Throw, int> mark{Throw::None, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = throws_.find(name);
        if (it != throws_.end()) mark = it->second;
    }
    // Thrown as a pointer, as ORMEL_THROW does, so the catcher has to delete it; the foreign kind
    // is thrown by value and is not caught by a handler for core exceptions.
    if (mark.first == Throw::CoreException) throw new COrmelStbException(mark.second, name.c_str());
    if (mark.first == Throw::Foreign) throw std::runtime_error(name);
}

// Call this before the fake is reached. Clearing the entered mark keeps waitEntered() from
// succeeding on an earlier visit.
void FakeState::block(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_[name] = true;
    entered_[name] = false;
}

void FakeState::release(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_[name] = false;
    // One condition variable serves all names, so everyone is woken and each waiter looks at its
    // own name again.
    cv_.notify_all();
}

bool FakeState::waitEntered(const std::string& name, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false at the timeout. The mark outlives release(), so it also reports a call that
    // has meanwhile gone on.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return entered_[name]; });
}

// Holds the calling thread while its name is blocked. A test does block("jobs.stopJob"), triggers
// the job stop, uses waitEntered() to know the core is inside, checks what it wants and then calls
// release().
void FakeState::gate(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = blocked_.find(name);
    if (it == blocked_.end() || !it->second) return;
    entered_[name] = true;
    cv_.notify_all();
    // The wait has no time limit, so a test that blocks a name must release it. The mutex is free
    // meanwhile, and other threads can still record calls.
    cv_.wait(lock, [&] { return !blocked_[name]; });
}

void FakeState::setPendingScan(COrmelStbCommand* command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one slot: a second scan replaces the first pointer without deleting it.
    pendingScan_ = command;
}

COrmelStbCommand* FakeState::takePendingScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    COrmelStbCommand* c = pendingScan_;
    // Emptied on the way out, so a second take gets null and one command is not answered twice.
    pendingScan_ = nullptr;
    return c;
}

// ---------------------------------------------------------------------------------------
// Audio/video layer

int FakePelkoWrapper::initPelkoDVR(void*) {
    s_.record("pelko.initPelkoDVR");
    return int(s_.value("pelko.initPelkoDVR"));
}
int32_t FakePelkoWrapper::initPelkoVideo(uint8_t device) {
    // The device number is widened to long and logged as digits.
    s_.record("pelko.initPelkoVideo " + join({long(device)}));
    return int32_t(s_.value("pelko.initPelkoVideo"));
}
int FakePelkoWrapper::closeWrapper() {
    s_.record("pelko.closeWrapper");
    return 0;
}
int32_t FakePelkoWrapper::pelkoSetScartOnOff(bool on) {
    s_.record("pelko.pelkoSetScartOnOff " + join({on ? 1 : 0}));
    return int32_t(s_.value("pelko.pelkoSetScartOnOff"));
}
int32_t FakePelkoWrapper::pelkoScartSwitch(int on) {
    s_.record("pelko.pelkoScartSwitch " + join({on}));
    return int32_t(s_.value("pelko.pelkoScartSwitch"));
}
void FakePelkoWrapper::pelkoClearMainSurface() { s_.record("pelko.pelkoClearMainSurface"); }
bool FakePelkoWrapper::pelkoVideoHideDevice(uint8_t device) {
    s_.record("pelko.pelkoVideoHideDevice " + join({long(device)}));
    return true;
}
bool FakePelkoWrapper::setAudioChannelMode(int mode) {
    s_.record("pelko.setAudioChannelMode " + join({mode}));
    // Scripted through a separate ".refuse" name because the method reports success as true: a
    // nonzero value there makes it fail.
    return s_.value("pelko.setAudioChannelMode.refuse") == 0;
}
int32_t FakePelkoWrapper::pelkoSetAnalogOutput(int scart, int outputType) {
    s_.record("pelko.pelkoSetAnalogOutput " + join({scart, outputType}));
    return int32_t(s_.value("pelko.pelkoSetAnalogOutput"));
}
int32_t FakePelkoWrapper::pelkoSetScartWSSAspectRatio(int code) {
    s_.record("pelko.pelkoSetScartWSSAspectRatio " + join({code}));
    return int32_t(s_.value("pelko.pelkoSetScartWSSAspectRatio"));
}
void FakePelkoWrapper::pelkoAudioSetLipSyncDelay(int milliseconds) {
    s_.record("pelko.pelkoAudioSetLipSyncDelay " + join({milliseconds}));
}
int FakePelkoWrapper::pelkoGetStcClock(uint8_t device, unsigned int* first, unsigned int* second) {
    s_.record("pelko.pelkoGetStcClock " + join({long(device)}));
    // Either output may be null. The two values differ, so a caller that mixes them up is noticed.
    if (first) *first = 0x1234;
    if (second) *second = 0x5678;
    return 0;
}
const char* FakePelkoWrapper::pelkoGetVideoMode(uint8_t) { return "H264"; }
const char* FakePelkoWrapper::pelkoGetAudioMode(uint8_t) { return "AC3"; }
int32_t FakePelkoWrapper::pelkoStartMediaPlayback(const char* path, bool first, KvQSTBOutputInterface::MediaType type) {
    // A null path is written as "(null)", as a string cannot be built from a null pointer. Path
    // "/a.mp3", first true and type 2 give "pelko.pelkoStartMediaPlayback /a.mp3 1 2".
    s_.record(std::string("pelko.pelkoStartMediaPlayback ") + (path ? path : "(null)") + " " +
              join({first ? 1 : 0, int(type)}));
    s_.gate("pelko.pelkoStartMediaPlayback");
    return int32_t(s_.value("pelko.pelkoStartMediaPlayback"));
}
int32_t FakePelkoWrapper::pelkoStopMediaPlayback() {
    s_.record("pelko.pelkoStopMediaPlayback");
    return int32_t(s_.value("pelko.pelkoStopMediaPlayback"));
}
void FakePelkoWrapper::releaseMediaHandle() { s_.record("pelko.releaseMediaHandle"); }
void FakePelkoWrapper::pelkoPauseMP3() { s_.record("pelko.pelkoPauseMP3"); }
void FakePelkoWrapper::pelkoResumeMP3() { s_.record("pelko.pelkoResumeMP3"); }

// The common path of the fakes below. The answer is looked up after the gate, so a test can still
// choose it while the call is held. Without arguments no trailing space is logged, which matters
// when whole lines are compared.
long FakePelkoWrapper::call(const std::string& name, const std::string& args, long fallback) {
    s_.record("pelko." + name + (args.empty() ? "" : " " + args));
    s_.gate("pelko." + name);
    return s_.value("pelko." + name, fallback);
}
// The number turns into a bool, so any nonzero value means true; unscripted, no stream is present,
// whereas showing a device succeeds.
bool FakePelkoWrapper::pelkoIsStreamPresent(uint8_t device) { return call("pelkoIsStreamPresent", join({long(device)}), 0); }
bool FakePelkoWrapper::pelkoVideoShowDevice(uint8_t device) { return call("pelkoVideoShowDevice", join({long(device)}), 1); }
void FakePelkoWrapper::pelkoClearMainScreen() { call("pelkoClearMainScreen", {}, 0); }
void FakePelkoWrapper::pelkoRestoreMainSurface() { call("pelkoRestoreMainSurface", {}, 0); }
void FakePelkoWrapper::pelkoResetAFDdevice(uint8_t device) { call("pelkoResetAFDdevice", join({long(device)}), 0); }
bool FakePelkoWrapper::haveStreamAttributesChanged(uint8_t device, int& width, int& height, float&, int&) {
    // The size is filled in whether or not a change is reported, and the last two outputs are left
    // as the caller set them.
    const bool changed = call("haveStreamAttributesChanged", join({long(device)}), 0) != 0;
    width = 720;
    height = 576;
    return changed;
}
bool FakePelkoWrapper::setLastVideoPosition(uint8_t device) { return call("setLastVideoPosition", join({long(device)}), 1); }
void FakePelkoWrapper::stopCurrentlyRunningVideo(int device) { call("stopCurrentlyRunningVideo", join({long(device)}), 0); }
int32_t FakePelkoWrapper::restartCurrentlyRunningVideo(int device, COrmelStbServiceParams* params) {
    // Missing parameters are logged as -1 for both PIDs. With device 0 and null parameters the
    // arguments read "0 -1 -1".
    return int32_t(call("restartCurrentlyRunningVideo",
                        join({device, params ? long(params->getVideoPID()) : -1, params ? long(params->getAudioPID()) : -1}),
                        0));
}
unsigned int FakePelkoWrapper::pelkoStartRecording(const char* fileName, int tuner, COrmelStbServiceParams* params,
                                                   void* userData) {
    // The unscripted handle is 7, a nonzero value, because the fake's time queries treat handle 0
    // as no recording. The user data pointer is logged as a number, 0 for null.
    return unsigned(call("pelkoStartRecording", std::string(fileName ? fileName : "(null)") + " " +
                                                    join({tuner, params ? long(params->getVideoPID()) : -1,
                                                          long(reinterpret_cast<intptr_t>(userData))}),
                         7));
}
bool FakePelkoWrapper::pelkoStopRecording(unsigned int handle) { return call("pelkoStopRecording", join({long(handle)}), 1); }
bool FakePelkoWrapper::pelkoWatchFromDvr(COrmelStbServiceParams* params, int device) {
    return call("pelkoWatchFromDvr", join({params ? long(params->getVideoPID()) : -1, device}), 1);
}
bool FakePelkoWrapper::pelkoExitPVR(int device) { return call("pelkoExitPVR", join({long(device)}), 1); }
unsigned int FakePelkoWrapper::pelkoStartPlaybackTimeshift(unsigned int device, const char* fileName, void* userData) {
    // Logged in the order device, file, user data: device 0, "/x.ts" and null give "0 /x.ts 0".
    return unsigned(call("pelkoStartPlaybackTimeshift",
                         join({long(device)}) + " " + (fileName ? fileName : "(null)") + " " +
                             join({long(reinterpret_cast<intptr_t>(userData))}),
                         7));
}
unsigned int FakePelkoWrapper::pelkoStartPlaybackRecording(unsigned int device, const char* fileName, void* userData) {
    return unsigned(call("pelkoStartPlaybackRecording",
                         join({long(device)}) + " " + (fileName ? fileName : "(null)") + " " +
                             join({long(reinterpret_cast<intptr_t>(userData))}),
                         7));
}
bool FakePelkoWrapper::pelkoStopPlayback(unsigned int handle) { return call("pelkoStopPlayback", join({long(handle)}), 1); }
int FakePelkoWrapper::pelkoPlaySetSpeed(unsigned int handle, int speed) {
    // Unscripted, the requested speed comes back as the one in effect; a scripted value plays a
    // layer that settles on another speed.
    return int(call("pelkoPlaySetSpeed", join({long(handle), speed}), speed));
}
bool FakePelkoWrapper::pelkoPlaySetTime(unsigned int handle, int seconds) {
    return call("pelkoPlaySetTime", join({long(handle), seconds}), 1);
}
bool FakePelkoWrapper::pelkoGetPlayhandleTimes(unsigned int handle, int* position, int* remaining) {
    // Called for the log and the gate only; its answer is ignored. Whether there are times depends
    // on the handle alone, and handle 0 yields zeros and false.
    call("pelkoGetPlayhandleTimes", join({long(handle)}), 1);
    const bool have = handle != 0;
    if (position) *position = have ? int(s_.value("pelko.position")) : 0;
    if (remaining) *remaining = have ? int(s_.value("pelko.remaining")) : 0;
    return have;
}
int FakePelkoWrapper::pelkoGetRechandleTime(unsigned int handle) {
    call("pelkoGetRechandleTime", join({long(handle)}), 0);
    // As with playback, handle 0 has no recorded time, whatever is scripted.
    return handle ? int(s_.value("pelko.recorded")) : 0;
}
int FakePelkoWrapper::pelkoInitMediaParser() { return int(call("pelkoInitMediaParser", {}, 0)); }
int32_t FakePelkoWrapper::pelkoProbeMediaFileInfo(const char* path) {
    return int32_t(call("pelkoProbeMediaFileInfo", path ? path : "(null)", 0));
}
int FakePelkoWrapper::pelkoGetMediaFileType() { return int(call("pelkoGetMediaFileType", {}, 1)); }
bool FakePelkoWrapper::pelkoIsMediaTypeSupported(int type) {
    return call("pelkoIsMediaTypeSupported", join({type}), 1);
}
// A null path becomes an empty argument here, so the line is logged with the name alone and not
// with "(null)".
int FakePelkoWrapper::pelkoStartMediaAV(const char* path) { return int(call("pelkoStartMediaAV", path ? path : "", 0)); }
int FakePelkoWrapper::pelkoStopMediaAV() { return int(call("pelkoStopMediaAV", {}, 0)); }
void FakePelkoWrapper::pelkoSetMediaSpeed(float factor) {
    // The log holds whole numbers, so the factor is written in thousandths: 0.5 appears as 500 and
    // -2 as -2000.
    call("pelkoSetMediaSpeed", join({long(factor * 1000.0f)}), 0);
}
int FakePelkoWrapper::pelkoGetMediaPosition(double* seconds) {
    // Two ways to fail: a nonzero answer for the call itself, or a negative scripted position.
    // Both return -1 with the seconds at -1 in the first case; a position of 90 gives 90.0 and 0.
    const long v = call("pelkoGetMediaPosition", {}, 0) ? -1 : s_.value("pelko.mediaPosition");
    if (seconds) *seconds = double(v);
    return v < 0 ? -1 : 0;
}
int FakePelkoWrapper::pelkoGetMediaDuration(double* seconds) {
    // Read before the call, so a value set while the call is held at its gate comes too late for
    // it. A negative duration means failure and writes 0.0.
    const long v = s_.value("pelko.duration");
    call("pelkoGetMediaDuration", {}, 0);
    if (seconds) *seconds = v < 0 ? 0.0 : double(v);
    return v < 0 ? -1 : 0;
}
int32_t FakePelkoWrapper::pelkoMediaSeek(double seconds) {
    // Fractions are cut off in the log: a seek to 12.9 appears as 12.
    return int32_t(call("pelkoMediaSeek", join({long(seconds)}), 0));
}

// ---------------------------------------------------------------------------------------
// Per-job video control

FakeJobVideo::FakeJobVideo(FakeState& s) : s_(s) { s_.record("video.create"); }
// Paired with "video.create" from the constructor, this shows whether the job gave its video
// object back, and when.
FakeJobVideo::~FakeJobVideo() { s_.record("video.destroy"); }

// Unlike the audio/video fake, this one can also throw. The throw comes after the gate, so a held
// call can be made to fail once it is released.
int32_t FakeJobVideo::call(const std::string& name, const std::string& args) {
    s_.record("video." + name + (args.empty() ? "" : " " + args));
    s_.gate("video." + name);
    s_.maybeThrow("video." + name);
    return int32_t(s_.value("video." + name));
}

// Called only after a show or restart answered 0, so after a failed one the parameters stay as
// they were.
void FakeJobVideo::fillParams() {
    params_.setVideoPID(101);
    params_.setVideoType(27);
    params_.setAudioPID(102);
    params_.setAudioType(3);
}

int32_t FakeJobVideo::getVideoStatus(COrmelStbShowChannelData*) { return call("getVideoStatus"); }
int32_t FakeJobVideo::checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* payload,
                                                  COrmelStbServiceParams*) {
    // -1 marks a missing payload, which keeps it apart from channel 0.
    return call("checkAndRestartChannelAudio", join({device, payload ? payload->getChannel() : -1}));
}
int32_t FakeJobVideo::showChannelPelko(COrmelStbShowChannelData* payload, COrmelStbShowChannelData*) {
    // Logs channel, frequency, tuner and destination. The payload is read without a check, here
    // and in the two methods below, so it must not be null.
    const int32_t r = call("showChannelPelko", join({payload->getChannel(), long(payload->getFrequency()),
                                                     payload->getTuner(), int(payload->getDestination())}));
    if (r == 0) fillParams();
    return r;
}
int32_t FakeJobVideo::restartCurrent(COrmelStbShowChannelData* payload, COrmelStbShowChannelData*) {
    const int32_t r = call("restartCurrent", join({payload->getChannel(), payload->getTuner()}));
    if (r == 0) fillParams();
    return r;
}
void FakeJobVideo::prepareChannelVideo(COrmelStbShowChannelData* payload) {
    call("prepareChannelVideo", join({payload->getChannel()}));
}
void FakeJobVideo::dropPreparedVideo() { call("dropPreparedVideo"); }
int32_t FakeJobVideo::checkPIDsAndRestartPelko(int tuner, COrmelStbShowChannelData* payload) {
    return call("checkPIDsAndRestartPelko", join({tuner, payload ? payload->getChannel() : -1}));
}
int32_t FakeJobVideo::pauseVideo() { return call("pauseVideo"); }
int32_t FakeJobVideo::resumeVideo(COrmelStbShowChannelData* payload) {
    return call("resumeVideo", join({payload ? payload->getChannel() : -1}));
}
int32_t FakeJobVideo::stopVideoPelko(uint8_t tuner, uint8_t device, bool release) {
    return call("stopVideoPelko", join({tuner, device, release ? 1 : 0}));
}
int32_t FakeJobVideo::processVideoStreamChange(bool& changed) {
    // The scripted value drives the output flag, not the result, which is fixed at 0. If the call
    // throws, changed keeps the caller's value.
    changed = call("processVideoStreamChange") != 0;
    return 0;
}

int32_t FakeSound::initSound() {
    s_.record("sound.initSound");
    return int32_t(s_.value("sound.initSound"));
}
int32_t FakeSound::setSoundVolume(int level) {
    s_.record("sound.setSoundVolume " + join({level}));
    // Locked only after recording, so an onRecord callback may ask for the level without a
    // deadlock; it then still sees the old one.
    std::lock_guard<std::mutex> lock(mutex_);
    // A level outside 1 to 100 is logged and answered with 0 but not kept: after 40, a call with 0
    // still leaves 40.
    if (level > 0 && level <= 100) level_ = level;
    return 0;
}
void FakeSound::toggleMute(int on) {
    s_.record("sound.toggleMute " + join({on}));
    std::lock_guard<std::mutex> lock(mutex_);
    muted_ = on != 0;
}
int32_t FakeSound::setCurrentSoundVolume() {
    s_.record("sound.setCurrentSoundVolume");
    return 0;
}
int32_t FakeSound::setSoundVolumeDown() {
    // Only logged; the level reported by getSoundVolumeLevel() does not move.
    s_.record("sound.setSoundVolumeDown");
    return 0;
}
int FakeSound::getSoundVolumeLevel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}
int FakeSound::getCurrentAudioDelay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delay_;
}
void FakeSound::setCurrentAudioDelay(int milliseconds) {
    s_.record("sound.setCurrentAudioDelay " + join({milliseconds}));
    std::lock_guard<std::mutex> lock(mutex_);
    // Held within -600 to 1000: 1500 is kept as 1000 and -900 as -600. The log has the requested
    // number, so a test can tell the two apart.
    delay_ = milliseconds < -600 ? -600 : milliseconds > 1000 ? 1000 : milliseconds;
}

void FakeDisplay::outputInit(COrmelStbShowChannelData*) { s_.record("display.outputInit"); }

int32_t FakeDisplay::init(COrmelStbShowChannelData* payload, KvQSTBResizeInterface*) {
    // What the counter file reads while the core starts.
    std::ifstream counter(stb::boxroot::path("/tmp/ormel.test"));
    std::string first;
    // A missing or empty file leaves the string empty, and the logged line then ends at
    // "counter=".
    std::getline(counter, first);
    s_.record("display.init counter=" + first);
    // Thrown before the payload is read, so a failed init leaves ratio and scale unchanged.
    s_.maybeThrow("display.init");
    if (payload) {
        // The starting ratio and scale become the reference for later changes: asking for the same
        // one again reports no change.
        ratio_ = payload->getAspectRatio();
        scale_ = payload->getVideoMode();
    }
    return 0;
}

void FakeDisplay::terminate() { s_.record("display.terminate"); }

int32_t FakeDisplay::setAutoScale(VideoMode mode, bool& changed) {
    s_.record("display.setAutoScale " + join({mode}));
    // Cleared first, so both early returns leave a defined answer.
    changed = false;
    // Modes 1 to 4 are accepted. With scale 2 in force, mode 2 returns 0 without a change, mode 3
    // is stored and reported, and mode 5 is refused.
    if (mode < 1 || mode > 4) return O_STB_BAD_PARAMETER;
    if (mode == scale_) return 0;
    scale_ = mode;
    changed = true;
    return 0;
}

int32_t FakeDisplay::setAspectRatio(Ratio ratio, Resolution resolution, bool& changed) {
    s_.record("display.setAspectRatio " + join({ratio, resolution}));
    changed = false;
    // Ratios 1 to 5 are accepted; outside them the call is refused with changed still false. The
    // resolution is only logged.
    if (ratio < 1 || ratio > 5) return O_STB_BAD_PARAMETER;
    if (ratio == ratio_) return 0;
    changed = true;
    return 0;
}

int32_t FakeDisplay::setResolution(Resolution resolution, bool* frameBuffer) {
    s_.record("display.setResolution " + join({resolution}));
    // The current value lives in the resolution object passed in by the core, so the core and this
    // fake agree on it. The flag is true only when the new value differs, and its pointer may be
    // null.
    const bool change = resolution != resolution_->getCurrentResolution();
    if (change) resolution_->setCurrentResolution(resolution);
    if (frameBuffer) *frameBuffer = change;
    return 0;
}

int32_t FakeDisplay::getDirectfbScreeninfo(int, int& width, int& height) {
    // The size follows the stored ratio: 720 by 576 for 4:3, otherwise 1280 by 720.
    width = ratio_ == KvQSTBOutputInterface::RATIO_4_3 ? 720 : 1280;
    height = ratio_ == KvQSTBOutputInterface::RATIO_4_3 ? 576 : 720;
    return 0;
}

int32_t FakeDisplay::calcDefaultOutputDimensions(destDimensions_t* dims) {
    if (dims) *dims = {0, 0, 1280, 720};
    return 0;
}

// ---------------------------------------------------------------------------------------
// Tuner layer

int FakeSivra::export_db(char* file, bool flag) {
    s_.record(std::string("sivra.export_db ") + file + (flag ? " 1" : " 0"));
    s_.gate("sivra.export_db");
    s_.maybeThrow("sivra.export_db");
    // Unscripted, the export answers 1. The file name is appended to the log unchecked, so it must
    // not be null.
    return int(s_.value("sivra.export_db", 1));
}

void FakeSivra::export_channel_db(char* file) {
    s_.record(std::string("sivra.export_channel_db ") + file);
    // Selects the outcome: 1 throws an exception that is not the core's own, 2 leaves a file that
    // SQLite cannot read, and other values make a real copy.
    const long mode = s_.value("sivra.export_channel_db");
    if (mode == 1) throw std::runtime_error("Unable to open epg file");
    if (mode == 2) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the caller looks at it.
        std::ofstream(stb::boxroot::path(file)) << "this is not a database";
        return;
    }
    COrmelStbDatabaseFiles::onlineCopy("/tmp/dvb_info.db", file);
}

void FakeSivra::reset_signal_monitor() { s_.record("sivra.reset_signal_monitor"); }

int FakeTuner::setSignalStrengthOKlevel(int level) {
    s_.record("tuner.setSignalStrengthOKlevel " + join({level}));
    // Levels 1 to 3 are accepted; the level is logged before the check, so refused ones show up
    // too.
    return level >= 1 && level <= 3 ? 0 : O_STB_BAD_PARAMETER;
}

FakeDvb::FakeDvb(FakeState& s) : s_(s), tuner0_(s) {
    s_.record("dvb.create");
    // Thrown as a plain int, so only a handler for int or for everything catches it. "dvb.create"
    // is already logged by then, but no "dvb.destroy" follows, since the destructor does not run
    // for an object whose constructor threw.
    if (!COrmelStbDatabaseFiles::exists("/tmp/dvb_info.db")) throw static_cast<int>(O_STB_DATABASE_FAILURE);
    // Read once here, so a test must set it before the core creates its tuner layer.
    if (s_.value("dvb.chatter")) {
        // Set before the thread starts, or its loop could end at once.
        chatting_.store(true);
        chatter_ = std::thread([this] {
            while (chatting_.load()) {
                // The controller is looked up again in each round, because there may be none yet;
                // the round is then skipped. Otherwise a message goes out about once per
                // millisecond, alongside the core's other work.
                if (COrmelStb* stb = COrmelStb::runTime.load()) stb->messageToPostOffice(O_STB_DATABASE_CHANGED, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
}

FakeDvb::~FakeDvb() {
    chatting_.store(false);
    // Joined before the members go away: destroying a std::thread that is still joinable ends the
    // process. Without chatter there is nothing to join.
    if (chatter_.joinable()) chatter_.join();
    s_.record("dvb.destroy");
}

COrmelStbTunerInterface* FakeDvb::getTunerInstance(int tuner) {
    // Numbers from 0 up to the available count pass and all share the one tuner object; the others
    // throw a core exception.
    if (tuner < 0 || tuner >= COrmelStb::getAvailableTuners()) ORMEL_THROW(O_STB_NO_SUCH_TUNER);
    return &tuner0_;
}

int FakeDvb::getIdleTuner() { return int(s_.value("dvb.getIdleTuner")); }

int FakeDvb::setTunerStatus(int tuner, bool busy) {
    s_.record("dvb.setTunerStatus " + join({tuner, busy ? 1 : 0}));
    return 0;
}

int FakeDvb::setProviderName(const char*, int tuner) {
    // The provider name is not logged, only the tuner.
    s_.record("dvb.setProviderName " + join({tuner}));
    return 0;
}

int FakeDvb::getSignalQuality(_signalQ* quality, int tuner) {
    s_.record("dvb.getSignalQuality " + join({tuner}));
    // Only tuner 0 has a signal. For it the readings are filled in even when a failure is scripted
    // as the result.
    if (!quality || tuner != 0) return O_STB_BAD_PARAMETER;
    quality->ber = 0.25f;
    quality->strength = 0.75f;
    quality->snr = 0.5f;
    quality->uncorrectedBlocks = 0;
    return int(s_.value("dvb.getSignalQuality"));
}

int FakeDvb::startSIvraScan(int tuner) {
    s_.record("dvb.startSIvraScan " + join({tuner}));
    return 0;
}

int FakeDvb::stopSIvraScan(int tuner) {
    s_.record("dvb.stopSIvraScan " + join({tuner}));
    return 0;
}

int FakeDvb::restartSIvraScan(int tuner, COrmelStbShowChannelData*) {
    s_.record("dvb.restartSIvraScan " + join({tuner}));
    return 0;
}

int FakeDvb::startTuningToFrequencyChannel(COrmelStbShowChannelData* record) {
    // A missing record is logged as frequency 0.
    s_.record("dvb.startTuningToFrequencyChannel " + join({long(record ? record->getFrequency() : 0)}));
    return 0;
}

int FakeDvb::startTuningToFrequency(COrmelStbCommand* command) {
    s_.record("dvb.startTuningToFrequency");
    // The scan is not answered here: the command is parked until the test fetches it with
    // takePendingScan() and decides how it ends.
    s_.setPendingScan(command);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Job manager

int32_t FakeJobManager::call(const std::string& name, const std::string& args) {
    // The full name serves the log, gate, throw and value alike, so scripts for this part use the
    // "jobs." prefix without arguments.
    const std::string full = "jobs." + name;
    s_.record(args.empty() ? full : full + " " + args);
    s_.gate(full);
    s_.maybeThrow(full);
    return int32_t(s_.value(full));
}

int32_t FakeJobManager::startNewTVJob(COrmelStbShowChannelData* r, Command code) {
    // Channel, job ID and command code: channel 5, job 3 and code 12 log "jobs.startNewTVJob 5 3
    // 12". The record is read without a check and must not be null.
    return call("startNewTVJob", join({r->getChannel(), r->getJobID(), code}));
}
int32_t FakeJobManager::startNewRecordJob(COrmelStbShowChannelData* r, Command code) {
    return call("startNewRecordJob", join({r->getChannel(), r->getDestination(), r->getJobID(), code}));
}
int32_t FakeJobManager::startNewTimeShiftJob(COrmelStbShowChannelData* r, Command code) {
    return call("startNewTimeShiftJob",
                join({r->getChannel(), r->getDestination(), r->getJobID(), code, r->getMediaType()}));
}
int32_t FakeJobManager::startNewMediaJob(COrmelStbShowChannelData* r, Command code, COrmelStbServiceParams* params) {
    // Of the parameters only their presence is logged, as 1 or 0.
    return call("startNewMediaJob", join({r->getDestination(), r->getJobID(), code, params ? 1 : 0}));
}
int32_t FakeJobManager::startNewMediaPlaybackJob(COrmelStbShowChannelData* r, Command code) {
    return call("startNewMediaPlaybackJob", join({r->getDestination(), r->getJobID(), code}));
}
int32_t FakeJobManager::scanFrequency(COrmelStbCommand* command, COrmelStbDvbInterface* dvb) {
    const int32_t r = call("scanFrequency");
    // Passed on only when the script answers 0; then the tuner fake parks the command, and its
    // failure becomes O_STB_TUNE_FAILED. A scripted error returns at once, leaving the tuner layer
    // untouched.
    if (r == 0 && dvb) return dvb->startTuningToFrequency(command) == 0 ? 0 : O_STB_TUNE_FAILED;
    return r;
}
int32_t FakeJobManager::stopJob(COrmelStbShowChannelData* r) { return call("stopJob", join({r->getJobID()})); }
int32_t FakeJobManager::pauseJob(COrmelStbShowChannelData* r) { return call("pauseJob", join({r->getJobID()})); }
int32_t FakeJobManager::resumeJob(COrmelStbShowChannelData* r) { return call("resumeJob", join({r->getJobID()})); }
int32_t FakeJobManager::seekInRecordedData(COrmelStbShowChannelData* r) {
    return call("seekInRecordedData", join({r->getJobID(), r->getVideoTimeShift()}));
}
int32_t FakeJobManager::changeMediaSource(COrmelStbShowChannelData* r) {
    return call("changeMediaSource", join({r->getJobID()}));
}
void FakeJobManager::stopJobByID(int32_t jobID, int32_t errorCode) { call("stopJobByID", join({jobID, errorCode})); }
void FakeJobManager::stopAllJobs() {
    call("stopAllJobs");
    // Runs after the call was logged and released from its gate, on the thread that stops the
    // jobs, with no lock held.
    if (s_.onStopAllJobs) s_.onStopAllJobs();
}
int FakeJobManager::countNotTVJobs() { return call("countNotTVJobs"); }
int32_t FakeJobManager::getActiveChannelByDestination(COrmelStbShowChannelData::Destination d) {
    return call("getActiveChannelByDestination", join({d}));
}
int32_t FakeJobManager::getTunerDestinationByChannelNr(int32_t channel, int32_t& destination, int32_t& tuner) {
    const int32_t r = call("getTunerDestinationByChannelNr", join({channel}));
    // Both outputs have names of their own and are filled in whatever the result is, so a test can
    // pair a failure with chosen numbers.
    destination = int32_t(s_.value("jobs.destination"));
    tuner = int32_t(s_.value("jobs.tuner"));
    return r;
}
int32_t FakeJobManager::getPelkoDeviceByChannelNr(int32_t channel, uint8_t& device) {
    device = 0;
    return call("getPelkoDeviceByChannelNr", join({channel}));
}
float FakeJobManager::getCurrentStreamAspectRatio(COrmelStbShowChannelData*) {
    // Scripted values are whole numbers, so the ratio is given in percent: 178 becomes 1.78.
    return float(s_.value("jobs.aspectPercent")) / 100.0f;
}
std::string FakeJobManager::getCurrentStreamVideoMode(COrmelStbShowChannelData*) { return "H264"; }
std::string FakeJobManager::getCurrentStreamAudioMode(COrmelStbShowChannelData*) { return "AC3"; }
std::string FakeJobManager::getCurrentStreamSize(COrmelStbShowChannelData*) { return "1920x1080"; }
int32_t FakeJobManager::getVideoStatus(COrmelStbShowChannelData* r, int32_t& status) {
    const int32_t result = call("getVideoStatus", join({r->getChannel()}));
    status = int32_t(s_.value("jobs.videoStatus"));
    return result;
}
int32_t FakeJobManager::getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) {
    // Set before the call, so they hold even if it throws. The two differ, which exposes a swapped
    // pair.
    toStart = 11;
    toEnd = 22;
    return call("getMediaPosition", join({jobID}));
}
int32_t FakeJobManager::getMediaDescription(std::string& title, std::string&, std::string&, int32_t&, int32_t&) {
    // Only the title is filled in; the other outputs keep what the caller put there.
    title = "title";
    return call("getMediaDescription");
}
int32_t FakeJobManager::changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) {
    return call("changeScreenResolution", join({resolution, changeOutput ? 1 : 0}));
}
int32_t FakeJobManager::changeAutoScale(KvQSTBOutputInterface::VideoMode mode) {
    return call("changeAutoScale", join({mode}));
}
int32_t FakeJobManager::restartCurrentAudio(COrmelStbShowChannelData* r) {
    return call("restartCurrentAudio", join({r->getAudioPID()}));
}
void FakeJobManager::restartSIvraScan() { call("restartSIvraScan"); }
void FakeJobManager::stopSIvraScan() { call("stopSIvraScan"); }
int32_t FakeJobManager::changeCurrentOutputDimensions(COrmelStbShowChannelData::Destination d) {
    return call("changeCurrentOutputDimensions", join({d}));
}
void FakeJobManager::postInternalEvent(int32_t code, void* data) {
    // The pointer is logged as a number, 0 for null, and is not followed or freed.
    call("postInternalEvent", join({code, long(reinterpret_cast<intptr_t>(data))}));
}

// ---------------------------------------------------------------------------------------

int FakeChannelDatabase::sqlGetFreqForChannel(int& frequency, unsigned channel) {
    s_.record("db.sqlGetFreqForChannel " + join({long(channel)}));
    // Each channel has its own name: "db.freq.5" sets channel 5, and a channel without one gets
    // 474000000. The result code is scripted separately, and the frequency is written even when
    // that code is an error.
    frequency = int(s_.value("db.freq." + std::to_string(channel), 474000000));
    return int(s_.value("db.sqlGetFreqForChannel"));
}

int FakeChannelDatabase::sql_exec(const char* sql) {
    // The statement is logged but not executed; null is logged as empty text.
    s_.record(std::string("db.sql_exec ") + (sql ? sql : ""));
    return 0;
}

// Uses two names per query: "db.sqlGetPcrPidForChannel" holds the result and the same with
// ".value" the number found. On a nonzero result the output is left alone.
int FakeChannelDatabase::answer(const std::string& name, const std::string& args, int& out) {
    s_.record("db." + name + " " + args);
    const int r = int(s_.value("db." + name));
    if (r == 0) out = int(s_.value("db." + name + ".value"));
    return r;
}

int FakeChannelDatabase::sqlGetPcrPidForChannel(int& pid, unsigned channel) {
    return answer("sqlGetPcrPidForChannel", join({long(channel)}), pid);
}

int FakeChannelDatabase::sqlGetChannelPidForType(int& pid, unsigned channel, int type) {
    return answer("sqlGetChannelPidForType", join({long(channel), type}), pid);
}

int FakeChannelDatabase::sqlCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted) {
    return answer("sqlCheckIfPrivateAC3", join({long(channel), type, wanted}), subType);
}

int FakeChannelDatabase::sqlGetStreamTypeForChannel(int& type, unsigned channel, int t1, int t2, int t3, int t4,
                                                    int t5, int t6) {
    // The six candidate types are logged in the order given; none of them affects the answer,
    // which comes from the script.
    return answer("sqlGetStreamTypeForChannel", join({long(channel), t1, t2, t3, t4, t5, t6}), type);
}

COrmelStbParts fakeParts(FakeState& state) {
    // The lambdas copy this pointer, so they stay usable after the function returns, for as long
    // as the state itself lives.
    FakeState* s = &state;
    COrmelStbParts parts;
    parts.pelkoWrapper = [s] { return new FakePelkoWrapper(*s); };
    parts.sound = [s] { return new FakeSound(*s); };
    parts.jobManager = [s] { return new FakeJobManager(*s); };
    // The two numbers are ignored. The constructor may throw when the information database is
    // missing, and that passes through to whoever asked for the part.
    parts.dvb = [s](int, int) { return new FakeDvb(*s); };
    parts.resolution = [] { return new FakeResolution(); };
    // Only the resolution object is passed on, so that the fake changes the one the caller holds.
    parts.display = [s](IDirectFB*, COrmelStbDvbInterface*, COrmelStbResolutionInterface* resolution) {
        return new FakeDisplay(*s, resolution);
    };
    // The path is ignored: answers come from the state, not from a file.
    parts.channelDatabase = [s](const char*) { return new FakeChannelDatabase(*s); };
    parts.jobVideo = [s] { return new FakeJobVideo(*s); };
    return parts;
}

}  // namespace stb::coretest
