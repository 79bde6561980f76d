// The wrapper's recording and playback operations: the decoders on the playback input,
// the record parameters, and the ICEDVR slots behind the jobs' handles.
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapper.h"

#include <mutex>
#include <string>
#include <vector>

namespace {
// The jobs keep recording and playback handles as 32-bit numbers, which cannot hold a
// slot's address on a 64-bit build: each slot gets a small number of its own instead. The
// slots are a static table, so a number, once given, always names the same slot. The
// file set a slot records or plays is kept beside it for the length queries.
struct HandleEntry {
    // The device layer's own handle for the slot. The jobs never see it; they hold the entry's
    // position in the table plus one.
    ICEDVR_RecordingHandle slot;
    std::string fileName;
};
// Guards the handle table. Starting a recording or playback can grow the vector and move its
// entries, so no lookup may run at the same moment or keep a reference past the lock.
std::mutex handleMutex;
// Entries are appended and never erased or reordered. Handle n is entry n - 1, so removing one
// would shift all the later handles onto other slots.
std::vector<HandleEntry> handles;

// Turns a job's number back into the slot. Numbers start at 1: with two entries, 1 and 2 resolve,
// while 0 and 3 give nullptr.
ICEDVR_RecordingHandle slot(unsigned int handle) {
    std::lock_guard<std::mutex> lock(handleMutex);
    return handle >= 1 && handle <= handles.size() ? handles[handle - 1].slot : nullptr;
}

// Returns a copy, made while the lock is held, because the entry may be moved or renamed as soon
// as it is released. An unknown handle gives an empty name, which lengthOf rejects.
std::string fileOf(unsigned int handle) {
    std::lock_guard<std::mutex> lock(handleMutex);
    return handle >= 1 && handle <= handles.size() ? handles[handle - 1].fileName : std::string();
}

// Finds or creates the number for a slot the device layer has just returned. The first slot seen
// becomes 1, the second 2, and a slot that comes back later gets its old number again.
unsigned int handleOf(ICEDVR_RecordingHandle slot, const char* fileName) {
    // A failed start yields a null slot. Answering 0 here keeps it out of the table and gives the
    // callers their failure value.
    if (!slot) return 0;
    std::lock_guard<std::mutex> lock(handleMutex);
    for (size_t i = 0; i < handles.size(); ++i)
        if (handles[i].slot == slot) {
            // The slot is being reused, so its file name must follow the new recording or
            // playback; otherwise the length queries would report on the previous file. The number
            // therefore stands for the slot and not for one session.
            handles[i].fileName = fileName ? fileName : "";
            return unsigned(i + 1);
        }
    handles.push_back({slot, fileName ? fileName : ""});
    return unsigned(handles.size());
}

// The length in seconds the DVR layer gives for the file set (live for a running
// recording); false when it has none.
bool lengthOf(const std::string& fileName, int* seconds) {
    ICEDVR_RecordingInfo info{};
    // On failure the output is left untouched, so callers set their own default first.
    if (fileName.empty() || ICEDVR_GetRecordingInfo(fileName.c_str(), &info) != 1) return false;
    *seconds = int(info.length);
    return true;
}
}  // namespace

// Moves the decoders of one device from live input to playback input and starts them on the
// recorded service's PIDs. Only device 0 has decoder handles, so another device ends in false.
bool COrmelStbPelkoWrapper::pelkoWatchFromDvr(COrmelStbServiceParams* params, int device) {
    ormelLog(O_STB_LOG_ERR, "%s: pserv %p, deviceNR %d\n", __PRETTY_FUNCTION__, static_cast<void*>(params), device);
    if (!params) return false;
    // All three PIDs are checked before any decoder is touched, so a refused call leaves the
    // current decoding running.
    if (params->getVideoPID() <= 0) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, Video PID 0\n", __PRETTY_FUNCTION__);
        return false;
    }
    if (params->getAudioPID() <= 0) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, Audio PID 0\n", __PRETTY_FUNCTION__);
        return false;
    }
    if (params->getPcrPID() <= 0) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, PCR PID 0\n", __PRETTY_FUNCTION__);
        return false;
    }
    ICE_VideoHandle* video = getPelkoVideoHandle(uint8_t(device));
    ICE_AudioHandle* audio = getPelkoAudioHandle(uint8_t(device));
    ICE_StcHandle* stc = getPelkoStcHandle(uint8_t(device));
    if (!video || !audio || !stc) return false;
    // Both decoders are stopped before their source changes. The clock and both decoders then move
    // to the playback input together, since picture and sound are timed by the PCR of the same
    // stream.
    ICE_VideoStop(video);
    ICE_AudioStop(audio);
    ICE_StcSelectSource(stc, ICE_SOURCE_PLAYBACK);
    ICE_VideoSelectSource(video, ICE_SOURCE_PLAYBACK);
    ICE_AudioSelectSource(audio, ICE_SOURCE_PLAYBACK);
    ICE_StcSetPcrPid(stc, params->getPcrPID());
    // The digital output is switched before the audio decoder starts, so AC3 sound begins in that
    // mode.
    if (std::string(params->getAudioMode()) == "AC3") ICE_AudioSetDigitalBurstOut();
    // The caller learns whether the picture and the sound really started.
    const bool videoStarted =
        ICE_VideoStart(video, params->getVideoPID(), convertVideoStreamType(params->getVideoType())) == 1;
    const bool audioStarted = ICE_AudioStart(audio, params->getAudioPID(), nullptr, pelkoAudioDecodingCallback,
                                             convertAudioStreamType(audioStreamTypeOf(params))) == 1;
    if (!videoStarted || !audioStarted)
        ormelLog(O_STB_LOG_ERR, "%s: decoder start failed (video %d, audio %d)\n", __PRETTY_FUNCTION__,
                 int(videoStarted), int(audioStarted));
    // One decoder may have started although the result is false. pelkoExitPVR stops both and
    // selects the live input again.
    return videoStarted && audioStarted;
}

