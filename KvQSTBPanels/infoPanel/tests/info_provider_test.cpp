// The information-bar provider over the guide database of the generated air: the running
// and the next show of the current channel with its times and progress, the volume, the
// list guide's channel and day lists, the remote events, the hourly job and the front
// panel; and what the air may carry that must not break a list (";" and "|" in names,
// line feeds, control characters), shows of no length, channels without a guide.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "KvQBoxTimer.h"
#include "KvQDataTimeProvider.h"
#include "KvQGUIValueText.h"
#include "KvQSTBScheduler.h"
#include "czech_guide.h"
#include "info_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using Dp = KvQSTBInfoPanelDP;

// Entries of a list value (list views turn its ";" into line feeds when they read it).
QStringList entries(const QString& v) { return v.split(QRegularExpression(QStringLiteral("[;\n]"))); }

class InfoProvider : public stb::test::InfoTest {
protected:
    // The box's time set to `into` seconds into the channel's event of that index, the
    // channel made current (by its user channel number), then the provider made.
    Event startInto(int userChannel, int index, int into, bool wired = false) {
        settings.userChannelNo = userChannel;
        system.curUserChannelNo = userChannel;
        const Event e = event(absOf(userChannel), index);
        setWall(e.start + into);
        makeProvider(wired);
        return e;
    }
    void openBar() { proxy->infoPanel->panelShow(); }
};

TEST_F(InfoProvider, TheRunningShowWithItsTimesProgressAndEndTimer) {
    settings.volumeLevel = 35;
    const Event e = startInto(1, 3, 0);
    ASSERT_GT(e.duration, 0);
    setWall(e.start + e.duration / 2);
    dp->dataMiner();
    EXPECT_EQ(value(Dp::EV_NAME), e.name);
    EXPECT_EQ(value(Dp::SERV_NAME), tuner->serviceName);
    EXPECT_EQ(value(Dp::USER_CHANNEL), "1");
    EXPECT_EQ(value(Dp::START_TIME), clockOf(e.start));
    EXPECT_EQ(value(Dp::STOP_TIME), clockOf(e.start + e.duration));
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "50");
    // The volume bar starts from the stored level, not from a fixed one.
    EXPECT_EQ(value(Dp::VOLUME_PREC), "35");
    // The end-of-show refresh comes 5 s after the end.
    EXPECT_TRUE(dp->endOfShowTimer().isActive());
    EXPECT_EQ(dp->endOfShowTimer().remainingTime(), (e.duration - e.duration / 2 + 5) * 1000);
}

TEST_F(InfoProvider, ProgressFollowsTheClockStopsAtTheEndAndTheNextShowFollows) {
    const Event e = startInto(1, 5, 2);
    const Event next = event(absOf(1), 6);
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "1");  // at least 1 from the start
    openBar();
    advance(e.duration * 1000 / 4);
    EXPECT_EQ(value(Dp::PROGRESS_PREC).toInt(), 25);
    // Past the end and before the refresh the bar stays full, never above.
    advanceMs(int(next.start - e.start - 2 - e.duration / 4) * 1000);
    advance(1000);
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "100");
    EXPECT_EQ(value(Dp::EV_NAME), e.name);
    advance(5000);
    EXPECT_EQ(value(Dp::EV_NAME), next.name);
    EXPECT_EQ(value(Dp::START_TIME), clockOf(next.start));
}

TEST_F(InfoProvider, AShowThatEndsUnderTheListGuideIsMinedOnceTheGuideCloses) {
    const Event e = startInto(1, 5, 10);
    const Event next = event(absOf(1), 6);
    openBar();
    guide->setVisible(true);
    setWall(next.start + 1);
    dp->showEnded();
    pump();
    EXPECT_EQ(value(Dp::EV_NAME), e.name);  // the guide's rows stay as the viewer sees them
    guide->setVisible(false);
    paint();
    advance(600);
    EXPECT_EQ(value(Dp::EV_NAME), next.name);
    EXPECT_EQ(value(Dp::START_TIME), clockOf(next.start));
}

