// The bridge under a real Qt application (offscreen): answers reach their senders on the
// GUI thread as COrmelQtEvent, notices reach the notice receiver, and answers to senders
// that are gone are dropped.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dfb/dfb_setup.h"
#include "fb/sim_fb.h"
#include "interQtStb.h"
#include "interQtStbImpl.h"
#include "ormelQtEvent.h"
#include "ormelSTBInterface.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbFakes.h"
#include "ormelStbInterfaceImpl.h"
#include "ormelStbParts.h"
#include "coreHarness.h"
#include "ormelStbShowChannelData.h"
#include "testing/box_root_test.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Records what arrives as the bridge's answer events.
class Receiver : public QObject {
public:
    struct Arrival {
        int32_t id;
        int code;
        int errorCode;
        int immediate;
        int32_t jobID;
        bool onGuiThread;
        bool deleteFlag;
        COrmelStbShowChannelData* record;
    };
    explicit Receiver(int type) : type_(type) {}
    ~Receiver() override {
        for (auto& a : arrivals)
            if (a.deleteFlag) delete a.record;  // notices: the receiver owns them
    }
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(type_)) return QObject::event(e);
        auto* r = static_cast<COrmelQtEvent*>(e)->getData();
        arrivals.push_back({r->getID(), int(r->getCommand()), r->getErrorCode(), r->getImmediate(), r->getJobID(),
                            QThread::currentThread() == QCoreApplication::instance()->thread(), r->getDelete(), r});
        return true;
    }
    void setType(int type) { type_ = type; }
    std::vector<Arrival> arrivals;

private:
    int type_;
};

class Bridge : public stb::test::BoxRootTest {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char arg0[] = "bridge_test";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
        // One DirectFB for the whole process: it does not survive a restart in-process.
        static IDirectFB* kept = nullptr;
        if (!kept) stb::dfb::create(&kept, {1280, 720});
    }
    void SetUp() override {
        BoxRootTest::SetUp();
        stb::coretest::layBox();
        installOrmelStbParts(stb::coretest::fakeParts(fakes));
    }
    void TearDown() override {
        bridge.reset();
        QCoreApplication::sendPostedEvents();
        installOrmelStbParts(COrmelStbParts{});
        BoxRootTest::TearDown();
    }
    bool startBridge() {
        bridge = std::make_unique<CInterQtStb>(nullptr);
        startRecord.setSender(&noticeReceiver);
        const bool started = bridge->start(&startRecord) == 1;
        noticeReceiver.setType(bridge->getQtEventType());
        return started;
    }
    // Runs the GUI thread's event loop until pred holds or the time is up.
    template <class Pred>
    bool spin(Pred pred, int ms = stb::coretest::kHangMs) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return pred();
    }
    COrmelStb* controller() {
        auto* core = static_cast<COrmelStbInterfaceImpl*>(bridge->implementation()->getCore());
        return core ? core->getStb() : nullptr;
    }

    stb::coretest::FakeState fakes;
    std::unique_ptr<CInterQtStb> bridge;
    COrmelStbShowChannelData startRecord;
    Receiver noticeReceiver{4321};
};

TEST_F(Bridge, BeforeStartNothingIsPosted) {
    CInterQtStb idle(nullptr);
    EXPECT_EQ(idle.getQtEventType(), 1000);
    COrmelStbShowChannelData r;
    Receiver sender(1000);
    r.setSender(&sender);
    EXPECT_EQ(idle.postCommand(Cmd::StbPing, &r), 0);
}

