// The transport-stream rate the whole engine keeps up with: a multiplex scan (PAT, PMTs,
// NIT, SDT, then the guide) of a multiplex played ever faster, until the engine no
// longer reads its sections before the filters' buffers overflow. At full speed the
// simulated air does not measure this: between two filters it races through the file
// at memory speed. The rate is the fastest pace the scan completes at without an
// overflow, times the multiplex's bit rate; it is compared with the simulated demux
// alone as air_demux_bench measures it (SI section filters, read(2) of a file) when that
// benchmark is built beside this one.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "air/generator.h"
#include "boxroot/boxroot.h"
#include "dvb/sim_dvb.h"
#include "si_tables.h"
#include "sivra.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex m;
std::condition_variable cv;
int result = 1;

void tune_result(void*, int r) {
    std::lock_guard<std::mutex> g(m);
    result = r;
    cv.notify_all();
}

// "name: X MB/s" figures of air_demux_bench, 0 when it is not there.
double demux_figure(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0) continue;
        double v = 0;
        if (std::sscanf(line.c_str() + line.find(':') + 1, "%lf", &v) == 1) return v * 1e6;
    }
    return 0;
}

// One multiplex scan at the air's pace `speed` with a fresh database: true when it
// completed (with its guide when `guide`) without a filter overflowing.
bool scan_keeps_up(int hz, double speed, bool guide, double* seconds, double* bytes) {
    ::unlink(stb::boxroot::path("/tmp/dvb_info.db").c_str());
    ::unlink(stb::boxroot::path("/tmp/dvb_info_epg.db").c_str());
    dvb::setSpeed(speed);
    Sdbl db("/tmp/dvb_info.db");
    Sivra engine(0, 0, 0, &db, true, nullptr);
    engine.set_scan(true);
    const long long overflows = dvb::counters(0).overflows;
    const long long played = dvb::counters(0).packetsPlayed;
    const auto t0 = Clock::now();
    {
        std::lock_guard<std::mutex> g(m);
        result = 1;
    }
    int token = 0;
    if (engine.tune_to_freq(hz, &token, &tune_result) == 0) return false;
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [] { return result != 1; }) || result != 0) return false;
    lock.unlock();
    while (guide && engine.eit_scan_running() && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    *bytes = double(dvb::counters(0).packetsPlayed - played) * 188.0;
    return dvb::counters(0).overflows == overflows && !(guide && engine.eit_scan_running());
}

// The fastest pace (doubling from `from`) at which the scan keeps up, and the bytes per
// second that went through during that scan (less than the pace asked for once the
// simulated air itself cannot go faster).
double engine_rate(const char* what, int hz, double bitrate, bool guide, double from) {
    double best = 0, took = 0, rate = 0;
    for (double speed = from; speed <= 12800; speed *= 2) {
        double seconds = 0, bytes = 0;
        if (!scan_keeps_up(hz, speed, guide, &seconds, &bytes)) break;
        best = speed;
        took = seconds;
        rate = std::min(speed * bitrate, bytes / seconds);
    }
    std::printf("%-40s %8.1f MB/s  (paced at %.0f times its %.1f Mbit/s, scan %.2f s)\n", what, rate / 1e6, best,
                bitrate * 8 / 1e6, took);
    return rate;
}

}  // namespace

int main() {
    const std::string root = stb::test::makeTempDir("sivra-engine-bench");
    ::setenv("STB_ROOT", root.c_str(), 1);
    stb::boxroot::lay(root);
    sivra_set_verbosity(-1);
    dvb::setLooping(true);
    stb::air::GenerateOptions g;
    g.root = root;
    g.now = std::time(nullptr);
    g.captures = stb::test::testData("ts");
    std::string error;
    if (stb::air::generate(g, &error).empty()) {
        std::fprintf(stderr, "cannot generate the air: %s\n", error.c_str());
        return 1;
    }
    const std::string italy = stb::test::readFile(stb::test::testData("ts/it-rai-mux-498mhz.ts"));
    stb::test::writeFile(dvb::airFile(498000000), italy);
    // Bit rates: the generated multiplex is one 3 s pass, the capture about 1.5 s.
    const double generated = double(stb::test::readFile(dvb::airFile(474000000)).size()) / 3.0;
    const double italian = double(italy.size()) / 1.54;

    const double with_guide = engine_rate("generated multiplex, services and guide", 474000000, generated, true, 4);
    const double services = engine_rate("Italian multiplex, services only", 498000000, italian, false, 25);
    std::printf("  (services only: the engine has its few tables within the first passes and the air runs\n"
                "   on at its own pace meanwhile, so this is the simulated air's rate, not the engine's)\n");
    stb::test::removeTree(root);

    const auto demux = stb::test::runProcess({stb::test::buildPath("bench/air_demux_bench")}, {}, {}, 300000);
    const double sections = demux_figure(demux.out, "SI section filters");
    const double file = demux_figure(demux.out, "read(2) of the file");
    if (sections <= 0) {
        std::printf("(air_demux_bench not found beside this benchmark: no ratio)\n");
        return 0;
    }
    std::printf("air_demux_bench SI section filters: %8.1f MB/s; engine ratio %.3f (guide), %.3f (services)\n",
                sections / 1e6, with_guide / sections, services / sections);
    std::printf("air_demux_bench read(2):            %8.1f MB/s; engine ratio %.3f (guide), %.3f (services)\n",
                file / 1e6, with_guide / file, services / file);
    return 0;
}