TEST_F(InfoProvider, PeekShowsTheNextShowsAndShowRunningReturns) {
    const Event running = startInto(2, 4, 60);
    const Event next = event(absOf(2), 5), after = event(absOf(2), 6);
    dp->handleRemoteEvent(Dp::EVT_PEEK_NEXT);
    EXPECT_EQ(value(Dp::EV_NAME), next.name);
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "0");
    EXPECT_EQ(value(Dp::START_TIME), clockOf(next.start));
    dp->handleRemoteEvent(Dp::EVT_PEEK_NEXT);
    EXPECT_EQ(value(Dp::EV_NAME), after.name);
    EXPECT_EQ(value(Dp::STOP_TIME), clockOf(after.start + after.duration));
    dp->handleRemoteEvent(Dp::EVT_SHOW_RUNNING);
    EXPECT_EQ(value(Dp::EV_NAME), running.name);
    EXPECT_GE(value(Dp::PROGRESS_PREC).toInt(), 1);
}

TEST_F(InfoProvider, ChannelEventsWrapAtTheEndsOfTheList) {
    const int last = db->getUserMaxChannel("default");
    ASSERT_GT(last, 2);
    startInto(last, 2, 0);
    dp->handleRemoteEvent(Dp::EVT_PEEK_NEXT);
    dp->handleRemoteEvent(Dp::EVT_NEXT_CHANNEL);
    EXPECT_EQ(tuner->userChannel, 1);
    EXPECT_FALSE(dp->peeking());
    EXPECT_EQ(value(Dp::USER_CHANNEL), "1");
    dp->handleRemoteEvent(Dp::EVT_PERV_CHANNEL);
    EXPECT_EQ(tuner->userChannel, last);
    EXPECT_EQ(value(Dp::SERV_NAME), tuner->serviceName);
}

TEST_F(InfoProvider, WithLogicalNumbersTheBarShowsTheLcn) {
    settings.displayLCN = 1;
    ASSERT_TRUE(db->updateLCNumbering());
    startInto(3, 0, 0);
    EXPECT_EQ(value(Dp::USER_CHANNEL), QString::number(tuner->getUserChannelLCN()));
    EXPECT_NE(tuner->getUserChannelLCN(), 0);
}

TEST_F(InfoProvider, VolumeStepsAsTheRemoteWants) {
    struct Step {
        int from;
        bool up;
        int to;
    } steps[] = {{0, true, 1}, {3, true, 4}, {4, true, 5}, {5, true, 10}, {50, true, 55}, {98, true, 100},
                 {100, true, 100}, {5, false, 3}, {6, false, 1}, {7, false, 2}, {4, false, 3}, {0, false, 0}};
    makeProvider();
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + (s.up ? " up" : " down"));
        settings.volumeLevel = s.from;
        Dp fresh;  // takes the stored level when made
        EXPECT_EQ(*fresh.getDataByName(Dp::VOLUME_PREC), QString::number(s.from));
        link->posted.clear();
        fresh.handleRemoteEvent(s.up ? Dp::EVT_VOLUME_UP : Dp::EVT_VOLUME_DN);
        EXPECT_EQ(fresh.volumeLevel(), s.to);
        EXPECT_EQ(*fresh.getDataByName(Dp::VOLUME_PREC), QString::number(s.to));
        EXPECT_EQ(settings.values["volumeLevel"], QString::number(s.to));
        const auto sent = link->of(s.up ? Cmd::VolumeUp : Cmd::VolumeDown);
        ASSERT_EQ(sent.size(), 1u);  // sent also when nothing changed
        EXPECT_EQ(sent[0].immediate, s.to);
    }
}

