// The scheduler's timing: tracking the next waiting task, offering it, starting and ending
// it, the repeat rule and the return to standby. GUI thread.
#include <QDateTime>
#include <QtDebug>
#include <chrono>

#include "KvQSTBDatabase.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSchedulerPeer.h"
#include "KvQShapeComponent.h"
#include "KvQSTBStatementUse.h"
#include "clock/clock.h"

namespace St = KvQSTBStatements;

namespace {
QString langItem(int item) { return KvQSTBDatabase::db ? KvQSTBDatabase::db->getLangItemById(item) : QString(); }
}  // namespace

qint64 KvQSTBScheduler::nowEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
}

bool KvQSTBScheduler::event(QEvent* e) {
    if (e->type() == QEvent::Type(kWriteFailedEvent)) {
        e->accept();
        followTheTable();
        // A write refused again and again (a row nobody lists holds the place) is not
        // tried over and over: the next change of the list or the clock tracks again.
        if (++failedWritesInRow_ <= kMaxFailedWritesInRow) trackNextTaskByTime();
        return true;
    }
    if (e->type() == QEvent::Type(kWriteDoneEvent)) {
        failedWritesInRow_ = 0;
        trackNextTaskByTime();
        e->accept();
        databaseSaveTimer.start(kSaveDelayMs);
        return true;
    }
    return QObject::event(e);
}

void KvQSTBScheduler::followTheTable() {
    // The writes asked for after the refused one land first; only the GUI thread asks
    // for writes, so none comes between them and the read.
    writer_.waitForDone();
    KvQSTBDatabase* db = KvQSTBDatabase::db;
    if (!db) return;
    QMutexLocker lock(&taskMutex);
    tasks.clear();
    KvQSTBStatementUse s(*db, St::PendingTasks);
    s.run("void KvQSTBScheduler::followTheTable()");
    while (s.next()) insertSorted(KvQSTBSchedulerTask(s.query()));
}

void KvQSTBScheduler::doDatabaseSave() {
    if (peer_) peer_->tunerStoreConfigurationDatabase();
}

int KvQSTBScheduler::secsToNextTask() {
    if (nextTask.start_epoch == 0) return -1;
    return static_cast<int>(static_cast<qint64>(nextTask.start_epoch) - nowEpoch());
}

KvQSTBSchedulerTask KvQSTBScheduler::fetchNextTask() {
    KvQSTBSchedulerTask first, second;
    int rows = 0;
    if (KvQSTBDatabase* db = KvQSTBDatabase::db) {
        KvQSTBStatementUse s(*db, St::NextTasks);
        s.run("KvQSTBSchedulerTask KvQSTBScheduler::fetchNextTask()");
        if (s.next()) {
            first = KvQSTBSchedulerTask(s.query());
            ++rows;
            if (s.next()) {
                second = KvQSTBSchedulerTask(s.query());
                ++rows;
            }
        }
    }
    if (rows == 0) return KvQSTBSchedulerTask();
    if (runningTask.start_epoch != 0 && runningTask == first) return rows > 1 ? second : KvQSTBSchedulerTask();
    return first;
}

qint64 KvQSTBScheduler::endGapSecs(const KvQSTBSchedulerTask& task) const {
    if (task.task == KvQSTBSchedulerTask::Reminder || !peer_) return 0;
    return static_cast<qint64>(peer_->recEndGap()) * 60;
}

bool KvQSTBScheduler::armTaskEnd() {
    const qint64 end = static_cast<qint64>(runningTask.start_epoch) + runningTask.duration - nowEpoch() +
                       endGapSecs(runningTask);
    if (end <= 0) return false;
    taskEndTimer.start(end * 1000);
    return true;
}

void KvQSTBScheduler::trackNextTaskByTime() {
    // A clock set back or forward moves the end of the running task as well: its timer
    // counts box time, so it is armed again from the new time of day.
    if (runningTask.start_epoch != 0 && taskEndTimer.isActive() && !armTaskEnd()) taskEndTimer.start(0);

    const KvQSTBSchedulerTask candidate = fetchNextTask();
    if (candidate.start_epoch == 0) {
        // Nothing waits any more, not even a task that was next before it was removed.
        nextTask = KvQSTBSchedulerTask();
        taskTimeoutTimer.stop();
    } else {
        const qint64 secs = static_cast<qint64>(candidate.start_epoch) - nowEpoch();
        if (secs > 0) {
            nextTask = candidate;
            const qint64 lead = candidate.task == KvQSTBSchedulerTask::Reminder
                                    ? kReminderLeadSecs
                                    : static_cast<qint64>(peer_ ? peer_->recStartGap() : 0) * 60;
            taskTimeoutTimer.start((lead < secs ? secs - lead : secs) * 1000);
        } else if (secs + candidate.duration > 0) {
            nextTask = candidate;
            taskTimeoutTimer.start(0);
        } else {
            compleatedTask(candidate);
        }
    }
    if (peer_) peer_->reloadScheduleEditor();
}

void KvQSTBScheduler::handleTaskTimeout() {
    if (nextTask.start_epoch == 0 || !peer_) return;
    if (peer_->powerUp()) {
        wakeKeyEventId = KvQShapeComponent::KEY_EVENT_ID;
    } else if (wakeKeyEventId != KvQShapeComponent::KEY_EVENT_ID) {
        wakeKeyEventId = 0;
    }
    QString text = langItem(224) + '\n';
    if (nextTask.task == KvQSTBSchedulerTask::Recording) text += langItem(175) + '\n';
    text += QDateTime::fromSecsSinceEpoch(nextTask.start_epoch).toString(QStringLiteral("hh:mm ")) +
            nextTask.serv_name + ' ' + nextTask.task_params + '\n' + langItem(225) + '?';
    peer_->showCancelOKMessage(text, langItem(178), langItem(180), kConfirmTimeoutMs);
}

