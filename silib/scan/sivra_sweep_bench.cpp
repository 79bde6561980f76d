// A full sweep of the 57 E-channel frequencies over the generated network, the air at
// the box clock's pace, against the bound the tables' repetition rates set: a receiver
// may have to wait 10 s for a NIT (which ends the multiplex phase with PAT, PMTs and
// SDT, each at least every 2 s) and 2 s more for the present/following guide, so 12 s
// per multiplex. The box clock runs `speed` times faster (argument 1, default 10) and
// the times are box seconds; the ratio is sweep time / bound (below 1: faster than
// broadcasters at the slowest allowed rates would let a receiver be).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "air/generator.h"
#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "sivra_sweep.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace {

constexpr double kBoundPerMultiplex = 10.0 + 2.0;

double box_seconds() { return std::chrono::duration<double>(stb::clock::boxClock().monotonic()).count(); }

void run(const char* what, int engines, bool full_guide, double bound) {
    ::unlink(stb::boxroot::path("/tmp/dvb_info.db").c_str());
    ::unlink(stb::boxroot::path("/tmp/dvb_info_epg.db").c_str());
    SweepOptions o;
    o.frequencies = default_sweep_frequencies();
    o.engines = engines;
    o.full_guide = full_guide;
    o.guide_limit_seconds = 120;
    double on_muxes = 0, on_empty = 0;
    int found = 0;
    std::string error;
    const double start = box_seconds();
    if (run_sweep(o, [&](const SweepResult& r) {
            (r.result == 0 ? on_muxes : on_empty) += r.box_seconds;
            found += r.result == 0;
        }, &error) != 0) {
        std::fprintf(stderr, "sweep failed: %s\n", error.c_str());
        std::exit(1);
    }
    const double took = box_seconds() - start;
    std::printf("%-34s %2d engine%s  %6.1f s  ratio %.2f  (%d multiplexes %.1f s, 53 empty %.1f s, per engine)\n", what,
                engines, engines > 1 ? "s" : " ", took, took / bound, found, on_muxes / engines, on_empty / engines);
}

}  // namespace

int main(int argc, char** argv) {
    const double speed = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string root = stb::test::makeTempDir("sivra-sweep-bench");
    ::setenv("STB_ROOT", root.c_str(), 1);
    stb::boxroot::lay(root);
    stb::clock::setClock(std::make_shared<stb::clock::ScaledClock>(speed > 0 ? speed : 10.0));
    sivra_set_verbosity(-1);
    stb::air::GenerateOptions g;
    g.root = root;
    g.now = std::chrono::system_clock::to_time_t(stb::clock::boxClock().wall());
    g.captures = stb::test::testData("ts");
    std::string error;
    if (stb::air::generate(g, &error).empty()) {
        std::fprintf(stderr, "cannot generate the air: %s\n", error.c_str());
        return 1;
    }
    const double bound = kBoundPerMultiplex * double(stb::air::syntheticNetwork().muxes.size());
    std::printf("bound of the repetition rates: %.0f s for %zu multiplexes; box clock %.0f times real time\n", bound,
                stb::air::syntheticNetwork().muxes.size(), speed);
    run("services and present/following", 1, false, bound);
    run("services and present/following", 3, false, bound);
    run("services and the whole guide", 1, true, bound);
    run("services and the whole guide", 3, true, bound);
    stb::test::removeTree(root);
    return 0;
}
