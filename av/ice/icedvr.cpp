// ICEDVR: the slot table, the event thread "$DVREVT" and the recording entry points.
#include "ice/icedvr.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "ice/dvb_devices.h"
#include "ice/dvr_recording_files.h"
#include "ice/icedvr_events.h"
#include "ice/pid_filter.h"
#include "ice/playback_thread.h"
#include "ice/recording_thread.h"

namespace {

constexpr int kEventQueueMessages = 5;
constexpr uint8_t kQuit = 0xFF;

// One queued event: 12 bytes.
struct Message {
    uint8_t kind;
    uint8_t slot;
    uint16_t event;
    uint32_t generation;
    uint32_t spare;
};
static_assert(sizeof(Message) == VARER_MESSAGE_SIZE, "an event is one queue message");

ICEDVR_Slot slots[ICEDVR_SLOTS];
// Counts over the whole table, not per slot: starts in slot 0, slot 1 and slot 0 again get 1, 2
// and 3.
uint32_t nextGeneration = 1;
std::mutex slotMutex;
VARER_MessageQueueHandle ICEDVR_message_queue = nullptr;
VARER_ThreadHandle eventThread = nullptr;

// Needs the table mutex. The generation outlives the reset, so only ICEDVR_TakeSlotLocked changes
// it.
void clearSlot(ICEDVR_Slot* s) {
    const uint32_t generation = s->generation;
    *s = ICEDVR_Slot{};
    s->generation = generation;
    s->mode = icedvr_mode_free;
    s->dvr_fd = -1;
    // -1 ends the list for stopFilters; the zeros of the reset would count as PID 0.
    for (int& pid : s->pids) pid = -1;
}

void asyncDvrCallbackThreadMain(void*) {
    for (;;) {
        Message m{};
        if (!VARER_MessageGet(ICEDVR_message_queue, &m, -1)) continue;
        if (m.kind == kQuit) return;
        if (m.slot >= ICEDVR_SLOTS || (m.kind != ICEDVR_EVENT_PLAYBACK && m.kind != ICEDVR_EVENT_RECORDING)) {
            printf("asyncDvrCallbackThreadMain: invalid event received\n");
            continue;
        }
        ICEDVR_Slot* slot = &slots[m.slot];
        ICEDVR_RecordCallback record = nullptr;
        ICEDVR_PlaybackCallback playback = nullptr;
        void* user = nullptr;
        ICEDVR_RecordingsMode mode;
        {
            // Copies what the call needs, then lets go of the mutex, so that a callback can call
            // ICEDVR functions that lock it themselves.
            std::lock_guard<std::mutex> lock(slotMutex);
            // An event tagged 4 is dropped once the slot has been taken again as 5. A stop alone
            // keeps the generation, so an event still queued then goes out with icedvr_mode_free.
            if (slot->generation != m.generation) continue;  // the slot has been started anew since
            mode = slot->mode;
            if (m.kind == ICEDVR_EVENT_RECORDING) {
                record = slot->record_callback;
                user = slot->record_user_data;
            } else {
                playback = slot->playback_callback;
                user = slot->playback_user_data;
            }
        }
        if (m.kind == ICEDVR_EVENT_RECORDING) {
            if (record) record(slot, static_cast<ICEDVR_RecordEvent>(m.event), user, mode);
            else printf("asyncDvrCallbackThreadMain: record_callback is NULL\n");
        } else {
            if (playback) playback(slot, static_cast<ICEDVR_PlaybackEvent>(m.event), user, mode);
            else printf("asyncDvrCallbackThreadMain: playback_callback is NULL\n");
        }
    }
}

// Stops the first n recording filters of the slot; false when one could not be stopped.
bool stopFilters(ICEDVR_Slot* s) {
    bool ok = true;
    // The PIDs lie without gaps from index 0, so the first -1 is the end.
    for (int i = 0; i < ICEDVR_MAX_PIDS && s->pids[i] != -1; ++i) {
        if (!DeDupedDvbPidFilter_stop(0, s->pids[i], PID_FILTER_USER_RECORD)) {
            printf("ICEDVR_RecordStop: Failed deleting filter for FE to DVR. Source[%d], pid[%d]\n", s->source,
                   s->pids[i]);
            ok = false;
        }
        s->pids[i] = -1;
    }
    return ok;
}

void giveBack(ICEDVR_Slot* s) {
    std::lock_guard<std::mutex> lock(slotMutex);
    clearSlot(s);
}

}  // namespace

