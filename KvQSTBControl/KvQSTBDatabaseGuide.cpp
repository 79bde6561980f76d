// Programme-guide access: the guide languages of a channel and the viewer's choice, the
// lookup map of the grid (rebuilt in Qt's global thread pool), the grid texts and the
// show information. The language caches belong to the GUI thread.
#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QStringList>

#include "KvQGUIMatrixView.h"
#include "KvQSTBDatabase.h"
#include "KvQGUIValueText.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"

namespace St = KvQSTBStatements;

namespace {
constexpr int kGapTextItem = 134;
constexpr int kNameCellWidth = 1800;
const QString kReminderMark = QString::fromUtf8("\u2714");
const QString kRecordingMark = QString::fromUtf8("\u2707");
}  // namespace

QString KvQSTBDatabase::getEPGLangCodes(int channel) {
    const auto it = guideLanguages_.constFind(channel);
    // A cached text shorter than one three-letter code does not count: a channel that had no guide
    // languages is stored as empty below and queried again on the next call, so languages that
    // arrive later are found.
    if (it != guideLanguages_.constEnd() && it->size() >= 3) return *it;
    KvQSTBStatementUse s(*this, St::GuideLanguages);
    s.bind(":whereAbsChannel", channel).run(Q_FUNC_INFO);
    QStringList codes;
    while (s.next()) codes << s.value(0).toString();
    const QString text = codes.join(';');
    guideLanguages_.insert(channel, text);
    return text;
}

QString KvQSTBDatabase::getPrefEPGLangCodes(const QString& user) {
    // The cached text is returned whichever user is passed, so a change of user or preference
    // shows only after invalidateEPGPrefCache. An empty preference is not held and is read again
    // each time.
    if (!guidePreference_.isEmpty()) return guidePreference_;
    guidePreference_ = preferenceText(St::PrefGuideIsoCodes, user);
    return guidePreference_;
}

void KvQSTBDatabase::invalidateEPGPrefCache() { guidePreference_.clear(); }

QString KvQSTBDatabase::getEPGISOLangCode(int channel) {
    const QStringList languages = getEPGLangCodes(channel).split(';');
    // The viewer's order decides, not the channel's: with "fra;eng;deu" preferred and "deu;eng" on
    // the channel, the result is "eng".
    for (const QString& code : getPrefEPGLangCodes(KvQSTBSystem::current().userName).split(';'))
        if (languages.contains(code)) return code;
    // Splitting an empty text still gives one empty entry, so first() is valid for a channel
    // without guide languages and returns the empty text.
    return languages.first();
}

void KvQSTBDatabase::setGuideReceiver(QObject* receiver) {
    // Rebuilding threads copy this pointer under the same mutex.
    QMutexLocker lock(&guideMapMutex_);
    guideReceiver_ = receiver;
}

std::function<void()> KvQSTBDatabase::guideRebuildEnded;
std::function<void()> KvQSTBDatabase::guideMapSwapping;

void KvQSTBDatabase::updateMatrixGuideLUT(unsigned int start, int span) {
    KvQSTBDatabase* self = db;
    if (!self) return;
    {
        QMutexLocker lock(&self->guideRequestMutex_);
        // A newer window overwrites one that has not been started yet, so intermediate requests
        // may never be built.
        self->guideRequest_ = {start, span};
        self->guideRequested_ = true;
        // One rebuild at a time; a request made meanwhile is run by the rebuild in
        // progress once it is done, with the latest window.
        if (self->guideBuilding_) return;
        self->guideBuilding_ = true;
    }
    for (;;) {
        unsigned int t;
        int s;
        {
            // Seeing no request and ending the rebuild are one step: a request cannot
            // slip in between and find a rebuild that no longer looks.
            QMutexLocker lock(&self->guideRequestMutex_);
            if (!self->guideRequested_) {
                self->guideBuilding_ = false;
                break;
            }
            self->guideRequested_ = false;
            t = self->guideRequest_.first;
            s = self->guideRequest_.second;
        }
        // Filled without the map's mutex, so the grid can go on reading the old map while the
        // query runs.
        QMultiMap<int, KvQSTBMatrixGItem> map;
        {
            KvQSTBStatementUse q(*self, St::GuideAllEvents);
            q.bind(":whereCurTime1", t).bind(":whereCurTime2", t).bind(":whereCurTime3", t);
            q.bind(":whereListEndTime", t + unsigned(s)).run("static void KvQSTBDatabase::updateMatrixGuideLUT(unsigned int, int)");
            // Latest first in the rows; a multi-map gives the last inserted first, so each
            // channel's events come out earliest first.
            while (q.next()) {
                KvQSTBMatrixGItem item{q.value(0).toInt(), q.value(4).toInt(), q.value(3).toInt(), q.value(2).toUInt(),
                                       q.value(5).toString(), q.value(1).toString()};
                map.insert(item.channel, item);
            }
        }
        QPointer<QObject> receiver;
        {
            QMutexLocker lock(&self->guideMapMutex_);
            // The swap keeps the locked time short: the old events move into the local map and are
            // freed at the end of this pass, after the mutex is released.
            self->guideMap_.swap(map);
            if (guideMapSwapping) guideMapSwapping();
            // Copied under the lock but used after it, so a grid that refreshes on the event does
            // not find the map still held by this pass.
            receiver = self->guideReceiver_;
        }
        // The grid panel may be gone by now: post only to one that still exists.
        if (receiver) QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
    }
    if (guideRebuildEnded) guideRebuildEnded();
}

