// The control front on a fake core link: the record pool, the posting and direct
// operations, its own reply handling, and the start-up acting on the stored state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "air/network_truth.h"
#include "KvSTBControlFactory.h"
#include "control_test_env.h"
#include "ormelQtEvent.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Fixture with no code of its own: front, link, tuner, settings and log come from ControlTest. The
// front reads settings while it starts, so a test that needs stored values sets them before it
// calls makeFront().
class FrontTest : public stb::test::ControlTest {};

// The pool hands out free records first in, first out, and makes a new one only when none is free.
// A wrong release is logged and must not disturb the two counts.
TEST_F(FrontTest, PoolReusesRecordsInReleaseOrderAndReportsWrongReleases) {
    makeFront();
    while (front->poolFree() > 0) front->getDataObj();  // an empty free pool
    // The free pool is empty from here, so the next two requests must each create a record.
    // Without the draining loop they could be served from the pool and the count would not rise by
    // two.
    const int made = front->poolCreated();
    auto* a = front->getDataObj();
    auto* b = front->getDataObj();
    EXPECT_EQ(front->poolCreated(), made + 2);
    front->releaseDataObj(b);
    front->releaseDataObj(a);
    EXPECT_EQ(front->getDataObj(), b);  // the oldest free record first
    EXPECT_EQ(front->getDataObj(), a);
    // The first release is valid and the counts are read after it. The second one finds the record
    // already free; were it queued twice, two later callers would share one record.
    front->releaseDataObj(a);
    const size_t freeBefore = front->poolFree(), usedBefore = front->poolUsed();
    front->releaseDataObj(a);
    EXPECT_TRUE(log->contains("DataObj to be released is already in freePool ptr*="));
    EXPECT_EQ(front->poolFree(), freeBefore);
    EXPECT_EQ(front->poolUsed(), usedBefore);
    front->releaseDataObj(new COrmelStbShowChannelData());  // a notice record: deleted (ASan checks)
    EXPECT_TRUE(log->contains("Unknown source of DataObj ptr*="));
    EXPECT_TRUE(log->contains("New DataObj created for STB call totalCnt="));
}

TEST_F(FrontTest, ARefusedPostGivesItsRecordBack) {
    makeFront();
    link->refuse = true;
    const size_t used = front->poolUsed();
    // The post returns 0 for a refusal. As no reply will follow to release the record, the post
    // itself has to put it back before it returns.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(front->tunerSendPing(front), 0);
    EXPECT_EQ(front->poolUsed(), used);  // nothing stays behind for a reply that never comes
    // Read after the first loop, which may have had to create a record. From then on one free
    // record can serve all twenty posts, so any growth means that a record was kept.
    const int created = front->poolCreated();
    for (int i = 0; i < 20; ++i) front->tunerStoreConfigurationDatabase(front);
    EXPECT_EQ(front->poolCreated(), created);
}

// Stopping clears the tuned flag and closes the link. A posting operation then returns 0 and holds
// no record, while a direct one such as the LED still reaches the link.
TEST_F(FrontTest, AfterTheStopNothingIsPostedButDirectCallsGoOn) {
    makeFront();
    front->tunerStopSTB();
    const size_t used = front->poolUsed();
    EXPECT_EQ(front->tunerSendPing(front), 0);
    EXPECT_EQ(front->poolUsed(), used);
    EXPECT_FALSE(tuner->tuned);
    EXPECT_TRUE(link->closed);
    const size_t leds = link->leds.size();
    front->tunerSetLed(1);
    EXPECT_EQ(link->leds.size(), leds + 1);
}

