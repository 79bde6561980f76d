#pragma once
// The timed-task scheduler: the sorted list of waiting tasks (reminders and timer
// recordings), their table timed_tasks in the configuration database, and the timers that
// offer a task shortly before its start, start it through the peer, end it, re-arm
// repeating tasks and send the box back to standby when a task woke it.
//
// Threads: everything runs on the GUI thread except the table's load and writes, which run
// one after the other, in the order they were asked for, on the scheduler's own writer
// thread (a pool of one); each posts a QEvent::User to the scheduler when done, or
// kWriteFailedEvent when the table refused it: the failure is logged and the list is read
// again from the table, so that the two never tell different tasks. taskMutex
// guards tasks between the two. Timers run on the box clock (KvQBoxTimer), so a test clock
// drives them and they fire to the millisecond.
//
// Ownership: getTaskScheduler creates the one scheduler; it has no parent and normally
// lives until the process ends. Deleting it waits for the writes asked for so far.
#include <QEvent>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QThreadPool>
#include <functional>

#include "KvQBoxTimer.h"
#include "KvQSTBSchedulerTask.h"
#include "KvQSTBTaskLookup.h"

class KvQSTBSchedulerPeer;

class KvQSTBScheduler : public QObject, public KvQSTBTaskLookup {
    Q_OBJECT
public:
    static KvQSTBScheduler* singelton;
    static constexpr int kReminderLeadSecs = 10;
    static constexpr int kConfirmTimeoutMs = 8000;
    static constexpr int kStayOnSecs = 600;       // the box stays on when the next task is this close
    static constexpr int kSaveDelayMs = 10000;    // after the last write, the database is stored
    static constexpr int kWriteDoneEvent = QEvent::User;
    static constexpr int kWriteFailedEvent = QEvent::User + 1;  // the table refused a write
    static constexpr int kMaxFailedWritesInRow = 3;

    // The one scheduler, created on the first call, which also starts loading the table.
    static KvQSTBScheduler* getTaskScheduler();
    ~KvQSTBScheduler() override;

    // The peer may be set (or replaced) any time on the GUI thread; not owned. Without
    // one, due tasks are not offered.
    void setPeer(KvQSTBSchedulerPeer* peer) { peer_ = peer; }

    // List operations (GUI thread; fetchTaskInfo on the writer thread).
    void fetchTaskInfo();
    void insertInLocalStorage(const KvQSTBSchedulerTask& task);
    void updateInLocalStorage(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask);
    void removeSchedTask(const KvQSTBSchedulerTask& task);
    void addOrRemoveSchedTask(int kind, int channel, unsigned int start, int duration, const QString& name);
    void addOrRemoveSchedTask(const KvQSTBSchedulerTask& task);
    int showInTaskList(int channel, unsigned int start, int duration) override;
    // A copy of the list, in its order.
    QList<KvQSTBSchedulerTask> taskList();

    // The storage functions: run on the writer thread, each then posts kWriteDoneEvent.
    static void insertNewTask(const KvQSTBSchedulerTask& task, int userId);
    static void updateTask(const KvQSTBSchedulerTask& task);
    static void rescheduleTask(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask);
    static void removeTask(const KvQSTBSchedulerTask& task);
    // Queue one of the above (GUI thread); they run in queue order.
    void runUpdateTask(const KvQSTBSchedulerTask& task);
    void runRescheduleTask(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask);
    void runRemoveTask(const KvQSTBSchedulerTask& task);
    void runInsertNewTask(const KvQSTBSchedulerTask& task);
    // Blocks until every write asked for so far has run (tests, shut-down).
    void waitForWrites();

    // Scheduling (GUI thread).
    int secsToNextTask();
    KvQSTBSchedulerTask fetchNextTask();
    void compleatedTask(const KvQSTBSchedulerTask& task);
    const KvQSTBSchedulerTask& nextTaskRecord() const { return nextTask; }
    const KvQSTBSchedulerTask& runningTaskRecord() const { return runningTask; }
    int wakeKeyEvent() const { return wakeKeyEventId; }

    bool event(QEvent* e) override;

    // Seconds since 1970 on the box clock.
    static qint64 nowEpoch();

public slots:
    void handleTaskTimeout();
    void handleTaskEnd();
    void handleNotifyJobStatus(int jobId);
    void trackNextTaskByTime();
    void userReturn(int returnId);
    void doDatabaseSave();

private:
    KvQSTBScheduler();
    // Unlocked helpers; the caller holds taskMutex.
    void insertSorted(const KvQSTBSchedulerTask& task);
    int indexCovering(const KvQSTBSchedulerTask& task) const;
    // Takes the first task covering the record's middle out of the list; false when none.
    bool takeCovering(const KvQSTBSchedulerTask& key, KvQSTBSchedulerTask* taken);
    // Whether a listed task starts then on that channel, or a row the list does not hold
    // refused a move there (the table keeps one row per pair).
    bool startTaken(unsigned int start, int channel);
    // After a refused write: the list becomes what the table holds.
    void followTheTable();
    void queueWrite(std::function<void()> job);
    // Arms the end timer for the running task from the box clock; false when its end
    // (with the recording gap) has passed.
    bool armTaskEnd();
    qint64 endGapSecs(const KvQSTBSchedulerTask& task) const;

    QList<KvQSTBSchedulerTask> tasks;
    // Starts and channels of rows the list does not hold, learnt from refused moves.
    QList<QPair<unsigned int, int>> heldStarts_;
    QMutex taskMutex;

    KvQBoxTimer taskTimeoutTimer;
    KvQBoxTimer taskEndTimer;
    KvQBoxTimer databaseSaveTimer;
    KvQSTBSchedulerTask nextTask;
    KvQSTBSchedulerTask runningTask;
    int wakeKeyEventId = 0;
    KvQSTBSchedulerPeer* peer_ = nullptr;
    int failedWritesInRow_ = 0;
    QThreadPool writer_;
};
