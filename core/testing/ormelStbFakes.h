#pragma once
// Recording fakes of the parts the core engine owns but does not implement (audio/video
// layer, tuner layer, job manager, channel-database reader). Every call is written to one
// shared log as "<part>.<operation> <arguments>"; results come from a table a test can
// fill ("<part>.<operation>" -> value, default 0 unless said otherwise); a test can make
// an operation block until released, or throw.
//
// Threads: every fake may be called from any thread; the shared state has its own lock.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ormelDFBInterface.h"
#include "ormelStbCommand.h"
#include "ormelStbDatabaseInterface.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbParts.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbResolutionInterface.h"
#include "ormelStbServiceParams.h"
#include "ormelStbSoundInterface.h"
#include "ormelStbVideoInterface.h"

namespace stb::coretest {

class FakeState {
public:
    // How an operation that a test marked fails.
    enum class Throw { None, CoreException, Foreign };

    void record(const std::string& call);
    std::vector<std::string> calls() const;
    // Calls that begin with prefix, in order.
    std::vector<std::string> callsOf(const std::string& prefix) const;
    bool called(const std::string& prefix) const { return !callsOf(prefix).empty(); }
    // Index of the first call beginning with prefix, or -1.
    int indexOf(const std::string& prefix) const;
    void clearCalls();

    void setValue(const std::string& name, long value);
    long value(const std::string& name, long fallback = 0) const;

    // The operation throws COrmelStbException (by pointer, with code) or a foreign exception.
    void setThrow(const std::string& name, Throw kind, int code = 0);
    // Throws when the operation was marked.
    void maybeThrow(const std::string& name) const;

    // The operation waits in gate() until release(); entered() tells a test it got there.
    void block(const std::string& name);
    void release(const std::string& name);
    bool waitEntered(const std::string& name, int timeoutMs);
    void gate(const std::string& name);

    // The last ScanChannels command handed to the tuner layer, to be answered later.
    void setPendingScan(COrmelStbCommand* command);
    COrmelStbCommand* takePendingScan();

    // Called by the fake job manager's stopAllJobs (for tests that act during a stop).
    std::function<void()> onStopAllJobs;
    // Called with every call as it is recorded, on the caller's thread. Set before start.
    std::function<void(const std::string&)> onRecord;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    std::map<std::string, long> values_;
    std::map<std::string, std::pair<Throw, int>> throws_;
    std::map<std::string, bool> blocked_;
    std::map<std::string, bool> entered_;
    COrmelStbCommand* pendingScan_ = nullptr;
};

class FakePelkoWrapper : public COrmelStbPelkoWrapperInterface {
public:
    explicit FakePelkoWrapper(FakeState& s) : s_(s) {}
    int initPelkoDVR(void* directfb) override;
    int32_t initPelkoVideo(uint8_t device) override;
    int closeWrapper() override;
    int32_t pelkoSetScartOnOff(bool on) override;
    int32_t pelkoScartSwitch(int on) override;
    void pelkoClearMainSurface() override;
    bool pelkoVideoHideDevice(uint8_t device) override;
    bool setAudioChannelMode(int mode) override;
    int32_t pelkoSetAnalogOutput(int scart, int outputType) override;
    int32_t pelkoSetScartWSSAspectRatio(int code) override;
    void pelkoAudioSetLipSyncDelay(int milliseconds) override;
    int pelkoGetStcClock(uint8_t device, unsigned int* first, unsigned int* second) override;
    const char* pelkoGetVideoMode(uint8_t device) override;
    const char* pelkoGetAudioMode(uint8_t device) override;
    // Recorded as "pelko.<name> ..."; the start and stop answer the value of their name.
    int32_t pelkoStartMediaPlayback(const char* path, bool first, KvQSTBOutputInterface::MediaType type) override;
    int32_t pelkoStopMediaPlayback() override;
    void releaseMediaHandle() override;
    void pelkoPauseMP3() override;
    void pelkoResumeMP3() override;

