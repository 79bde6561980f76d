// The frequency sweep on a fake core link that answers scan commands as the core does
// (OK, or Failure 105 for a frequency without a multiplex, later, by command ID), and
// the naming of frequencies against the raster of dtv-scan-tables, the generated air and
// the held captures.
#include <gtest/gtest.h>

#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTextStream>

#include <string>
#include <vector>

#include "KvQSTBControlChannelScanner.h"
#include "KvSTBControlFactory.h"
#include "control_test_env.h"
#include "air/network_truth.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using Scanner = KvQSTBControlChannelScanner;

// The frequencies of Debian's automatic DVB-T table, in its order.
std::vector<unsigned> autoDefaultFrequencies() {
    std::vector<unsigned> out;
    QFile f(QStringLiteral("/usr/share/dvb/dvb-t/auto-Default"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QTextStream in(&f);
    const QRegularExpression re(QStringLiteral("^\\s*FREQUENCY\\s*=\\s*(\\d+)"));
    while (!in.atEnd()) {
        const auto m = re.match(in.readLine());
        if (m.hasMatch()) out.push_back(m.captured(1).toUInt());
    }
    return out;
}

// Records what the sweep publishes.
class Listener : public KvQDataListenerInterface {
public:
    explicit Listener(Scanner* s) : scanner(s) {}
    void handleDataEvent(const std::string& name) override {
        const QString value = *scanner->getDataByName(name);
        if (name == Scanner::SCAN_PROGRESS) {
            progress.push_back(value.toInt());
            muxAtProgress.push_back(scanner->getMux());
            freqAtProgress.push_back(scanner->getCurrentFreq());
        } else if (name == Scanner::SCAN_DONE) {
            done.push_back(value);
            finishedAtDone = scanner->isFinished();
        }
    }
    Scanner* scanner;
    std::vector<int> progress;
    std::vector<QString> muxAtProgress;
    std::vector<int> freqAtProgress;
    std::vector<QString> done;
    bool finishedAtDone = false;
};

class ScannerTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
    }
    // Starts a sweep of the bands with a listener on both values.
    void startSweep(int bands) {
        scanner = new Scanner(bands);
        listener = std::make_unique<Listener>(scanner);
        scanner->addDataListener(Scanner::SCAN_PROGRESS, listener.get());
        scanner->addDataListener(Scanner::SCAN_DONE, listener.get());
        scans0 = link->of(Cmd::ScanChannels).size();
        scanner->start();
    }
    void TearDown() override {
        delete scanner;
        listener.reset();
        ControlTest::TearDown();
    }
    std::vector<stb::test::FakeLink::Posted> scans() const {
        auto all = link->of(Cmd::ScanChannels);
        return {all.begin() + long(scans0), all.end()};
    }
    // Answers the newest scan command with the code, as the core's engine does.
    void answerLast(int code) {
        const auto s = scans();
        ASSERT_FALSE(s.empty());
        link->answer(size_t(link->indexOf(s.back().id)), code);
        pump();
    }
    // Runs the sweep to its end, the frequencies in `silent` getting no answer.
    void runToEnd(const std::function<int(unsigned)>& codeOf) {
        for (int guard = 0; guard < 200 && !scanner->isFinished(); ++guard) {
            const unsigned f = scans().back().frequency;
            const int code = codeOf(f);
            if (code < 0)
                advance(Scanner::kFreqTimeoutMs);
            else
                answerLast(code);
        }
    }

    Scanner* scanner = nullptr;
    std::unique_ptr<Listener> listener;
    size_t scans0 = 0;
};

