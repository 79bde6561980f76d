// Timed recordings and recordings on a USB disk, end to end: the scheduler, the proxy's
// recording start and the core with its real parts on the generated air, recording onto
// a disk that stb-usb plugs (a plain folder disk, so that no mounting is needed), wired as
// start-up wires it (the settings object itself over the box's SQLite files). The box
// clock runs faster than real time, so the recording gaps of minutes pass in seconds.
//
// A timer recording set as the guides set it is offered its start gap ahead, records,
// stops at its end plus the end gap, and leaves a complete file set that FFmpeg reads
// cleanly and the core plays back. A disk that fills ends the recording with the core's
// record error, keeps what was written readable, and loses nothing else stored.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvQApplication.h"
#include "KvQBoxTimer.h"
#include "KvQDataProvider.h"
#include "KvQDataTimeProvider.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSystemAccess.h"
#include "KvSTBControlFactory.h"
#include "air/network_truth.h"
#include "clock/clock.h"
#include "coreHarness.h"
#include "ice/ice_video_state.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "ormelQtEvent.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"
#include "proxy_air_services.h"
#include "product_play_bars.h"
#include "proxy_core_env.h"
#include "proxy_scheduler_wait.h"
#include "proxy_shifting_clock.h"
#include "proxy_test_env.h"
#include "sound/alsa_setup.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;

constexpr double kBoxSpeed = 4;           // box seconds per real second
constexpr int kRecordKind = 2;            // a timer recording
constexpr int kJobStopped = 2002;         // the core's notice of a job that ended normally
constexpr int kRecordErrorNotice = 2005;  // ... of a recording that failed to write
constexpr int kSlackSeconds = 15;         // box seconds the GUI may lag under load

using stb::test::ShiftingClock;

using stb::test::boxNow;
using stb::test::runPumping;
using stb::test::waitLong;

using stb::test::serviceOf;
using stb::test::videoPid;

bool isMpeg2(const air::AirService& s) {
    for (const air::AirStream& st : s.streams)
        if (st.pid == videoPid(s)) return st.codec == "mpeg2video";
    return false;
}


// FFmpeg's messages on a recording that begins and ends where the air was when it
// started and stopped. The decoder complains in many words about the edges (the first
// pictures lack their sequence header or references, the last is cut); what would be a
// fault is below it: the demultiplexer meeting a damaged packet or a lost sync (its own
// messages), which FFmpeg's exit status does not show.
bool onlyCutEdges(const std::string& err) {
    static const char* const kFault[] = {"[mpegts @", "[concat @", "Packet corrupt"};
    for (const char* f : kFault)
        if (err.find(f) != std::string::npos) return false;
    return true;
}

// One text answer of an SQL statement on a database file ("" on failure).
std::string sqlAnswer(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 60000);  // the core may be writing it
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(s); ++c) {
                    const unsigned char* v = sqlite3_column_text(s, c);
                    out += (v ? reinterpret_cast<const char*>(v) : "NULL") + std::string(c + 1 < sqlite3_column_count(s) ? "|" : "\n");
                }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Every notice of the core that goes round the proxy's panels: code and job.
class NoticeListener : public KvQShapeComponent {
public:
    NoticeListener() {
        handlesStbExceptions = true;
        visible = false;
    }
    void handleStbException(QEvent* e) override {
        if (const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData())
            seen.emplace_back(r->getImmediate(), r->getJobID());
    }
    std::vector<int> codesOf(int job) const {
        std::vector<int> codes;
        for (const auto& n : seen)
            if (n.second == job && (n.first == kJobStopped || n.first == kRecordErrorNotice)) codes.push_back(n.first);
        return codes;
    }
    std::vector<std::pair<int, int>> seen;
};

// The sender of a command of the test's own: takes the core's answer.
class ReplyCatcher : public QObject {
public:
    explicit ReplyCatcher(int replyType) : type_(replyType) {}
    bool event(QEvent* e) override {
        if (int(e->type()) != type_) return QObject::event(e);
        if (COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData()) {
            ids.push_back(r->getID());
            ok = r->getErrorCode() == 0;
            KvSTBControlFactory::getSTBControl()->releaseDataObj(r);
        }
        return true;
    }
    bool answered(int id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
    std::vector<int> ids;
    bool ok = false;

private:
    int type_;
};

class TimerRecording : public stb::test::ProxyTest {
protected:
    static void SetUpTestSuite() { stb::test::keepApplicationAndDirectFB(); }
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ProxyTest::SetUp();
        clock = std::make_shared<ShiftingClock>(1);
        stb::clock::setClock(clock);
        KvQDataTimeProvider::getInstance()->blockSignals(true);
        ASSERT_EQ("", stb::videoprov::test::generateAir(rootDir()));
        ASSERT_TRUE(stb::sound::setUpAlsa());
        stb::coretest::layBox(true, false);
        installOrmelStbParts(ormelStbRealParts());

