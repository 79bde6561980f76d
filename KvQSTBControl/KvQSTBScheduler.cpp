// The scheduler's task list and its table: sorted insertion, the searches of the
// programme guides, and the writes, which run in order on the scheduler's writer thread.
#include "KvQSTBScheduler.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtDebug>
#include <algorithm>

#include "KvQDataTimeProvider.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDatabaseErrors.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"

namespace St = KvQSTBStatements;

KvQSTBScheduler* KvQSTBScheduler::singelton = nullptr;

namespace {
// Carries the outcome from the writer thread to the GUI thread, where event() handles it: a
// finished write tracks the next task and starts the save delay, a refused one reads the list
// again. Qt owns and deletes the posted event.
void postWriteDone(bool failed = false) {
    if (KvQSTBScheduler::singelton)
        QCoreApplication::postEvent(KvQSTBScheduler::singelton,
                                    new QEvent(QEvent::Type(failed ? KvQSTBScheduler::kWriteFailedEvent
                                                                   : KvQSTBScheduler::kWriteDoneEvent)));
}

// One write of the table on this thread, then the scheduler hears of it and of a failure.
// A write the table's keys refuse runs `refused` first (before the scheduler hears).
void writeRow(St::SQLStatment statement, const char* tag, const std::function<void(KvQSTBStatementUse&)>& bind,
              const std::function<void()>& refused = {}) {
    bool failed = false;
    if (KvQSTBDatabase* db = KvQSTBDatabase::db) {
        KvQSTBStatementUse s(*db, statement);
        bind(s);
        failed = !s.run(tag);
        if (failed) {
            qCritical() << "Timed tasks: the write of" << tag << "failed; the task list is read again from the table";
            // Only a key conflict proves that another row holds the place; a failure of another
            // kind says nothing about that, so refused is not run for it.
            if (refused && KvQSTBDatabaseErrors::classify(s.query().lastError()) == KvQSTBDatabaseErrors::Kind::Constraint)
                refused();
        }
    }
    postWriteDone(failed);
}
}  // namespace

KvQSTBScheduler* KvQSTBScheduler::getTaskScheduler() {
    if (!singelton) {
        singelton = new KvQSTBScheduler();
        // The guide grid marks programmes that have a task.
        if (KvQSTBDatabase::db) KvQSTBDatabase::db->setTaskLookup(singelton);
        // Queued as the first job, once singelton is set, so writes asked for later run behind the
        // load. The guides may ask the list before it has come and then find only what was set
        // meanwhile.
        singelton->queueWrite([] {
            if (singelton) singelton->fetchTaskInfo();
        });
    }
    return singelton;
}

KvQSTBScheduler::KvQSTBScheduler() {
    // One writer: two writes to one row (an insert and the remove that toggles it off, a
    // re-arm and a delete) must land in the order they were asked for.
    writer_.setMaxThreadCount(1);
    for (KvQBoxTimer* t : {&taskTimeoutTimer, &taskEndTimer, &databaseSaveTimer}) t->setSingleShot(true);
    connect(&taskTimeoutTimer, &KvQBoxTimer::timeout, this, &KvQSTBScheduler::handleTaskTimeout);
    connect(&taskEndTimer, &KvQBoxTimer::timeout, this, &KvQSTBScheduler::handleTaskEnd);
    connect(&databaseSaveTimer, &KvQBoxTimer::timeout, this, &KvQSTBScheduler::doDatabaseSave);
    // Timers count box time while tasks start by the time of day, so a changed clock makes the
    // armed delays wrong and they are worked out again.
    connect(KvQDataTimeProvider::getInstance(), &KvQDataTimeProvider::systemTimeChanged, this,
            &KvQSTBScheduler::trackNextTaskByTime);
}

KvQSTBScheduler::~KvQSTBScheduler() {
    // Comes first because queued jobs still use singelton, the list and its mutex; these must
    // exist until the last job has run.
    writer_.waitForDone();
    if (singelton == this) {
        if (KvQSTBDatabase::db) KvQSTBDatabase::db->setTaskLookup(nullptr);
        singelton = nullptr;
    }
}

void KvQSTBScheduler::queueWrite(std::function<void()> job) {
    writer_.start(std::move(job));
}

void KvQSTBScheduler::waitForWrites() { writer_.waitForDone(); }

// lower_bound gives the first place not ordered before the task, so a new task goes in front of
// those that compare equal to it.
void KvQSTBScheduler::insertSorted(const KvQSTBSchedulerTask& task) {
    const auto at = std::lower_bound(tasks.begin(), tasks.end(), task);
    tasks.insert(at, task);
}

int KvQSTBScheduler::indexCovering(const KvQSTBSchedulerTask& task) const {
    for (int i = 0; i < tasks.size(); ++i)
        if (tasks[i] == task) return i;
    return -1;
}

