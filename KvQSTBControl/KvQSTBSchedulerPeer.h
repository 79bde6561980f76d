#pragma once
// What the scheduler asks of the rest of the GUI: the panel proxy (power, channel change,
// recording start, play bar, confirmation, schedule editor), the control front (storing
// the configuration database) and the settings object (the recording gaps). The proxy
// implements it; tests give a double. Called on the GUI thread only; none of the calls
// may block on the scheduler.
#include <QString>

class KvQSTBSchedulerPeer {
public:
    virtual ~KvQSTBSchedulerPeer() = default;
    // Leaves standby without tuning; true only when the box did leave standby.
    virtual bool powerUp() = 0;
    virtual void powerDown() = 0;
    // Makes the absolute channel current and requests the change: the request's
    // identifier (it comes back with the core's answer), 0 or less when nothing was posted.
    virtual int requestChannelChange(int channel) = 0;
    // Starts a recording of the given length in seconds: its job identifier, 0 or less
    // when it did not start.
    virtual int requestRecordStart(int channel, const QString& showName, unsigned int start, int duration) = 0;
    virtual void stopVideoJob(bool toFront) = 0;
    // The confirmation of a due task: OK (focus) and Cancel buttons with these labels;
    // the answer, 1 for OK or no answer within timeoutMs, 2 for Cancel or BACK, comes back
    // through KvQSTBScheduler::userReturn, once.
    virtual void showCancelOKMessage(const QString& text, const QString& okLabel, const QString& cancelLabel,
                                     int timeoutMs) = 0;
    // When the schedule editor is the visible named panel, it reloads its task list.
    virtual void reloadScheduleEditor() = 0;
    // Asks the core to store the configuration database.
    virtual void tunerStoreConfigurationDatabase() = 0;
    // The settings recStartGap and recEndGap, in whole minutes.
    virtual int recStartGap() const = 0;
    virtual int recEndGap() const = 0;
};
