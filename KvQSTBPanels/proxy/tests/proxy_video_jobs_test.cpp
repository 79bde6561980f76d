// The proxy's video jobs on the fake core link: a timer recording's start over whatever
// job runs (with the disk checks), a request meeting the running job, and the close of
// the play bar. The play bars are stand-ins that start their job through the control
// front, as the real ones do.
#include <gtest/gtest.h>

#include <vector>

#include "KvQDataProvider.h"
#include "KvSTBControlFactory.h"
#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using stb::test::ProxyTest;

// The settings object's USB check answers.
constexpr int kUsable = 1, kTooSmall = 2, kTooFull = 3, kNoDisk = 4;

// An information bar with the job icons.
class IconBar : public stb::test::StandInInfoBar, public KvQSTBJobIcons {
public:
    // Counts the calls, so that a test can tell that closing a play bar reached the icons through
    // the information bar.
    void hideJobIcons() override { ++iconHides; }
    int iconHides = 0;
};

// Collects the job IDs the proxy reports, in order. They are the IDs of the jobs that ended, not
// those of the stop commands, which have IDs of their own.
class Hooks : public KvQSTBProxyHooks {
public:
    void handleNotifyJobStatus(int id) override { jobs.push_back(id); }
    std::vector<int> jobs;
};

class VideoJobs : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        KvQSTBProxy::panelMaker = &maker;
        KvQSTBProxy::hooks = &hooks;
        settings.usbPresent = 1;
        makeProxy();
    }
    // Opens a play bar as the key dispatcher does; its job's ID.
    int open(const char* request) {
        // Form feeds part the fields: panel name, show, channel. The show stays empty here, hence
        // two separators in a row, and the start time and duration that a timer recording appends
        // are left off.
        proxy->showNamedPanel(QLatin1String(request) + QChar(0x0C) + QChar(0x0C) + QString::number(absOf(1)));
        // The job ID is read back from the bar's own data; 0 means that no bar came up. The cast
        // holds because the fixture's maker supplies the bars.
        return proxy->videoPanel ? static_cast<stb::test::StandInPlayBar*>(proxy->videoPanel)
                                       ->data.getDataByName("video_job_id")
                                       ->toInt()
                                 : 0;
    }
    size_t posIn(int id) { return size_t(link->indexOf(id)); }

    stb::test::StandInPlayBarMaker maker{proxy};
    Hooks hooks;
};

TEST_F(VideoJobs, ATimerRecordingStopsThePlaybackFirstThenRecordsTheChannel) {
    const int playback = open("videoPanelPlayback");
    ASSERT_GT(playback, 0);
    KvQSTBNamedComponent* bar = proxy->videoPanel;
    const int abs = absOf(3);
    // The semicolon and the quotes in the title must come through unchanged to the panel request
    // compared below.
    const int job = proxy->requestRecordStart(abs, QStringLiteral("News; \"late\""), 1700000000u, 3600);
    ASSERT_GT(job, 0);
    const auto stops = sent(Cmd::Stop);
    ASSERT_EQ(stops.size(), 1u);
    const int stopAt = link->indexOf(stops[0].id);
    EXPECT_LT(stopAt, link->indexOf(job));  // the old job ends before the new one starts
    EXPECT_EQ(stops[0].record->getJobID(), playback);
    EXPECT_EQ(hooks.jobs, std::vector<int>{playback});
    ASSERT_FALSE(sent(Cmd::GetVideoStatus).empty());
    EXPECT_FALSE(sent(Cmd::ShowChannel).empty());
    ASSERT_FALSE(maker.requests.empty());
    const QChar sep(0x0C);
    // The whole request in its field order: panel, show, channel, start time, duration. The
    // numbers travel as decimal text, so 1700000000u arrives as "1700000000".
    EXPECT_EQ(maker.requests.back(), QStringLiteral("videoPanelRecord") + sep + QStringLiteral("News; \"late\"") + sep +
                                         QString::number(abs) + sep + QStringLiteral("1700000000") + sep +
                                         QStringLiteral("3600"));
    // The ID that requestRecordStart returned is also the ID of the posted start command, which is
    // why it can be looked up in the link's list.
    EXPECT_EQ(link->posted[size_t(link->indexOf(job))].code, Cmd::StartRecord);
    EXPECT_EQ(proxy->videoPanel, maker.last);
    EXPECT_EQ(proxy->namedPanel, maker.last);
    EXPECT_TRUE(maker.last->visible);
    EXPECT_TRUE(maker.last->isEnabled());
    EXPECT_FALSE(proxy->notifyPinned);
    // One disk check for the one recording start, asked with false; opening the playback before it
    // asked for none.
    EXPECT_EQ(settings.usableChecks, std::vector<bool>{false});
    EXPECT_NE(proxy->videoPanel, bar);
    EXPECT_EQ(notice(), QString());  // no recording was cut, so nothing to say
}