TEST_F(InfoProvider, BroadcastNamesStayOneEntryWhateverTheyCarry) {
    // Names from the air with every separator the views know.
    const int abs = absOf(1);
    const std::string language = db->getEPGISOLangCode(abs).toStdString();
    const std::string nasty = "'A;B|C' || char(10) || 'D' || char(1) || 'E' || char(12) || 'F'";
    ASSERT_EQ(sql("UPDATE kanalid SET serv_name=" + nasty + " WHERE channel=" + std::to_string(abs) + ";"),
              "");
    ASSERT_EQ(sql("UPDATE epgdb.epglist_lang SET ev_name=" + nasty + ", ev_desc='x;y' || char(10) || 'z' WHERE lang='" +
                  language + "' AND source_oid IN (SELECT entry FROM epgdb.epglist WHERE channel=" +
                  std::to_string(abs) + ");"),
              "");
    ASSERT_TRUE(db->updateUserChannelNames());
    const Event e = startInto(1, 3, 30);
    const QString safe = QString::fromUtf8("A\u037EB\u2223C D E F");
    EXPECT_EQ(value(Dp::EV_NAME), safe);
    EXPECT_EQ(value(Dp::SERV_NAME), safe);
    EXPECT_EQ(value(Dp::EV_DESC), QString::fromUtf8("x\u037Ey\nz"));  // its line break stays
    // The channel list: one entry per channel, the first one whole.
    const QStringList channels = entries(value(Dp::CHANNEL_LIST));
    EXPECT_EQ(channels.size(), dp->getCurrentChCount());
    EXPECT_EQ(channels.value(0), safe);
    // The day list: one row per show, every row's name whole.
    dp->updateTimeProgLists(true, false);
    const QStringList shows = entries(value(Dp::SHOW_LIST));
    EXPECT_EQ(shows.size(), dp->dayListStarts().size());
    EXPECT_EQ(entries(value(Dp::TIME_LIST)).size(), shows.size());
    EXPECT_EQ(shows.value(0), safe);
    (void)e;
}

TEST_F(InfoProvider, AChannelWithoutGuideShowsItsNumberNameAndNoShow) {
    const int abs = absOf(2);
    for (const char* what : {"events", "language"}) {
        SCOPED_TRACE(what);
        const std::string where = std::string(what) == std::string("events")
                                      ? "DELETE FROM epgdb.epglist WHERE channel=" + std::to_string(abs)
                                      : "DELETE FROM epgdb.epglist_lang WHERE source_oid IN (SELECT entry FROM "
                                        "epgdb.epglist WHERE channel=" + std::to_string(abs) + ")";
        ASSERT_EQ(sql(where + ";"), "");
        settings.userChannelNo = 2;
        setWall(1798329600 + 5000);
        if (!dp) makeProvider();
        tuner->setUserChannelNo(2);
        dp->handleRemoteEvent(Dp::EVT_SHOW_RUNNING);
        EXPECT_EQ(value(Dp::USER_CHANNEL), "2");
        EXPECT_EQ(value(Dp::SERV_NAME), tuner->serviceName);
        EXPECT_FALSE(tuner->serviceName.isEmpty());
        EXPECT_EQ(value(Dp::EV_NAME), "");
        EXPECT_EQ(value(Dp::START_TIME), "");
        EXPECT_EQ(value(Dp::STOP_TIME), "");
        EXPECT_EQ(value(Dp::PROGRESS_PREC), "-1");
        EXPECT_FALSE(dp->endOfShowTimer().isActive());
        guide->channels->setDataIndex(1);
        dp->handleRemoteEvent(Dp::EVT_CH_LIST_DN);
        EXPECT_EQ(dp->builtGuideChannel(), abs);
        EXPECT_TRUE(dp->dayListStarts().isEmpty());
        EXPECT_EQ(value(Dp::SHOW_LIST), "");
    }
}