    // Live decoding, recording, playback and media files: recorded as "pelko.<name> ...";
    // each answers the value of its name (handles default to 7; bools to true unless the
    // value is 0; "pelko.pelkoIsStreamPresent" defaults to false, "pelko.position",
    // "pelko.remaining" and "pelko.recorded" give the times, "pelko.duration" and
    // "pelko.mediaPosition" the media file's seconds, -1 for unreadable).
    bool pelkoIsStreamPresent(uint8_t device) override;
    bool pelkoVideoShowDevice(uint8_t device) override;
    void pelkoClearMainScreen() override;
    void pelkoRestoreMainSurface() override;
    void pelkoResetAFDdevice(uint8_t device) override;
    bool haveStreamAttributesChanged(uint8_t device, int& width, int& height, float& aspect, int& afd) override;
    bool setLastVideoPosition(uint8_t device) override;
    void stopCurrentlyRunningVideo(int device) override;
    int32_t restartCurrentlyRunningVideo(int device, COrmelStbServiceParams* params) override;
    unsigned int pelkoStartRecording(const char* fileName, int tuner, COrmelStbServiceParams* params,
                                     void* userData) override;
    bool pelkoStopRecording(unsigned int handle) override;
    bool pelkoWatchFromDvr(COrmelStbServiceParams* params, int device) override;
    bool pelkoExitPVR(int device) override;
    unsigned int pelkoStartPlaybackTimeshift(unsigned int device, const char* fileName, void* userData) override;
    unsigned int pelkoStartPlaybackRecording(unsigned int device, const char* fileName, void* userData) override;
    bool pelkoStopPlayback(unsigned int handle) override;
    int pelkoPlaySetSpeed(unsigned int handle, int speed) override;
    bool pelkoPlaySetTime(unsigned int handle, int seconds) override;
    bool pelkoGetPlayhandleTimes(unsigned int handle, int* position, int* remaining) override;
    int pelkoGetRechandleTime(unsigned int handle) override;
    int pelkoInitMediaParser() override;
    int32_t pelkoProbeMediaFileInfo(const char* path) override;
    int pelkoGetMediaFileType() override;
    bool pelkoIsMediaTypeSupported(int type) override;
    int pelkoStartMediaAV(const char* path) override;
    int pelkoStopMediaAV() override;
    void pelkoSetMediaSpeed(float factor) override;
    int pelkoGetMediaPosition(double* seconds) override;
    int pelkoGetMediaDuration(double* seconds) override;
    int32_t pelkoMediaSeek(double seconds) override;

private:
    // Records "pelko.<name> <args>", applies block marks, answers the value of the name.
    long call(const std::string& name, const std::string& args, long fallback);
    FakeState& s_;
};

// A video control that does nothing and answers 0: the base of the recording one below,
// and of tests' own.
class NullJobVideo : public COrmelStbVideoInterface {
public:
    COrmelVideoProvider* getVideoProvider() override { return nullptr; }
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution, bool) override { return 0; }
    int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio, bool) override { return 0; }
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode, bool) override { return 0; }
    int32_t getVideoStatus(COrmelStbShowChannelData*) override { return 0; }
    int32_t checkAndRestartChannelAudio(uint8_t, COrmelStbShowChannelData*, COrmelStbServiceParams*) override {
        return 0;
    }
    int32_t showChannelPelko(COrmelStbShowChannelData*, COrmelStbShowChannelData*) override { return 0; }
    int32_t restartCurrent(COrmelStbShowChannelData*, COrmelStbShowChannelData*) override { return 0; }
    int32_t checkPIDsAndRestartPelko(int, COrmelStbShowChannelData*) override { return 0; }
    int32_t pauseVideo() override { return 0; }
    int32_t resumeVideo(COrmelStbShowChannelData*) override { return 0; }
    int32_t stopVideoPelko(uint8_t, uint8_t, bool) override { return 0; }
    COrmelStbServiceParams* getServiceParams() override { return &params_; }
    bool isVideoStarted() override { return videoStarted_.load(); }
    void videoStarted(bool started) override { videoStarted_.store(started); }
    void audioStarted(bool started) override { audioStarted_.store(started); }
    int getCurrentWSSaspect() override { return wss_.load(); }
    void setCurrentWSSaspect(int aspect) override { wss_.store(aspect); }
    int32_t processVideoStreamChange(bool& changed) override {
        changed = false;
        return 0;
    }

protected:
    COrmelStbServiceParams params_;
    std::atomic<bool> videoStarted_{false};
    std::atomic<bool> audioStarted_{false};
    std::atomic<int> wss_{0};
};

// The per-job video control: records "video.<name> ..." and answers the value of its
// name. A successful live start or change fills its service parameters with video PID
// 101 (H.264) and audio PID 102 (MPEG audio) and marks the tuner busy as the real one does.
class FakeJobVideo : public NullJobVideo {
public:
    explicit FakeJobVideo(FakeState& s);
    ~FakeJobVideo() override;
    int32_t getVideoStatus(COrmelStbShowChannelData* payload) override;
    int32_t checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* payload,
                                        COrmelStbServiceParams* params) override;
    int32_t showChannelPelko(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) override;
    int32_t restartCurrent(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) override;
    void prepareChannelVideo(COrmelStbShowChannelData* payload) override;
    void dropPreparedVideo() override;
    int32_t checkPIDsAndRestartPelko(int tuner, COrmelStbShowChannelData* payload) override;
    int32_t pauseVideo() override;
    int32_t resumeVideo(COrmelStbShowChannelData* payload) override;
    int32_t stopVideoPelko(uint8_t tuner, uint8_t device, bool release) override;
    int32_t processVideoStreamChange(bool& changed) override;