// Takes the mutex itself and frees it on return. The mutex is not recursive, so a caller must not
// hold it, and must call insertInLocalStorage only afterwards. *taken is left as it was when
// nothing matches.
bool KvQSTBScheduler::takeCovering(const KvQSTBSchedulerTask& key, KvQSTBSchedulerTask* taken) {
    QMutexLocker lock(&taskMutex);
    const int i = indexCovering(key);
    if (i < 0) return false;
    *taken = tasks.takeAt(i);
    return true;
}

QList<KvQSTBSchedulerTask> KvQSTBScheduler::taskList() {
    QMutexLocker lock(&taskMutex);
    return tasks;
}

// Compares the exact start and channel, the pair the table is keyed by, not the time a task
// covers. compleatedTask moves a repeating task on for as long as this returns true.
bool KvQSTBScheduler::startTaken(unsigned int start, int channel) {
    QMutexLocker lock(&taskMutex);
    for (const KvQSTBSchedulerTask& t : tasks)
        if (t.start_epoch == start && t.channel == channel) return true;
    for (const auto& held : heldStarts_)
        if (held.first == start && held.second == channel) return true;
    return false;
}

void KvQSTBScheduler::fetchTaskInfo() {
    KvQSTBDatabase* db = KvQSTBDatabase::db;
    if (db) {
        // Read without the list's lock: the guides ask the list while the table is busy.
        QList<KvQSTBSchedulerTask> stored;
        {
            KvQSTBStatementUse s(*db, St::PendingTasks);
            s.run("void KvQSTBScheduler::fetchTaskInfo()");
            while (s.next()) stored.append(KvQSTBSchedulerTask(s.query()));
        }
        QMutexLocker lock(&taskMutex);
        // Tasks set before the load came are in the list and not yet in the table (their
        // writes are queued behind this load): they stay.
        const QList<KvQSTBSchedulerTask> setMeanwhile = tasks;
        tasks.clear();
        for (const KvQSTBSchedulerTask& t : stored) insertSorted(t);
        // A task found both in the table and in the list is kept once, as the table's record.
        for (const KvQSTBSchedulerTask& t : setMeanwhile)
            if (indexCovering(t) < 0) insertSorted(t);
    }
    postWriteDone();
}

void KvQSTBScheduler::insertInLocalStorage(const KvQSTBSchedulerTask& task) {
    QMutexLocker lock(&taskMutex);
    insertSorted(task);
}

void KvQSTBScheduler::updateInLocalStorage(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask) {
    KvQSTBSchedulerTask found;
    // When the old task is gone, the new one is not added either, so an update cannot bring back a
    // task that was removed meanwhile.
    if (!takeCovering(oldTask, &found)) return;
    insertInLocalStorage(newTask);
}

void KvQSTBScheduler::removeSchedTask(const KvQSTBSchedulerTask& task) {
    KvQSTBSchedulerTask found;
    takeCovering(task, &found);
    // The delete is queued even when the list had no match, so a row that only the table knows
    // goes as well.
    runRemoveTask(task);
}

// Works as a toggle: a listed task that matches the programme is removed, otherwise a new one is
// added. The list changes at once and the table follows on the writer thread.
void KvQSTBScheduler::addOrRemoveSchedTask(int kind, int channel, unsigned int start, int duration,
                                           const QString& name) {
    KvQSTBSchedulerTask key(channel, KvQSTBSchedulerTask::middleOf(start, duration));
    key.task = kind;
    key.start_epoch = start;
    key.duration = duration;
    QString cleaned = name;
    cleaned.replace('.', ' ');
    static const QRegularExpression cut(QStringLiteral("[,(:]"));
    // The title ends at the first comma, bracket or colon, after full stops became spaces: "News:
    // Live (HD)" is kept as "News". A name that begins with one of these signs ends up empty.
    const int at = cleaned.indexOf(cut);
    if (at >= 0) cleaned.truncate(at);
    key.task_params = cleaned;

    // Held from the search to the change, since the load on the writer thread may rebuild the list
    // and pos would then point nowhere.
    QMutexLocker lock(&taskMutex);
    const auto pos = std::lower_bound(tasks.begin(), tasks.end(), key);
    if (pos != tasks.end() && *pos == key) {
        // Copied before erase makes pos invalid. The listed record is the one passed on, because
        // its own start and channel name the row, and they may differ from those asked for.
        const KvQSTBSchedulerTask removed = *pos;
        tasks.erase(pos);
        lock.unlock();
        runRemoveTask(removed);
        return;
    }
    tasks.insert(pos, key);
    lock.unlock();
    runInsertNewTask(key);
}

void KvQSTBScheduler::addOrRemoveSchedTask(const KvQSTBSchedulerTask& t) {
    // Only these five fields are taken over; a status, job or repeat in the record does not reach
    // the new task.
    addOrRemoveSchedTask(t.task, t.channel, t.start_epoch, t.duration, t.task_params);
}