void KvQSTBDatabase::getMatrixGuide(QList<int>& channels, QStringList& names, QString& cells, QList<KvQUIntList>& starts,
                                    QString& widths, QList<KvQIntList>& durations, unsigned int t, int rowLimit) {
    // The GUI thread does not wait for a rebuild; the event posted after the swap is the occasion
    // to call again.
    if (!guideMapMutex_.tryLock()) return;
    // These two lists are replaced, while cells and widths are appended to at the end, so the
    // caller has to pass those texts in empty to get just this grid.
    starts.clear();
    durations.clear();
    const QString gapText = KvQGUIMatrixView::SKIP_CELL + KvQGUIValueText::cell(getLangItemById(kGapTextItem));
    QStringList rowsCells, rowsWidths;
    for (int i = 0; i < channels.size(); ++i) {
        const int channel = channels[i];
        const QString language = getEPGISOLangCode(channel);
        QStringList rowCells{" " + KvQGUIValueText::cell(names.value(i))};
        QStringList rowWidths{QString::number(kNameCellWidth)};
        // The zero stands for the name cell, so that index n in starts and durations belongs to
        // cell n of the row.
        starts.append(KvQUIntList{0});
        durations.append(KvQIntList{0});
        int filled = kNameCellWidth;
        unsigned int cursor = t;
        for (const KvQSTBMatrixGItem& item : guideMap_.values(channel)) {
            // Tested before a cell is added, so the last cell may reach past rowLimit. The limit
            // includes the name cell's width.
            if (filled >= rowLimit) break;
            if (item.lang != language || item.duration <= 0) continue;
            const unsigned int end = item.start + unsigned(item.duration);
            // Drops events already over at t, which a map built for an earlier window can still
            // hold: with t 10000, a start of 9000 and a duration of 1000 is out.
            if (item.start < t && end <= t) continue;
            // With the cursor at 10000, an event at 10300 gets no gap cell and one at 10301 gets a
            // gap 301 wide. Adding to the cursor, rather than subtracting it from the start,
            // avoids unsigned wrap-around when an event begins before the cursor.
            if (cursor + 300 < item.start) {
                rowCells << gapText;
                rowWidths << QString::number(item.start - cursor);
                // A gap cell carries the start and duration of the event that follows it, which
                // also keeps the lists in step with the cells.
                starts.last().append(item.start);
                durations.last().append(item.duration);
                filled += int(item.start - cursor);
            }
            const int task = taskLookup_ ? taskLookup_->showInTaskList(channel, item.start, item.duration) : 0;
            const QString mark = task == 1 ? kReminderMark : task == 2 ? kRecordingMark : QString();
            rowCells << mark + KvQGUIValueText::cell(item.name);
            // A running event is only as wide as what is left of it: with t 10000, start 9400 and
            // duration 1800 the width is 1200. The duration list still gets the full 1800.
            const int width = t < item.start ? item.duration : item.duration - int(t - item.start);
            rowWidths << QString::number(width);
            starts.last().append(item.start);
            durations.last().append(item.duration);
            filled += width;
            cursor = end;
        }
        rowsCells << rowCells.join(';');
        rowsWidths << rowWidths.join(';');
    }
    cells += rowsCells.join('|');
    widths += rowsWidths.join('|');
    // The mutex was taken by hand, so every path after the tryLock has to reach this line; an
    // early return added above would block later rebuilds and refreshes.
    guideMapMutex_.unlock();
}

bool KvQSTBDatabase::getShowInfo(int channel, unsigned int moment, QString& name, QString& description,
                                 unsigned int& start, unsigned int& end) {
    const QString language = getEPGISOLangCode(channel);
    bool found = false;
    {
        KvQSTBStatementUse s(*this, St::GuideEventsAt);
        s.bind(":whereCurTime1", moment).bind(":whereCurTime2", moment).bind(":whereLangCode", language);
        s.bind(":whereAbsChannel", channel).run(Q_FUNC_INFO);
        // Without a row, description, start and end keep the caller's values, and the prefix below
        // goes in front of whatever name was passed in.
        if (s.next()) {
            name = s.value(0).toString();
            description = s.value(2).toString();
            start = s.value(3).toUInt();
            end = start + s.value(4).toUInt();
            found = true;
        }
    }
    QString service;
    getChannelInfo(channel, nullptr, &service, nullptr, false);
    // For example "Regional News - SEID:7 - LCN:3" is cut to "Regional News" and then to twelve
    // characters, "Regional New". A channel that is no television service leaves just the space in
    // front.
    name.prepend(service.split('-').first().trimmed().left(12) + " ");
    return found;
}
