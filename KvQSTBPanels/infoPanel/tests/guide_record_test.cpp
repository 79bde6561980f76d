// A recording set from the programme-guide grid, end to end: RECORD on a programme's cell
// gives the scheduler its task, which the proxy starts at the programme's time on the
// core's real parts over the generated air, onto a disk that stb-usb plugs (a plain
// folder, no mounting), wired as start-up wires it. The box clock runs four times faster
// than real time once live TV shows, so the programme passes in seconds; afterwards the
// recording is on the disk and FFmpeg reads the service's video from it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "KvQApplication.h"
#include "KvQBoxTimer.h"
#include "KvQGUIMatrixView.h"
#include "KvQKeys.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBScheduler.h"
#include "air/network_truth.h"
#include "clock/clock.h"
#include "coreHarness.h"
#include "info_test_env.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "ormelStbParts.h"
#include "ormelStbRealParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_scheduler_wait.h"
#include "proxy_shifting_clock.h"
#include "sound/alsa_setup.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;
namespace Key = KvQKey;
using Mdp = KvQSTBMatrixPanelDP;

constexpr double kBoxSpeed = 4;    // box seconds per real second while recording
constexpr int kProgrammeSecs = 30;  // the recorded programme's length
const QString kRecording = QString(QChar(0x2707));

using stb::test::serviceOf;
using stb::test::videoPid;

bool isMpeg2(const air::AirService& s) {
    for (const air::AirStream& st : s.streams)
        if (st.pid == videoPid(s)) return st.codec == "mpeg2video";
    return false;
}

using stb::test::boxNow;
using stb::test::runPumping;
using stb::test::waitLong;


class GridRecording : public stb::test::InfoTest {
protected:
    static void SetUpTestSuite() { stb::test::keepApplicationAndDirectFB(); }
    void SetUp() override {
        InfoTest::SetUp();
        clock = std::make_shared<stb::test::ShiftingClock>(1);
        stb::clock::setClock(clock);
        ASSERT_EQ("", stb::videoprov::test::generateAir(rootDir()));
        ASSERT_TRUE(stb::sound::setUpAlsa());
        stb::coretest::layBox(true, false);
        installOrmelStbParts(ormelStbRealParts());
        ASSERT_TRUE(db->updateLCNumbering());

        // Wired as start-up wires it, with the record play bar's stand-in from the panel
        // factory and the timed tasks' adapter.
        provider.selection = tuner.get();
        ASSERT_NO_FATAL_FAILURE(makeProvider(true, true, &maker));
        tasks = &wiring->tasks();
        ASSERT_TRUE(front->isSTBLinkOK());

        // A disk from the automounter's stand-in; the USB watch has the settings object
        // find it.
        const std::string stick = rootDir() + "/stick";
        ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
        const auto plugged = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", stick, "--size", "4G"},
                                                   {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(plugged.exitStatus, 0) << plugged.err;
        disk = QString::fromStdString(plugged.out.substr(0, plugged.out.find('\n')));
        ASSERT_TRUE(waitLong([&] { return system.curUSBDevPresent == 1; }, 60)) << "the plugged disk was not found";
        maker.options.disk = disk.toStdString();
        maker.options.endsItself = true;

        // The channel to record: the first unscrambled MPEG-2 television service among the
        // grid's first rows after the one shown.
        for (int user = 2; user <= 6 && !recorded; ++user) {
            const air::AirService* s = serviceOf(hostPath("/tmp/dvb_info.db"), absOf(user));
            if (s && s->width != 0 && !s->scrambled && videoPid(*s) > 0 && isMpeg2(*s)) {
                recorded = s;
                recordUser = user;
            }
        }
        ASSERT_NE(recorded, nullptr);
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();  // no rebuild outlives the database
        InfoTest::TearDown();
        delete KvQSTBMatrixPanelDP::thisDP;
        installOrmelStbParts(COrmelStbParts{});
    }
    // Live TV on the user channel; the box at real speed until the stream-status watchdog
    // has its first answer, then fast.
    void watchLiveTv(int userChannel) {
        clock->setSpeed(1);
        tuner->setUserChannelNo(userChannel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(waitLong([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); }));
        ASSERT_TRUE(waitLong([&] { return proxy->streamStatusAnswered; })) << "the core never told the stream's status";
        clock->setSpeed(kBoxSpeed);
    }
    // The guides as the start-up adds them; the grid builds its table at once.
    void addGuides() {
        const RealGuides guides = InfoTest::addGuides();
        listGuide = guides.list;
        grid = guides.grid;
    }
    void tap(int key) {
        press(key);
        release(key);
    }
    QString cells() { return *Mdp::getInstance()->getDataByName(Mdp::MATRIX_CELLS); }
    QString messageText() {
        const QString* t = KvQApplication::getMessagePanel()->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT);
        return t ? *t : QString();
    }