TEST_F(ScannerTest, TheRasterIsDebiansAutomaticTerrestrialTable) {
    const std::vector<unsigned> table = autoDefaultFrequencies();
    ASSERT_EQ(table.size(), 57u) << "dtv-scan-tables' /usr/share/dvb/dvb-t/auto-Default";
    Scanner s(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    QStringList list;
    s.getFreqList(list);
    ASSERT_EQ(list.size(), 57);
    for (size_t i = 0; i < table.size(); ++i) {
        const QString name = s.getMuxByFreq(long(table[i]));
        EXPECT_EQ(list[int(i)], name + QLatin1Char(' ') + QString::number(table[i] / 1000000)) << i;
    }
    EXPECT_EQ(list.first(), QStringLiteral("E5 177"));
    EXPECT_EQ(list[7], QStringLiteral("E12 226"));
    EXPECT_EQ(list[8], QStringLiteral("E21 474"));
    EXPECT_EQ(list.last(), QStringLiteral("E69 858"));
    // Listing the raster sends nothing and keeps the sweep where it was.
    EXPECT_TRUE(link->of(Cmd::ScanChannels).empty());
    EXPECT_EQ(s.getCurrentFreq(), 474000000);
    EXPECT_FALSE(s.isFinished());
}

TEST_F(ScannerTest, SweepPostsTheTableInOrderAndEndsAfterTheLastReply) {
    const std::vector<unsigned> table = autoDefaultFrequencies();
    ASSERT_EQ(table.size(), 57u);
    startSweep(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    // A multiplex on a few frequencies; every other one fails as the core's engine does.
    runToEnd([](unsigned f) { return f == 474000000 || f == 226500000 ? 0 : 105; });
    ASSERT_TRUE(scanner->isFinished());
    const auto s = scans();
    ASSERT_EQ(s.size(), 57u);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].frequency, table[i]) << i;
    // One percentage per frequency, published before its command, then 100 and "done".
    ASSERT_EQ(listener->progress.size(), 58u);
    EXPECT_EQ(listener->progress[0], 1);
    EXPECT_EQ(listener->progress[1], 3);
    EXPECT_EQ(listener->progress[56], 100);
    EXPECT_EQ(listener->progress[57], 100);
    EXPECT_EQ(listener->muxAtProgress[0], QStringLiteral("E5"));
    EXPECT_EQ(listener->freqAtProgress[0], 177500000);
    EXPECT_EQ(listener->muxAtProgress[8], QStringLiteral("E21"));
    EXPECT_EQ(listener->freqAtProgress[56], 858000000);
    ASSERT_EQ(listener->done.size(), 1u);
    EXPECT_EQ(listener->done[0], QStringLiteral("done"));
    EXPECT_TRUE(listener->finishedAtDone);
    EXPECT_EQ(front->poolUsed(), 0u);  // every reply's record went back
}

