// Command processing on "STBmain": the power-down filter, the handler of each command
// code, and the rule that turns a handler's result into the reply.
#include <cxxabi.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ormelDFBInterface.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbException.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbSoundInterface.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// How a handler's result r becomes the reply.
enum class ReplyRule {
    Code,             // r = 0: OK, else Failure r
    CodeMinus1As106,  // as Code, with -1 answered as 106
    AlwaysOK,         // OK whatever the handler did
    Later,            // r = 0: answered later by someone else, else Failure r
    Refused,          // no handler: Failure 106
};

// Codes not listed take the plain rule, so a handler that can return -1 needs an entry here if -1
// is to reach the caller as 106. The rule covers returned values alone: an exception out of a
// handler is answered with its own code in dispatchRequest.
ReplyRule replyRule(Cmd::Command code) {
    switch (code) {
    case Cmd::ShowChannel:
    case Cmd::SetAspectRatio:
    case Cmd::SetAutoScale:
    case Cmd::StartVideo:
    case Cmd::RestartAudio:
        return ReplyRule::CodeMinus1As106;
    case Cmd::Mute:
    case Cmd::SetAudioDelay:
        return ReplyRule::AlwaysOK;
    case Cmd::ScanChannels:
        return ReplyRule::Later;
    case Cmd::StartChannelInfo:
    case Cmd::StartFrequencyScan:
        return ReplyRule::Refused;
    default:
        return ReplyRule::Code;
    }
}

}  // namespace

// Returns 0 on every path, so the result says nothing about success; a failure travels in the
// command's reply.
int32_t COrmelStb::processCommand(COrmelStbCommand* command) {
    if (!command) return 0;
    // A command that already carries a reply is not run again. It is deleted here, so the caller
    // must not use the pointer after this call. The test stands before the power-down filter,
    // which keeps such a command from waking the box.
    if (command->getReply() != Cmd::NonReply) {
        const char* reply = COrmelStbCommand::getReplyName(command->getReply());
        ormelLog(O_STB_LOG_INF, "COrmelStb::processCommand() Unknown reply %s to message %s ID=%d\n", reply ? reply : "?",
                 COrmelStbCommand::commandNameOrUnknown(command->getCode()), command->getID());
        delete command;
        return 0;
    }
    const Command code = command->getCode();
    // The cast trusts that the command data is a show-channel record. A null record is let through
    // at this point, since notices are handled from the command itself and dispatchRequest rejects
    // null for requests.
    auto* record = static_cast<COrmelStbShowChannelData*>(command->getCommandData());

    // Power-down filter: notices, pings and another power-down leave the state alone; any
    // other command first brings the box back.
    if (isStbInPowerDownState() && code != Cmd::StbException && code != Cmd::PowerDown && code != Cmd::StbPing) {
        // This runs before the request is validated, so even a code that dispatchRequest then
        // refuses, such as StartChannelInfo, ends the power-down state.
        enterStbRunningState();
        sound_->setCurrentSoundVolume();
        pelko_->pelkoSetScartOnOff(true);
    }
    // Notices leave here and never meet the reply rules below.
    if (code == Cmd::StbException) {
        processNotice(command);
        return 0;
    }
    dispatchRequest(command, record);
    return 0;
}