extern "C" {

void ICEDVR_LockSlots(void) { slotMutex.lock(); }
void ICEDVR_UnlockSlots(void) { slotMutex.unlock(); }

// Takes the lowest free index. The slot comes back with its callbacks empty, so the caller fills
// them in before it unlocks.
ICEDVR_Slot* ICEDVR_TakeSlotLocked(ICEDVR_RecordingsMode mode) {
    for (auto& s : slots) {
        if (s.mode != icedvr_mode_free) continue;
        clearSlot(&s);
        s.generation = nextGeneration++;
        s.mode = mode;
        return &s;
    }
    return nullptr;
}

// Compares addresses without reading through the handle, so a foreign pointer is refused, not
// followed. A free slot passes too; callers check the mode themselves.
int ICEDVR_IsSlot(ICEDVR_RecordingHandle handle) {
    for (auto& s : slots)
        if (handle == &s) return 1;
    return 0;
}

ICEDVR_EventTag ICEDVR_TagOf(ICEDVR_RecordingHandle slot) {
    // Stays so for a pointer outside the table; ICEDVR_SendEvent refuses it, as 255 is not below
    // 3.
    ICEDVR_EventTag tag{0xFF, 0};
    std::lock_guard<std::mutex> lock(slotMutex);
    for (uint32_t i = 0; i < ICEDVR_SLOTS; ++i)
        if (slot == &slots[i]) tag = {i, slots[i].generation};
    return tag;
}

varer_bool ICEDVR_SendEvent(int kind, ICEDVR_EventTag tag, int event) {
    // Tested before the narrowing to 8 bits, where a slot of 256 would turn into 0.
    if (tag.slot >= ICEDVR_SLOTS || !ICEDVR_message_queue) return 0;
    Message m{static_cast<uint8_t>(kind), static_cast<uint8_t>(tag.slot), static_cast<uint16_t>(event), tag.generation,
              0};
    return VARER_MessageSend(ICEDVR_message_queue, &m, -1);
}

int ICEDVR_Init(void) {
    // The queue pointer also tells whether the layer runs, so it is set back to null when the
    // thread cannot be made, and a later call can try again.
    if (ICEDVR_message_queue) return 0;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        for (auto& s : slots) clearSlot(&s);
    }
    ICEDVR_message_queue = VARER_MessageQueueCreate(kEventQueueMessages);
    if (!ICEDVR_message_queue) return 0;
    eventThread = VARER_ThreadCreate(asyncDvrCallbackThreadMain, nullptr, 8192, 2, "$DVREVT");
    if (!eventThread) {
        VARER_MessageQueueDestroy(ICEDVR_message_queue);
        ICEDVR_message_queue = nullptr;
        return 0;
    }
    RecordingThread_initialise();
    // The player's table (ICEDVR's members with the DirectFB manager's) is installed with
    // the manager's hooks (DirectFBManager_installHooks, DirectFBManager_init).
    return 1;
}

void ICEDVR_Term(void) {
    if (!ICEDVR_message_queue) return;
    // Queued behind earlier events, so those are handled before the thread ends; the queue goes
    // last because the thread reads from it.
    Message quit{kQuit, 0, 0, 0, 0};
    VARER_MessageSend(ICEDVR_message_queue, &quit, -1);
    VARER_ThreadDelete(eventThread);
    eventThread = nullptr;
    VARER_MessageQueueDestroy(ICEDVR_message_queue);
    ICEDVR_message_queue = nullptr;
}

// Works in the order slot, recorder, filters; each failure undoes the steps before it. The mutex
// is held only for short slot accesses, not across recorder and filter calls.
ICEDVR_RecordingHandle ICEDVR_RecordStart(const char* fileName, int tuner, const ICEDVR_RecordParams* params,
                                          ICEDVR_RecordCallback callback, void* userData) {
    ICEDVR_Slot* s;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        s = ICEDVR_TakeSlotLocked(icedvr_mode_recording);
        if (!s) {
            printf("ICEDVR_RecordStart: Cannot find empty handle!!!\n");
            return nullptr;
        }
        s->record_callback = callback;
        s->record_user_data = userData;
        s->source = tuner == 0 ? 0 : 1;
    }
    if (tuner != 0) {
        printf("ICEDVR_RecordStart: recording on 2nd tuner is not supported\n");
        giveBack(s);
        return nullptr;
    }
    if (!fileName || !params || params->count < 0 || params->count > ICEDVR_MAX_PIDS) {
        printf("ICEDVR_RecordStart: invalid arguments\n");
        giveBack(s);
        return nullptr;
    }
    _RecordingThreadHandle_* recorder = RecordingThread_connect(dvbCoreFrontEndReader(), s);
    if (!recorder) {
        printf("ICEDVR_RecordStart: not able to connect to FrontEndReadRhread\n");
        giveBack(s);
        return nullptr;
    }
    int videoPid = -1;
    bool h264 = false;
    for (int i = 0; i < params->count; ++i) {
        const int kind = params->pids[i].kind;
        // The first video pair decides; later ones are still filtered below, but the recorder is
        // not told of them as video.
        if (kind == ICEDVR_PID_MPEG2_VIDEO || kind == ICEDVR_PID_H264_VIDEO) {
            videoPid = params->pids[i].pid;
            h264 = kind == ICEDVR_PID_H264_VIDEO;
            break;
        }
    }
    // PIDs 1 to 0x1FFE are accepted: in a transport stream 0 carries the program association table
    // and 0x1FFF null packets. Outside that range, or with no video pair, the recording still goes
    // on, with -1 handed to the recorder.
    if (videoPid <= 0 || videoPid > 0x1FFE) {
        printf("ICEDVR_RecordStart: not able to find the video PID\n");
        videoPid = -1;
        h264 = false;
    }
    if (!RecordingThread_start(recorder, fileName, 0666, videoPid, h264 ? 1 : 0)) {
        printf("ICEDVR_RecordStart: not able to start the recording thread\n");
        RecordingThread_disconnect(recorder);
        giveBack(s);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        // Stored only once it runs; until then ICEDVR_RecordIdel and ICEDVR_GetRecordingInfo find
        // null here and pass the slot over.
        s->recorder = recorder;
    }
    // A PID listed twice (the PCR carried on the video PID, as most broadcasts do) is one
    // filter: started and stopped once.
    int stored = 0;
    for (int i = 0; i < params->count; ++i) {
        const int pid = params->pids[i].pid;
        // Looks only at the entries stored so far: PIDs 256, 256, 257 give two filters and the
        // list 256, 257.
        if (std::find(s->pids, s->pids + stored, pid) != s->pids + stored) continue;
        if (!DeDupedDvbPidFilter_start(0, pid, PID_FILTER_USER_RECORD)) {
            printf("ICEDVR_RecordStart: Failed setting filter for FE to DVR. Source[%d], pid[%d]\n", s->source, pid);
            // Undo: the filters set so far, the recorder, the slot.
            stopFilters(s);
            RecordingThread_disconnect(recorder);
            giveBack(s);
            return nullptr;
        }
        // Noted only after its filter started, so stopFilters on a later failure stops just those
        // that were set.
        s->pids[stored++] = pid;
    }
    return s;
}