TEST_F(VideoJobs, ARecordingCutByANewOneIsStoppedAndSaysSo) {
    const int first = proxy->requestRecordStart(absOf(1), QStringLiteral("First"), 1u, 600);
    ASSERT_GT(first, 0);
    const int second = proxy->requestRecordStart(absOf(2), QStringLiteral("Second"), 2u, 600);
    ASSERT_GT(second, 0);
    const auto stops = sent(Cmd::Stop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].record->getJobID(), first);
    EXPECT_LT(link->indexOf(stops[0].id), link->indexOf(second));
    EXPECT_EQ(hooks.jobs, std::vector<int>{first});
    EXPECT_EQ(notice(), text(181));
    // Refused after the cut: both are said.
    settings.usbPresent = 0;
    // The running recording is stopped before the disk is found missing, so a refused request
    // still costs the old job. The notice then has two lines, the cut first and the reason second.
    EXPECT_EQ(proxy->requestRecordStart(absOf(3), QStringLiteral("Third"), 3u, 600), 0);
    EXPECT_EQ(sent(Cmd::Stop).back().record->getJobID(), second);
    EXPECT_EQ(notice(), text(181) + QLatin1Char('\n') + text(174));
    EXPECT_EQ(proxy->videoPanel, nullptr);
}

TEST_F(VideoJobs, RefusalsStopTheRunningJobAndNameTheReason) {
    // The rows fix the order of the checks: with a disk that is both unwritable and too full, item
    // 270 wins over 172. An answer of kNoDisk or 0 ends in 174, the same text as for no disk at
    // all.
    const struct {
        int present;
        bool writable;
        int usable, item;
    } cases[] = {
        {0, true, kUsable, 174},  {1, false, kUsable, 270}, {1, false, kTooFull, 270}, {1, true, kTooSmall, 171},
        {1, true, kTooFull, 172}, {1, true, kNoDisk, 174},  {1, true, 0, 174},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // A timeshift runs rather than a recording, so the notice holds the reason alone, without
        // the line about a cut recording.
        const int timeshift = open("videoPanelTimeshift");
        ASSERT_GT(timeshift, 0);
        settings.usbPresent = c.present;
        settings.writable = c.writable;
        settings.usable = c.usable;
        // The link keeps its commands from round to round, so the count is compared before and
        // after the request instead of with zero.
        const size_t records = sent(Cmd::StartRecord).size();
        EXPECT_EQ(proxy->requestRecordStart(absOf(2), QStringLiteral("x"), 1u, 60), 0);
        EXPECT_EQ(sent(Cmd::Stop).back().record->getJobID(), timeshift);
        EXPECT_EQ(proxy->videoPanel, nullptr);
        EXPECT_EQ(sent(Cmd::StartRecord).size(), records);
        EXPECT_EQ(notice(), text(c.item));
        // Clears the notice, so that the next row can't pass on the text left by this one.
        proxy->notifyHide();
    }
}