int KvQSTBScheduler::showInTaskList(int channel, unsigned int start, int duration) {
    const KvQSTBSchedulerTask key(channel, KvQSTBSchedulerTask::middleOf(start, duration));
    QMutexLocker lock(&taskMutex);
    // Answers from the list alone, so a guide being drawn does not wait for the table. With
    // several matches the first one's kind is returned, and 0 means no task.
    const auto range = std::equal_range(tasks.begin(), tasks.end(), key);
    return range.first != range.second ? range.first->task : 0;
}

void KvQSTBScheduler::runInsertNewTask(const KvQSTBSchedulerTask& task) {
    // Read now, on the GUI thread, and carried along: a change of user before the job runs must
    // not give the task to the other user.
    const int user = KvQSTBSystem::current().userId;
    queueWrite([task, user] { insertNewTask(task, user); });
}
void KvQSTBScheduler::runUpdateTask(const KvQSTBSchedulerTask& task) {
    // The task is captured by value, as in the other queued writes, because the caller's record
    // may have changed or gone by the time the job runs.
    queueWrite([task] { updateTask(task); });
}
void KvQSTBScheduler::runRescheduleTask(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask) {
    queueWrite([oldTask, newTask] { rescheduleTask(oldTask, newTask); });
}
void KvQSTBScheduler::runRemoveTask(const KvQSTBSchedulerTask& task) {
    queueWrite([task] { removeTask(task); });
}

void KvQSTBScheduler::insertNewTask(const KvQSTBSchedulerTask& task, int userId) {
    QString service, provider;
    // The names are looked up here, on the writer thread, so the GUI does not wait for them;
    // without a database they stay empty.
    if (KvQSTBDatabase::db) KvQSTBDatabase::db->getChannelInfo(task.channel, nullptr, &service, &provider, true);
    writeRow(St::PutTask, "static void KvQSTBScheduler::insertNewTask(KvQSTBSchedulerTask)", [&](KvQSTBStatementUse& s) {
        s.bind(":valueUser", userId)
            .bind(":valueTask", task.task)
            .bind(":valueStartEpoch", task.start_epoch)
            .bind(":valueDuration", task.duration)
            .bind(":valueChannel", task.channel)
            .bind(":valueServName", service)
            .bind(":valueProvName", provider)
            .bind(":valueTaskParams", task.task_params);
    });
}

// Start and channel only find the row and are not changed here; a new start goes through
// rescheduleTask.
void KvQSTBScheduler::updateTask(const KvQSTBSchedulerTask& task) {
    writeRow(St::UpdateTask, "static void KvQSTBScheduler::updateTask(KvQSTBSchedulerTask)", [&](KvQSTBStatementUse& s) {
        s.bind(":setStatus", task.status)
            .bind(":setStbJob", task.stb_job)
            .bind(":setTuner", task.tuner)
            .bind(":setRepeat", task.repeat_time)
            .bind(":whereStartEpoch", task.start_epoch)
            .bind(":whereChannel", task.channel);
    });
}

void KvQSTBScheduler::rescheduleTask(const KvQSTBSchedulerTask& oldTask, const KvQSTBSchedulerTask& newTask) {
    writeRow(
        St::MoveTask, "static void KvQSTBScheduler::rescheduleTask(KvQSTBSchedulerTask,KvQSTBSchedulerTask)",
        [&](KvQSTBStatementUse& s) {
            // The new start is set while the old one finds the row: a daily task at 1000000 is
            // looked up by 1000000 and stored at 1086400.
            s.bind(":setStatus", newTask.status)
                .bind(":setStartEpoch", newTask.start_epoch)
                .bind(":setStbJob", newTask.stb_job)
                .bind(":setTuner", newTask.tuner)
                .bind(":whereStartEpoch", oldTask.start_epoch)
                .bind(":whereChannel", oldTask.channel);
        },
        [&] {
            // A row the list does not hold (one done) has that start on the channel: the
            // next try of the repeat steps over it.
            if (!singelton) return;
            QMutexLocker lock(&singelton->taskMutex);
            // Noted before the failure event is posted, so when the task is completed again
            // startTaken already knows the place. If 1086400 was refused, the daily task moves on
            // to 1172800. The lock is needed because the GUI thread reads this list.
            singelton->heldStarts_.append({newTask.start_epoch, newTask.channel});
        });
}

void KvQSTBScheduler::removeTask(const KvQSTBSchedulerTask& task) {
    writeRow(St::DeleteTask, "static void KvQSTBScheduler::removeTask(KvQSTBSchedulerTask)", [&](KvQSTBStatementUse& s) {
        // Both values are needed to name one row, since tasks on different channels may share a
        // start.
        s.bind(":whereStartEpoch", task.start_epoch).bind(":whereChannel", task.channel);
    });
}