private:
    int32_t call(const std::string& name, const std::string& args = {});
    void fillParams();
    FakeState& s_;
};

class FakeSound : public COrmelStbSoundInterface {
public:
    explicit FakeSound(FakeState& s) : s_(s) {}
    int32_t initSound() override;
    int32_t setSoundVolume(int level) override;
    void toggleMute(int on) override;
    int32_t setCurrentSoundVolume() override;
    int32_t setSoundVolumeDown() override;
    int getSoundVolumeLevel() override;
    int getCurrentAudioDelay() override;
    void setCurrentAudioDelay(int milliseconds) override;

private:
    FakeState& s_;
    std::mutex mutex_;
    int level_ = 20;
    bool muted_ = false;
    int delay_ = 0;
};

class FakeResolution : public COrmelStbResolutionInterface {
public:
    void createParamsTable(outputInfo*, int) override {}
    Resolution getCurrentResolution() override { return current_; }
    void setCurrentResolution(Resolution r) override { current_ = r; }
    int calcResolutionIndex(Resolution) override { return 0; }
    int getVideoWidth(int) override { return 1280; }
    int getVideoHeight(int) override { return 720; }
    uint8_t getTableIsHD(unsigned) override { return 1; }
    const char* getResolutionName(Resolution) override { return "unknown"; }

private:
    Resolution current_ = RES_1280x720x50p;
};

// Keeps the output state the way the display owner does: a new resolution, scale mode or
// aspect ratio reports a change; the aspect ratio itself is only taken from the start.
class FakeDisplay : public COrmelDFBInterface {
public:
    FakeDisplay(FakeState& s, COrmelStbResolutionInterface* resolution) : s_(s), resolution_(resolution) {}
    void outputInit(COrmelStbShowChannelData* payload) override;
    int32_t init(COrmelStbShowChannelData* payload, KvQSTBResizeInterface* resize) override;
    int32_t initQtSettings(COrmelStbShowChannelData*) override { return 0; }
    void terminate() override;
    outputInfo* getOutputInfo() override { return nullptr; }
    IDirectFBScreen* getScreen() override { return nullptr; }
    bool isHDMISupported(int) override { return true; }
    int calcDigitalEncoderIndex() override { return 0; }
    int calcAnalogEncoderIndex() override { return 1; }
    void calcEncoderIndices() override {}
    VideoMode getCurrentScale() override { return scale_; }
    void setCurrentScale(VideoMode m) override { scale_ = m; }
    int32_t setAutoScale(VideoMode mode, bool& changed) override;
    Ratio getCurrentAspectRatio() override { return ratio_; }
    void setCurrentAspectRatio(Ratio r) override { ratio_ = r; }
    int32_t setAspectRatio(Ratio ratio, Resolution resolution, bool& changed) override;
    Resolution getCurrentResolution() override { return resolution_->getCurrentResolution(); }
    void setCurrentResolution(Resolution r) override { resolution_->setCurrentResolution(r); }
    int32_t setResolution(Resolution resolution, bool* frameBuffer) override;
    int calcCurrentResolutionIndex() override { return 0; }
    int32_t saveNewResolutionBootFile(Resolution) override { return 0; }
    int32_t getDirectfbScreeninfo(int, int& width, int& height) override;
    int32_t calcDefaultOutputDimensions(destDimensions_t* dims) override;
    bool checkOutputDimensions(COrmelStbShowChannelData*) override { return true; }

private:
    FakeState& s_;
    COrmelStbResolutionInterface* resolution_;
    VideoMode scale_ = KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
    Ratio ratio_ = KvQSTBOutputInterface::RATIO_16_9;
};

// The channel export copies the working information database for real (SQLite online
// backup), unless "sivra.export_channel_db" is 1 (throws) or 2 (writes a file that is
// not a database).
class FakeSivra : public COrmelStbSivraInterface {
public:
    explicit FakeSivra(FakeState& s) : s_(s) {}
    int export_db(char* file, bool flag) override;
    void export_channel_db(char* file) override;
    void reset_signal_monitor() override;

private:
    FakeState& s_;
};

