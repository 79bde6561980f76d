#pragma once
// The core on its real parts on the generated air, as the tests of core/live meet it: a
// fresh box with the generated air and the swept channel database, the real parts
// installed and the core started through the harness, at full volume. Helpers find a
// service's channel, send ShowChannel as the GUI does and look at picture and sound.
// Use on the test's thread only.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "air/network_truth.h"
#include "clock/clock.h"
#include "coreHarness.h"
#include "core_live_shot.h"
#include "ice/directfb_manager.h"
#include "ice/ice_video_state.h"
#include "ormelStb.h"
#include "ormelStbRealParts.h"
#include "ormelStbVideoInterface.h"
#include "ormelVideoProvider.h"
#include "screen/picture_file.h"
#include "sound/alsa_setup.h"
#include "sweep_databases.h"
#include "testing/box_root_test.h"
#include "videoprov/provider_harness.h"

namespace stb::corelive {

namespace air = stb::air;
namespace vt = stb::videoprov::test;
using stb::coretest::CoreHarness;
using Cmd = KvQSTBCommandInterface::Command;

// The database's channel of a generated service, -1 when it has none.
inline int channelOf(const std::string& dbFile, std::uint32_t hz, int serviceId) {
    sqlite3* db = nullptr;
    int channel = -1;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT channel FROM kanalid WHERE freq = ? AND pat_prnr = ?", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(s, 1, hz);
            sqlite3_bind_int(s, 2, serviceId);
            if (sqlite3_step(s) == SQLITE_ROW) channel = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return channel;
}

inline int wavPeak(const std::string& wav, size_t from) {
    int peak = 0;
    for (size_t i = std::max<size_t>(44, from & ~size_t(1)); i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &wav[i], sizeof v);
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

// Starts the real core on its real parts in the laid, swept box with the viewer's volume
// full: the sound well above the noise floor, at the stream's own level.
inline void startRealCoreAtFullVolume(std::unique_ptr<CoreHarness>& harness) {
    ASSERT_TRUE(stb::sound::setUpAlsa());
    stb::coretest::layBox(true, false);
    harness = std::make_unique<CoreHarness>();
    installOrmelStbParts(ormelStbRealParts());
    ASSERT_EQ(harness->start(), 0);
    COrmelStbShowChannelData volume;
    volume.setImmediate(100);
    ASSERT_EQ(harness->awaitReply(harness->post(Cmd::VolumeUp, &volume)).errorCode, 0);
}

class CoreLive : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
        ASSERT_EQ("", vt::generateAir(rootDir()));
        ASSERT_EQ("", stb::test::copySweptDatabases(rootDir()));
        ASSERT_NO_FATAL_FAILURE(startRealCoreAtFullVolume(harness_));
    }
    void TearDown() override {
        harness_.reset();
        BoxRootTest::TearDown();
    }
    // As the GUI asks for a channel: with the sound track it chose (the first MPEG audio).
    CoreHarness::Answer show(int channel, const air::AirService& s) {
        COrmelStbShowChannelData record;
        record.setChannel(channel);
        for (const air::AirStream& st : s.streams)
            if (st.streamType == 3 || st.streamType == 4) {
                record.setAudioPID(st.pid);
                break;
            }
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        return harness_->awaitReply(harness_->post(Cmd::ShowChannel, &record));
    }
    CoreHarness::Answer command(Cmd code, const COrmelStbShowChannelData& record) {
        return harness_->awaitReply(harness_->post(code, &record));
    }
    // A recording's or playback's record: a file in the media root's folder (made here).
    COrmelStbShowChannelData recording(const std::string& name) {
        ::mkdir(hostPath("/media").c_str(), 0755);
        ::mkdir(hostPath("/media/disk").c_str(), 0755);
        COrmelStbShowChannelData r;
        r.setRecordDirectory("/media/disk");
        r.setRecordFilename(name.c_str());
        r.setMediaType(KvQSTBOutputInterface::MEDIA_TYPE_TS);
        return r;
    }
    // The record of a command to a running job (Stop, Pause, Resume, Seek).
    static COrmelStbShowChannelData byID(int32_t id, int32_t value = 0) {
        COrmelStbShowChannelData r;
        r.setJobID(id);
        r.setVideoTimeShift(value);
        return r;
    }
    // Waits until the box clock has moved on by d from since (the bound catches a hang).
    static bool boxTimePassed(stb::clock::Duration since, stb::clock::Duration d) {
        return stb::coretest::waitUntil([&] { return stb::clock::boxClock().monotonic() - since >= d; },
                                        int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) +
                                            stb::coretest::kHangMs * 5);
    }
    int channel(const air::AirMux& m, const air::AirService& s) {
        return channelOf(hostPath("/tmp/dvb_info.db"), m.frequencyHz, s.serviceId);
    }
    // Pictures of the stream are shown again after a change: the decoder's PTS moves on.
    static bool picturesFlow() {
        const std::int64_t first = shownPts();
        return stb::coretest::waitUntil([&] { return shownPts() != 0 && shownPts() != first; });
    }
    std::unique_ptr<CoreHarness> harness_;
};

}  // namespace stb::corelive