// Undoes pelkoWatchFromDvr: stop, forget the recording's PCR PID, select live input. It does not
// start live decoding. Each handle is checked on its own, so a missing one does not keep the
// others from being reset, and the result is true in every case.
bool COrmelStbPelkoWrapper::pelkoExitPVR(int device) {
    ICE_VideoHandle* video = getPelkoVideoHandle(uint8_t(device));
    ICE_AudioHandle* audio = getPelkoAudioHandle(uint8_t(device));
    ICE_StcHandle* stc = getPelkoStcHandle(uint8_t(device));
    if (video) ICE_VideoStop(video);
    if (audio) ICE_AudioStop(audio);
    if (stc) {
        ICE_StcClearPcrPid(stc);
        ICE_StcSelectSource(stc, ICE_SOURCE_LIVE);
    }
    if (video) ICE_VideoSelectSource(video, ICE_SOURCE_LIVE);
    if (audio) ICE_AudioSelectSource(audio, ICE_SOURCE_LIVE);
    return true;
}

bool COrmelStbPelkoWrapper::pelkoMapOrmelStbStreamTypes(const COrmelStbServiceParams* params,
                                                        ICEDVR_RecordParams* out, unsigned int* mask) {
    *out = ICEDVR_RecordParams{};
    *mask = 0;
    if (!params) return false;
    // A missing PID does not end the checks at once, so the log names all the missing ones and the
    // mask shows which were found.
    bool complete = true;
    if (params->getPcrPID() > 0) {
        out->pids[0] = {6, params->getPcrPID()};
        *mask |= 1;
    } else {
        ormelLog(O_STB_LOG_ERR, "%s: failed, no PCR pid \n", __PRETTY_FUNCTION__);
        complete = false;
    }
    if (params->getVideoPID() > 0) {
        // Entries 0, 1 and 2 are fixed for PCR, video and audio. Video type 27 is recorded as kind
        // 2, other types as kind 1.
        out->pids[1] = {params->getVideoType() == 27 ? 2 : 1, params->getVideoPID()};
        *mask |= 2;
    } else {
        ormelLog(O_STB_LOG_ERR, "%s: failed, no VIDEO pid \n", __PRETTY_FUNCTION__);
        complete = false;
    }
    if (params->getAudioPID() > 0) {
        const streamType_t type = audioStreamTypeOf(params);
        const bool ac3 = type == 129 || type == O_STB_STREAM_TYPE_AC3_PRIVATE || type == O_STB_STREAM_TYPE_EAC3_PRIVATE;
        // Types 15 and 17 become kind 10, the AC3 family kind 7, and the rest kind 3. For private
        // data the type tested is the subtype, which is why the private AC3 and EAC3 codes appear
        // above.
        const int kind = (type == 15 || type == 17) ? 10 : ac3 ? 7 : 3;
        out->pids[2] = {kind, params->getAudioPID()};
        *mask |= 4;
    } else {
        ormelLog(O_STB_LOG_ERR, "%s: failed, no AUDIO pid \n", __PRETTY_FUNCTION__);
        complete = false;
    }
    if (!complete) return false;
    // Optional streams follow without gaps. With teletext but no subtitles, teletext takes entry
    // 3, the count is 4 and the mask 1 + 2 + 4 + 16 = 23; with both, it takes entry 4 and the
    // count is 5.
    int next = 3;
    if (params->getSubtitlePID() > 0) {
        out->pids[next++] = {5, params->getSubtitlePID()};
        *mask |= 8;
    }
    if (params->getTeletextPID() > 0) {
        out->pids[next++] = {4, params->getTeletextPID()};
        *mask |= 16;
    }
    // Unused entries get PID -1, because 0 is itself a valid PID number.
    for (int i = next; i < 15; ++i) out->pids[i] = {0, -1};
    out->count = next;
    return true;
}

