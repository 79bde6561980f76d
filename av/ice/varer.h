#ifndef ICE_VARER_H
#define ICE_VARER_H
/*
 * VARER: the operating-system layer of the ICE adaptation layer. Named threads with the
 * device layer's priorities, mutexes, a millisecond clock and message queues of 12-byte
 * messages with millisecond time-outs, as plain functions over opaque handles.
 *
 * Results: 1 success, 0 failure; creators give null on failure.
 * Threads: every function may be called from any thread.
 *
 * Thread names and priorities: a name in the priority table keeps its name and runs
 * SCHED_FIFO at the table's priority ("$FEREAD" 13, "$REC" 12, "$PLAY" 11, "$DVREVT" 7,
 * "$HDMIEVTS" 7, ...); any other name runs at its class + 1 (classes 0..5, else 0) under
 * "#" + name. Where the host refuses real-time scheduling the thread runs with normal
 * scheduling instead (one warning per process).
 *
 * Message queues are kept in the process (no system-wide name, so nothing stale is ever
 * reopened and nothing outlives the process). Time-outs are measured on the box clock:
 * -1 waits without limit, 0 returns at once.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int varer_bool;
typedef unsigned int varer_uint;

typedef struct VARER_Thread* VARER_ThreadHandle;
typedef struct VARER_Mutex* VARER_MutexHandle;
typedef struct VARER_MessageQueue* VARER_MessageQueueHandle;

#define VARER_MESSAGE_SIZE 12

typedef void (*VARER_ThreadFunction)(void* argument);

/* The stack size is not used: every thread gets the system's default stack. */
VARER_ThreadHandle VARER_ThreadCreate(VARER_ThreadFunction function, void* argument, varer_uint stackSize,
                                      int threadClass, const char* name);
/* Waits until the thread function has returned (once; null ignored). */
void VARER_ThreadWaitForExit(VARER_ThreadHandle thread);
/* Waits as above and frees the handle. It does not stop the thread: its owner makes the
 * thread function return first. */
void VARER_ThreadDelete(VARER_ThreadHandle thread);
/* Makes a blocking call of the thread (a device request, a poll) return with EINTR: the
 * thread gets SIGUSR2, whose handler does nothing. Its owner sets its stop flag first and
 * repeats this until the thread has ended (a signal just before the call is not seen). */
void VARER_ThreadInterrupt(VARER_ThreadHandle thread);
/* The scheduling priority the thread was asked to run at (0 for null). */
int VARER_ThreadPriority(VARER_ThreadHandle thread);

VARER_MutexHandle VARER_MutexCreate(void);
int VARER_MutexLock(VARER_MutexHandle mutex);     /* the POSIX result */
int VARER_MutexUnlock(VARER_MutexHandle mutex);   /* the POSIX result */
varer_bool VARER_MutexTryLock(VARER_MutexHandle mutex); /* 1 taken, 0 busy; never waits */
void VARER_MutexDestroy(VARER_MutexHandle mutex);

/* Wall-clock milliseconds of the box, truncated to 32 bits (wraps every 49.7 days). */
uint32_t VARER_Time(void);
/* Sleeps ms milliseconds of box time. */
void VARER_Sleep(uint32_t ms);

VARER_MessageQueueHandle VARER_MessageQueueCreate(varer_uint maxMessages);
/* 1 when the 12 bytes were queued; 0 when full at the deadline, or for a null argument. */
varer_bool VARER_MessageSend(VARER_MessageQueueHandle queue, const void* message, int timeoutMs);
/* 1 when 12 bytes were received into buffer; 0 when empty at the deadline, or null. */
varer_bool VARER_MessageGet(VARER_MessageQueueHandle queue, void* buffer, int timeoutMs);
/* Messages still queued (0 for null). */
varer_uint VARER_MessageCount(VARER_MessageQueueHandle queue);
void VARER_MessageQueueDestroy(VARER_MessageQueueHandle queue);

#ifdef __cplusplus
}
#endif
#endif
