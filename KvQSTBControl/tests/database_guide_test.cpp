// Programme-guide access over the guide database the sweep of the generated air filled:
// the guide language of a channel, the event running now and the next one, and the grid
// of a window per channel with its rebuild in Qt's global thread pool.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QtConcurrent/QtConcurrent>

#include "KvQGUIMatrixView.h"
#include "KvQGUIValueText.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "database_test_env.h"
#include "sweep_databases.h"
#include "testing/subprocess.h"

namespace {

class Receiver : public QObject {
public:
    int events = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++events;
        return true;
    }
};

class Tasks : public KvQSTBTaskLookup {
public:
    unsigned int reminderAt = 0;
    int showInTaskList(int, unsigned int start, int) override { return start == reminderAt ? 1 : 0; }
};

class GuideTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db->setTaskLookup(&tasks);
    }
    void TearDown() override {
        KvQSTBDatabase::guideRebuildEnded = nullptr;
        DatabaseTest::TearDown();
    }
    std::string sql(const std::string& query) {
        const auto r = stb::test::runProcess(
            {"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_info.db"),
             "ATTACH DATABASE '" + hostPath("/tmp/dvb_info_epg.db") + "' AS epgdb; " + query});
        std::string out = r.exitStatus == 0 ? r.out : "error: " + r.err;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The channel with the most guide events, and one of its languages.
    int busiestChannel() {
        return std::stoi("0" + sql("SELECT channel FROM epglist GROUP BY channel ORDER BY count(*) DESC LIMIT 1;"));
    }
    Tasks tasks;
};

TEST_F(GuideTest, LanguageNowAndNext) {
    const int channel = busiestChannel();
    ASSERT_GT(channel, 0);
    const std::string languages =
        sql("SELECT group_concat(lang, ';') FROM (SELECT DISTINCT l.lang FROM epglist e, epglist_lang l WHERE "
            "e.channel=" + std::to_string(channel) + " AND e.entry=l.source_oid ORDER BY l.lang);");
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(db->getEPGLangCodes(channel).toStdString(), languages);
    // Without a preferred language of the channel's, its first language.
    const QString language = db->getEPGISOLangCode(channel);
    EXPECT_EQ(language.toStdString(), languages.substr(0, languages.find(';')));
    // The event running a second after an event's start is that event.
    const std::string row = sql(
        "SELECT e.start_epoch || '|' || e.dur_sec || '|' || l.ev_name FROM epglist e, epglist_lang l WHERE "
        "e.channel=" + std::to_string(channel) + " AND e.entry=l.source_oid AND l.lang='" + language.toStdString() +
        "' AND e.dur_sec>0 ORDER BY e.start_epoch LIMIT 1 OFFSET 1;");
    const QStringList f = QString::fromStdString(row).split('|');
    ASSERT_EQ(f.size(), 3) << row;
    const unsigned int start = f[0].toUInt();
    QString name, description;
    unsigned int from = 0, to = 0;
    ASSERT_TRUE(db->getShowInfo(channel, start + 1, name, description, from, to));
    EXPECT_EQ(from, start);
    EXPECT_EQ(to, start + f[1].toUInt());
    EXPECT_TRUE(name.endsWith(" " + f[2])) << name.toStdString();
    EXPECT_FALSE(name.startsWith(" ")) << name.toStdString();
    // Next: the first event starting after that moment.
    KvQSTBStatementUse next(*db, KvQSTBStatements::GuideNextEvent);
    next.bind(":whereAbsChannel", channel).bind(":whereCurTime1", start + 1).bind(":whereCurTime2", start + 1);
    next.bind(":whereLangCode", language).run("next");
    ASSERT_TRUE(next.next());
    EXPECT_GE(next.value(3).toUInt(), to);
    // Long before the guide nothing runs; the name keeps what it held behind the channel.
    name = "kept";
    EXPECT_FALSE(db->getShowInfo(channel, 1000, name, description, from, to));
    EXPECT_TRUE(name.endsWith(" kept")) << name.toStdString();
}

TEST_F(GuideTest, GridOfAWindowPerChannel) {
    Receiver receiver;
    db->setGuideReceiver(&receiver);
    const int channel = busiestChannel();
    const unsigned int t =
        std::stoul(sql("SELECT min(start_epoch) FROM epglist WHERE channel=" + std::to_string(channel) + ";")) + 60;
    const int span = 6 * 3600;
    // Rebuilds asked for at once from several pool threads: each ends with the map of
    // the latest window and at least one completion event.
    QList<QFuture<void>> work;
    for (int i = 0; i < 4; ++i) work.append(QtConcurrent::run([=] { KvQSTBDatabase::updateMatrixGuideLUT(t, span); }));
    for (auto& w : work) w.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return receiver.events > 0; }));
    tasks.reminderAt = 0;
    QList<int> channels{channel, 999999};
    QStringList names{"Chan;nel|One", "Nobody"};
    QString cells, widths;
    QList<KvQUIntList> starts;
    QList<KvQIntList> durations;
    db->getMatrixGuide(channels, names, cells, starts, widths, durations, t, span + 1800);
    const QStringList rows = cells.split('|');
    ASSERT_EQ(rows.size(), 2) << cells.toStdString();
    // The name stays one cell: its separators become the look-alike characters.
    EXPECT_TRUE(rows[0].startsWith(" " + KvQGUIValueText::cell("Chan;nel|One") + ";")) << rows[0].toStdString();
    EXPECT_EQ(rows[1], " Nobody");
    ASSERT_EQ(starts.size(), 2);
    ASSERT_GT(starts[0].size(), 2);
    EXPECT_EQ(durations[0].size(), starts[0].size());
    for (int i = 2; i < starts[0].size(); ++i) EXPECT_LE(starts[0][i - 1], starts[0][i]);
    int total = 0;
    const QStringList w = widths.split('|')[0].split(';');
    EXPECT_EQ(w.size(), starts[0].size());
    for (const QString& x : w) total += x.toInt();
    EXPECT_GE(total, span + 1800 - 86400);
    // A reminder marks its event's cell.
    tasks.reminderAt = starts[0].last();
    cells.clear();
    widths.clear();
    db->getMatrixGuide(channels, names, cells, starts, widths, durations, t, span + 1800);
    EXPECT_TRUE(cells.contains(QString::fromUtf8("\u2714"))) << cells.toStdString();
    // Deleted, the receiver gets nothing more; a rebuild still runs.
    const int before = receiver.events;
    db->setGuideReceiver(nullptr);
    KvQSTBDatabase::updateMatrixGuideLUT(t, span);
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.events, before);
}