void KvQSTBScheduler::userReturn(int returnId) {
    if (returnId != 1) {
        if (nextTask.start_epoch != 0) {
            compleatedTask(nextTask);
            nextTask.start_epoch = 0;
        }
        return;
    }
    if (nextTask.start_epoch == 0) return;
    KvQSTBSchedulerTask started;
    if (!takeCovering(nextTask, &started)) {
        compleatedTask(nextTask);
        return;
    }
    started.status = 1;
    if (runningTask.start_epoch != 0) {
        taskEndTimer.stop();
        const KvQSTBSchedulerTask earlier = runningTask;
        runningTask.start_epoch = 0;
        compleatedTask(earlier);
    }
    nextTask.start_epoch = 0;

    const qint64 end = static_cast<qint64>(started.start_epoch) + started.duration - nowEpoch() + endGapSecs(started);
    if (end <= 0) {
        // Over before it could start: the task goes back into the list and is completed
        // there, so a repeating task waits for its next start instead of being lost.
        insertInLocalStorage(started);
        compleatedTask(started);
        handleTaskEnd();
        return;
    }
    taskEndTimer.start(end * 1000);

    int id = 0;
    if (started.task == KvQSTBSchedulerTask::Reminder) {
        id = peer_ ? peer_->requestChannelChange(started.channel) : 0;
    } else if (started.task == KvQSTBSchedulerTask::Recording) {
        id = peer_ ? peer_->requestRecordStart(started.channel, started.task_params, started.start_epoch,
                                               static_cast<int>(end))
                   : 0;
    } else {
        taskEndTimer.stop();
        insertInLocalStorage(started);
        compleatedTask(started);
        runningTask.start_epoch = 0;
        return;
    }
    started.stb_job = id;
    if (id <= 0) {
        taskEndTimer.stop();
        // Back into the list before completing: a one-time task is deleted, a repeating
        // one moves to its next start.
        insertInLocalStorage(started);
        compleatedTask(started);
        runningTask.start_epoch = 0;
        if (peer_) peer_->stopVideoJob(false);
        return;
    }
    runningTask = started;
    insertInLocalStorage(started);
    runUpdateTask(started);
}

void KvQSTBScheduler::handleTaskEnd() {
    if (runningTask.start_epoch == 0) return;
    const qint64 left = static_cast<qint64>(runningTask.start_epoch) + runningTask.duration - nowEpoch();
    if (left > 0) {
        // The clock was set back: the task goes on until its end by the new time.
        if (!armTaskEnd()) taskEndTimer.start(left * 1000);
        return;
    }
    compleatedTask(runningTask);
    // The table may still list the task until its write has run: tracking while it is
    // the running task skips it. Then it is cleared, so nothing completes it again.
    trackNextTaskByTime();
    runningTask.start_epoch = 0;

    if (wakeKeyEventId > 0 && wakeKeyEventId == KvQShapeComponent::KEY_EVENT_ID && peer_) {
        if (nextTask.start_epoch == 0) {
            wakeKeyEventId = 0;
            peer_->powerDown();
        } else if (static_cast<qint64>(nextTask.start_epoch) - nowEpoch() > kStayOnSecs) {
            peer_->powerDown();
            wakeKeyEventId = 0;
        }
    }
}

void KvQSTBScheduler::handleNotifyJobStatus(int jobId) {
    if (runningTask.start_epoch == 0) return;
    const bool ends = (runningTask.task == KvQSTBSchedulerTask::Recording && runningTask.stb_job == jobId) ||
                      (runningTask.task == KvQSTBSchedulerTask::Reminder && runningTask.stb_job != jobId);
    if (!ends) return;
    taskEndTimer.stop();
    const KvQSTBSchedulerTask done = runningTask;
    runningTask.start_epoch = 0;
    compleatedTask(done);
}

void KvQSTBScheduler::compleatedTask(const KvQSTBSchedulerTask& given) {
    KvQSTBSchedulerTask task;
    if (!takeCovering(given, &task)) {
        runRemoveTask(given);
        return;
    }
    if (task.repeat_time < KvQSTBSchedulerTask::Daily || task.repeat_time > KvQSTBSchedulerTask::Weekdays) {
        runRemoveTask(task);  // once, and any value this scheduler never writes
        return;
    }
    // An occurrence whose start another task of the channel already has (a one-time
    // recording of the same programme, say) is that task's: the repeat steps over it,
    // since the table keeps one row per start and channel and would refuse the move.
    do {
        switch (task.repeat_time) {
        case KvQSTBSchedulerTask::Daily:
            task.start_epoch += 86400;
            break;
        case KvQSTBSchedulerTask::Weekly:
            task.start_epoch += 604800;
            break;
        default:  // Weekdays
            task.start_epoch += 86400;
            while (QDateTime::fromSecsSinceEpoch(task.start_epoch).date().dayOfWeek() >= 6) task.start_epoch += 86400;
            break;
        }
    } while (startTaken(task.start_epoch, task.channel));
    task.computeMiddle();
    task.status = 0;
    task.stb_job = 0;
    task.tuner = 0;
    insertInLocalStorage(task);
    runRescheduleTask(given, task);
}