TEST_F(Bridge, AnswersArriveOnTheGuiThreadWithTheirIds) {
    ASSERT_TRUE(startBridge());
    EXPECT_EQ(bridge->getQtEventType(), 4321);  // the first to ask for it in the process
    EXPECT_EQ(bridge->start(&startRecord), 0);  // started already: left alone

    Receiver sender(bridge->getQtEventType());
    COrmelStbShowChannelData ping, show, noSender;
    ping.setSender(&sender);
    show.setSender(&sender);
    show.setChannel(5);
    fakes.setValue("jobs.startNewTVJob", 119);
    EXPECT_EQ(bridge->postCommand(Cmd::ShowChannel, &noSender), 0);
    const int32_t first = bridge->postCommand(Cmd::StbPing, &ping);
    const int32_t second = bridge->postCommand(Cmd::ShowChannel, &show);
    ASSERT_NE(first, 0);
    EXPECT_EQ(second, first + 1);

    // The records are the core's until their answers arrive.
    ASSERT_TRUE(spin([&] { return sender.arrivals.size() == 2; }));
    EXPECT_EQ(ping.getID(), first);
    EXPECT_EQ(sender.arrivals[0].id, first);
    EXPECT_EQ(sender.arrivals[0].code, Cmd::StbPing);
    EXPECT_EQ(sender.arrivals[0].errorCode, 0);
    EXPECT_EQ(sender.arrivals[0].record, &ping);  // the sender's own record comes back
    EXPECT_TRUE(sender.arrivals[0].onGuiThread);
    EXPECT_EQ(sender.arrivals[1].id, second);
    EXPECT_EQ(sender.arrivals[1].errorCode, 119);
    EXPECT_EQ(show.getErrorCode(), 119);
    for (auto& a : sender.arrivals) a.deleteFlag = false;  // the test's own records
}

TEST_F(Bridge, TheAnswerTypeIsWhatQtGives) {
    QEvent::registerEventType(4321);  // someone took 4321 (or had taken it already)
    ASSERT_TRUE(startBridge());
    EXPECT_NE(bridge->getQtEventType(), 4321);
    EXPECT_NE(bridge->getQtEventType(), 1000);
    Receiver sender(bridge->getQtEventType());
    COrmelStbShowChannelData ping;
    ping.setSender(&sender);
    ASSERT_NE(bridge->postCommand(Cmd::StbPing, &ping), 0);
    ASSERT_TRUE(spin([&] { return sender.arrivals.size() == 1; }));
    sender.arrivals[0].deleteFlag = false;
}

TEST_F(Bridge, NoticesReachTheNoticeReceiver) {
    ASSERT_TRUE(startBridge());
    ASSERT_EQ(controller()->messageToPostOffice(O_STB_JOB_STOPPED, 7), 0);
    ASSERT_EQ(controller()->messageToPostOffice(O_STB_DATABASE_CHANGED, 2 | 4), 0);
    ASSERT_TRUE(spin([&] { return noticeReceiver.arrivals.size() == 3; }));
    const auto& a = noticeReceiver.arrivals;
    EXPECT_EQ(a[0].immediate, O_STB_JOB_STOPPED);
    EXPECT_EQ(a[0].jobID, 7);
    EXPECT_EQ(a[0].code, Cmd::StbException);
    EXPECT_TRUE(a[0].deleteFlag);  // made by the core: the receiver deletes it
    EXPECT_TRUE(a[0].onGuiThread);
    EXPECT_EQ(a[1].immediate, O_STB_CHANNELS_CHANGED);
    EXPECT_EQ(a[2].immediate, O_STB_GUIDE_CHANGED);
}