// Gives one reply on each path that returns, except for the Later rule with result 0, where the
// reply is left to someone else. A new early exit has to reply too, or the sender gets no answer.
void COrmelStb::dispatchRequest(COrmelStbCommand* command, COrmelStbShowChannelData* record) {
    const Command code = command->getCode();
    // The unsigned comparison rejects negative codes together with those that are too large: -1
    // turns into the largest unsigned value. The null test on the record is what lets the handlers
    // use it without checking again.
    if (static_cast<unsigned>(code) >= static_cast<unsigned>(Cmd::kCommandCount) || !record) {
        command->replyError(O_STB_BAD_PARAMETER);
        return;
    }
    // The rule comes from the code as it was before the handler ran, so a handler that sets the
    // command's code cannot change how it is answered.
    const ReplyRule rule = replyRule(code);
    if (rule == ReplyRule::Refused) {
        command->replyError(O_STB_BAD_PARAMETER);
        return;
    }
    int32_t r = 0;
    try {
        r = runHandler(code, record, command);
    } catch (COrmelStbException* e) {
        // An exception thrown as a pointer belongs to the catcher: its code is read first, then it
        // is deleted. The code goes out without the reply rule, so a Mute that throws is answered
        // as a failure although its rule is AlwaysOK.
        r = e->getCode();
        delete e;
        command->replyError(r);
        return;
    } catch (COrmelStbException& e) {
        command->replyError(e.getCode());
        return;
    } catch (abi::__forced_unwind&) {
        // With glibc, cancelling a thread unwinds it as an exception, and swallowing that
        // exception aborts the process. This clause therefore has to stand before the catch-all.
        throw;  // a cancelled "STBmain" must unwind
    } catch (...) {
        // Whatever else is thrown, a standard exception or a plain integer for instance, ends up
        // here, and its own value is not passed on.
        command->replyError(O_STB_UNEXPECTED_EXCEPTION);
        return;
    }
    if (code == Cmd::ShowChannel && r != 0)
        ormelLog(O_STB_LOG_ERR, "COrmelStb::processCommand(): could not ShowChannel err=%d\n", r);
    switch (rule) {
    case ReplyRule::AlwaysOK:
        command->replyOK();
        break;
    case ReplyRule::Later:
        // With r = 0 the command now belongs to whoever will answer it, so it is not touched again
        // here. A non-zero r means the scan did not start and nobody else will reply.
        if (r != 0) command->replyError(r);
        break;
    case ReplyRule::CodeMinus1As106:
        // A RestartAudio result of -1 becomes 106 here and falls through to the failure reply; 0
        // and other codes pass unchanged.
        if (r == -1) r = O_STB_BAD_PARAMETER;
        [[fallthrough]];
    default:
        if (r == 0)
            command->replyOK();
        else
            command->replyError(r);
        break;
    }
}

// Maps a code to its handler and unpacks arguments where the handler takes plain values. The
// record's immediate value changes meaning with the code: a volume, a debug level or a restore
// mask on the way in, a tuner count, video status or free memory on the way out. There is no
// default label, so a compiler with switch warnings on can name a code that was left out.
int32_t COrmelStb::runHandler(Command code, COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    switch (code) {
    case Cmd::ShowChannel: return processShowChannel(record, command);
    case Cmd::ScanChannels: return processScanChannels(command);
    case Cmd::GetSignalQuality: return processGetSignalQuality(record);
    case Cmd::CheckTuners: {
        int32_t count = 0;
        const int32_t r = processCheckTuners(&count);
        // The count is stored even when the check fails; it is then 0 unless the check had already
        // written something.
        record->setImmediate(count);
        return r;
    }
    case Cmd::PowerDown: return powerDown();
    case Cmd::VolumeUp: return processVolumeUp(record);
    case Cmd::VolumeDown: return processVolumeDown(record);
    case Cmd::Mute: return processMute(record);
    case Cmd::SetResolution: return processSetResolution(record);
    case Cmd::SetAspectRatio: return processSetAspectRatio(record);
    case Cmd::SetAutoScale: return changeAutoScale(record->getVideoMode());
    case Cmd::SetDebug: return processSetDebug(record);
    case Cmd::GetVideoStatus: return processGetVideoStatus(record);
    case Cmd::StbPing: return processStbPing(record);
    case Cmd::GetFreeMem: return processGetFreeMem(record);
    case Cmd::StartRecord: return processStartRecord(record, command);
    case Cmd::StartTimeShift: return processStartTimeShift(record, command);
    case Cmd::Stop: return processStop(record);
    case Cmd::Seek: return processSeek(record);
    case Cmd::StartVideo: return processStartVideo(record, command);
    case Cmd::Pause: return processPause(record);
    case Cmd::Resume: return processResume(record);
    case Cmd::ManagePiP: return processManagePiP(record);
    case Cmd::StoreDatabases: return processStoreDatabases();
    case Cmd::StoreConfigurationDatabase: return processStoreConfigurationDatabase();
    case Cmd::RestoreToPreviousDatabases: return processRestoreToPreviousDatabases(record->getImmediate());
    case Cmd::RestoreFactorySettings: return processRestoreFactorySettings();
    case Cmd::SetAudioChannelMode: return processSetAudioChannelMode(record);
    case Cmd::RestartAudio: return processRestartAudio(record);
    case Cmd::SetAudioDelay: return processSetAudioDelay(record->getAudioDelay());
    case Cmd::SetAnalogOutputType: return processSetAnalogOutputType(record->getAnalogOutputType());
    case Cmd::StartMediaJob: return processStartMediaJob(record, command);
    case Cmd::ChangeMediaSource: return processChangeMediaSource(record);
    case Cmd::SetScartWSS: return processSetScartWSS(record);
    case Cmd::StartChannelInfo:
    case Cmd::StartFrequencyScan:
    case Cmd::StbException:
        break;
    }
    // A backstop: processCommand takes StbException out earlier, and dispatchRequest refuses the
    // other two codes before calling this method.
    return O_STB_BAD_PARAMETER;
}