unsigned int COrmelStbPelkoWrapper::pelkoStartRecording(const char* fileName, int tuner, COrmelStbServiceParams* params,
                                                        void* userData) {
    if (tuner != 0 && tuner != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, dvbinst = %d\n", __PRETTY_FUNCTION__, tuner);
        return 0;
    }
    ICEDVR_RecordParams record{};
    unsigned int mask = 0;
    if (!pelkoMapOrmelStbStreamTypes(params, &record, &mask)) {
        ormelLog(O_STB_LOG_ERR, "%s: failed to map PIDS and PID Types \n", __PRETTY_FUNCTION__);
        return 0;
    }
    // 7 is 1 + 2 + 4: PCR, video and audio must be there. Subtitles (8) and teletext (16) are
    // optional, so 7, 15 and 31 all pass.
    if ((mask & 7) != 7) {
        ormelLog(O_STB_LOG_ERR, "%s: Not all required PIDs available for recording : %x \n", __PRETTY_FUNCTION__,
                 mask);
        return 0;
    }
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart(fileName, tuner == 1 ? 1 : 0, &record, pelkoRecordCallback, userData);
    // The number is given only after the device layer has accepted the start; 0 tells the job that
    // nothing is recording.
    const unsigned int handle = handleOf(h, fileName);
    if (handle == 0) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, rc = %p\n", __PRETTY_FUNCTION__, static_cast<void*>(h));
    }
    return handle;
}

// The table entry outlives the stop, so the number still resolves afterwards. Only an answer of 1
// counts as stopped, whereas pelkoStopPlayback accepts any nonzero answer.
bool COrmelStbPelkoWrapper::pelkoStopRecording(unsigned int handle) {
    return handle != 0 && ICEDVR_RecordStop(slot(handle)) == 1;
}

namespace {
// Shared by the timeshift and recording variants, which differ only in the growing flag (1 for
// timeshift, 0 for a recording). The caller passes its own name so that the log shows which was
// used. Playback handles come from the same table as recording handles.
unsigned int startPlayback(const char* function, unsigned int device, const char* fileName, void* userData, int growing) {
    ICEDVR_RecordingHandle h =
        ICEDVR_PlaybackStart(int(device), fileName, COrmelStbPelkoWrapper::pelkoPlayCallback, userData, growing);
    const unsigned int handle = handleOf(h, fileName);
    if (handle == 0) {
        ormelLog(O_STB_LOG_ERR, "%s: failed, rc = %p\n", function, static_cast<void*>(h));
    }
    return handle;
}
}  // namespace

unsigned int COrmelStbPelkoWrapper::pelkoStartPlaybackTimeshift(unsigned int device, const char* fileName, void* userData) {
    return startPlayback(__PRETTY_FUNCTION__, device, fileName, userData, 1);
}

unsigned int COrmelStbPelkoWrapper::pelkoStartPlaybackRecording(unsigned int device, const char* fileName, void* userData) {
    return startPlayback(__PRETTY_FUNCTION__, device, fileName, userData, 0);
}

bool COrmelStbPelkoWrapper::pelkoStopPlayback(unsigned int handle) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER handle=%d\n", __PRETTY_FUNCTION__, int(handle));
    return handle != 0 && ICEDVR_PlaybackStop(slot(handle)) != 0;
}

int COrmelStbPelkoWrapper::pelkoPlaySetSpeed(unsigned int handle, int speed) {
    return handle == 0 ? 0 : ICEDVR_PlaybackSetSpeed(slot(handle), speed);
}

bool COrmelStbPelkoWrapper::pelkoPlaySetTime(unsigned int handle, int seconds) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER seconds = %d\n", __PRETTY_FUNCTION__, seconds);
    if (handle != 0 && ICEDVR_PlaybackSetTime(slot(handle), seconds) != 0) return true;
    ormelLog(O_STB_LOG_ERR, "%s: failed, seconds = %d\n", __PRETTY_FUNCTION__, seconds);
    return false;
}

// Position comes from the playback slot and length from the file set, so remaining is their
// difference: 600 seconds into 3600 leaves 3000. While a timeshift file grows, remaining can rise
// between calls. Either pointer may be null; on failure those given are set to 0.
bool COrmelStbPelkoWrapper::pelkoGetPlayhandleTimes(unsigned int handle, int* position, int* remaining) {
    int length = 0;
    if (handle == 0 || !slot(handle) || !lengthOf(fileOf(handle), &length)) {
        if (position) *position = 0;
        if (remaining) *remaining = 0;
        return false;
    }
    const int at = ICEDVR_PlaybackGetTime(slot(handle));
    if (position) *position = at;
    if (remaining) *remaining = length - at;
    return true;
}

// The length recorded so far is the file set's current length. 0 means an unknown handle, no
// length available, or a recording with less than one second in it.
int COrmelStbPelkoWrapper::pelkoGetRechandleTime(unsigned int handle) {
    int seconds = 0;
    if (handle == 0 || !slot(handle) || !lengthOf(fileOf(handle), &seconds)) return 0;
    return seconds;
}