TEST_F(InfoProvider, AShowOfNoLengthHasNoTimesNoProgressAndNoEndTimer) {
    const Event e = event(absOf(1), 3);
    ASSERT_EQ(sql("UPDATE epgdb.epglist SET dur_sec=0 WHERE channel=" + std::to_string(absOf(1)) +
                  " AND start_epoch=" + std::to_string(e.start) + ";"),
              "");
    // At its start the show before has ended and this one has no length: nothing runs.
    setWall(e.start + 1);
    makeProvider();
    dp->handleRemoteEvent(Dp::EVT_PEEK_NEXT);  // the next one: of no length
    dp->handleRemoteEvent(Dp::EVT_SHOW_RUNNING);
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "-1");
    // Peeked from before it, the show of no length is shown without times.
    setWall(e.start - 10);
    dp->handleRemoteEvent(Dp::EVT_SHOW_RUNNING);
    dp->endOfShowTimer().stop();
    dp->handleRemoteEvent(Dp::EVT_PEEK_NEXT);
    EXPECT_EQ(value(Dp::EV_NAME), e.name);
    EXPECT_EQ(value(Dp::PROGRESS_PREC), "-1");
    EXPECT_EQ(value(Dp::START_TIME), "");
    EXPECT_EQ(value(Dp::STOP_TIME), "");
    EXPECT_FALSE(dp->endOfShowTimer().isActive());
}

TEST_F(InfoProvider, ElidedNamesTakeTheDescription) {
    struct Case {
        const char *name, *desc, *shown;
    } cases[] = {{"Evening News...", "Evening News and weather", "Evening News and weather"},
                 {"Evening News...", "Weather", "Evening News..."},
                 {"Evening News", "Evening News and weather", "Evening News"}};
    for (const Case& c : cases) {
        QString name = QString::fromUtf8(c.name), desc = QString::fromUtf8(c.desc);
        Dp::extendElidedShowName(name, desc);
        EXPECT_EQ(name, c.shown) << c.name << " / " << c.desc;
        EXPECT_EQ(desc, c.desc);
    }
}

TEST_F(InfoProvider, ChannelSlicesStayInsideTheList) {
    makeProvider();
    const int n = dp->getCurrentChCount();
    ASSERT_EQ(n, db->getUserMaxChannel("default"));
    struct Slice {
        int first, count, size;
    } slices[] = {{2, 3, 3}, {2, -1, n - 2}, {n - 1, 5, 1}, {n, 1, 0}, {n + 4, -1, 0}, {-1, 2, 0}};
    for (const Slice& s : slices) {
        QStringList names{"stale"};
        QList<int> abs{99};
        dp->getCurrentChNameList(names, s.first, s.count);
        dp->getCurrentAbsChList(abs, s.first, s.count);
        EXPECT_EQ(names.size(), s.size) << s.first << " " << s.count;
        EXPECT_EQ(abs.size(), s.size) << s.first << " " << s.count;
        if (s.size > 0) {
            EXPECT_EQ(abs.value(0), absOf(s.first + 1));
        }
    }
}

TEST_F(InfoProvider, DayListsHaveTimesGapsTheDividerAndRunTo3AfterSix) {
    const int abs = absOf(1);
    // 20:15 on the guide's first day.
    setWall(1798329600 + 20 * 3600 + 15 * 60);
    makeProvider();
    guide->channels->setDataIndex(0);
    const std::string expected = sql(
        "SELECT count(*) FROM epgdb.epglist e, epgdb.epglist_lang l WHERE e.channel=" + std::to_string(abs) +
        " AND e.entry=l.source_oid AND l.lang='" + db->getEPGISOLangCode(abs).toStdString() +
        "' AND e.start_epoch+e.dur_sec>1798402500 AND e.start_epoch<1798416000+10800;");
    dp->handleRemoteEvent(Dp::EVT_TODAYS_GUIE);
    const QStringList times = entries(value(Dp::TIME_LIST)), shows = entries(value(Dp::SHOW_LIST));
    ASSERT_EQ(times.size(), shows.size());
    const QList<int>& starts = dp->dayListStarts();
    // Every show, and one divider before the first show from midnight on.
    int divider = -1;
    for (int i = 0; i < shows.size(); ++i)
        if (starts[i] == -1) {
            EXPECT_EQ(divider, -1) << "one divider";
            divider = i;
        }
    ASSERT_GT(divider, 0);
    EXPECT_EQ(shows[divider], QString(QChar(0x0C)) + db->getLangItemById(93) + ":");
    EXPECT_EQ(times[divider], "");
    EXPECT_GE(starts[divider + 1], 1798416000);
    EXPECT_LT(starts[divider - 1], 1798416000);
    EXPECT_EQ(QString::number(shows.size() - 1), QString::fromStdString(expected));
    EXPECT_LT(starts.last(), 1798416000 + 10800);  // to 03:00
    EXPECT_EQ(times[0], clockOf(starts[0]));
    EXPECT_LE(starts[0], 1798402500);  // the running show first
}