// ---------------------------------------------------------------------------------------
// Handlers

int32_t COrmelStb::processShowChannel(COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    // Channel 0 is not a channel but the request to stop all jobs, and it is answered OK without
    // starting anything.
    if (record->getChannel() == 0) {
        jobManager_->stopAllJobs();
        return 0;
    }
    // The job gets the ID of the command that started it, as in the other start handlers.
    record->setJobID(command->getID());
    // A single job of another kind, such as a running recording, is enough to refuse the channel
    // change; the caller has to stop it first.
    if (jobManager_->countNotTVJobs() != 0) return O_STB_NOT_TV_JOB_RUNNING;
    return jobManager_->startNewTVJob(record, command->getCode());
}

int32_t COrmelStb::processScanChannels(COrmelStbCommand* command) {
    auto* record = static_cast<COrmelStbShowChannelData*>(command->getCommandData());
    ormelLog(O_STB_LOG_TRC, "COrmelStb::processScanChannels() frequency %d\n", int(record->getFrequency()));
    // The whole command is handed over, not just the record, because the reply is given later and
    // not by dispatchRequest.
    return jobManager_->scanFrequency(command, dvb_.get());
}

int32_t COrmelStb::getSignalQuality(COrmelStbShowChannelData* record) {
    if (!dvb_) return O_STB_NO_SUCH_TUNER;
    // Zeroed so that the log line below prints defined values even when the tuner could not be
    // read.
    _signalQ quality{};
    const int r = dvb_->getSignalQuality(&quality, record->getTuner());
    // On failure the record keeps its earlier signal values, so callers must look at the result
    // before using them.
    if (r == 0) {
        record->setBER(quality.ber);
        record->setSignalStrength(quality.strength);
        record->setSNR(quality.snr);
        record->setUncorrectedBlocks(quality.uncorrectedBlocks);
    }
    ormelLog(O_STB_LOG_INF, "COrmelStb::getSignalQuality() channel=%d ber=%f strength=%f snr=%f\n",
             record->getChannel(), double(quality.ber), double(quality.strength), double(quality.snr));
    return r;
}

