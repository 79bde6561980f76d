// Recording throughput: ICEDVR recording a service of the generated network, with its
// index, from a live ring filled at full speed, until the first part has split at 1 GiB.
// Compared with `cat` of the same recording to the same disk in the same run (aim 0.8 or
// better) and with the rate of a DVB-T multiplex (31.67 Mbit/s; aim 10 times or better).
// Prints the rates and ratios; exit status 1 when the split or a step failed.
#include <linux/dvb/frontend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "air/generator.h"
#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/icedvr.h"
#include "ice/recording_thread.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace sim = stb::sim::dvb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDvbtBytesPerSecond = 31.67e6 / 8;
constexpr std::uint64_t kTarget = (1ULL << 30) + (64ULL << 20);

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

int fail(const char* what) {
    std::printf("recording_bench: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    const std::string root = stb::test::makeTempDir("stbrecbench");
    if (root.empty() || !stb::boxroot::lay(root)) return fail("cannot make a box root");
    setenv("STB_ROOT", root.c_str(), 1);
    struct Cleanup {
        std::string r;
        ~Cleanup() { stb::test::removeTree(r); }
    } cleanup{root};

    stb::air::GenerateOptions options;
    options.root = root;
    options.captures = stb::test::testData("ts");
    std::string error;
    if (stb::air::generate(options, &error).empty()) return fail(error.c_str());
    // Service 201 (720p H.264) and its sound.
    std::uint32_t hz = 0;
    ICEDVR_RecordParams params{};
    for (const auto& mux : stb::air::syntheticNetwork().muxes)
        for (const auto& s : mux.services)
            if (s.serviceId == 201) {
                hz = mux.frequencyHz;
                for (const auto& st : s.streams)
                    params.pids[params.count++] = {st.kind == stb::air::StreamKind::Video ? ICEDVR_PID_H264_VIDEO
                                                                                          : ICEDVR_PID_MPEG_AUDIO,
                                                   st.pid};
            }
    const int fe = sim::layCaptureAndTune(0, hz, sim::airFile(hz));
    if (fe < 0 || !sim::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(30))) return fail("no lock");
    if (dvbCoreStart() != 1 || ICEDVR_Init() != 1) return fail("the DVB core does not start");

    const std::string base = "/media/bench";
    const std::string part0 = stb::boxroot::path(base + ".ts");
    const std::string part1 = stb::boxroot::path(base + ".01ts");
    const auto t0 = Clock::now();
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart(base.c_str(), 0, &params, nullptr, nullptr);
    if (!h) return fail("the recording does not start");
    sim::setSpeed(0);  // once the filters take the data: the ring fills as fast as it can
    while (fileSize(part0) + fileSize(part1) < kTarget) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ICEDVR_RecordStop(h);
    const double recSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::uint64_t recorded = fileSize(part0) + fileSize(part1);
    const std::uint32_t overflows = FrontEndReadThread_overflowCount(dvbCoreFrontEndReader());
    const std::uint64_t produced = FrontEndReadThread_bytesRead(dvbCoreFrontEndReader());
    ICEDVR_Term();
    dvbCoreStop();
    stb::devport::close(fe);

    const bool split = fileSize(part0) >= (1ULL << 30) && fileSize(part0) % 188 == 0 && fileSize(part1) > 0;
    const std::string copy = stb::boxroot::path("/media/copy.ts");
    const auto c0 = Clock::now();
    auto cat = stb::test::runProcess({"sh", "-c", "cat \"$0\" \"$1\" > \"$2\" && sync \"$2\"", part0, part1, copy}, {}, {},
                                     600000);
    const double catSeconds = std::chrono::duration<double>(Clock::now() - c0).count();
    if (cat.exitStatus != 0) return fail("cat failed");

    const double recRate = double(recorded) / recSeconds;
    const double catRate = double(fileSize(copy)) / catSeconds;
    std::printf("recording with index: %.1f MB/s (%llu bytes in %.2f s, %u ring overflows)\n", recRate / 1e6,
                static_cast<unsigned long long>(recorded), recSeconds, overflows);
    std::printf("ring filled at: %.1f MB/s (the recording can go no faster)\n", double(produced) / recSeconds / 1e6);
    std::printf("cat of the same stream: %.1f MB/s\n", catRate / 1e6);
    std::printf("ratio to cat: %.2f (aim >= 0.8)\n", recRate / catRate);
    std::printf("ratio to a DVB-T multiplex (31.67 Mbit/s): %.1f (aim >= 10)\n", recRate / kDvbtBytesPerSecond);
    std::printf("first part split at %llu bytes on a packet boundary: %s\n",
                static_cast<unsigned long long>(fileSize(part0)), split ? "yes" : "NO");
    return split ? 0 : 1;
}