TEST_F(InfoProvider, TheCzechCapturesGuideListsItsShowsByDay) {
    // The capture's services laid over the first channels, with its guide.
    ASSERT_NO_FATAL_FAILURE(stb::test::layCzechGuide([this](const std::string& q) { return sql(q); },
                                                     [this](int user) { return absOf(user); }));

    // A minute into the first service's first show, and 20:15 that day: the shows of the
    // day from the running one on, to 03:00 the next day when it is after 18:00.
    const std::string first =
        sql("SELECT min(start_epoch) FROM epgdb.epglist WHERE channel=" + std::to_string(absOf(1)) + ";");
    ASSERT_NE(first, "") << "no guide for the service";
    ASSERT_EQ(first.find("error"), std::string::npos) << first;
    const qint64 midnight = QDateTime::fromSecsSinceEpoch(std::stoll(first)).date().startOfDay().toSecsSinceEpoch();
    int dividersSeen = 0;
    for (const qint64 now : {std::stoll(first) + 60, midnight + 20 * 3600 + 15 * 60}) {
        SCOPED_TRACE(clockOf(now).toStdString());
        setWall(now);
        if (!dp) makeProvider();
        const qint64 end = midnight + 86400 + (now > midnight + 18 * 3600 ? 3 * 3600 : 0);
        for (int i = 0; i < int(std::size(stb::test::kCzechServices)); ++i) {
            const int abs = absOf(i + 1);
            SCOPED_TRACE(stb::test::kCzechServices[i]);
            guide->channels->setDataIndex(i);
            dp->handleRemoteEvent(Dp::EVT_TODAYS_GUIE);
            // What the guide holds for the day, in start order (names hold ";", "|" and line
            // feeds, so the rows are parted by control characters no text has).
            std::vector<Event> held;
            const QString rows = QString::fromStdString(
                sql("SELECT e.start_epoch || char(31) || e.dur_sec || char(31) || l.ev_name || char(30) FROM "
                    "epgdb.epglist e, epgdb.epglist_lang l WHERE e.channel=" +
                    std::to_string(abs) + " AND e.entry=l.source_oid AND l.lang='" +
                    db->getEPGISOLangCode(abs).toStdString() + "' AND l.ev_name<>'' AND e.start_epoch+e.dur_sec>" +
                    std::to_string(now) + " AND e.start_epoch<" + std::to_string(end) + " ORDER BY e.start_epoch;"));
            for (const QString& row : rows.split(QChar(30), Qt::SkipEmptyParts)) {
                const QStringList f = row.split(QChar(31));
                if (f.size() != 3) continue;  // the last line feed
                held.push_back(Event{f[0].trimmed().toLongLong(), f[1].toInt(), f[2]});
            }
            ASSERT_FALSE(held.empty());
            const QStringList times = entries(value(Dp::TIME_LIST)), shows = entries(value(Dp::SHOW_LIST));
            const QStringList marks = entries(value(Dp::TASK_LIST));
            const QList<int>& starts = dp->dayListStarts();
            ASSERT_EQ(times.size(), starts.size());
            ASSERT_EQ(shows.size(), starts.size());
            ASSERT_EQ(marks.size(), starts.size());
            size_t k = 0;
            qint64 prevEnd = now;
            int dividers = 0;
            for (int r = 0; r < starts.size(); ++r) {
                SCOPED_TRACE(r);
                EXPECT_EQ(marks[r], "") << "no task";
                if (starts[r] == -1) {
                    ASSERT_TRUE(shows[r].startsWith(QChar(0x0C))) << shows[r].toStdString();
                    if (shows[r] == QString(QChar(0x0C)) + db->getLangItemById(93) + ":") {
                        ++dividers;
                        ASSERT_LT(k, held.size());
                        EXPECT_GE(held[k].start, midnight + 86400)
                            << "the divider before the first show after midnight";
                        EXPECT_LT(held[k - 1].start, midnight + 86400);
                    } else {
                        // A pause of more than 61 s: from the end of the show before to the next.
                        ASSERT_LT(k, held.size());
                        EXPECT_GT(held[k].start - prevEnd, 61);
                        EXPECT_EQ(times[r], clockOf(prevEnd));
                        EXPECT_EQ(shows[r], QString(QChar(0x0C)) + "- " + clockOf(held[k].start) + " " +
                                                db->getLangItemById(134));
                        prevEnd = held[k].start;  // the row stands for the pause
                    }
                    continue;
                }
                ASSERT_LT(k, held.size()) << "a show the guide does not hold";
                const Event& e = held[k];
                EXPECT_EQ(starts[r], e.start);
                EXPECT_EQ(times[r], clockOf(e.start));
                // Broadcast names are one entry each; an elided one is extended from its text.
                const QString cell = KvQGUIValueText::cell(e.name);
                if (e.name.endsWith(QStringLiteral("...")))
                    EXPECT_TRUE(shows[r].startsWith(cell.left(cell.size() - 3))) << shows[r].toStdString();
                else
                    EXPECT_EQ(shows[r], cell);
                if (k > 0 || e.start > now) {
                    EXPECT_LE(e.start - prevEnd, 61) << "a gap row was due";
                }
                prevEnd = e.start + e.duration;
                ++k;
            }
            EXPECT_EQ(k, held.size()) << "every show of the day";
            EXPECT_EQ(dividers, held.back().start >= midnight + 86400 ? 1 : 0);
            dividersSeen += dividers;
        }
    }
    EXPECT_GT(dividersSeen, 0) << "the capture's evenings run past midnight";
}