TEST_F(FrontTest, FieldsOfThePostingOperations) {
    makeFront();
    struct Case {
        std::function<int()> post;
        Cmd::Command code;
        std::function<bool(const COrmelStbShowChannelData&)> check;
    };
    using R = const COrmelStbShowChannelData&;
    // Each row posts one operation, then names the command code and the field value the link must
    // receive. Out-of-range values are replaced, not refused: an audio delay of 1000 or -600
    // passes unchanged, while 1001 and -601 are still posted, but with 0. Some arguments are
    // translated on the way, so analog output 1 becomes type 0, and 2 becomes 1.
    const std::vector<Case> cases = {
        {[&] { return front->tunerSetAudioDelay(front, 1000); }, Cmd::SetAudioDelay, [](R r) { return r.getAudioDelay() == 1000; }},
        {[&] { return front->tunerSetAudioDelay(front, 1001); }, Cmd::SetAudioDelay, [](R r) { return r.getAudioDelay() == 0; }},
        {[&] { return front->tunerSetAudioDelay(front, -600); }, Cmd::SetAudioDelay, [](R r) { return r.getAudioDelay() == -600; }},
        {[&] { return front->tunerSetAudioDelay(front, -601); }, Cmd::SetAudioDelay, [](R r) { return r.getAudioDelay() == 0; }},
        {[&] { return front->tunerSetScartWSS(front, 3); }, Cmd::SetScartWSS, [](R r) { return r.getImmediate() == 0; }},
        {[&] { return front->tunerSetScartWSS(front, 1); }, Cmd::SetScartWSS, [](R r) { return r.getImmediate() == 1; }},
        {[&] { return front->tunerSetAnalogOutput(front, 1); }, Cmd::SetAnalogOutputType, [](R r) { return r.getAnalogOutputType() == 0; }},
        {[&] { return front->tunerSetAnalogOutput(front, 2); }, Cmd::SetAnalogOutputType, [](R r) { return r.getAnalogOutputType() == 1; }},
        {[&] { return front->tunerSetAudioChannel(front, 1); }, Cmd::SetAudioChannelMode, [](R r) { return r.getImmediate() == 0; }},
        {[&] { return front->tunerStartVideo(front, KvQSTBOutputInterface::MediaType(2), "/d", "f"); }, Cmd::StartVideo,
         [](R r) { return r.getMediaType() == 2 && r.isIgnorePriority() && std::string(r.getRecordFilename()) == "f"; }},
        {[&] { return front->tunerStartVideo(front, KvQSTBOutputInterface::MediaType(1), "/d", "f"); }, Cmd::StartVideo,
         [](R r) { return r.getMediaType() == 1; }},
        {[&] { return front->tunerSetResolution(front, 2); }, Cmd::SetResolution,
         [](R r) { return r.getResolution() == KvQSTBOutputInterface::RES_1920x1080x50i; }},
        {[&] { return front->tunerSetAspectRatio(front, 2, 1); }, Cmd::SetAspectRatio,
         [](R r) { return r.getAspectRatio() == KvQSTBOutputInterface::RATIO_4_3 && r.getResolution() == KvQSTBOutputInterface::RES_1280x720x50p; }},
        {[&] { return front->tunerSetDisplayFormating(front, 3); }, Cmd::SetAutoScale,
         [](R r) { return r.getVideoMode() == KvQSTBOutputInterface::VIDEO_MODE_FIT; }},
        {[&] { return front->tunerChangeVolumeUp(front, 35); }, Cmd::VolumeUp, [](R r) { return r.getImmediate() == 35; }},
        {[&] { return front->tunerVolumeMute(front, 1); }, Cmd::Mute, [](R r) { return r.getImmediate() == 1; }},
        {[&] { return front->tunerStopVideoJob(front, 7); }, Cmd::Stop, [](R r) { return r.getJobID() == 7; }},
        {[&] { return front->tunerSendScanCommand(front, 474000000u); }, Cmd::ScanChannels,
         [](R r) { return r.getFrequency() == 474000000u; }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const int id = cases[i].post();
        // Stops the test on a refusal, because posted.back() would then be the record of an
        // earlier case, or would not exist at all.
        ASSERT_NE(id, 0) << "case " << i;
        // Taken anew after every post, since the next post may move the elements and leave an
        // older reference dangling. Nothing is answered in this test, so the record is still in
        // use and its fields can be read.
        const auto& p = link->posted.back();
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.code, cases[i].code) << "case " << i;
        EXPECT_TRUE(cases[i].check(*p.record)) << "case " << i;
        EXPECT_EQ(p.record->getSender(), front);
    }
}

