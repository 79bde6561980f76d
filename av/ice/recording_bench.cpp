// Recording throughput: ICEDVR recording a service of the generated network, with its
// index, from a live ring filled at full speed, until the first part has split at 1 GiB.
// Compared with `cat` of the same recording to the same disk in the same run (aim 0.8 or
// better) and with the rate of a DVB-T multiplex (31.67 Mbit/s; aim 10 times or better).
//
// Both sides are measured the same way: the air file and cat's input are in the page cache
// before (warm both ways), the disk has nothing dirty when each starts (an untimed sync),
// and each is timed from its start until its data is written, then until a sync has put
// it on the disk; the writer's CPU time (the thread "$REC", cat's process) gives a third
// figure that load on the machine disturbs less. Three rounds after a warm-up one; each
// round's ratios to cat are taken within the round (both sides met the same machine) and
// their medians printed. The ratio written shows the writer's cost, the one on the disk
// what the disk allows.
// Prints the rates and ratios; exit status 1 when the split or a step failed.
#include <linux/dvb/frontend.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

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
constexpr int kRounds = 3;

double rate(std::uint64_t bytes, double seconds) { return seconds > 0 ? double(bytes) / seconds : 0; }
double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

// One side of a round: until written, then the sync that puts it on the disk.
struct Timing {
    std::uint64_t writtenBytes = 0;  // after `seconds`
    std::uint64_t bytes = 0;         // in the end
    double seconds = 0, stopSeconds = 0, syncSeconds = 0;
    double cpuSeconds = 0;  // of the writer over `seconds`: the recorder thread, or cat
    double rate() const { return ::rate(writtenBytes, seconds); }
    double diskRate() const { return ::rate(bytes, seconds + stopSeconds + syncSeconds); }
    double cpuRate() const { return ::rate(writtenBytes, cpuSeconds); }
};

struct Round {
    Timing rec, cat;
    std::uint64_t produced = 0, part0 = 0;
    std::uint32_t overflows = 0;
    double producerCpuSeconds = 0;  // the simulated demultiplexer's player and the front-end reader
    // The recorder against cat within the round.
    double writtenRatio() const { return ratio(rec.rate(), cat.rate()); }
    double diskRatio() const { return ratio(rec.diskRate(), cat.diskRate()); }
    double cpuRatio() const { return ratio(rec.cpuRate(), cat.cpuRate()); }
};

template <typename F>
double median(const std::vector<Round>& rounds, F value) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(value(r));
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

// Flushes everything written so far to the disk; the seconds it took.
double syncAll() {
    const auto t0 = Clock::now();
    ::sync();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds the threads of this process named `name` have used so far (user and system).
double threadCpuSeconds(const char* name) {
    double total = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return 0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string c;
        if (!std::getline(comm, c) || c != name) continue;
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
            if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
        }
        total += double(utime + stime) / tick;
    }
    ::closedir(d);
    return total;
}