int32_t COrmelStb::processGetSignalQuality(COrmelStbShowChannelData* record) {
    // With channel 0 the caller names the tuner in the record. Otherwise the tuner is looked up
    // from the channel, and a tuner set by the caller is overwritten below.
    if (record->getChannel() == 0) return getSignalQuality(record);
    int32_t destination = 0, tuner = 0;
    if (jobManager_->getTunerDestinationByChannelNr(record->getChannel(), destination, tuner) != 0)
        return O_STB_BAD_PARAMETER;
    record->setDestination(static_cast<COrmelStbShowChannelData::Destination>(destination));
    record->setTuner(tuner);
    const int32_t r = getSignalQuality(record);
    if (r != 0) return r;
    const float ratio = jobManager_->getCurrentStreamAspectRatio(record);
    record->setStreamAspectRatio(ratio);
    // A ratio of exactly 0 stands for no known stream format, and the mode texts are then filled
    // with dashes. Otherwise the video text joins mode and size, so "A" and "B" give "A (B)".
    if (ratio == 0.0f) {
        record->setStreamAudioMode("----");
        record->setStreamVideoMode("----");
    } else {
        record->setStreamAudioMode(jobManager_->getCurrentStreamAudioMode(record).c_str());
        const std::string video = jobManager_->getCurrentStreamVideoMode(record) + " (" +
                                  jobManager_->getCurrentStreamSize(record) + ")";
        record->setStreamVideoMode(video.c_str());
    }
    return 0;
}

int32_t COrmelStb::processVolumeUp(COrmelStbShowChannelData* record) {
    // Volume up and volume down make the same call: the record's value is passed on as it is, so
    // the direction depends on the value and not on the command.
    return sound_->setSoundVolume(record->getImmediate());
}

int32_t COrmelStb::processVolumeDown(COrmelStbShowChannelData* record) {
    return sound_->setSoundVolume(record->getImmediate());
}

int32_t COrmelStb::processMute(COrmelStbShowChannelData* record) {
    // The result is dropped, which fits the AlwaysOK rule for this code.
    sound_->toggleMute(record->getImmediate());
    return 0;
}

int32_t COrmelStb::processSetResolution(COrmelStbShowChannelData* record) {
    return changeResolution(record->getResolution());
}

int32_t COrmelStb::changeResolution(Resolution resolution) {
    bool changed = true;  // in: resize the frame buffer; out: the mode changed
    const int32_t r = display_->setResolution(resolution, &changed);
    // Without a mode change the jobs are left alone and the display's result is the answer. After
    // a change, the job manager's result takes its place.
    if (!changed) return r;
    return jobManager_->changeScreenResolution(resolution, true);
}

int32_t COrmelStb::processSetAspectRatio(COrmelStbShowChannelData* record) {
    // Asking for the ratio already in use ends here, before the main surface is cleared.
    if (record->getAspectRatio() == display_->getCurrentAspectRatio()) return 0;
    pelko_->pelkoClearMainSurface();
    bool changed = false;
    const int32_t r = display_->setAspectRatio(record->getAspectRatio(), record->getResolution(), changed);
    stopStbSystemWatchdog();
    return r;
}

int32_t COrmelStb::changeAutoScale(VideoMode mode) {
    // Purely an output here, unlike the flag in changeResolution, which also carries a request in.
    bool changed = false;
    const int32_t r = display_->setAutoScale(mode, changed);
    if (!changed) return r;
    return jobManager_->changeAutoScale(mode);
}

int32_t COrmelStb::processSetDebug(COrmelStbShowChannelData* record) {
    COrmelStbLog* log = COrmelStbLog::runTime();
    if (!log) return O_STB_BAD_PARAMETER;
    // Only O_STB_BAD_PARAMETER counts as a failure; any other value from changeLevel is answered
    // OK and not passed on.
    return log->changeLevel(record->getImmediate()) == O_STB_BAD_PARAMETER ? O_STB_BAD_PARAMETER : 0;
}

int32_t COrmelStb::processGetVideoStatus(COrmelStbShowChannelData* record) {
    int32_t status = 0;
    int32_t r = jobManager_->getVideoStatus(record, status);
    // Signal values are read only once the status is known. The status itself is stored in either
    // case, and it is 0 if the job manager failed without setting it.
    if (r == 0) r = getSignalQuality(record);
    record->setImmediate(status);
    return r;
}

