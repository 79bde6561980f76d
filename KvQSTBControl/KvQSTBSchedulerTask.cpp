/*
 * Fills task records from query rows or as bare search keys, and gives them the ordering and the
 * cover test, both resting on mid_epoch.
 */
#include "KvQSTBSchedulerTask.h"

#include <QSqlQuery>
#include <QVariant>

KvQSTBSchedulerTask::KvQSTBSchedulerTask(const QSqlQuery& row)
    : task_id(row.value(0).toInt()),
      task(row.value(11).toInt()),
      status(row.value(1).toInt()),
      start_epoch(row.value(2).toUInt()),
      duration(row.value(3).toInt()),
      repeat_time(row.value(4).toInt()),
      channel(row.value(5).toInt()),
      serv_name(row.value(6).toString()),
      prov_name(row.value(7).toString()),
      stb_job(row.value(8).toInt()),
      tuner(row.value(9).toInt()),
      task_params(row.value(10).toString()) {
    // Runs once start_epoch and duration are set: start 1000 with duration 61 gives 1030.
    computeMiddle();
}

KvQSTBSchedulerTask::KvQSTBSchedulerTask(int ch, unsigned int middle) : mid_epoch(middle), channel(ch) {}

bool KvQSTBSchedulerTask::operator==(const KvQSTBSchedulerTask& other) const {
    // Both bounds are strict: start 1000 with duration 60 covers middles 1001 to 1059.
    return channel == other.channel && other.mid_epoch > start_epoch &&
           other.mid_epoch < start_epoch + static_cast<unsigned int>(duration);
}

bool KvQSTBSchedulerTask::operator<(const KvQSTBSchedulerTask& other) const {
    if (channel != other.channel) return channel < other.channel;
    return mid_epoch < other.mid_epoch;
}