// CPU seconds of the children that have ended.
double childrenCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    std::set<int> servicePids{0};  // with the PAT, its PMT and PCR
    for (const auto& mux : stb::air::syntheticNetwork().muxes)
        for (const auto& s : mux.services)
            if (s.serviceId == 201) {
                hz = mux.frequencyHz;
                servicePids.insert({s.pmtPid, s.pcrPid});
                for (const auto& st : s.streams) servicePids.insert(st.pid);
                for (const auto& st : s.streams)
                    params.pids[params.count++] = {st.kind == stb::air::StreamKind::Video ? ICEDVR_PID_H264_VIDEO
                                                                                          : ICEDVR_PID_MPEG_AUDIO,
                                                   st.pid};
            }
    // The air carries the service alone: the simulated demultiplexer then spends its time
    // on packets for the ring, not on skipping the rest of the multiplex, and fills the ring
    // faster than a recorder can write (what the recorder writes is the same either way).
    const std::string air = stb::test::readFile(sim::airFile(hz));
    std::string serviceOnly;
    for (std::size_t at = 0; at + 188 <= air.size(); at += 188) {
        const int pid = ((static_cast<unsigned char>(air[at + 1]) & 0x1F) << 8) | static_cast<unsigned char>(air[at + 2]);
        if (servicePids.count(pid)) serviceOnly.append(air, at, 188);
    }
    const std::string serviceAir = root + "/service201.ts";
    if (serviceOnly.empty() || !stb::test::writeFile(serviceAir, serviceOnly)) return fail("cannot lay the air");
    std::printf("air: %zu of %zu bytes of the multiplex are service 201's\n", serviceOnly.size(), air.size());
    const int fe = sim::layCaptureAndTune(0, hz, serviceAir);
    if (fe < 0 || !sim::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(30))) return fail("no lock");
    if (dvbCoreStart() != 1 || ICEDVR_Init() != 1) return fail("the DVB core does not start");

    // Warm: the air file is read once.
    auto warm = stb::test::runProcess({"sh", "-c", "cat \"$0\" > /dev/null", sim::airFile(hz)}, {}, {}, 600000);
    if (warm.exitStatus != 0) return fail("cannot read the air file");
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();

    // Each side writes right after its own output of the round before was deleted, so
    // both meet memory in the same state (on a virtual machine, memory given back to the
    // host is slow to take again); round 0 only warms up.
    std::vector<Round> rounds;
    bool split = true;
    auto filesOf = [](const std::string& base) {
        return std::vector<std::string>{stb::boxroot::path(base + ".ts"), stb::boxroot::path(base + ".01ts"),
                                        stb::boxroot::path(base + ".ndx"), stb::boxroot::path(base + ".len")};
    };
    const std::string copy = stb::boxroot::path("/media/copy.ts");
    for (int i = 0; i <= kRounds; ++i) {
        const std::string base = "/media/bench" + std::to_string(i);
        const std::string part0 = stb::boxroot::path(base + ".ts");
        const std::string part1 = stb::boxroot::path(base + ".01ts");
        Round r;
        if (i > 0)
            for (const std::string& f : filesOf("/media/bench" + std::to_string(i - 1))) ::unlink(f.c_str());
        syncAll();
        const std::uint32_t overflows0 = FrontEndReadThread_overflowCount(reader);
        const std::uint64_t read0 = FrontEndReadThread_bytesRead(reader);
        const double recCpu0 = threadCpuSeconds("$REC");
        const double producerCpu0 = threadCpuSeconds("air0") + threadCpuSeconds("$FEREAD");
        const auto t0 = Clock::now();
        ICEDVR_RecordingHandle h = ICEDVR_RecordStart(base.c_str(), 0, &params, nullptr, nullptr);
        if (!h) return fail("the recording does not start");
        sim::setSpeed(0);  // once the filters take the data: the ring fills as fast as it can
        while ((r.rec.writtenBytes = fileSize(part0) + fileSize(part1)) < kTarget)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Written: as for cat, until the data was handed to the kernel. The stop (which
        // syncs the last part) counts towards the time on the disk.
        r.rec.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Taken before the stop: the thread "$REC" ends with its recording.
        r.rec.cpuSeconds = threadCpuSeconds("$REC") - recCpu0;
        r.producerCpuSeconds = threadCpuSeconds("air0") + threadCpuSeconds("$FEREAD") - producerCpu0;
        r.produced = FrontEndReadThread_bytesRead(reader) - read0;
        const auto s0 = Clock::now();
        ICEDVR_RecordStop(h);
        r.rec.stopSeconds = std::chrono::duration<double>(Clock::now() - s0).count();
        r.overflows = FrontEndReadThread_overflowCount(reader) - overflows0;
        r.rec.syncSeconds = syncAll();
        r.rec.bytes = fileSize(part0) + fileSize(part1);
        r.part0 = fileSize(part0);
        split = split && r.part0 >= (1ULL << 30) && r.part0 % 188 == 0 && fileSize(part1) > 0;

        // cat's input is the recording just written: in the page cache.
        ::unlink(copy.c_str());
        syncAll();
        const double catCpu0 = childrenCpuSeconds();
        const auto c0 = Clock::now();
        auto cat = stb::test::runProcess({"sh", "-c", "cat \"$0\" \"$1\" > \"$2\"", part0, part1, copy}, {}, {}, 600000);
        r.cat.seconds = std::chrono::duration<double>(Clock::now() - c0).count();
        r.cat.cpuSeconds = childrenCpuSeconds() - catCpu0;
        r.cat.syncSeconds = syncAll();
        if (cat.exitStatus != 0) return fail("cat failed");
        r.cat.bytes = r.cat.writtenBytes = fileSize(copy);
        if (i == 0) continue;

        std::printf("round %d: recording with index %.1f MB/s written, %.1f MB/s on the disk, %.1f MB per CPU second "
                    "(%llu bytes in %.2f s + %.2f s stop + %.2f s sync, %.2f s CPU; ring filled at %.1f MB/s with %.2f s CPU, %u "
                    "overflows); cat %.1f MB/s written, %.1f MB/s on the disk, %.1f MB per CPU second (%.2f s + %.2f s "
                    "sync, %.2f s CPU); ratio to cat written %.2f, on the disk %.2f, per CPU second %.2f\n",
                    i, r.rec.rate() / 1e6, r.rec.diskRate() / 1e6, r.rec.cpuRate() / 1e6,
                    static_cast<unsigned long long>(r.rec.writtenBytes), r.rec.seconds, r.rec.stopSeconds,
                    r.rec.syncSeconds, r.rec.cpuSeconds,
                    rate(r.produced, r.rec.seconds) / 1e6, r.producerCpuSeconds, r.overflows, r.cat.rate() / 1e6,
                    r.cat.diskRate() / 1e6, r.cat.cpuRate() / 1e6, r.cat.seconds, r.cat.syncSeconds, r.cat.cpuSeconds,
                    r.writtenRatio(), r.diskRatio(), r.cpuRatio());
        std::fflush(stdout);
        rounds.push_back(r);
    }
    ICEDVR_Term();
    dvbCoreStop();
    stb::devport::close(fe);

    const double recRate = median(rounds, [](const Round& r) { return r.rec.rate(); });
    const double catRate = median(rounds, [](const Round& r) { return r.cat.rate(); });
    const double recDisk = median(rounds, [](const Round& r) { return r.rec.diskRate(); });
    const double catDisk = median(rounds, [](const Round& r) { return r.cat.diskRate(); });
    std::printf("median of %d rounds: recording with index %.1f MB/s written, %.1f MB/s on the disk\n", kRounds,
                recRate / 1e6, recDisk / 1e6);
    std::printf("median of %d rounds: cat of the same stream %.1f MB/s written, %.1f MB/s on the disk\n", kRounds,
                catRate / 1e6, catDisk / 1e6);
    const double recCpu = median(rounds, [](const Round& r) { return r.rec.cpuRate(); });
    const double catCpu = median(rounds, [](const Round& r) { return r.cat.cpuRate(); });
    std::printf("median of %d rounds: bytes per CPU second of the writer: recorder %.1f MB, cat %.1f MB\n", kRounds,
                recCpu / 1e6, catCpu / 1e6);
    // The rounds' own ratios: a round where the machine was busy slows both sides alike.
    std::printf("ratio to cat, median of the rounds' ratios: written %.2f, on the disk %.2f (aim >= 0.8 each)\n",
                median(rounds, [](const Round& r) { return r.writtenRatio(); }),
                median(rounds, [](const Round& r) { return r.diskRatio(); }));
    std::printf("ratio to cat per CPU second of the writer, median of the rounds' ratios: %.2f\n",
                median(rounds, [](const Round& r) { return r.cpuRatio(); }));
    std::printf("ratio to a DVB-T multiplex (31.67 Mbit/s): %.1f (aim >= 10)\n", recRate / kDvbtBytesPerSecond);
    std::printf("first parts split at 1 GiB or just past it on a packet boundary: %s (%llu bytes in the last)\n",
                split ? "yes" : "NO", static_cast<unsigned long long>(rounds.back().part0));
    return split ? 0 : 1;
}
