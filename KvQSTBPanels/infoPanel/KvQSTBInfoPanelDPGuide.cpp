// The information-bar provider: the list guide's channel list, its day and the day's rows.
#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QTime>
#include <QVariant>

#include "KvQDataTimeProvider.h"
#include "KvQGUIListView.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBInfoPanelDPShared.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"

using namespace infodp;

namespace {

// Leads the name of each row that stands for no show: the gap rows and the heading of tomorrow's
// part, which also carry -1 as start and duration.
const QChar kSkipRow(0x0C);
constexpr int kRunningGapSecs = 61;      // a pause longer than this gets a row of its own
constexpr qint64 kLateEveningSecs = 10800;  // after 18:00 today's list runs to 03:00

}  // namespace

// Refills two lists that run in parallel: entry n of chAbsList and entry n of chNameList are the
// same channel, and updateTimeProgLists() looks the highlighted row up in the first. When the
// query fails both stay empty and an empty channel list is published.
void KvQSTBInfoPanelDP::updateChannelList() {
    KvQSTBDatabase& d = db();
    QSqlQuery* q = d.getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBStatements::UserChannelList);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    chAbsList.clear();
    chNameList.clear();
    if (d.executeQuery(*q, "void KvQSTBInfoPanelDP::updateChannelList()"))
        while (q->next()) {
            chAbsList << q->value(0).toString();
            chNameList << q->value(1).toString();
        }
    d.endQuery(*q, KvQSTBDatabase::DB_CONF);
    setDataByName(CHANNEL_LIST, KvQGUIValueText::listValue(chNameList));
}

// A negative count means up to the end, and mid() cuts a count that reaches too far: with 10
// names, first 8 and count 5 give the last 2.
void KvQSTBInfoPanelDP::getCurrentChNameList(QStringList& out, int first, int count) {
    out.clear();
    // A grid row may lie past a list that shrank: nothing to give then.
    if (first < 0 || first >= chNameList.size()) return;
    out = count < 0 ? chNameList.mid(first) : chNameList.mid(first, count);
}

void KvQSTBInfoPanelDP::getCurrentAbsChList(QList<int>& out, int first, int count) {
    out.clear();
    if (first < 0 || first >= chAbsList.size()) return;
    const QStringList slice = count < 0 ? chAbsList.mid(first) : chAbsList.mid(first, count);
    for (const QString& s : slice) out << s.toInt();
}

// Limits the day to 0 (today) to 6, publishes the three day labels and stores the offset. The rows
// are not rebuilt here; updateTimeProgLists() reads guideDayOffset, so it has to run afterwards.
void KvQSTBInfoPanelDP::setGuideDayOffset(int day) {
    const int d = day < 0 ? 0 : day > 6 ? 6 : day;
    const int w = KvQDataTimeProvider::now().date().addDays(d).dayOfWeek();  // 1 Monday .. 7 Sunday
    auto W = [this](int k) { return item(weekdayItems[k]); };
    QString prev, current, next;
    // No day before today nor after the last: those labels stay empty, as at construction.
    if (d == 0) {
        current = item(todayItem);
        next = item(tomorrowItem);
    } else if (d == 1) {
        prev = item(todayItem);
        current = item(tomorrowItem);
        // weekdayItems starts with Monday at 0 while w starts with Monday at 1, so w itself is the
        // index of the following day, and w % 7 turns Sunday's 7 into Monday's 0.
        next = W(w % 7);
    } else {
        // From offset 2 on, the labels are weekday names. If today is Monday, offset 2 is
        // Wednesday: w is 3, which gives W(1), W(2) and W(3).
        prev = w == 1 ? W(6) : W(w - 2);
        current = W(w - 1);
        if (d < 6) next = W(w % 7);
    }
    setDataByName(GUIDE_PREV_DAY, prev);
    setDataByName(GUIDE_CURRENT_DAY, current);
    setDataByName(GUIDE_NEXT_DAY, next);
    guideDayOffset = d;
}