TEST_F(ScannerTest, AFrequencyThatNeverAnswersMovesOnAfterItsTimeOut) {
    startSweep(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    ASSERT_EQ(scans().size(), 1u);
    // The core's engine takes up to 40 s on a multiplex: no give-up before that.
    advance(40000);
    EXPECT_EQ(scans().size(), 1u);
    answerLast(0);
    ASSERT_EQ(scans().size(), 2u);
    const auto silent = scans().back();
    advance(Scanner::kFreqTimeoutMs);
    ASSERT_EQ(scans().size(), 3u);
    EXPECT_TRUE(log->contains("Error: Scan freq did not return with event for freq="));
    // Its late answer is not taken for the frequency now in flight.
    link->answer(size_t(link->indexOf(silent.id)), 0);
    pump();
    EXPECT_EQ(scans().size(), 3u);
    EXPECT_EQ(front->poolUsed(), 1u);  // only the frequency in flight holds a record
    answerLast(105);
    EXPECT_EQ(scans().size(), 4u);
    runToEnd([](unsigned f) { return f % 16000000 == 0 ? -1 : 0; });
    EXPECT_TRUE(scanner->isFinished());
    EXPECT_EQ(scans().size(), 57u);
}

TEST_F(ScannerTest, RepliesToOtherCommandsAndForeignIdsAreDroppedWithTheirRecords) {
    startSweep(Scanner::SCAN_UHF);
    ASSERT_EQ(scans().size(), 1u);
    // A scan reply of another command ID (not ours) and a reply to another command.
    const int foreign = front->tunerSendScanCommand(scanner, 500000000);
    ASSERT_NE(foreign, 0);
    link->answer(size_t(link->indexOf(foreign)), 0);
    const int ping = front->tunerSendPing(scanner);
    link->answer(size_t(link->indexOf(ping)), 0);
    pump();
    EXPECT_TRUE(log->contains("Event was unknown cmd="));
    auto all = link->of(Cmd::ScanChannels);
    EXPECT_EQ(all.size(), 2u);  // ours and the foreign one; no step taken
    EXPECT_EQ(front->poolUsed(), 1u);
    EXPECT_EQ(listener->progress.size(), 1u);
    // Qt's own events still reach the object.
    bool called = false;
    QMetaObject::invokeMethod(scanner, [&] { called = true; }, Qt::QueuedConnection);
    pump();
    EXPECT_TRUE(called);
}

TEST_F(ScannerTest, APostTheFrontRefusesMovesOnInsteadOfWaitingForEver) {
    link->refuse = true;
    startSweep(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    ASSERT_TRUE(waitFor([&] { return scanner->isFinished(); }));
    EXPECT_EQ(listener->progress.size(), 58u);
    EXPECT_EQ(listener->done.size(), 1u);
    EXPECT_EQ(front->poolUsed(), 0u);
}

TEST_F(ScannerTest, BandSelectionsAndTheEmptySweep) {
    startSweep(Scanner::SCAN_VHF | Scanner::SCAN_CBL | Scanner::SCAN_UHF);
    EXPECT_EQ(scanner->totalFrequencies(), 75);
    EXPECT_EQ(listener->progress[0], 1);
    runToEnd([](unsigned) { return 0; });
    const auto s = scans();
    ASSERT_EQ(s.size(), 75u);
    EXPECT_EQ(s[7].frequency, 226500000u);
    EXPECT_EQ(s[8].frequency, 274000000u);
    EXPECT_EQ(s[25].frequency, 410000000u);
    EXPECT_EQ(s[26].frequency, 474000000u);
    // A reply after the end changes nothing and its record goes back.
    const int late = front->tunerSendScanCommand(scanner, 474000000);
    link->answer(size_t(link->indexOf(late)), 0);
    pump();
    EXPECT_EQ(link->of(Cmd::ScanChannels).size(), scans0 + 76);
    EXPECT_EQ(front->poolUsed(), 0u);

    Scanner none(0);
    Listener l(&none);
    none.addDataListener(Scanner::SCAN_PROGRESS, &l);
    none.addDataListener(Scanner::SCAN_DONE, &l);
    const size_t before = link->posted.size();
    none.start();
    EXPECT_TRUE(none.isFinished());
    EXPECT_EQ(l.progress, std::vector<int>{100});
    EXPECT_EQ(l.done, std::vector<QString>{QStringLiteral("done")});
    EXPECT_EQ(link->posted.size(), before);
}

TEST_F(ScannerTest, FrequenciesAreNamedAfterTheNearestRasterChannel) {
    Scanner s(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    const struct {
        long hz;
        const char* name;
    } cases[] = {
        {177500000, "E5"},  {180000000, "E5"},  {181500000, "E6"},  {226500000, "E12"},
        {174000000, ""},    {230000000, ""},    {274000000, "S16"}, {410000000, "S33"},
        {474000000, "E21"}, {477999999, "E21"}, {478000000, "E22"}, {529833000, "E28"},
        {530166000, "E28"}, {498000000, "E24"}, {858000000, "E69"}, {861999999, "E69"},
        {866000000, ""},    {0, ""},            {-1, ""},           {2000000000L, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s.getMuxByFreq(c.hz), QLatin1String(c.name)) << c.hz;
}

TEST_F(ScannerTest, TheGeneratedAirAndTheHeldCapturesAreNamedRight) {
    Scanner s(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
    const auto& net = stb::air::syntheticNetwork();
    ASSERT_FALSE(net.muxes.empty());
    for (const auto& mux : net.muxes) {
        const QString name = QStringLiteral("E") + QString::number(mux.eChannel);
        EXPECT_EQ(s.getMuxByFreq(long(mux.frequencyHz)), name);
        // Transmitters run offsets of a sixth of a MHz either side.
        EXPECT_EQ(s.getMuxByFreq(long(mux.frequencyHz) - 166667), name);
        EXPECT_EQ(s.getMuxByFreq(long(mux.frequencyHz) + 166667), name);
    }
    // The Italian capture's delivery descriptor: 498 MHz.
    EXPECT_EQ(s.getMuxByFreq(498000000L), QStringLiteral("E24"));
}

}  // namespace