        // Wired as start-up wires it: the settings object itself over the box's SQLite
        // files, the timed tasks' adapter, the play bars from the panel factory.
        provider.selection = tuner.get();
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true, &maker));
        tasks = &wiring->tasks();

        // A disk from the automounter's stand-in, as a plain folder with its reported size;
        // the USB watch has the settings object find it.
        const std::string stick = rootDir() + "/stick";
        ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
        const auto plugged = usb({"plug", stick, "--size", "4G"});
        ASSERT_EQ(plugged.exitStatus, 0) << plugged.err;
        disk = QString::fromStdString(plugged.out.substr(0, plugged.out.find('\n')));
        ASSERT_TRUE(waitLong([&] { return system.curUSBDevPresent == 1; }, 60)) << "the plugged disk was not found";
        ASSERT_EQ(system.mountedUSB, disk);
        ASSERT_EQ(system.isUSBMediaUsable(false), 1);

        listener = new NoticeListener();
        proxy->addItem(listener);
        ASSERT_TRUE(front->isSTBLinkOK());
        ASSERT_NO_FATAL_FAILURE(watchLiveTv(1));

        // The channel to record: the first television service after the one shown.
        for (int user = 2; user < 40 && !recorded; ++user) {
            const air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), absOf(user));
            if (s && s->width != 0 && !s->scrambled && videoPid(*s) > 0 && isMpeg2(*s)) {
                recorded = s;
                recordChannel = absOf(user);
            }
        }
        ASSERT_NE(recorded, nullptr);
    }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;  // waits for its writes
        ProxyTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
        KvQDataTimeProvider::getInstance()->blockSignals(false);
    }
    // Live TV on the user channel; the box at real speed until the stream-status watchdog
    // has its first answer, then fast again.
    void watchLiveTv(int userChannel) {
        clock->setSpeed(1);
        tuner->setUserChannelNo(userChannel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(waitLong([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        ASSERT_TRUE(waitLong([&] { return proxy->streamStatusAnswered; })) << "the core never told the stream's status";
        clock->setSpeed(kBoxSpeed);
    }
    stb::test::ProcessResult usb(std::vector<std::string> args) {
        args.insert(args.begin(), {STB_USB_TOOL, "--root", rootDir()});
        return stb::test::runProcess(args, {"STB_USB_NO_MOUNT=1"});
    }
    KvQSTBScheduler* loadedScheduler() { return stb::test::loadedScheduler(tasks, [this] { pump(); }); }
    void settle(KvQSTBScheduler* s) { stb::test::settleScheduler(s, [this] { pump(); }); }
    QString messageText() {
        const QString* t = KvQApplication::getMessagePanel()->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT);
        return t ? *t : QString();
    }
    // Sets a timer recording as the guides do, waits for its offer and answers OK; the
    // box time of the offer.
    qint64 setAndAccept(KvQSTBScheduler* s, qint64 start, int duration, const char* show) {
        s->addOrRemoveSchedTask(kRecordKind, recordChannel, static_cast<unsigned int>(start), duration,
                                QString::fromLatin1(show));
        settle(s);
        EXPECT_EQ(s->nextTaskRecord().start_epoch, start);
        qint64 offeredAt = 0;
        EXPECT_TRUE(waitLong([&] {
            offeredAt = boxNow();
            return KvQApplication::getMessagePanel()->isVisible() && messageText().contains(QLatin1String(show));
        }));
        emit KvQApplication::getMessagePanel()->actionSelected(1);
        EXPECT_TRUE(waitLong([&] { return maker.lastJob > 0; }));
        settle(s);
        return offeredAt;
    }
    std::string base() const {
        return (disk + QLatin1Char('/') + maker.lastFile.left(maker.lastFile.size() - 3)).toStdString();
    }
    // Gives a stray notice the time to come in.
    void drain() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            KvQBoxTimer::fireDue();
            QThread::msleep(2);
        }
    }
    // The parts of the recording that exist, as FFmpeg's concat protocol reads them.
    std::string concatOf(const std::string& b, std::uint64_t* bytes) {
        std::string list = "concat:";
        *bytes = 0;
        for (int part = 0;; ++part) {
            char ending[16];
            if (part == 0)
                std::snprintf(ending, sizeof ending, ".ts");
            else
                std::snprintf(ending, sizeof ending, part < 100 ? ".%02dts" : ".%03dts", part);
            struct stat st {};
            const std::string host = hostPath(b + ending);
            if (::stat(host.c_str(), &st) != 0) break;
            *bytes += std::uint64_t(st.st_size);
            list += (part ? "|" : "") + host;
        }
        return list;
    }
    // FFmpeg reads the file set: ffprobe finds the service's video, a decode reports nothing.
    void expectReadsCleanly(const std::string& b) {
        std::uint64_t bytes = 0;
        const std::string concat = concatOf(b, &bytes);
        ASSERT_GT(bytes, 100000u) << concat;
        if (!stb::test::haveProgram("ffprobe") || !stb::test::haveProgram("ffmpeg")) return;
        const auto probe = runPumping({"ffprobe", "-v", "error", "-show_entries", "stream=id", "-of", "csv=p=0", concat});
        ASSERT_EQ(probe.exitStatus, 0) << probe.err;
        EXPECT_TRUE(onlyCutEdges(probe.err)) << probe.err;
        char want[16];
        std::snprintf(want, sizeof want, "0x%x", videoPid(*recorded));
        EXPECT_NE(probe.out.find(want), std::string::npos) << probe.out;
        const auto decode = runPumping({"ffmpeg", "-nostdin", "-v", "error", "-i", concat, "-f", "null", "-"});
        EXPECT_EQ(decode.exitStatus, 0) << decode.err;
        EXPECT_TRUE(onlyCutEdges(decode.err)) << decode.err;
    }

    // The settings object was not asked to end the application.
    void expectNoExit() {
        EXPECT_TRUE(exits.empty()) << log->lines().filter(QStringLiteral("rror")).join(QLatin1Char('\n'));
    }

    // The product's play bars: the record bar records the channel the proxy tuned onto the
    // disk, named after the show, stops at the latest 10 s after the request's duration and
    // closes when the core ends its job.
    stb::test::ProductPlayBars maker;
    NoticeListener* listener = nullptr;  // owned by the proxy's tree
    KvQSTBProxyTasks* tasks = nullptr;  // the wiring's
    std::shared_ptr<ShiftingClock> clock;
    QString disk;
    const air::AirService* recorded = nullptr;
    int recordChannel = 0;
};