class FakeTuner : public COrmelStbTunerInterface {
public:
    explicit FakeTuner(FakeState& s) : s_(s), sivra_(s) {}
    COrmelStbSivraInterface* getSivraInstance() override { return &sivra_; }
    int setSignalStrengthOKlevel(int level) override;

private:
    FakeState& s_;
    FakeSivra sivra_;
};

// The tuner manager: refuses to exist without "/tmp/dvb_info.db" (the integer 125). With
// "dvb.chatter" set it runs a thread that raises database-change notices like a scanning
// engine, every millisecond, until it is destroyed.
class FakeDvb : public COrmelStbDvbInterface {
public:
    explicit FakeDvb(FakeState& s);
    ~FakeDvb() override;
    COrmelStbTunerInterface* getTunerInstance(int tuner) override;
    int getIdleTuner() override;
    int setTunerStatus(int tuner, bool busy) override;
    int setProviderName(const char* name, int tuner) override;
    int getSignalQuality(_signalQ* quality, int tuner) override;
    int startSIvraScan(int tuner) override;
    int stopSIvraScan(int tuner) override;
    int restartSIvraScan(int tuner, COrmelStbShowChannelData* record) override;
    int startTuningToFrequencyChannel(COrmelStbShowChannelData* record) override;
    int startTuningToFrequency(COrmelStbCommand* command) override;

private:
    FakeState& s_;
    FakeTuner tuner0_;
    std::thread chatter_;
    std::atomic<bool> chatting_{false};
};

class FakeJobManager : public COrmelStbJobManagerInterface {
public:
    explicit FakeJobManager(FakeState& s) : s_(s) {}
    int32_t startNewTVJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewRecordJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewTimeShiftJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewMediaJob(COrmelStbShowChannelData* record, Command code, COrmelStbServiceParams* params) override;
    int32_t startNewMediaPlaybackJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t scanFrequency(COrmelStbCommand* command, COrmelStbDvbInterface* dvb) override;
    int32_t stopJob(COrmelStbShowChannelData* record) override;
    int32_t pauseJob(COrmelStbShowChannelData* record) override;
    int32_t resumeJob(COrmelStbShowChannelData* record) override;
    int32_t seekInRecordedData(COrmelStbShowChannelData* record) override;
    int32_t changeMediaSource(COrmelStbShowChannelData* record) override;
    void stopJobByID(int32_t jobID, int32_t errorCode) override;
    void stopAllJobs() override;
    int countNotTVJobs() override;
    int32_t getActiveChannelByDestination(COrmelStbShowChannelData::Destination destination) override;
    int32_t getTunerDestinationByChannelNr(int32_t channel, int32_t& destination, int32_t& tuner) override;
    int32_t getPelkoDeviceByChannelNr(int32_t channel, uint8_t& device) override;
    float getCurrentStreamAspectRatio(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamVideoMode(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamAudioMode(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamSize(COrmelStbShowChannelData* record) override;
    int32_t getVideoStatus(COrmelStbShowChannelData* record, int32_t& status) override;
    int32_t getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) override;
    int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                int32_t& genre) override;
    COrmelStbVideoInterface* getTVjobVideoManager() override { return nullptr; }
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) override;
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode) override;
    int32_t restartCurrentAudio(COrmelStbShowChannelData* record) override;
    void restartSIvraScan() override;
    void stopSIvraScan() override;
    int32_t changeCurrentOutputDimensions(COrmelStbShowChannelData::Destination destination) override;
    void postInternalEvent(int32_t code, void* data) override;

private:
    // Records "jobs.<name> <args>", applies block and throw marks, returns the result.
    int32_t call(const std::string& name, const std::string& args = {});
    FakeState& s_;
};

// The channel questions answer the value of "db.<operation>" (default 0) and, when that
// is 0, set the out-parameter to the value of "db.<operation>.value" (default 0).
class FakeChannelDatabase : public COrmelStbDatabaseInterface {
public:
    explicit FakeChannelDatabase(FakeState& s) : s_(s) {}
    int sqlGetFreqForChannel(int& frequency, unsigned channel) override;
    int sql_exec(const char* sql) override;
    int sqlGetPcrPidForChannel(int& pid, unsigned channel) override;
    int sqlGetChannelPidForType(int& pid, unsigned channel, int type) override;
    int sqlCheckIfPrivateAC3(int& subType, unsigned channel, int type, int wanted) override;
    int sqlGetStreamTypeForChannel(int& type, unsigned channel, int t1, int t2, int t3, int t4, int t5,
                                   int t6) override;

private:
    int answer(const std::string& name, const std::string& args, int& out);
    FakeState& s_;
};

// Factories that make these fakes over one shared state.
COrmelStbParts fakeParts(FakeState& state);

}  // namespace stb::coretest
