#pragma once
// Plays back a recording made by the box (PIDs from the ".pid" file beside it) with
// pause, speed, seek and position, or another media file through the media-file player;
// also the playback half of the time-shift job. Its event thread "PBEvent" follows the
// decoders' start, stream-change and aspect events to keep the output window right.
//
// Threads: "STBmain" runs process, pause, resume, seek, position and stop; "PBEvent" the
// event loop, which also restarts the decoders when the DirectFB manager asks; decoder
// callbacks post into the post office. The paused flag, the speed, the job status and the
// screen-output flag are atomic.
#include <atomic>
#include <memory>

#include "ormelStbJob.h"
#include "ormelStbPVR.h"
#include "ormelThread.h"

class COrmelStbPelkoWrapperInterface;
class COrmelStbPlaybackJob;

// "PBEvent": runs the job's event loop.
class COrmelPlaybackEventThread : public COrmelThread {
public:
    explicit COrmelPlaybackEventThread(COrmelStbPlaybackJob* job);
    void Execute(void* argument) override;
};

class COrmelStbPlaybackJob : public virtual COrmelStbJob {
public:
    // Seek values from this one on mean "to the end".
    static constexpr int32_t kSeekToEnd = 1 << 28;

    explicit COrmelStbPlaybackJob(Command command);
    ~COrmelStbPlaybackJob() override;

    int32_t stop() override;
    int32_t pauseJob() override;
    int32_t resumeJob() override;
    int32_t seekInRecord(COrmelStbShowChannelData* record) override;
    int32_t process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int32_t getMediaPosition(int32_t& toStart, int32_t& toEnd) override;
    int32_t stopEventThread() override;
    int32_t startEventThread(void* argument) override;
    int32_t create() override;

    // Recording playback: 0, 106, 128 or 129.
    int32_t startPlayback(COrmelStbShowChannelData* record);
    int32_t startMediaPlayback(COrmelStbShowChannelData* record);
    int32_t seekInData(COrmelStbShowChannelData* record, bool timeshift, unsigned int recordHandle);
    int32_t dataMediaPosition(int32_t& toStart, int32_t& toEnd, bool timeshift, unsigned int recordHandle);
    int32_t stopPlayback();
    int32_t stopMediaPlayback();
    int32_t pauseMediaPlayback();
    int32_t resumeMediaPlayback();
    bool isPlaybackPaused() const { return paused_.load(); }
    unsigned int getPlaybackHandle() const { return playHandle_; }

    // "PBEvent"'s loop; 0 when it ends.
    int32_t eventThread(void* argument);

protected:
    COrmelStbPelkoWrapperInterface* pelko_ = nullptr;
    unsigned int playHandle_ = 0;
    bool timeshift_ = false;
    std::atomic<bool> paused_{false};
    std::unique_ptr<COrmelStbPVR> player_;

private:
    // "PBEvent": the decoders of a recording's playback started anew at its position and
    // speed, after the DirectFB manager asked for it.
    void restartDecoders();
    // The speed last set (thousandths; 0 paused): what a restart takes up again.
    std::atomic<int> speed_{1000};
    std::unique_ptr<COrmelPlaybackEventThread> thread_;
};