TEST_F(TimerRecording, StartsAtItsTimeStopsAfterTheEndGapAndPlaysBack) {
    system.curRecStartGap = 1;
    system.curRecEndGap = 1;
    KvQSTBScheduler* s = loadedScheduler();
    const int duration = 20;
    const qint64 start = boxNow() + 60 + 15;
    const qint64 offeredAt = setAndAccept(s, start, duration, "Match");
    EXPECT_GE(offeredAt, start - 60) << "offered before the start gap";
    const int job = maker.lastJob;
    ASSERT_GT(job, 0);

    // The recording of the task's channel runs until the end plus the end gap.
    EXPECT_EQ(maker.lastChannel, recordChannel);
    EXPECT_EQ(s->runningTaskRecord().stb_job, job);
    EXPECT_EQ(tuner->absChannel, recordChannel);
    EXPECT_NEAR(maker.lastSeconds, start + duration + 60 - offeredAt + 10, kSlackSeconds);
    const std::string b = base();
    ASSERT_TRUE(waitLong([&] { return readBoxFile(b + ".ts").size() > 100000; }));
    ASSERT_TRUE(waitLong([&] { return proxy->videoPanel == nullptr && s->runningTaskRecord().start_epoch == 0; }));
    EXPECT_GE(boxNow(), start + duration + 60) << "stopped before the end gap";
    EXPECT_TRUE(s->taskList().isEmpty());  // a one-time task is done
    ASSERT_TRUE(waitLong([&] { return !listener->codesOf(job).empty(); }));
    EXPECT_EQ(std::vector<int>{kJobStopped}, listener->codesOf(job));

    // The file set: the stream, the index, the length of the whole recording and the
    // service's PIDs.
    EXPECT_FALSE(readBoxFile(b + ".ndx").empty());
    int seconds = -1;
    EXPECT_EQ(std::sscanf(readBoxFile(b + ".len").c_str(), "%d", &seconds), 1);
    EXPECT_NEAR(seconds, 60 + duration + 60, kSlackSeconds);
    COrmelStbServiceParams stored;
    ASSERT_EQ(stored.fromFile((b + ".pid").c_str()), 0);
    EXPECT_EQ(stored.getVideoPID(), videoPid(*recorded));
    EXPECT_EQ(stored.getPcrPID(), recorded->pcrPid);
    ASSERT_NO_FATAL_FAILURE(expectReadsCleanly(b));

    // It plays back through the core while live TV shows another service: the decoder
    // takes the recording's video and shows pictures.
    ASSERT_NO_FATAL_FAILURE(watchLiveTv(1));
    ICE_Video& video = stb::ice::videoState();
    ReplyCatcher catcher(wiring->settings().replyEventType());
    int playback = 0;
    // The core may refuse the first start on a loaded machine: the live job's decoder
    // restart can still hold the decoder feed that the playback writes to.
    for (int attempt = 0; attempt < 3 && !catcher.ok; ++attempt) {
        playback = front->tunerStartVideo(&catcher, KvQSTBOutputInterface::MEDIA_TYPE_TS, disk.toUtf8().constData(),
                                          maker.lastFile.toUtf8().constData());
        ASSERT_GT(playback, 0);
        ASSERT_TRUE(waitLong([&] { return catcher.answered(playback); }));
        if (!catcher.ok) drain();
    }
    ASSERT_TRUE(catcher.ok) << "the core did not play the recording back";
    ASSERT_TRUE(waitLong([&] { return ICE_VideoPid(&video) == videoPid(*recorded); })) << ICE_VideoPid(&video);
    auto pts = [&] { return std::int64_t(std::uint64_t(video.clock[1].load()) << 32 | video.clock[0].load()); };
    const std::int64_t first = pts();
    EXPECT_TRUE(waitLong([&] { return pts() != 0 && pts() != first; })) << "no picture";
    front->tunerStopVideoJob(proxy, playback);
    expectNoExit();
}