int32_t COrmelStb::processGetFreeMem(COrmelStbShowChannelData* record) {
    int32_t kb = 0;
    utilities_.GetSysinfoFreeMemInKB(kb);
    // Both calls write to the same variable, so a figure from this one replaces the sysinfo
    // figure. Only this call's result decides the reply.
    const int r = utilities_.GetProcFreeMemInKB(kb);
    record->setImmediate(kb);
    return r;
}

int32_t COrmelStb::processStartRecord(COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    // Recording follows the channel on the main destination; a channel number sent with the
    // request is overwritten. Time-shift does the same.
    record->setChannel(jobManager_->getActiveChannelByDestination(COrmelStbShowChannelData::DEST_MAIN));
    command->setCode(Cmd::StartRecord);
    record->setDestination(COrmelStbShowChannelData::DEST_RECORD);
    record->setJobID(command->getID());
    return startWithScanningOff([&] { return jobManager_->startNewRecordJob(record, command->getCode()); });
}

int32_t COrmelStb::processStartTimeShift(COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    record->setChannel(jobManager_->getActiveChannelByDestination(COrmelStbShowChannelData::DEST_MAIN));
    command->setCode(Cmd::StartTimeShift);
    record->setDestination(COrmelStbShowChannelData::DEST_TIMESHIFT);
    // Unlike a recording, a time-shift job has its media type fixed here, whatever the request
    // carried.
    record->setMediaType(KvQSTBOutputInterface::MEDIA_TYPE_TS);
    record->setJobID(command->getID());
    return startWithScanningOff([&] { return jobManager_->startNewTimeShiftJob(record, command->getCode()); });
}

int32_t COrmelStb::processStop(COrmelStbShowChannelData* record) {
    const int32_t r = jobManager_->stopJob(record);
    // A successful start of a recording, time-shift or playback leaves scanning off, so stopping
    // asks for it again. This happens even when stopJob fails, and its outcome does not affect the
    // reply.
    restartSIvraScan();
    return r;
}

int32_t COrmelStb::processSeek(COrmelStbShowChannelData* record) { return jobManager_->seekInRecordedData(record); }

int32_t COrmelStb::processStartVideo(COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    // Checked before scanning is stopped, so a missing file leaves both scanning and the record's
    // destination untouched.
    if (!utilities_.filePathExists(record->getRecordDirectory(), record->getRecordFilename())) {
        ormelLog(O_STB_LOG_ERR, "%s: file %s does not exist in directory %s!\n", __func__, record->getRecordFilename(),
                 record->getRecordDirectory());
        return O_STB_BAD_PARAMETER;
    }
    record->setDestination(COrmelStbShowChannelData::DEST_MAIN);
    record->setJobID(command->getID());
    return startWithScanningOff([&] { return jobManager_->startNewMediaJob(record, command->getCode(), nullptr); });
}

int32_t COrmelStb::processPause(COrmelStbShowChannelData* record) { return jobManager_->pauseJob(record); }

int32_t COrmelStb::processResume(COrmelStbShowChannelData* record) { return jobManager_->resumeJob(record); }

int32_t COrmelStb::processManagePiP(COrmelStbShowChannelData* record) {
    ormelLog(O_STB_LOG_INF, "COrmelStb::processManagePiP() chData=%p\n", static_cast<void*>(record));
    return 0;
}

int32_t COrmelStb::processSetAudioChannelMode(COrmelStbShowChannelData* record) {
    // The wrapper reports success as true, which has to be turned into the 0 that the reply rule
    // expects.
    return pelko_->setAudioChannelMode(record->getImmediate()) ? 0 : O_STB_BAD_PARAMETER;
}

int32_t COrmelStb::processRestartAudio(COrmelStbShowChannelData* record) {
    return jobManager_->restartCurrentAudio(record);
}

