// ICEDVR: the playback entry points over the player.
#include <fcntl.h>
#include <stdio.h>

#include <mutex>

#include "ice/dvb_devices.h"
#include "ice/icedvr.h"
#include "ice/icedvr_events.h"
#include "ice/playback_thread.h"

namespace {

// The player's events: queued with the slot's generation of now. The player lives only as
// long as its slot's playback, and its end waits for a notification under way, so it
// never sends for a later user.
void sendPlaybackEvent(void* slot, int event) {
    // ICEDVR_TagOf locks the table, whose mutex is not recursive, so this must not be called with
    // the slots locked.
    if (!ICEDVR_SendEvent(ICEDVR_EVENT_PLAYBACK, ICEDVR_TagOf(static_cast<ICEDVR_RecordingHandle>(slot)), event))
        printf("ICEDVR: unable to send playback event %d\n", event);
}

int recordingInfo(const char* baseName, uint32_t* sizeKb, uint32_t* lengthSeconds) {
    ICEDVR_RecordingInfo info{};
    if (!ICEDVR_GetRecordingInfo(baseName, &info)) return 0;
    *sizeKb = info.size_kb;
    *lengthSeconds = info.length;
    return 1;
}

// Leaves callback, user data and generation in place; ICEDVR_TakeSlotLocked clears the callbacks
// at the next start. An event still queued therefore finds its callback, with icedvr_mode_free as
// the mode.
void giveBack(ICEDVR_Slot* s) {
    ICEDVR_LockSlots();
    s->mode = icedvr_mode_free;
    s->player = nullptr;
    s->dvr_fd = -1;
    ICEDVR_UnlockSlots();
}

// The slot's player when it is in playback, else null.
_PlaybackThreadHandle_* playerOf(ICEDVR_RecordingHandle handle) {
    if (!handle || !ICEDVR_IsSlot(handle)) return nullptr;
    ICEDVR_LockSlots();
    // Null as well while ICEDVR_PlaybackStart is still at work, as it stores the player last. The
    // pointer is used after the unlock, so the slot must not be stopped until the caller is done
    // with it.
    _PlaybackThreadHandle_* p = handle->mode == icedvr_mode_playback ? handle->player : nullptr;
    ICEDVR_UnlockSlots();
    return p;
}

}  // namespace

extern "C" {

/* What the player needs of ICEDVR, for the table given to PlaybackThread_setHooks. */
void ICEDVR_PlaybackHooks(PlaybackThread_Hooks* hooks) {
    hooks->sendEvent = sendPlaybackEvent;
    hooks->recordingInfo = recordingInfo;
}

// Builds up in the order slot, device, player, playback; each failure takes back what was made
// before it, in reverse order.
ICEDVR_RecordingHandle ICEDVR_PlaybackStart(int, const char* fileName, ICEDVR_PlaybackCallback callback,
                                            void* userData, varer_bool growing) {
    ICEDVR_LockSlots();
    ICEDVR_Slot* s = ICEDVR_TakeSlotLocked(icedvr_mode_playback);
    if (s) {
        s->playback_callback = callback;
        s->playback_user_data = userData;
    }
    ICEDVR_UnlockSlots();
    if (!s) {
        printf("ICEDVR_PlaybackStart: Cannot find empty handle!!!\n");
        return nullptr;
    }
    const int fd = openDvbDevice(1, "dvr0", O_WRONLY);
    if (fd < 0) {
        printf("ICEDVR_PlaybackStart: cannot open dvr device to write\n");
        giveBack(s);
        return nullptr;
    }
    _PlaybackThreadHandle_* player = PlaybackThread_initialise(fd, s);
    if (!player) {
        printf("ICEDVR_PlaybackStart: not able to initialize PlaybackThread\n");
        closeDvbDevice(fd);
        giveBack(s);
        return nullptr;
    }
    // A null name is caught only here and takes the same way out as a failed start.
    if (!fileName || !PlaybackThread_start(player, fileName, 0, 1000, growing)) {
        printf("ICEDVR_PlaybackStart: not able to start playback on file %s\n", fileName ? fileName : "(null)");
        PlaybackThread_terminate(player);
        closeDvbDevice(fd);
        giveBack(s);
        return nullptr;
    }
    ICEDVR_LockSlots();
    s->player = player;
    s->dvr_fd = fd;
    ICEDVR_UnlockSlots();
    return s;
}

int ICEDVR_PlaybackStop(ICEDVR_RecordingHandle handle) {
    if (!handle || !ICEDVR_IsSlot(handle)) {
        printf("ICEDVR_PlaybackStop: Invalid Handle\n");
        return 0;
    }
    ICEDVR_LockSlots();
    // A second stop ends here, since the first left the slot free.
    if (handle->mode != icedvr_mode_playback) {
        ICEDVR_UnlockSlots();
        return 0;
    }
    _PlaybackThreadHandle_* player = handle->player;
    const int fd = handle->dvr_fd;
    ICEDVR_PlaybackCallback callback = handle->playback_callback;
    void* user = handle->playback_user_data;
    ICEDVR_UnlockSlots();
    PlaybackThread_stop(player);
    // The player ends before its descriptor is closed, and the slot is freed last, so a new start
    // cannot take it while the device is still in use.
    PlaybackThread_terminate(player);
    closeDvbDevice(fd);
    giveBack(handle);
    // Called from copies and without the lock, so the callback may start another playback, even in
    // this same slot.
    if (callback) callback(handle, icedvr_play_event_stopped, user, icedvr_mode_free);
    else printf("ICEDVR_PlaybackStop: cannot broadcast icedvr_play_event_stopped\n");
    return 1;
}

int ICEDVR_PlaybackGetSpeed(ICEDVR_RecordingHandle handle) {
    _PlaybackThreadHandle_* p = playerOf(handle);
    if (!p) {
        printf("ICEDVR_PlaybackGetSpeed: Invalid Handle\n");
        // 0 stands for failure here, so the result alone does not tell it from a speed of 0.
        return 0;
    }
    return PlaybackThread_getSpeed(p);
}

int ICEDVR_PlaybackSetSpeed(ICEDVR_RecordingHandle handle, int thousandths) {
    _PlaybackThreadHandle_* p = playerOf(handle);
    // Also taken for a slot that records or is free, so only a slot in playback reaches the
    // player.
    if (!p) {
        printf("ICEDVR_PlaybackSetSpeed: Invalid Handle\n");
        return 0;
    }
    return PlaybackThread_setSpeed(p, thousandths);
}

int ICEDVR_PlaybackSetTime(ICEDVR_RecordingHandle handle, int seconds) {
    _PlaybackThreadHandle_* p = playerOf(handle);
    if (!p) {
        printf("ICEDVR_PlaybackSetTime: Invalid Handle\n");
        return 0;
    }
    return PlaybackThread_setPosition(p, seconds);
}

int ICEDVR_PlaybackGetTime(ICEDVR_RecordingHandle handle) {
    _PlaybackThreadHandle_* p = playerOf(handle);
    if (!p) {
        printf("ICEDVR_PlaybackGetTime: Invalid Handle\n");
        // A true position of 0 looks the same to the caller.
        return 0;
    }
    return PlaybackThread_getPosition(p);
}

}  // extern "C"
