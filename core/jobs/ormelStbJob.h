#pragma once
// What every job of the core has in common: its identity (job ID, command code, tuner),
// its copies of the starting record and the service parameters, its status, the per-job
// video control, the service-information scanning on its tuner, and the post office
// through which internal events reach its event thread. The job manager creates and
// drives jobs only through this base; the live-TV, record, time-shift, playback and media
// jobs derive from it.
//
// Threads: "STBmain" calls everything except what is said otherwise; the job's event
// thread reads its own copy of the parameters and sets the event-thread idle flag; the
// status is read by the GUI thread and by callback threads (posting only to running jobs).
// Ownership: the job owns its post office and its video control; the job classes own
// their event thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"
#include "ormelStbEventHandler.h"
#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbVideoInterface.h"

class COrmelStbPelkoWrapperInterface;

class COrmelThread;
class COrmelVideoProvider;

enum eventThreadState_t { EVENT_THREAD_STOPPED = 0, EVENT_THREAD_STOPPING = 1, EVENT_THREAD_RUNNING = 2 };

class COrmelStbJob {
public:
    using Command = KvQSTBCommandInterface::Command;

    enum JobStatus { JOB_RUNNING = 1, JOB_PAUSED = 2, JOB_STOPPED = 3, JOB_STOPPED_WITH_ERROR = 4 };

    explicit COrmelStbJob(Command command);
    virtual ~COrmelStbJob();
    COrmelStbJob(const COrmelStbJob&) = delete;
    COrmelStbJob& operator=(const COrmelStbJob&) = delete;

    // What the job classes implement; the base versions do nothing and answer 0.
    virtual int32_t stop() { return 0; }
    virtual int32_t pauseJob() { return 0; }
    virtual int32_t resumeJob() { return 0; }
    virtual int32_t seekInRecord(COrmelStbShowChannelData*) { return 0; }
    virtual int32_t getMediaPosition(int32_t& /*toStart*/, int32_t& /*toEnd*/) { return 0; }
    virtual int32_t process(COrmelStbShowChannelData*, COrmelStbServiceParams*) { return 0; }
    virtual void deleteLocal() {}
    virtual int32_t restartCurrent(COrmelStbShowChannelData*) { return 0; }
    virtual int32_t restart(COrmelStbShowChannelData*) { return 0; }
    virtual int32_t checkPIDsAndRestart() { return 0; }
    virtual int32_t changeMediaSource(COrmelStbShowChannelData*) { return 0; }
    virtual int32_t stopEventThread() { return 0; }
    virtual int32_t startEventThread(void*) { return 0; }
    virtual int32_t create() { return 0; }

