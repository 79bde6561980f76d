#pragma once
// One timed task: a reminder (task 1: the box switches to the channel at the programme's
// start) or a timer recording (task 2), as a row of the configuration database's table
// timed_tasks holds it. A plain value: copied into the list, the storage jobs and the
// scheduler's next and running records; any thread may hold a copy.
//
// mid_epoch (the start plus half the duration) is the key the list is sorted and searched
// by; it is not stored. A record equals another when both are on one channel and the
// other's middle lies strictly inside this one's programme: the listed task is always the
// left operand (a search key, with duration 0, covers nothing).
#include <QString>

class QSqlQuery;

class KvQSTBSchedulerTask {
public:
    enum Kind { Reminder = 1, Recording = 2 };
    enum Repeat { Once = 0, Daily = 1, Weekly = 2, Weekdays = 3 };

    KvQSTBSchedulerTask() = default;
    // From a row of the pending-task statements: the twelve columns in their order.
    explicit KvQSTBSchedulerTask(const QSqlQuery& row);
    // A search key: the channel and the middle of a programme, nothing else.
    KvQSTBSchedulerTask(int channel, unsigned int middle);
    virtual ~KvQSTBSchedulerTask() = default;
    KvQSTBSchedulerTask(const KvQSTBSchedulerTask&) = default;
    KvQSTBSchedulerTask& operator=(const KvQSTBSchedulerTask&) = default;

    // Does this task cover the middle of other?
    bool operator==(const KvQSTBSchedulerTask& other) const;
    // Channel first, then the middle.
    bool operator<(const KvQSTBSchedulerTask& other) const;

    void computeMiddle() { mid_epoch = start_epoch + static_cast<unsigned int>(duration >> 1); }
    static unsigned int middleOf(unsigned int start, int duration) {
        return start + static_cast<unsigned int>(duration >> 1);
    }

    int task_id = 0;
    int task = 0;
    int status = 0;  // 0 waiting, 1 started
    unsigned int start_epoch = 0;
    int duration = 0;
    unsigned int mid_epoch = 0;
    int repeat_time = Once;
    int channel = 0;  // absolute channel
    QString serv_name;
    QString prov_name;
    int stb_job = 0;
    int tuner = 0;
    QString task_params;  // the programme's name
};
