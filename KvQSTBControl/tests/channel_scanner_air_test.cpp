// The frequency sweep through the control front into the real core with its tuner layer,
// on the simulated air of the generated network: the 57 raster frequencies are scanned
// one at a time, and what the core's engine found becomes the user channel list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <map>
#include <memory>

#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBInterface.h"
#include "KvSTBControlFactory.h"
#include "air/generator.h"
#include "air/network_truth.h"
#include "clock/clock.h"
#include "control_test_env.h"
#include "coreHarness.h"
#include "ormelQtEvent.h"
#include "ormelStbDvbParts.h"
#include "ormelStbParts.h"
#include "dvb/sim_dvb.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using stb::coretest::CoreHarness;

// The core link over the core harness: commands go to the real core, and each answer is
// posted to its record's sender as the bridge's reply thread does (by deliver(), on the
// GUI thread).
class HarnessLink : public KvQSTBInterface {
public:
    explicit HarnessLink(CoreHarness& h) : h_(h) {}
    int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) override {
        if (!record || !record->getSender()) return 0;
        COrmelStbShowChannelData copy;
        copy.setFrequency(record->getFrequency());
        copy.setTuner(0);
        const int32_t id = h_.post(code, &copy);
        if (id == 0) return 0;
        record->setID(id);
        record->setCommand(code);
        pending_[id] = record;
        return id;
    }
    void deliver() {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (!h_.hasReply(it->first)) {
                ++it;
                continue;
            }
            const CoreHarness::Answer a = h_.awaitReply(it->first, 0);
            it->second->setErrorCode(a.errorCode);
            auto* e = new COrmelQtEvent(kEventType);
            e->setData(it->second);
            QCoreApplication::postEvent(it->second->getSender(), e);
            it = pending_.erase(it);
        }
    }
    int start(COrmelStbShowChannelData*) override { return 1; }
    void closeInterface() override {}
    int blinkLED(int) override { return 0; }
    int setLED(int) override { return 0; }
    int setAntennaPower(int) override { return 0; }
    int setOpacity(int) override { return 0; }
    int getQtEventType() override { return kEventType; }
    int setSignalStrengthOKlevel(int, int) override { return 0; }
    int getMediaPosition(int, int*, int*) override { return -1; }
    int scartSwitch(int) override { return 0; }
    int getCurrentDecoderTime(int, unsigned int*, unsigned int*) override { return -1; }
    void setDisplayString(const char*) override {}
    void changeWSSaspect(int) override {}
    int getMediaDescription(std::string&, std::string&, std::string&, int&, int&) override { return 106; }
    KvQSTBOutputInterface::Resolution getCurrentStbResolution() override {
        return KvQSTBOutputInterface::RES_1280x720x50p;
    }

    static constexpr int kEventType = 1234;

private:
    CoreHarness& h_;
    std::map<int32_t, COrmelStbShowChannelData*> pending_;
};

class SweepOnTheAir : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        // The swept copy the bed laid goes: the core's engine fills an empty file.
        delete db;
        db = nullptr;
        writeBoxFile("/tmp/dvb_info.db", "");
        // And so does the user list made from it.
        ASSERT_EQ(sql("/tmp/dvb_conf_1.0.db", "DELETE FROM user_channels;"), "");
        // Box time runs ten times faster, so the multiplexes' SI repetition passes quickly.
        clock_ = std::make_shared<stb::clock::ScaledClock>(stb::test::underEmulator() ? 2.5 : 10);
        stb::clock::setClock(clock_);
        stb::sim::dvb::setSpeed(1);
        stb::sim::dvb::setLooping(true);
        stb::air::GenerateOptions o;
        o.root = rootDir();
        o.now = std::chrono::system_clock::to_time_t(stb::clock::boxClock().wall());
        o.captures = stb::test::testData("ts");
        std::string error;
        ASSERT_FALSE(stb::air::generate(o, &error).empty()) << error;
        stb::coretest::layBox(true, false);
        harness_ = std::make_unique<CoreHarness>();
        COrmelStbParts parts = stb::coretest::fakeParts(harness_->fakes());
        addOrmelDvbParts(parts);
        installOrmelStbParts(parts);
        ASSERT_EQ(harness_->start(), 0);
        settings.replyType = HarnessLink::kEventType;
        KvSTBControlFactory::interfaceMaker = [this] {
            harnessLink = new HarnessLink(*harness_);
            return harnessLink;
        };
        front = new KvSTBControlFactory(0, nullptr);
    }
    void TearDown() override {
        delete front;
        front = nullptr;
        harness_.reset();
        ControlTest::TearDown();
    }
    std::string sql(const char* file, const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath(file), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }

    std::unique_ptr<CoreHarness> harness_;
    HarnessLink* harnessLink = nullptr;
    std::shared_ptr<stb::clock::Clock> clock_;
};

TEST_F(SweepOnTheAir, FindsEveryMultiplexAndServiceIntoTheUserList) {
    KvQSTBControlChannelScanner scanner(KvQSTBControlChannelScanner::SCAN_VHF | KvQSTBControlChannelScanner::SCAN_UHF);
    // The engine answers every frequency within its own window; a time-out here would
    // only mean a loaded machine, not a lost answer.
    scanner.setFreqTimeoutMs(3600000);
    scanner.start();
    ASSERT_TRUE(waitFor([&] {
        harnessLink->deliver();
        return scanner.isFinished();
    }));
    EXPECT_FALSE(log->contains("Error: Scan freq did not return with event for freq="));
    harness_->stop();
    const auto& net = stb::air::syntheticNetwork();
    size_t services = 0;
    for (const auto& mux : net.muxes) {
        for (const auto& s : mux.services) {
            ++services;
            EXPECT_EQ(sql("/tmp/dvb_info.db", "SELECT lcn FROM kanalid WHERE freq=" + std::to_string(mux.frequencyHz) +
                                                  " AND pat_prnr=" + std::to_string(s.serviceId) + ";"),
                      std::to_string(s.lcn) + "\n")
                << s.name;
        }
    }
    EXPECT_EQ(sql("/tmp/dvb_info.db", "SELECT count(DISTINCT freq) || ' ' || count(*) FROM kanalid;"),
              std::to_string(net.muxes.size()) + " " + std::to_string(services) + "\n");
    db = KvQSTBDatabase::getInstance();
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    // Television services only, by LCN.
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "SELECT group_concat(user_chno || ':' || serv_name, ' ') FROM "
                  "(SELECT * FROM user_channels WHERE user=2 ORDER BY user_chno);"),
              "1:Eins Test 2:Deux Essai 3:Three Test 4:Vier HD 5:Pay Cinq 6:Sechs Test 7:Sieben VHF\n");
}

}  // namespace