    stb::test::StandInPlayBarMaker maker{proxy};
    KvQSTBProxyTasks* tasks = nullptr;  // the wiring's
    std::shared_ptr<stb::test::ShiftingClock> clock;
    QString disk;
    const air::AirService* recorded = nullptr;
    int recordUser = 0;
    KvQSTBListPanel* listGuide = nullptr;  // owned by the tree
    KvQSTBMatrixPanel* grid = nullptr;
};

TEST_F(GridRecording, RecordOnAProgrammeRecordsItAtItsTimeOntoTheDisk) {
    system.curRecStartGap = 0;
    system.curRecEndGap = 0;
    KvQSTBScheduler* s = stb::test::loadedScheduler(tasks, [this] { pump(); });
    ASSERT_NO_FATAL_FAILURE(watchLiveTv(1));

    // The guide of the channel to record, as the air could carry it: the running
    // programme ends soon and a short one follows (so that the box need not wait for
    // the next half hour). The box at real speed until its task is set, so that a slow
    // machine sets it before the programme begins.
    clock->setSpeed(1);
    const int abs = absOf(recordUser);
    const qint64 start = boxNow() + 24;
    const std::string running = sql("SELECT entry FROM epgdb.epglist WHERE channel=" + std::to_string(abs) +
                                    " AND start_epoch <= " + std::to_string(start) + " ORDER BY start_epoch DESC LIMIT 1;");
    const std::string next = sql("SELECT entry FROM epgdb.epglist WHERE channel=" + std::to_string(abs) +
                                 " AND start_epoch > " + std::to_string(start) + " ORDER BY start_epoch LIMIT 1;");
    ASSERT_FALSE(running.empty());
    ASSERT_FALSE(next.empty());
    ASSERT_EQ(sql("UPDATE epgdb.epglist SET dur_sec = " + std::to_string(start) + " - start_epoch WHERE entry=" + running +
                  "; UPDATE epgdb.epglist SET start_epoch=" + std::to_string(start) +
                  ", dur_sec=" + std::to_string(kProgrammeSecs) + " WHERE entry=" + next + ";"),
              "");

    addGuides();
    ASSERT_TRUE(waitLong([&] { return cells() != "a1;a2"; }));
    tap(Key::EPG);
    ASSERT_TRUE(grid->isVisible());
    const int row = recordUser - 1;
    int column = -1;
    for (int c = 1; c < grid->cellStarts.value(row).size(); ++c)
        if (qint64(grid->cellStarts[row][c]) == start) column = c;
    ASSERT_GT(column, 0) << cells();
    grid->matrixView->setSelectedRowColumn(row, 0);
    grid->matrixView->setSelectedRowColumn(row, column);
    const QString name = grid->matrixView->getSelectedCellContent();
    tap(Key::RECORD);
    EXPECT_EQ(grid->matrixView->getSelectedCellContent(), kRecording + name);
    ASSERT_EQ(s->showInTaskList(abs, unsigned(start), kProgrammeSecs), 2);
    tap(Key::EXIT);
    stb::test::settleScheduler(s, [this] { pump(); });
    ASSERT_LT(boxNow(), start) << "the task was set after the programme began";
    clock->setSpeed(kBoxSpeed);

    // At its time the scheduler offers it; accepted, the proxy records the channel.
    qint64 offeredAt = 0;
    ASSERT_TRUE(waitLong([&] {
        offeredAt = boxNow();
        return KvQApplication::getMessagePanel()->isVisible() && messageText().contains(name);
    }));
    EXPECT_GE(offeredAt, start - 1) << "offered before the programme";
    emit KvQApplication::getMessagePanel()->actionSelected(1);
    ASSERT_TRUE(waitLong([&] { return maker.lastJob > 0; }));
    EXPECT_EQ(maker.lastChannel, abs);
    const std::string base = (disk + QLatin1Char('/') + maker.lastFile.left(maker.lastFile.size() - 3)).toStdString();
    ASSERT_TRUE(waitLong([&] { return proxy->videoPanel == nullptr && s->runningTaskRecord().start_epoch == 0; }));
    EXPECT_GE(boxNow(), start + kProgrammeSecs) << "stopped before the programme's end";
    stb::test::settleScheduler(s, [this] { pump(); });
    EXPECT_TRUE(s->taskList().isEmpty());  // done

    // Afterwards the recording is on the disk, and FFmpeg finds the service's video in it.
    const std::string file = hostPath(base + ".ts");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_GT(st.st_size, 100000);
    EXPECT_EQ(st.st_size % 188, 0);
    EXPECT_FALSE(readBoxFile(base + ".ndx").empty());
    if (!stb::test::haveProgram("ffprobe")) return;
    const auto probe = runPumping({"ffprobe", "-v", "error", "-show_entries", "stream=id", "-of", "csv=p=0", file});
    ASSERT_EQ(probe.exitStatus, 0) << probe.err;
    char want[16];
    std::snprintf(want, sizeof want, "0x%x", videoPid(*recorded));
    EXPECT_NE(probe.out.find(want), std::string::npos) << probe.out;
    EXPECT_EQ(probe.err.find("[mpegts @"), std::string::npos) << probe.err;
}

}  // namespace