TEST_F(Bridge, AnAnswerToASenderDeletedInFlightIsDropped) {
    ASSERT_TRUE(startBridge());
    fakes.block("jobs.pauseJob");
    auto gone = std::make_unique<Receiver>(bridge->getQtEventType());
    COrmelStbShowChannelData request;
    request.setSender(gone.get());
    ASSERT_NE(bridge->postCommand(Cmd::Pause, &request), 0);
    ASSERT_TRUE(fakes.waitEntered("jobs.pauseJob", stb::coretest::kHangMs));
    gone.reset();  // the panel closes while the core works on its request
    fakes.release("jobs.pauseJob");

    // Later requests of another sender still get their answers; the lost one reaches
    // nobody (the sanitized build catches a post to the deleted object).
    Receiver alive(bridge->getQtEventType());
    COrmelStbShowChannelData ping;
    ping.setSender(&alive);
    ASSERT_NE(bridge->postCommand(Cmd::StbPing, &ping), 0);
    ASSERT_TRUE(spin([&] { return alive.arrivals.size() == 1; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(alive.arrivals.size(), 1u);
    alive.arrivals[0].deleteFlag = false;
}

TEST_F(Bridge, ARequestThatIsNeverAnsweredIsForgottenOnceItsSenderIsGone) {
    ASSERT_TRUE(startBridge());
    auto gone = std::make_unique<Receiver>(bridge->getQtEventType());
    COrmelStbShowChannelData scan;
    scan.setSender(gone.get());
    ASSERT_NE(bridge->postCommand(Cmd::ScanChannels, &scan), 0);  // the engine answers a scan itself
    Receiver alive(bridge->getQtEventType());
    COrmelStbShowChannelData ping;
    ping.setSender(&alive);
    ASSERT_NE(bridge->postCommand(Cmd::StbPing, &ping), 0);
    ASSERT_TRUE(spin([&] { return alive.arrivals.size() == 1; }));
    alive.arrivals[0].deleteFlag = false;
    COrmelStbCommand* pending = fakes.takePendingScan();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(bridge->implementation()->requestsInFlight(), 1u);  // the scan, its sender alive

    gone.reset();
    ASSERT_NE(bridge->postCommand(Cmd::StbPing, &ping), 0);
    EXPECT_EQ(bridge->implementation()->requestsInFlight(), 1u);  // only the new ping
    ASSERT_TRUE(spin([&] { return alive.arrivals.size() == 2; }));
    alive.arrivals[1].deleteFlag = false;
    EXPECT_EQ(bridge->implementation()->requestsInFlight(), 0u);
    delete pending;  // never answered
}

TEST_F(Bridge, ARetriedStartKeepsTheControllerThatJobsReach) {
    stb::sim::fb::remove();
    bridge = std::make_unique<CInterQtStb>(nullptr);
    startRecord.setSender(&noticeReceiver);
    ASSERT_EQ(bridge->start(&startRecord), 0);  // no frame buffer
    stb::coretest::layBox();
    ASSERT_EQ(bridge->start(&startRecord), 1);
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(COrmelStb::runTime.load(), controller());
}

TEST_F(Bridge, AfterCloseNothingIsPostedAndPendingAnswersAreDiscarded) {
    ASSERT_TRUE(startBridge());
    Receiver sender(bridge->getQtEventType());
    COrmelStbShowChannelData ping;
    ping.setSender(&sender);
    ASSERT_NE(bridge->postCommand(Cmd::StbPing, &ping), 0);
    controller()->messageToPostOffice(O_STB_JOB_STOPPED, 1);
    QThread::msleep(50);  // the answers reach the bridge, not yet the receivers
    bridge->closeInterface();
    EXPECT_EQ(bridge->postCommand(Cmd::StbPing, &ping), 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(sender.arrivals.empty());
    EXPECT_TRUE(noticeReceiver.arrivals.empty());
    EXPECT_EQ(COrmelStbCommand::liveCommands(), 0);
    EXPECT_EQ(stb::test::readFile(hostPath("/tmp/ormel.test")).substr(0, 1), "0");
}

TEST_F(Bridge, DirectOperationsReachTheCore) {
    ASSERT_TRUE(startBridge());
    EXPECT_EQ(bridge->scartSwitch(2), O_STB_BAD_PARAMETER);
    EXPECT_EQ(bridge->scartSwitch(0), 0);
    EXPECT_TRUE(fakes.called("pelko.pelkoScartSwitch 0"));
    EXPECT_EQ(bridge->setSignalStrengthOKlevel(0, 9), 0);
    int toStart = 0, toEnd = 0;
    EXPECT_EQ(bridge->getMediaPosition(4, &toStart, &toEnd), 0);
    EXPECT_EQ(toStart, 11);
    EXPECT_EQ(bridge->getCurrentStbResolution(), KvQSTBOutputInterface::RES_1280x720x50p);
    EXPECT_EQ(bridge->setOpacity(128), 0);  // the primary layer of the core's own DirectFB
}

}  // namespace
