#pragma once
// Small helpers of the ICE layer's tests: what the process holds now, for leak checks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <ostream>
#include <string>

#include "devport/devport.h"
#include "air/generator.h"
#include "dvb/air_tuning.h"
#include "dvb/recording_decoder_sink.h"
#include "dvb/sim_dvb.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace stb::icetest {

// Waits until the condition holds, true once it was seen; the bound (30 s) only catches a
// hang. A condition read from /proc can flicker while a thread exits, so it is not asked
// again after it held.
inline bool waitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 30000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Entries of a /proc folder of this process ("fd", "task").
inline int countEntries(const char* procFolder) {
    DIR* d = opendir((std::string("/proc/self/") + procFolder).c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - (std::string(procFolder) == "fd" ? 1 : 0);  // the folder's own descriptor
}

// The thread id (as text) of this process's thread of that name, "" when none.
inline std::string threadNamed(const char* name) {
    DIR* d = opendir("/proc/self/task");
    std::string found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) found = e->d_name;
    }
    closedir(d);
    return found;
}


// Waits (real time, bounded) for a thread to carry the name: a new thread names itself
// when it first runs.
inline std::string waitForThreadNamed(const char* name) {
    std::string tid;
    for (int i = 0; i < 30000 && (tid = threadNamed(name)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tid;
}

// Lays the generated network as the air of the box root at root (host folder).
inline ::testing::AssertionResult layGeneratedAir(const std::string& root) {
    stb::air::GenerateOptions options;
    options.root = root;
    options.captures = stb::test::testData("ts");
    std::string error;
    if (stb::air::generate(options, &error).empty()) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// What the process holds: descriptors, threads and simulated device handles.
struct Held {
    int fds = 0, tasks = 0, simulated = 0;
    static Held now() { return {countEntries("fd"), countEntries("task"), stb::devport::openSimulatedCount()}; }
    bool operator==(const Held& o) const { return fds == o.fds && tasks == o.tasks && simulated == o.simulated; }
};
inline std::ostream& operator<<(std::ostream& os, const Held& h) {
    return os << h.fds << " descriptors, " << h.tasks << " threads, " << h.simulated << " simulated";
}

// A box root whose decoder input is recorded, with adapter 0 tuned to a real broadcast
// on request; the test must end holding what it held at its start.
class LiveAdapterTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        sink_ = std::make_shared<stb::sim::dvb::RecordingDecoderSink>();
        stb::sim::dvb::setDecoderSink(sink_);
        before_ = Held::now();
    }
    void TearDown() override {
        if (fe_ >= 0) stb::devport::close(fe_);
        fe_ = -1;
        stb::sim::dvb::setDecoderSink(nullptr);
        // A thread that was joined can still be listed for a moment (qemu-user ends its
        // threads late): what is held is asked until it matches, the bound only a hang's.
        EXPECT_TRUE(waitFor([&] { return Held::now() == before_; })) << "left behind: " << Held::now() << " against "
                                                                      << before_;
        BoxRootTest::TearDown();
    }
    // UK BBC News on hz: video 0x1F5, MPEG audio 0x1F6.
    ::testing::AssertionResult tune(std::uint32_t hz) {
        fe_ = stb::sim::dvb::layCaptureAndTune(0, hz, stb::test::testData("ts/uk-bbcnews-dvbsub.ts"));
        if (fe_ < 0) return ::testing::AssertionFailure() << "adapter 0 does not tune";
        if (!stb::sim::dvb::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "adapter 0 does not lock";
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<stb::sim::dvb::RecordingDecoderSink> sink_;
    Held before_;
    int fe_ = -1;
};

}  // namespace stb::icetest