TEST_F(TimerRecording, ADiskThatFillsEndsItWithTheRecordErrorAndKeepsTheRest) {
    system.curRecStartGap = 0;
    system.curRecEndGap = 0;
    const std::string infoDb = hostPath("/tmp/dvb_info.db"), confDb = hostPath("/tmp/dvb_conf_1.0.db");
    const char* channels = "SELECT count(*) FROM kanalid";
    const char* userChannels = "SELECT count(*) FROM user_channels";
    // Every setting but the channel shown, which the recording's channel change stores.
    const char* configuration = "SELECT user, prop_id, prop_index, current_value FROM configuration WHERE prop_id <> "
                                "(SELECT prop_id FROM settings WHERE prop_name = 'userChannelNo') ORDER BY 1, 2";
    const std::string channelsBefore = sqlAnswer(infoDb, channels), userBefore = sqlAnswer(confDb, userChannels),
                      configurationBefore = sqlAnswer(confDb, configuration);
    ASSERT_NE(channelsBefore, "0\n");
    ASSERT_NE(configurationBefore, "");

    KvQSTBScheduler* s = loadedScheduler();
    setAndAccept(s, boxNow() + 5, 3600, "Long Film");
    const int job = maker.lastJob;
    ASSERT_GT(job, 0);
    const std::string b = base();
    ASSERT_TRUE(waitLong([&] { return readBoxFile(b + ".ts").size() > 300000; }));

    // The disk fills: the core ends the job with its record error, which reaches the play
    // bar through the proxy; the bar closes, and the scheduler's task is done.
    const auto full = usb({"fill", disk.mid(7).toStdString()});
    ASSERT_EQ(full.exitStatus, 0) << full.err;
    ASSERT_TRUE(waitLong([&] { return !listener->codesOf(job).empty(); }));
    ASSERT_TRUE(waitLong([&] { return proxy->videoPanel == nullptr; }));
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0);
    settle(s);
    EXPECT_TRUE(s->taskList().isEmpty());

    // What was written is whole packets and reads cleanly.
    std::uint64_t bytes = 0;
    concatOf(b, &bytes);
    EXPECT_EQ(bytes % 188, 0u);
    ASSERT_NO_FATAL_FAILURE(expectReadsCleanly(b));

    // Nothing else stored is lost; the databases are sound.
    EXPECT_EQ(sqlAnswer(infoDb, channels), channelsBefore);
    EXPECT_EQ(sqlAnswer(confDb, userChannels), userBefore);
    EXPECT_EQ(sqlAnswer(confDb, configuration), configurationBefore);
    EXPECT_EQ(sqlAnswer(infoDb, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlAnswer(confDb, "PRAGMA integrity_check"), "ok\n");
    drain();
    EXPECT_EQ(std::vector<int>{kRecordErrorNotice}, listener->codesOf(job)) << "no stop notice after the error";
    expectNoExit();
}

}  // namespace