TEST_F(GuideTest, ARequestArrivingJustAsARebuildEndsIsRun) {
    Receiver receiver;
    db->setGuideReceiver(&receiver);
    const int channel = busiestChannel();
    const unsigned int first =
        std::stoul(sql("SELECT min(start_epoch) FROM epglist WHERE channel=" + std::to_string(channel) + ";")) + 60;
    const int span = 3 * 3600;
    auto firstEventOfTheMap = [&](unsigned int t) -> long long {
        QList<int> channels{channel};
        QStringList names{"One"};
        QString cells, widths;
        QList<KvQUIntList> starts;
        QList<KvQIntList> durations;
        db->getMatrixGuide(channels, names, cells, starts, widths, durations, t, span + 1800);
        return starts.size() == 1 && starts[0].size() > 1 ? (long long)starts[0][1] : -1;
    };
    // The map of the window has the event running at its start; a map of another day
    // has none before the window's end.
    auto holds = [&](unsigned int window) {
        const long long e = firstEventOfTheMap(window);
        return e >= 0 && e <= (long long)window + span && e + 86400 > (long long)window + span;
    };
    KvQSTBDatabase::updateMatrixGuideLUT(first, span);
    ASSERT_TRUE(holds(first));
    // The rebuild of one window has found no further request; just then another thread
    // asks for another window, and the ending rebuild waits until that call returns.
    const unsigned int one = first + 86400, other = first + 2 * 86400;
    int ended = 0;
    KvQSTBDatabase::guideRebuildEnded = [&] {
        if (ended++ == 0) QtConcurrent::run([&] { KvQSTBDatabase::updateMatrixGuideLUT(other, span); }).waitForFinished();
    };
    KvQSTBDatabase::updateMatrixGuideLUT(one, span);
    KvQSTBDatabase::guideRebuildEnded = nullptr;
    EXPECT_EQ(ended, 2) << "the later request ran no rebuild";
    EXPECT_TRUE(holds(other)) << "the grid keeps the earlier window";
}

TEST_F(GuideTest, ARequestMadeAsARebuildEndsIsRunToo) {
    Receiver receiver;
    db->setGuideReceiver(&receiver);
    const int channel = busiestChannel();
    const unsigned int first =
        std::stoul(sql("SELECT min(start_epoch) FROM epglist WHERE channel=" + std::to_string(channel) + ";")) + 60;
    // Three windows a day apart; the grid's first event tells which one the map holds.
    const int span = 3 * 3600;
    const unsigned int windows[3] = {first, first + 86400, first + 2 * 86400};
    QList<int> channels{channel};
    QStringList names{"One"};
    auto firstEventOfTheMap = [&](unsigned int t) -> long long {
        QString cells, widths;
        QList<KvQUIntList> starts;
        QList<KvQIntList> durations;
        db->getMatrixGuide(channels, names, cells, starts, widths, durations, t, span + 1800);
        return starts.size() == 1 && starts[0].size() > 1 ? (long long)starts[0][1] : -1;
    };
    auto holds = [&](int w) {
        // The map of window w has the event running at its start; another map has none
        // before the window's end.
        const long long e = firstEventOfTheMap(windows[w]);
        return e >= 0 && e <= (long long)windows[w] + span && e + 86400 > (long long)windows[w] + span;
    };
    KvQSTBDatabase::updateMatrixGuideLUT(windows[0], span);
    ASSERT_TRUE(holds(0));
    // A pool thread rebuilds one window; the moment its map is in, the GUI thread asks for
    // another, which lands while that rebuild ends: now before its last look at the
    // requests, now after it, now after it let go. Every time the later window wins.
    for (int i = 0; i < 150; ++i) {
        const int mine = (2 * i + 1) % 3, later = (2 * i + 2) % 3;
        QFuture<void> rebuild = QtConcurrent::run([&] { KvQSTBDatabase::updateMatrixGuideLUT(windows[mine], span); });
        for (int n = 0; n < 2000000 && !holds(mine); ++n) {
        }
        KvQSTBDatabase::updateMatrixGuideLUT(windows[later], span);
        rebuild.waitForFinished();
        ASSERT_TRUE(holds(later)) << "round " << i << ": the request for window " << later << " was never run";
    }
}

}  // namespace