// Ends the recorder, then its filters, then frees the slot; the mode stays recording until the
// filters are dealt with, so no new start can take the slot meanwhile.
int ICEDVR_RecordStop(ICEDVR_RecordingHandle handle) {
    if (!handle || !ICEDVR_IsSlot(handle)) {
        printf("ICEDVR_RecordStop: Invalid Handle\n");
        return 0;
    }
    _RecordingThreadHandle_* recorder;
    ICEDVR_RecordCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (handle->mode != icedvr_mode_recording) return 0;
        recorder = handle->recorder;
        callback = handle->record_callback;
        user = handle->record_user_data;
    }
    RecordingThread_stop(recorder);
    RecordingThread_disconnect(recorder);
    const bool filtersStopped = stopFilters(handle);
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        handle->recorder = nullptr;
        handle->mode = icedvr_mode_free;
    }
    // Uses the copies taken above, since the freed slot may already belong to a new start.
    if (callback) callback(handle, icedvr_record_event_stopped, user, icedvr_mode_free);
    else printf("ICEDVR_RecordStop: cannot broadcast icedvr_record_event_stopped\n");
    // 0 here means a filter could not be stopped; the slot is free and the callback, if there is
    // one, has run all the same.
    return filtersStopped ? 1 : 0;
}

int ICEDVR_RecordIdel(ICEDVR_RecordingHandle handle, varer_bool idle) {
    if (!handle || !ICEDVR_IsSlot(handle)) {
        printf("ICEDVR_RecordIdel: Invalid Handle\n");
        return 0;
    }
    // The mutex stays held over the recorder call, so the recorder checked here cannot be cleared
    // from the slot in between.
    std::lock_guard<std::mutex> lock(slotMutex);
    if (handle->mode != icedvr_mode_recording || !handle->recorder) return 0;
    RecordingThread_idel(handle->recorder, idle);
    return 1;
}

// Asks a running recorder of that name first, then falls back to the files. A size of 0 is a
// success while recording, but a failure for a finished set.
int ICEDVR_GetRecordingInfo(const char* fileName, ICEDVR_RecordingInfo* info) {
    if (!fileName || !info) return 0;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        for (auto& s : slots) {
            if (s.mode != icedvr_mode_recording || !s.recorder || !RecordingThread_isRecording(s.recorder, fileName))
                continue;
            info->size_kb = static_cast<uint32_t>(RecordingThread_bytesWritten(s.recorder) / 1024);
            info->length = static_cast<uint32_t>(RecordingThread_currentLength(s.recorder));
            return 1;
        }
    }
    int32_t seconds = 0;
    if (!DvrLengthFile_read(fileName, &seconds)) {
        // A length file without a number reads as 0 s; one that cannot be opened fails.
        if (errno != EINVAL && errno != ERANGE) {
            printf("ICEDVR_GetRecordingInfo open failed, cause '%s', errno %d\n", strerror(errno), errno);
            return 0;
        }
        seconds = 0;
    }
    DvrPartList parts;
    if (!DvrPartList_read(fileName, &parts)) return 0;
    info->length = static_cast<uint32_t>(seconds);
    // Each part counts in whole kilobytes: 1024500 and 2047 bytes give 1000 + 1 = 1001.
    info->size_kb = DvrPartList_sizeKb(&parts);
    DvrPartList_free(&parts);
    if (info->size_kb == 0) {
        printf("ICEDVR_GetRecordingInfo: recording_info->size_kb is 0\n");
        return 0;
    }
    return 1;
}

}  // extern "C"