    int32_t getJobID() const { return jobID_; }
    void setJobID(int32_t id) { jobID_ = id; }
    int32_t getTuner() const { return tuner_; }
    void setTuner(int32_t tuner) { tuner_ = tuner; }
    COrmelStbShowChannelData* getCommandData() { return &commandData_; }
    void setCommandData(const COrmelStbShowChannelData* record) { commandData_.copy(record); }
    Command getCommand() const { return command_; }
    COrmelStbServiceParams* getServiceParams() { return &serviceParams_; }
    void setServiceParams(const COrmelStbServiceParams* params) {
        if (params) serviceParams_.copy(params);
    }
    bool isSivraInvolved() const { return sivraInvolved_; }
    int32_t getJobStatus() const { return jobStatus_.load(); }
    void setJobStatus(int32_t status) { jobStatus_.store(status); }
    bool isPaused() const { return jobStatus_.load() == JOB_PAUSED; }
    bool isRunning() const { return jobStatus_.load() == JOB_RUNNING; }
    int32_t getPausedJobID() const { return pausedJobID_; }
    void setPausedJobID(int32_t id) { pausedJobID_ = id; }
    bool isTVJob() const { return command_ == KvQSTBCommandInterface::ShowChannel; }
    bool isPlaybackJob() const { return command_ == KvQSTBCommandInterface::StartVideo; }
    bool isRecordJob() const { return command_ == KvQSTBCommandInterface::StartRecord; }
    COrmelStbEventHandler* getJobEventHandler() const { return postOffice_.get(); }
    eventThreadState_t getEventThreadState() const { return eventThreadState_.load(); }
    void setEventThreadState(eventThreadState_t state) { eventThreadState_.store(state); }
    bool isEventThreadRunning() const { return eventThreadState_.load() == EVENT_THREAD_RUNNING; }
    bool isEventThreadStopped() const { return eventThreadState_.load() == EVENT_THREAD_STOPPED; }
    uint8_t getPelkoDeviceNr() const { return pelkoDeviceNr_; }
    bool getVpEventProcessingStatus() const { return vpEventProcessing_.load(); }
    void setVpEventProcessingStatus(bool on) { vpEventProcessing_.store(on); }
    bool hasScreenOutputChanged() const { return screenOutputChanged_.load(); }
    void setScreenOutputStatus(bool changed) { screenOutputChanged_.store(changed); }
    // The job's video control: its own, or the one it borrows (a recording the live job's).
    COrmelStbVideoInterface* getJobVideo() const { return jobVideo_ ? jobVideo_.get() : borrowedVideo_.load(); }
    COrmelStbVideoInterface* getOwnJobVideo() const { return jobVideo_.get(); }
    void borrowJobVideo(COrmelStbVideoInterface* video) { borrowedVideo_.store(video); }
    // Drops the borrowed video control when it is the one going away.
    void forgetBorrowedJobVideo(COrmelStbVideoInterface* video) {
        borrowedVideo_.compare_exchange_strong(video, nullptr);
    }
    KvQSTBOutputInterface::MediaType getMediaType() const { return mediaType_; }
    void setMediaType(KvQSTBOutputInterface::MediaType type) { mediaType_ = type; }
    bool isMP3Media() const { return mediaType_ == KvQSTBOutputInterface::MEDIA_TYPE_MP3; }
    bool isTSMedia() const { return mediaType_ == KvQSTBOutputInterface::MEDIA_TYPE_TS; }
    // The previous stream attributes are the event thread's: any thread asks for their
    // reset, which the event thread takes (takeStreamPrevReset) before it compares again.
    void resetStreamPrevParameters();
    // Set by the job's event thread while it waits for events.
    bool isEvthreadIdle() const { return evthreadIdle_.load(); }
    void setEvthreadIdle(bool idle) { evthreadIdle_.store(idle); }

    // command data := the record, service parameters := params, tuner and job ID from the record.
    void storeParams(const COrmelStbShowChannelData* record, const COrmelStbServiceParams* params);
    COrmelVideoProvider* getVideoProvider();
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput);
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode);
    int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio ratio);
    int32_t getVideoStatus();
    // Restarts the audio when the job shows the record's channel (not for playback jobs).
    int32_t restartCurrentAudio(COrmelStbShowChannelData* record);

    // Service-information scanning on the job's tuner, only when the job is involved.
    int32_t startSIvraScan();
    int32_t stopSIvraScan();
    int32_t restartSIvraScan();

    // Raises the notice code for the job, unless the core is stopping. 0.
    int32_t notifyQt(int32_t jobID, int32_t code);

    // Post office: prepared once (0 or 108; counts as prepared either way), closed by the
    // job's stop and destructor (pending events are thrown away, the event thread stopped).
    int32_t preparePostOffice(int32_t waitMs);
    IDirectFBEventBuffer* getEventBuffer();
    int32_t closePostOffice();
    // Waits until the event thread reports it waits for events, at most the idle limit of
    // the box clock; false when the limit passed first.
    bool waitEvthreadIdle();
    static void setEvthreadIdleLimitMs(int ms) { evthreadIdleLimitMs_.store(ms); }
    static int getEvthreadIdleLimitMs() { return evthreadIdleLimitMs_.load(); }

