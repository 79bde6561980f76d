// Live TV on the real parts when the air is not plain: the scrambled service is started as
// any other (channels count as free; descrambling is not the core's); a lost lock
// stops the decoders through the job's events and the picture returns with the lock.
#include <cstdio>
#include <string>

#include "core_live_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbJob.h"
#include "ormelStbJobManager.h"
#include "ormelStbServiceParams.h"

namespace {

using namespace stb::corelive;

class CoreLiveEvents : public CoreLive {
protected:
    // The service parameters of the live-TV job on the main destination, copied.
    bool liveParams(COrmelStbServiceParams& out) {
        auto* jobs = dynamic_cast<COrmelStbJobManager*>(harness_->controller()->getJobManager());
        if (!jobs) return false;
        COrmelStbJob* live = jobs->findJobByDestination(COrmelStbShowChannelData::DEST_MAIN);
        if (!live || !live->getServiceParams()) return false;
        out.copy(live->getServiceParams());
        return true;
    }
};

TEST_F(CoreLiveEvents, TheScrambledServiceStartsAsAFreeOne) {
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services) {
            if (!s.scrambled) continue;
            SCOPED_TRACE(s.name);
            const int ch = channel(m, s);
            ASSERT_GT(ch, 0);
            // Channels count as free whatever the CA value: the start succeeds and the
            // decoders get the service's PIDs; descrambling is the CA module's business.
            const auto answer = show(ch, s);
            ASSERT_TRUE(answer.arrived);
            EXPECT_EQ(answer.reply, KvQSTBCommandInterface::OK);
            EXPECT_EQ(answer.errorCode, 0);
            ASSERT_TRUE(stb::coretest::waitUntil([&] { return ICE_VideoPid(&stb::ice::videoState()) != -1; }));
            EXPECT_EQ(ICE_VideoPid(&stb::ice::videoState()), s.streams[0].pid);
            COrmelStbServiceParams p;
            ASSERT_TRUE(liveParams(p));
            EXPECT_TRUE(p.isChannelFree());
            EXPECT_EQ(p.getVideoPID(), s.streams[0].pid);
            ASSERT_TRUE(harness_->sync());
            for (int code : harness_->noticeCodes()) EXPECT_NE(code, O_STB_JOB_STOPPED) << "the job ended";
        }
}

TEST_F(CoreLiveEvents, ALostLockStopsThePictureAndItsReturnBringsItBack) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService& s = m.services.front();
    ASSERT_GT(s.width, 0);
    ASSERT_EQ(show(channel(m, s), s).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    ASSERT_EQ(ICE_VideoPid(&stb::ice::videoState()), s.streams[0].pid);

    writeBoxFile("/sim/dvb/adapter0/lock_lost", "");
    EXPECT_TRUE(stb::coretest::waitUntil([] { return ICE_VideoPid(&stb::ice::videoState()) == -1; }))
        << "the decoders kept running without a lock";
    ASSERT_EQ(std::remove(hostPath("/sim/dvb/adapter0/lock_lost").c_str()), 0);
    EXPECT_TRUE(stb::coretest::waitUntil([&] { return ICE_VideoPid(&stb::ice::videoState()) == s.streams[0].pid; }))
        << "the decoders were not restarted";
    EXPECT_TRUE(picturesFlow()) << "no picture after the lock returned";

    // Once more: the signal monitor reports every change, not only the first.
    writeBoxFile("/sim/dvb/adapter0/lock_lost", "");
    EXPECT_TRUE(stb::coretest::waitUntil([] { return ICE_VideoPid(&stb::ice::videoState()) == -1; }));
    ASSERT_EQ(std::remove(hostPath("/sim/dvb/adapter0/lock_lost").c_str()), 0);
    EXPECT_TRUE(picturesFlow());
}

}  // namespace