TEST_F(InfoProvider, APauseOfMoreThan61SecondsGetsAGapRow) {
    const int abs = absOf(1);
    const Event a = event(abs, 10), b = event(abs, 11), c = event(abs, 12);
    // Shorten a by 61 s (no gap) and b by 62 s (one gap).
    ASSERT_EQ(sql("UPDATE epgdb.epglist SET dur_sec=dur_sec-61 WHERE channel=" + std::to_string(abs) +
                  " AND start_epoch=" + std::to_string(a.start) + "; UPDATE epgdb.epglist SET dur_sec=dur_sec-62 "
                  "WHERE channel=" + std::to_string(abs) + " AND start_epoch=" + std::to_string(b.start) + ";"),
              "");
    setWall(a.start + 10);
    makeProvider();
    guide->channels->setDataIndex(0);
    dp->handleRemoteEvent(Dp::EVT_TODAYS_GUIE);
    const QStringList times = entries(value(Dp::TIME_LIST)), shows = entries(value(Dp::SHOW_LIST));
    const QList<int>& starts = dp->dayListStarts();
    ASSERT_GE(starts.size(), 4);
    EXPECT_EQ(starts[0], a.start);
    EXPECT_EQ(starts[1], b.start);  // 61 s: none
    EXPECT_EQ(starts[2], -1);       // 62 s: a gap from b's end to c
    EXPECT_EQ(times[2], clockOf(b.start + b.duration - 62));
    EXPECT_EQ(shows[2], QString(QChar(0x0C)) + "- " + clockOf(c.start) + " " + db->getLangItemById(134));
    EXPECT_EQ(starts[3], c.start);
    EXPECT_EQ(dp->dayListDescriptions()[2], db->getLangItemById(134));
}