protected:
    // The picture's events and output poll that live TV ("TVEvent") and playback
    // ("PBEvent") share. handlePictureEvent: the decoder's start and stream change, a failed
    // start, the sound's start and a WSS aspect change (wssChanged set when it differs);
    // false for any other code, or without a video control. pollPictureOutput, once
    // pictures flow: unless the output is up to date, a change of the stream's attributes
    // or of the WSS aspect moves the output window and shows the device's picture again.
    bool handlePictureEvent(int32_t code, void* data, bool& wssChanged, const char* thread);
    void pollPictureOutput(COrmelStbPelkoWrapperInterface* wrapper, uint8_t device, bool& wssChanged,
                           const char* thread);
    // The decoders' or the media player's news of their start (video started, stream
    // change, audio started, the media player's audio or video started).
    static bool isDecoderStartNews(int32_t code);
    // The event thread takes the decoders' start news while the job's start (or its
    // stream's change) is under way: the decoders it set going may report before it is
    // done (a loaded machine), and news dropped then never comes again. Not while paused.
    bool takesStartNews(int32_t code) const;
    // Whether the event thread handles the event now: any while the job runs, the start
    // news as takesStartNews says. One reading of the status decides both.
    bool takesEvent(int32_t code) const;
    // True while a change of the job's stream waits for the event thread (live TV's
    // channel change): an output change it cut short is left as it is, since the next
    // stream is placed anew. Called on the event thread.
    virtual bool streamChangeWaiting() const { return false; }

    // The post office object (without its buffer) of a job with an event thread, made in
    // its constructor: the job manager hands it the events from the start of the job's
    // start on, before the buffer exists.
    void makePostOffice();
    // What the jobs with an event thread share ("STBmain"): the post office on the core's
    // DirectFB, the job's own video control (the parts' factory) and the post office
    // prepared with the wait time: 0, 108, or 118 without a video control.
    int32_t createPostOfficeAndVideo(int32_t waitMs);
    // create() of the jobs with an event thread: post office and video control, then a
    // thread of type T made once (kept in holder), started with the job as argument.
    template <typename T, typename Job>
    int32_t createWithEventThread(std::unique_ptr<T>& holder, Job* job) {
        const int32_t r = createPostOfficeAndVideo(100);
        if (r != 0) return r;
        if (!holder) holder = std::make_unique<T>(job);
        eventThread_ = holder.get();
        return startEventThread(job);
    }
    // Starts eventThread_ from the stopped state (0 when already started); a failed start
    // leaves it stopped and answers the error.
    int32_t startOwnEventThread(void* argument);
    // Stops eventThread_ (its loop ends once the state is no longer running): 0 when stopped.
    int32_t stopOwnEventThread();
    // The event thread: applies a reset asked for since it last compared the attributes.
    void takeStreamPrevReset();
    // Waits for the next event of the post office (up to its wait time), marking the
    // thread idle meanwhile; false when none came.
    bool waitForJobEvent(int32_t& code, void*& data);

    std::atomic<eventThreadState_t> eventThreadState_{EVENT_THREAD_STOPPED};
    bool sivraInvolved_ = true;
    std::atomic<int32_t> jobStatus_{JOB_STOPPED};
    int32_t jobID_ = 0;
    int32_t tuner_ = -1;
    COrmelStbShowChannelData commandData_;
    const Command command_;
    COrmelStbServiceParams serviceParams_;
    int32_t pausedJobID_ = 0;
    std::unique_ptr<COrmelStbEventHandler> postOffice_;  // made by the job classes with an event thread, once
    COrmelThread* eventThread_ = nullptr;                // owned by the job classes
    uint8_t pelkoDeviceNr_ = 0;
    std::unique_ptr<COrmelStbVideoInterface> jobVideo_;  // made by the job classes that show a picture
    std::atomic<COrmelStbVideoInterface*> borrowedVideo_{nullptr};  // not owned
    std::atomic<bool> vpEventProcessing_{true};
    std::atomic<bool> screenOutputChanged_{false};
    bool postOfficePrepared_ = false;
    // The decoded picture last seen by the output poll (haveStreamAttributesChanged).
    int32_t prevStreamWidth_ = 0;
    int32_t prevStreamHeight_ = 0;
    int32_t prevStreamAfd_ = -1;
    float prevStreamAspect_ = 1.0f;
    KvQSTBOutputInterface::MediaType mediaType_ = KvQSTBOutputInterface::MEDIA_TYPE_NONE;
    std::atomic<bool> evthreadIdle_{false};
    std::atomic<bool> streamPrevResetPending_{false};

private:
    bool takesStartNewsIn(int32_t code, int32_t status) const;

    static std::atomic<int> evthreadIdleLimitMs_;
};
