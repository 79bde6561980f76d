#pragma once
// The live-TV job: shows one live channel on one destination (main picture or second
// window) through its own video control, changes channel in place, is paused while a
// recording or time-shift of its channel runs, and keeps the picture shown. Its event
// thread "TVEvent" follows the decoder and tuner events: decoders stopped on signal loss
// and restarted when it returns, restarted on decoder failures (backing off, and giving
// up with a notice when they keep failing), aspect and WSS changes, and the first live
// picture after the program starts.
//
// Threads: "STBmain" runs process, restartCurrent, checkPIDsAndRestart, pauseTV,
// resumeTV, stop and the destructor; "TVEvent" runs eventThread; callback threads only
// post into the post office. Flags shared by the two are atomic; the recorded stream
// attributes are the event thread's alone.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "ormelStbJob.h"
#include "ormelThread.h"

class COrmelStbTVJob;

// "TVEvent": runs the job's event loop.
class COrmelTVEventThread : public COrmelThread {
public:
    explicit COrmelTVEventThread(COrmelStbTVJob* job);
    void Execute(void* argument) override;
};

class COrmelStbTVJob : public COrmelStbJob {
public:
    // Decoder restarts after failures: the first at once, each further one only after a
    // wait that doubles from the first back-off up to the longest; after this many
    // restarts with no quiet spell between them the job gives up until the next start,
    // channel change, resume or regained signal.
    static constexpr int kMaxDecoderRestarts = 5;
    static constexpr std::chrono::milliseconds kFirstRestartBackoff{500};
    static constexpr std::chrono::milliseconds kLongestRestartBackoff{8000};
    static constexpr std::chrono::milliseconds kRestartQuietSpell{60000};

    explicit COrmelStbTVJob(Command command);
    ~COrmelStbTVJob() override;

    int32_t stop() override;
    int32_t process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    void deleteLocal() override;
    int32_t restartCurrent(COrmelStbShowChannelData* record) override;
    int32_t restart(COrmelStbShowChannelData* record) override;
    int32_t checkPIDsAndRestart() override;
    int32_t stopEventThread() override;
    int32_t startEventThread(void* argument) override;
    int32_t create() override;

    int32_t pauseTV();
    int32_t resumeTV();
    int32_t stopTV();
    COrmelStbServiceParams* getTVstreamParameters();
    bool isChannelChange() const { return channelChange_.load(); }
    void setChannelChangeStatus(bool on) { channelChange_.store(on); }

    bool streamChangeWaiting() const override { return isChannelChange(); }

    // "TVEvent"'s loop; 0 when it ends.
    int32_t eventThread(void* argument);

private:
    int32_t startTV(COrmelStbShowChannelData* record);
    // Runs a start, change or PID check with the event thread held off (channel-change
    // flag set once the thread waits for events); the decoder restart count starts afresh.
    int32_t duringChannelChange(const std::function<int32_t()>& change);
    void resetLockMonitor(int32_t tuner);
    // Event handling on "TVEvent": false for a code it does not handle.
    bool handleEvent(int32_t code, void* data, bool& wssChanged, bool& nextPass);
    void pollDecoder(bool& wssChanged, int& noStreamCount);
    void requestDecoderRestart();
    void runDueDecoderRestart();
    void restartDecoders();

    std::atomic<bool> channelChange_{false};
    int32_t createResult_ = 0;
    std::unique_ptr<COrmelTVEventThread> thread_;

    // Decoder restart state, "TVEvent" only; a start or change asks for a fresh count.
    std::atomic<bool> freshRestartCount_{false};
    int restarts_ = 0;
    bool restartPending_ = false;
    bool restartsGivenUp_ = false;
    std::chrono::nanoseconds lastRestart_{0};
    std::chrono::nanoseconds restartDue_{0};
};
