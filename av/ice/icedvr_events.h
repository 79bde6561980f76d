#ifndef ICE_ICEDVR_EVENTS_H
#define ICE_ICEDVR_EVENTS_H
/*
 * Inside the DVR layer: how the recorder and the player queue their events for "$DVREVT",
 * and the slot table they share with the playback entry points.
 *
 * An event names its slot by index and by the generation the slot had when the sender was
 * set up (ICEDVR_TagOf); "$DVREVT" drops it when the slot has been started anew since.
 */
#include <stdint.h>

#include "ice/icedvr.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _RecordingThreadHandle_;
struct _PlaybackThreadHandle_;

/* A slot. mode and generation change under the table mutex only. */
struct ICEDVR_Slot {
    ICEDVR_RecordCallback record_callback;
    void* record_user_data;
    struct _RecordingThreadHandle_* recorder;
    ICEDVR_RecordingsMode mode;
    int source;
    int pids[ICEDVR_MAX_PIDS];
    ICEDVR_PlaybackCallback playback_callback;
    void* playback_user_data;
    struct _PlaybackThreadHandle_* player;
    int dvr_fd;
    uint32_t generation;
};

/* The table mutex (not recursive). */
void ICEDVR_LockSlots(void);
void ICEDVR_UnlockSlots(void);
/* Takes the first free slot for mode, with a new generation (table mutex held by the
 * caller); null when none is free. */
ICEDVR_Slot* ICEDVR_TakeSlotLocked(ICEDVR_RecordingsMode mode);
/* Whether handle is one of the table's slots. */
int ICEDVR_IsSlot(ICEDVR_RecordingHandle handle);

#define ICEDVR_EVENT_PLAYBACK 0
#define ICEDVR_EVENT_RECORDING 1

typedef struct ICEDVR_EventTag {
    uint32_t slot;
    uint32_t generation;
} ICEDVR_EventTag;

/* The slot's index and current generation (any thread; takes the table mutex). */
ICEDVR_EventTag ICEDVR_TagOf(ICEDVR_RecordingHandle slot);
/* Queues {kind, tag, event}, waiting for room without a time-out. 1/0. */
varer_bool ICEDVR_SendEvent(int kind, ICEDVR_EventTag tag, int event);

#ifdef __cplusplus
}
#endif
#endif