TEST_F(InfoProvider, LaterDaysStartAtMidnightWithoutAGapAndTheirLabels) {
    setWall(1798329600 + 10 * 3600);  // Sunday 2026-12-27 10:00
    makeProvider();
    guide->channels->setDataIndex(0);
    // The labels' language items; 0: no day there (before today, after the last), no label.
    struct Day {
        int offset, shown;
        int prev, current, next;
    } days[] = {{1, 1, 92, 93, 95}, {2, 2, 94, 95, 96}, {9, 6, 98, 99, 0}, {-3, 0, 0, 92, 93}};
    auto label = [&](int item) { return item == 0 ? QString() : db->getLangItemById(item); };
    for (const Day& d : days) {
        SCOPED_TRACE(d.offset);
        dp->setGuideDayOffset(d.offset);
        EXPECT_EQ(dp->getGuideDayOffset(), d.shown);
        EXPECT_EQ(value(Dp::GUIDE_PREV_DAY), label(d.prev));
        EXPECT_EQ(value(Dp::GUIDE_CURRENT_DAY), label(d.current));
        EXPECT_EQ(value(Dp::GUIDE_NEXT_DAY), label(d.next));
        dp->updateTimeProgLists(true, false);
        ASSERT_FALSE(dp->dayListStarts().isEmpty());
        const qint64 first = dp->dayListStarts().first();
        if (d.shown > 0) {
            // No gap row: the first show that starts from midnight on (one on the stroke
            // of midnight too).
            const qint64 midnight = 1798329600 + d.shown * 86400;
            EXPECT_EQ(QString::number(first),
                      QString::fromStdString(sql("SELECT min(start_epoch) FROM epgdb.epglist WHERE channel=" +
                                                 std::to_string(absOf(1)) +
                                                 " AND start_epoch>=" + std::to_string(midnight) + ";")));
        } else {
            EXPECT_LE(first, 1798329600 + 10 * 3600);  // the running show
            EXPECT_GT(first + dp->dayListDurations().first(), 1798329600 + 10 * 3600);
        }
    }
    dp->handleRemoteEvent(Dp::EVT_NEXT_GUIE);
    EXPECT_EQ(dp->getGuideDayOffset(), 1);
    dp->handleRemoteEvent(Dp::EVT_PREV_GUIE);
    dp->handleRemoteEvent(Dp::EVT_PREV_GUIE);
    EXPECT_EQ(dp->getGuideDayOffset(), 0);
}

// Records which names a provider publishes.
class Published : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

TEST_F(InfoProvider, ATaskToggledFromTheGuideRepublishesOnlyItsMark) {
    setWall(1798329600 + 8 * 3600);
    makeProvider();
    guide->channels->setDataIndex(0);
    dp->handleRemoteEvent(Dp::EVT_TODAYS_GUIE);
    ASSERT_GE(dp->dayListStarts().size(), 4);
    // The scheduler has read its table (as long before at the box's start).
    KvQSTBScheduler::getTaskScheduler()->waitForWrites();
    pump();
    Published seen;
    for (const std::string* n : {&Dp::TASK_LIST, &Dp::TIME_LIST, &Dp::SHOW_LIST}) dp->addDataListener(*n, &seen);
    guide->shows->setDataIndex(2);
    guide->tasks->setDataIndex(2);
    dp->handleRemoteEvent(Dp::EVT_SHOW_LIST_OK);
    EXPECT_EQ(seen.names, std::vector<std::string>{Dp::TASK_LIST});
    EXPECT_EQ(entries(value(Dp::TASK_LIST)).value(2), Dp::kReminderMark);
    EXPECT_EQ(guide->tasks->getDataIndex(), 2);
    dp->handleRemoteEvent(Dp::EVT_SHOW_LIST_OK);  // off again
    EXPECT_EQ(entries(value(Dp::TASK_LIST)).value(2), "");
    dp->handleRemoteEvent(Dp::EVT_SHOW_LIST_REC);
    EXPECT_EQ(entries(value(Dp::TASK_LIST)).value(2), Dp::kRecordMark);
    for (const std::string* n : {&Dp::TASK_LIST, &Dp::TIME_LIST, &Dp::SHOW_LIST}) dp->removeDataListener(*n, &seen);
}