// Without force nothing is touched while the show list is selected, so its rows do not change
// under the highlight. With marksOnly all six row lists are rebuilt, but only the task marks are
// published.
void KvQSTBInfoPanelDP::updateTimeProgLists(bool force, bool marksOnly) {
    KvQGUIListView* shows = programList();
    if (shows && shows->isSelected() && !force) return;
    KvQGUIListView* channels = settings() ? settings()->channelListView() : nullptr;
    guideChannel = channels ? chAbsList.value(channels->getDataIndex()).toInt() : 0;

    KvQSTBDatabase& d = db();
    const QString language = d.getEPGISOLangCode(guideChannel);
    QSqlQuery* q = d.getPrepedQuery(KvQSTBDatabase::DB_INFO, KvQSTBStatements::GuideChannelEvents);
    const QDateTime nowTime = KvQDataTimeProvider::now();
    const qint64 now = nowTime.toSecsSinceEpoch();
    const QDate today = nowTime.date();
    const qint64 midnight = QDateTime(today, QTime(0, 0, 0)).toSecsSinceEpoch();
    const qint64 lastSecond = QDateTime(today, QTime(23, 59, 59)).toSecsSinceEpoch();
    const qint64 evening = QDateTime(today, QTime(18, 0, 0)).toSecsSinceEpoch();
    const int day = guideDayOffset;
    const qint64 dayStart = day == 0 ? now : midnight;
    const qint64 curTime3 = qint64(day) * 86400 + dayStart;
    const qint64 listEnd = qint64(day) * 86400 + 1 + lastSecond;
    q->bindValue(QStringLiteral(":whereCurTime1"), day == 0 ? now : qint64(0));
    q->bindValue(QStringLiteral(":whereCurTime2"), day == 0 ? now : qint64(0));
    // The statement takes shows that start after this time: one second earlier, so that
    // the show starting on the stroke of midnight (or right now) is not lost.
    q->bindValue(QStringLiteral(":whereCurTime3"), curTime3 - 1);
    q->bindValue(QStringLiteral(":whereListEndTime"), day == 0 && now > evening ? listEnd + kLateEveningSecs : listEnd);
    q->bindValue(QStringLiteral(":whereLangCode"), language);
    q->bindValue(QStringLiteral(":whereAbsChannel"), guideChannel);
    const bool ran = d.executeQuery(*q, "void KvQSTBInfoPanelDP::updateTimeProgLists(bool, bool)");

    rowMarks.clear();
    rowTimes.clear();
    rowNames.clear();
    rowDescs.clear();
    rowStarts.clear();
    rowDurations.clear();
    // Keeps the six lists the same length, so that one row number picks the mark, texts, start and
    // duration of the same row.
    auto appendRow = [this](const QString& mark, const QString& time, const QString& name, const QString& desc,
                            int start, int duration) {
        rowMarks << mark;
        rowTimes << time;
        rowNames << name;
        rowDescs << desc;
        rowStarts << start;
        rowDurations << duration;
    };
    KvQSTBScheduler* scheduler = KvQSTBScheduler::getTaskScheduler();
    // Today begins at now, so a pause before the first show gets a gap row. On later days 0 says
    // that nothing came before, and the list opens without one.
    qint64 prevEnd = day == 0 ? now : 0;
    qint64 prevStart = prevEnd;
    const QString noShow = item(kNoShowItem);
    while (ran && q->next()) {
        QString name = q->value(0).toString();
        if (name.isEmpty()) continue;
        const qint64 start = q->value(1).toLongLong();
        const int duration = q->value(2).toInt();
        // If one show ends at 20:00:00 and the next starts at 20:01:01, the sum equals the start
        // and no row is added. With a start at 20:05 a row timed 20:00 is put in, and its name
        // gives 20:05 as the end of the pause.
        if (prevEnd != 0 && prevEnd + kRunningGapSecs < start)
            appendRow(QString(), clockText(prevEnd),
                      kSkipRow + QStringLiteral("- ") + clockText(start) + QLatin1Char(' ') + noShow, noShow, -1, -1);
        // listEnd is still midnight here, even when the query ran on to 03:00. With shows at
        // 23:30, 00:15 and 01:00 the heading comes before 00:15 alone, since at 01:00 prevStart is
        // already past midnight.
        if (start >= listEnd && prevStart < listEnd)
            appendRow(QString(), QString(), kSkipRow + item(kTomorrowItem) + QLatin1Char(':'), QString(), -1, -1);
        QString desc = q->value(3).toString();
        extendElidedShowName(name, desc);
        const int task = scheduler ? scheduler->showInTaskList(guideChannel, unsigned(start), duration) : 0;
        appendRow(task == 1 ? kReminderMark : task == 2 ? kRecordMark : QString(), clockText(start),
                  KvQGUIValueText::cell(name), textCell(desc + QLatin1Char('\n') + q->value(4).toString()),
                  int(start), duration);
        prevStart = start;
        prevEnd = start + duration;
    }
    d.endQuery(*q, KvQSTBDatabase::DB_INFO);

    KvQGUIListView* marks = taskList();
    // Read before the new marks are published and put back after, so that the mark column keeps
    // its row while the times and shows stay as they are.
    const int markRow = marks ? marks->getDataIndex() : 0;
    setDataByName(TASK_LIST, rowMarks.join(QLatin1Char(';')));
    if (marksOnly) {
        if (marks) marks->setDataIndex(markRow);
    } else {
        setDataByName(TIME_LIST, rowTimes.join(QLatin1Char(';')));
        setDataByName(SHOW_LIST, rowNames.join(QLatin1Char(';')));
    }
}