TEST_F(VideoJobs, ARequestMeetingTheRunningJob) {
    const QString running = text(180) + QLatin1Char(' ');
    // The notice depends on bar and key together: 0xF056 is silent over a recording but gives item
    // 176 over a timeshift, while 0xF01C does the reverse, giving 175 over the recording. An
    // unknown bar or another key such as 0x30 gives none.
    const struct {
        const char* bar;
        int key;
        int kindItem;  // 0: no notice
    } cases[] = {
        {"videoPanelRecord", -1, 175},        {"videoPanelRecord", 0xF01C, 175},
        {"videoPanelRecord", 0xF050, 175},    {"videoPanelRecord", 0xF056, 0},
        {"videoPanelTimeshift", 0xF01C, 0},   {"videoPanelTimeshiftPause", 0xF01C, 0},
        {"videoPanelTimeshift", 0xF056, 176}, {"videoPanelTimeshift", 0xF050, 0},
        {"videoPanelPlayback", 0xF050, 0},    {"videoPanelPlayback", -1, 177},
        {"videoPanelMusic", -1, 244},         {"videoPanelOther", -1, 0},
        {"videoPanelRecord", 0x30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bar) + " " + std::to_string(c.key));
        open(c.bar);
        ASSERT_NE(proxy->videoPanel, nullptr);
        KvQSTBNamedComponent* bar = proxy->videoPanel;
        // Hidden first, so that the visibility checked below can come from the collision alone.
        // The bar must return even in the rows without a notice.
        bar->setVisible(false);
        proxy->videoJobCollision(c.key);
        EXPECT_EQ(notice(), c.kindItem ? running + text(c.kindItem).toLower() : QString());
        EXPECT_EQ(proxy->namedPanel, bar);
        EXPECT_TRUE(bar->visible);
        EXPECT_TRUE(bar->isEnabled());
        // Ends the job without the follow-up requests, leaving no bar open for the next row.
        proxy->stopVideoJob(true);
        proxy->notifyHide();
    }
    proxy->videoJobCollision(-1);  // no play bar: nothing
    EXPECT_EQ(notice(), QString());
}

TEST_F(VideoJobs, ClosingThePlayBarRetunesOnlyAfterAPlayback) {
    auto* bar = new IconBar();
    bar->visible = false;
    proxy->addItem(bar);  // the tree owns it
    proxy->infoPanel = bar;
    // With true: closed and reported, nothing else.
    const int a = open("videoPanelPlayback");
    // Taken after the bar is open, so that commands sent by the opening don't count against the
    // close.
    size_t status = sent(Cmd::GetVideoStatus).size(), shows = sent(Cmd::ShowChannel).size();
    proxy->stopVideoJob(true);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    EXPECT_EQ(proxy->namedPanel, nullptr);
    EXPECT_EQ(hooks.jobs.back(), a);
    EXPECT_EQ(sent(Cmd::GetVideoStatus).size(), status);
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shows);
    // After a recording: only the stream status of the channel watched.
    const int b = open("videoPanelRecord");
    // Differs from the bar's own channel, absOf(1), so the status request below shows which of the
    // two the proxy used.
    proxy->streamStatusChannel = absOf(2);
    const int requests = proxy->streamStatusRequests;
    shows = sent(Cmd::ShowChannel).size();
    proxy->stopVideoJob();
    EXPECT_EQ(hooks.jobs.back(), b);
    // The status count still dates from before the first close, so this one request is all that
    // the first close, the second opening and the second close sent together.
    ASSERT_EQ(sent(Cmd::GetVideoStatus).size(), status + 1);
    EXPECT_EQ(sent(Cmd::GetVideoStatus).back().channel, absOf(2));
    EXPECT_EQ(proxy->streamStatusRequests, requests + 1);
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shows);
    EXPECT_EQ(bar->iconHides, 2);
    // Nothing open: nothing happens.
    proxy->stopVideoJob();
    EXPECT_EQ(sent(Cmd::GetVideoStatus).size(), status + 1);
}

}  // namespace