// Two hours and more without a key at 02:30 with automatic power-off: standby, unless
// a task starts within 600 s; then the databases are stored instead.
class HourlyJob : public InfoProvider, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(HourlyJob, AtNightPowersDownUnlessATaskIsNear) {
    const int taskInSecs = GetParam().first;  // 0: none
    const bool powersDown = GetParam().second;
    // The provider starts at 01:30 after an hour without a key: its first hourly run,
    // at 02:30, finds the keys idle for over two hours.
    advanceMs(3600 * 1000 + 5000);
    const qint64 at0130 = 1798329600 + 86400 + 3600 + 1800;
    setWall(at0130);
    makeProvider(true);
    system.curAutoPowerOff = 1;
    if (taskInSecs > 0) {
        KvQSTBScheduler* s = KvQSTBScheduler::getTaskScheduler();
        s->waitForWrites();
        pump();
        s->addOrRemoveSchedTask(1, absOf(1), unsigned(at0130 + 3600 + taskInSecs), 600, QStringLiteral("Near"));
        s->waitForWrites();
        pump();
        ASSERT_EQ(s->taskList().size(), 1);
    }
    link->posted.clear();
    advanceMs(3600 * 1000 - 10);
    pump();
    advance(20);
    EXPECT_EQ(proxy->standby, powersDown);
    EXPECT_EQ(link->of(Cmd::PowerDown).size(), powersDown ? 1u : 0u);
    EXPECT_EQ(link->of(Cmd::StoreDatabases).size(), powersDown ? 0u : 1u);
    EXPECT_EQ(link->of(Cmd::StoreConfigurationDatabase).size(), 1u);  // the power-down's own, or the job's
    if (powersDown) {
        EXPECT_EQ(link->displays.back(), "----");
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, HourlyJob,
                         ::testing::Values(std::make_pair(0, true), std::make_pair(601, true),
                                           std::make_pair(500, false)));

TEST_F(InfoProvider, FrontPanelTextHoldsForItsTimeThenTheClock) {
    setWall(0);  // the clock not set yet
    makeProvider();
    dp->updateFrontDisplay(QStringLiteral("P  3"), 1000);
    EXPECT_EQ(link->displays.back(), "P  3");
    dp->restoreFrontDisplay();  // a clock tick during the hold
    EXPECT_EQ(link->displays.back(), "P  3");
    advance(1000);
    EXPECT_EQ(link->displays.back(), "--:--");
    setWall(1798329600 + 3600 * 9 + 60 * 7);
    dp->updateFrontDisplay(QStringLiteral("STBY"), 0);  // held without end
    dp->restoreFrontDisplay();
    EXPECT_EQ(link->displays.back(), "STBY");
    dp->updateFrontDisplay(QStringLiteral("P 12"), 100);
    advance(100);
    EXPECT_EQ(link->displays.back(), "09:07");
}

TEST_F(InfoProvider, MuteTextFollowsTheMenuLanguage) {
    makeProvider();
    EXPECT_EQ(value(Dp::MUTE_TEXT), db->getLangItemById(111));
    const QString english = value(Dp::MUTE_TEXT);
    system.setDataByName(KvQSTBSystem::MenuLanguage, QStringLiteral("2"));  // German
    EXPECT_EQ(value(Dp::MUTE_TEXT), "Stumm");
    EXPECT_NE(english, "Stumm");
    system.setDataByName(KvQSTBSystem::MenuLanguage, QStringLiteral("1"));
    EXPECT_EQ(value(Dp::MUTE_TEXT), english);
    dp->setDataByName(Dp::MUTE_TEXT, QStringLiteral("x"));
    dp->handleRemoteEvent(Dp::EVT_MUTE);
    EXPECT_EQ(value(Dp::MUTE_TEXT), db->getLangItemById(111));
    // Codes of other providers do nothing here.
    const QString before = value(Dp::EV_NAME);
    dp->handleRemoteEvent(0x7C000 + 1);
    dp->handleRemoteEvent(0x7C000 + 2);
    EXPECT_EQ(value(Dp::EV_NAME), before);
}

}  // namespace