int32_t COrmelStb::processSetAudioDelay(int32_t delay) {
    // Both limits are accepted: -600 and 1000 are applied, while -601 and 1001 are ignored and
    // still give 0. An unchanged delay is skipped as well, which spares the wrapper a needless
    // call.
    if (delay < -600 || delay > 1000 || delay == sound_->getCurrentAudioDelay()) return 0;
    // Storing the value is what makes the comparison above work for the next request.
    sound_->setCurrentAudioDelay(delay);
    pelko_->pelkoAudioSetLipSyncDelay(delay);
    return 0;
}

int32_t COrmelStb::processSetAnalogOutputType(int32_t type) {
    // The two accepted types go to the wrapper unchanged; anything else is refused before reaching
    // it.
    if (type != 0 && type != 1) return O_STB_BAD_PARAMETER;
    return pelko_->pelkoSetAnalogOutput(0, type);
}

int32_t COrmelStb::processStartMediaJob(COrmelStbShowChannelData* record, COrmelStbCommand* command) {
    if (!utilities_.filePathExists(record->getRecordDirectory(), record->getRecordFilename())) {
        ormelLog(O_STB_LOG_ERR, "%s Media dir=%s file=%s does not exist!\n ", __func__, record->getRecordDirectory(),
                 record->getRecordFilename());
        return O_STB_BAD_PARAMETER;
    }
    // The file test comes first, so a missing file is answered with 106 whatever its media type,
    // and an existing file of another type with O_STB_UNSUPPORTED_MEDIA.
    if (record->getMediaType() != KvQSTBOutputInterface::MEDIA_TYPE_MP3) {
        ormelLog(O_STB_LOG_ERR, "%s Media type %d not supported! \n ", __func__, int(record->getMediaType()));
        return O_STB_UNSUPPORTED_MEDIA;
    }
    command->setCode(Cmd::StartMediaJob);
    record->setDestination(COrmelStbShowChannelData::DEST_MAIN);
    record->setJobID(command->getID());
    return startWithScanningOff([&] { return jobManager_->startNewMediaPlaybackJob(record, command->getCode()); });
}

int32_t COrmelStb::processChangeMediaSource(COrmelStbShowChannelData* record) {
    return jobManager_->changeMediaSource(record);
}

int32_t COrmelStb::processSetScartWSS(COrmelStbShowChannelData* record) {
    return pelko_->pelkoSetScartWSSAspectRatio(record->getImmediate());
}

// ---------------------------------------------------------------------------------------
// Service-information scanning around job starts

int32_t COrmelStb::startWithScanningOff(const std::function<int32_t()>& startJob) {
    // Scanning is off while a recording, time-shift, playback or media job starts, and
    // back on only when the start fails.
    stopSIvraScanOnAllTuners();
    // The callers' lambdas capture their locals by reference. That holds because the job is
    // started right here, before those callers return; startJob must not be kept for later.
    const int32_t r = startJob();
    // After a success scanning stays off for the running job, and processStop later asks for the
    // restart.
    if (r != 0) startSIvraScanOnAllTuners();
    return r;
}

void COrmelStb::stopSIvraScanOnAllTuners() {
    // Tuners are numbered from 0, so a count of 2 visits 0 and 1, and a count of 0 does nothing.
    for (int t = 0; t < getAvailableTuners(); ++t) stopSIvraScanOnTuner(t);
}

void COrmelStb::startSIvraScanOnAllTuners() {
    for (int t = 0; t < getAvailableTuners(); ++t) startSIvraScanOnTuner(t);
}

void COrmelStb::stopSIvraScanOnTuner(int32_t tuner) {
    // Without a tuner manager this does nothing, so the loops above can run in that state too.
    if (dvb_) dvb_->stopSIvraScan(tuner);
}

void COrmelStb::startSIvraScanOnTuner(int32_t tuner) {
    if (dvb_) dvb_->startSIvraScan(tuner);
}

// This pair goes through the job manager, whereas the per-tuner methods above address the tuner
// manager directly.
void COrmelStb::stopSIvraScan() { jobManager_->stopSIvraScan(); }

void COrmelStb::restartSIvraScan() { jobManager_->restartSIvraScan(); }