TEST_F(FrontTest, DirectOperations) {
    makeFront();
    // Levels 0 to 5 each have their own alpha value. Both neighbours of that range, -1 and 6, fall
    // back to 1.
    const std::pair<int, int> opacity[] = {{0, 0}, {1, 255}, {2, 204}, {3, 191}, {4, 153}, {5, 100}, {6, 1}, {-1, 1}};
    for (auto [level, alpha] : opacity) {
        front->tunerSetOpacity(level);
        EXPECT_EQ(link->opacities.back(), alpha) << level;
    }
    // A value the call could not produce from the halves below, so an output left unwritten shows
    // up.
    uint64_t t = 99;
    link->decoderHigh = 1;
    link->decoderLow = 2;
    EXPECT_EQ(front->tunerCurrentDecoderTime(t), 0);
    // The two 32-bit halves are joined with the high one on top: 1 and 2 give 4294967296 + 2 =
    // 4294967298.
    EXPECT_EQ(t, (uint64_t(1) << 32) | 2);
    link->decoderResult = 106;
    // A decoder error is passed through as the return value and the output is set to 0, so the
    // caller doesn't go on with the earlier time.
    EXPECT_EQ(front->tunerCurrentDecoderTime(t), 106);
    EXPECT_EQ(t, 0u);
    front->tunerScartSwitch(true);
    EXPECT_EQ(link->scarts.back(), 1);
}

TEST_F(FrontTest, StartFillsTheStartRecordAndStoresTheReplyType) {
    settings.volumeLevel = 42;
    settings.antennaPower = 2;
    QObject proxy;
    settings.proxyObj = &proxy;
    makeFront();
    EXPECT_TRUE(front->isSTBLinkOK());
    EXPECT_EQ(settings.replyType, link->eventType);
    EXPECT_EQ(link->startChannel, tuner->absChannel);
    EXPECT_EQ(link->startVolume, 42);
    // The stored antenna power 2 reaches the link as 1, so the setting is translated and not
    // passed on as it stands.
    EXPECT_EQ(link->antenna.back(), 1);
    EXPECT_EQ(settings.outputResolution, 1);
    EXPECT_TRUE(tuner->tuned);
    ASSERT_EQ(link->of(Cmd::SetScartWSS).size(), 1u);  // screen ratio 1
}

TEST_F(FrontTest, AFailedStartIsReported) {
    // The maker has to be in place before the front is constructed, because the constructor
    // already starts the link. A start result of 0 means failure.
    KvSTBControlFactory::interfaceMaker = [this] {
        link = new stb::test::FakeLink();
        link->startResult = 0;
        return link;
    };
    front = new KvSTBControlFactory(0, nullptr);
    EXPECT_FALSE(front->isSTBLinkOK());
    // A start record that stayed in use here would never come back, as a failed start brings no
    // reply.
    EXPECT_EQ(front->poolUsed(), 0u);
}

TEST_F(FrontTest, StartStateActsOnTheStoredPowerStatus) {
    settings.initialScan = 2;
    // With status 2 the box comes up switched on: the LED goes to 1 and the current channel is
    // shown. The proxy is the sender of that request, so the reply goes to it and not to the
    // front.
    settings.powerOnStatus = 2;
    QObject proxy;
    makeFront(&proxy);
    EXPECT_EQ(link->leds.back(), 1);
    ASSERT_EQ(link->of(Cmd::ShowChannel).size(), 1u);
    EXPECT_EQ(link->of(Cmd::ShowChannel)[0].record->getSender(), &proxy);
    EXPECT_EQ(link->of(Cmd::ShowChannel)[0].channel, tuner->absChannel);
}

TEST_F(FrontTest, StartInStandbyPowersDownAndScansThePreferredProvider) {
    settings.initialScan = 2;
    // With status 1 the box comes up in standby. Two requests go out with different senders: the
    // proxy gets the reply to the power-down, the front the one to the scan.
    settings.powerOnStatus = 1;
    // The scan frequency is looked up by provider name. This network yields 474 MHz; a name
    // without a frequency leads to no scan, as the next test shows.
    settings.prefProvider = QString::fromStdString(stb::air::syntheticNetwork().name);
    QObject proxy;
    settings.proxyObj = &proxy;
    makeFront();
    EXPECT_EQ(link->leds.back(), 0);
    ASSERT_EQ(link->of(Cmd::PowerDown).size(), 1u);
    EXPECT_EQ(link->of(Cmd::PowerDown)[0].record->getSender(), &proxy);
    ASSERT_EQ(link->of(Cmd::ScanChannels).size(), 1u);
    EXPECT_EQ(link->of(Cmd::ScanChannels)[0].frequency, 474000000u);
    EXPECT_EQ(link->of(Cmd::ScanChannels)[0].record->getSender(), front);
    link->answer(link->indexOf(link->of(Cmd::ScanChannels)[0].id), 0);
    // Read between the answer and pump(), because the answer only queues the reply event. The
    // record is still in use here and is released when the event is delivered.
    const size_t used = front->poolUsed();
    pump();
    EXPECT_EQ(front->poolUsed(), used - 1);  // the front's own reply handler gave it back
}

