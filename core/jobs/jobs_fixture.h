/*
 * Puts a running core on a fresh box for each test and offers short ways to build requests, send
 * them and read what came of them. SetUp lays out the box and the media directories before it
 * starts the core; TearDown stops the core before the box goes. A test builds a record with
 * channel, file or byID and sends it with ask, whose answer carries the job ID for later requests.
 * The effects are read from the fakes' log of calls and the harness's list of notices.
 */
#pragma once
// The real core with the real job manager and jobs over the recording fakes of the
// audio/video and tuner layers, on a fresh box with a media root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coreHarness.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbJobManager.h"
#include "ormelStbJobParts.h"
#include "ormelStbMediaPath.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbServiceParams.h"
#include "testing/box_root_test.h"

class JobsInCore : public stb::test::BoxRootTest {
protected:
    using Cmd = KvQSTBCommandInterface;
    using Answer = stb::coretest::CoreHarness::Answer;

    void SetUp() override {
        BoxRootTest::SetUp();
        stb::coretest::layBox();
        ::mkdir(hostPath("/media").c_str(), 0755);
        ::mkdir(hostPath("/media/disk").c_str(), 0755);
        ormel::media::setMediaRoot("/media/disk");
        // A static flag that outlives the core, so an earlier test may have left it set.
        COrmelStbPelkoWrapperInterface::firstVideoStarted.store(false);
        harness.adjustParts([](COrmelStbParts& parts) { addOrmelStbJobParts(parts); });
        ASSERT_EQ(harness.start(), 0);
    }
    void TearDown() override {
        harness.stop();
        BoxRootTest::TearDown();
    }

    stb::coretest::FakeState& fakes() { return harness.fakes(); }
    COrmelStbJobManager* jobs() {
        // The cast holds because SetUp puts the real job manager into the core.
        return static_cast<COrmelStbJobManager*>(harness.controller()->getJobManager());
    }

    Answer ask(Cmd::Command code, const COrmelStbShowChannelData* record = nullptr) {
        const int32_t id = harness.post(code, record);
        EXPECT_NE(id, 0);
        Answer answer = harness.awaitReply(id);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(answer.arrived) << "no answer to " << int(code);
        // A started job bears the ID of its command, so this ID serves to stop, pause or seek it.
        answer.record.setJobID(id);
        return answer;
    }
    // 0 for OK, else the failure code.
    static int code(const Answer& a) { return a.reply == Cmd::OK ? 0 : a.errorCode; }

    // Destination 0 is the main picture, 1 the second window.
    static COrmelStbShowChannelData channel(int number, int destination = 0, int tuner = 0) {
        COrmelStbShowChannelData r;
        r.setChannel(number);
        r.setDestination(COrmelStbShowChannelData::Destination(destination));
        r.setTuner(tuner);
        return r;
    }
    static COrmelStbShowChannelData file(const std::string& directory, const std::string& name,
                                         KvQSTBOutputInterface::MediaType type = KvQSTBOutputInterface::MEDIA_TYPE_TS) {
        COrmelStbShowChannelData r;
        r.setRecordDirectory(directory.c_str());
        r.setRecordFilename(name.c_str());
        r.setMediaType(type);
        return r;
    }
    static COrmelStbShowChannelData byID(int32_t id, int32_t value = 0) {
        COrmelStbShowChannelData r;
        r.setJobID(id);
        // Seek reads its jump or speed from this field.
        r.setVideoTimeShift(value);
        return r;
    }

    // A recording as the box leaves it: the stream file and its ".pid" file.
    void layRecording(const std::string& base) {
        writeBoxFile(base + ".ts", std::string(188 * 4, '\x47'));
        COrmelStbServiceParams p;
        p.setVideoPID(101);
        p.setVideoType(27);
        p.setAudioPID(102);
        p.setAudioType(3);
        p.setPcrPID(101);
        ASSERT_EQ(p.toFile((base + ".pid").c_str()), 0);
    }

    int count(const std::string& prefix) { return int(fakes().callsOf(prefix).size()); }
    int noticesOf(int code) {
        // Kept in a local so that both iterators belong to one list.
        const auto codes = harness.noticeCodes();
        return int(std::count(codes.begin(), codes.end(), code));
    }
    bool waitCalls(const std::string& prefix, int n) {
        // At least n, as further calls may come between two looks.
        return stb::coretest::waitUntil([&] { return count(prefix) >= n; });
    }

    stb::coretest::CoreHarness harness;
};