// The LED still shows standby, but with no frequency for the provider and no proxyObj set, neither
// the power-down nor the scan is posted.
TEST_F(FrontTest, StartInStandbyWithoutAProviderFrequencyPostsNothing) {
    settings.initialScan = 2;
    settings.powerOnStatus = 1;
    settings.prefProvider = "Nowhere";
    makeFront();
    EXPECT_EQ(link->leds.back(), 0);
    EXPECT_TRUE(link->of(Cmd::PowerDown).empty());
    EXPECT_TRUE(link->of(Cmd::ScanChannels).empty());
}

TEST_F(FrontTest, ItsReplyHandlerEndsChangesAndLeavesOtherEventsToQt) {
    makeFront();
    struct Case {
        int code;
        std::vector<int> exits;
        int reboots;
    };
    // Codes -1 and 0 only end the change, 107 also asks for one reboot, and 5 asks for an exit
    // with that same code.
    const Case cases[] = {{-1, {}, 0}, {107, {}, 1}, {5, {5}, 0}, {0, {}, 0}};
    for (const Case& c : cases) {
        settings.exits.clear();
        settings.reboots = 0;
        // A change still in progress would make this request wait and return 0, so each round also
        // proves that the round before released the pipe.
        ASSERT_NE(front->tunerChangeMainScreenChannel(front, absOf(2)), 0);
        link->answer(link->posted.size() - 1, c.code);
        pump();
        EXPECT_FALSE(front->chChangeInProgress()) << c.code;
        EXPECT_EQ(settings.exits, c.exits) << c.code;
        EXPECT_EQ(settings.reboots, c.reboots) << c.code;
    }
    // Qt's own events reach QObject: a queued call runs, a deferred delete deletes.
    bool ran = false;
    QMetaObject::invokeMethod(front, [&] { ran = true; }, Qt::QueuedConnection);
    pump();
    EXPECT_TRUE(ran);
    QPointer<KvSTBControlFactory> alive(front);
    front->deleteLater();
    // Qt doesn't run deferred deletes in a plain sendPostedEvents() call outside an event loop, so
    // the event type is named here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    // The object is gone, so the fixture must not be left with a dangling pointer.
    front = nullptr;
}

TEST_F(FrontTest, HostsTheDatabaseRestoreAndTheOsdOpacity) {
    makeFront();
    // The front posts the restore with itself as sender. The reply therefore lands in its own
    // handler, which must know the command and release the record.
    ASSERT_TRUE(front->requestDatabaseRestore(6));
    const auto restore = link->of(Cmd::RestoreToPreviousDatabases);
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(restore[0].immediate, 6);
    EXPECT_EQ(restore[0].record->getSender(), front);
    const size_t used = front->poolUsed();
    link->answer(link->indexOf(restore[0].id), 0);
    pump();
    EXPECT_EQ(front->poolUsed(), used - 1);
    EXPECT_FALSE(log->contains("Event was unknown cmd="));
    front->requestExit(3, "test");
    EXPECT_EQ(settings.exits, std::vector<int>{3});
    ASSERT_NE(KvQGUIHost::control(), nullptr);
    // The pointer the GUI host gives out leads to this front: level 4 arrives as alpha 153, as in
    // the opacity table above.
    KvQGUIHost::control()->tunerSetOpacity(4);
    EXPECT_EQ(link->opacities.back(), 153);
    // The destructor has to withdraw the front from the GUI host, or later callers would use a
    // deleted object.
    delete front;
    front = nullptr;
    EXPECT_EQ(KvQGUIHost::control(), nullptr);
}

}  // namespace
