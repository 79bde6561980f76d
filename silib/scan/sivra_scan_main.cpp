// sivra-scan: a channel sweep of a box root's air with the library's engines.
//
//   sivra-scan --root DIR [--speed X] [--engines N] [--pf-only] [--guide-seconds S]
//              [--lock-wait MS] [--verbosity V] [HZ ...]
//
// Scans the given frequencies (by default the 57 E-channel frequencies) with one engine
// per adapter, prints one line per frequency ("HZ 0 ..." scanned, "HZ -1 why" not), and
// leaves "/tmp/dvb_info.db" and its guide file under the root. Exit 0 when the sweep ran,
// 1 when the engine could not run, 2 on bad arguments.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "sivra_sweep.h"
#include "sivra_trace.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: sivra-scan --root DIR [--speed X] [--engines N] [--pf-only] [--guide-seconds S]\n"
                 "                  [--lock-wait MS] [--verbosity V] [HZ ...]\n");
    return 2;
}

bool whole_number(const char* s, long long lo, long long hi, long long* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SweepOptions o;
    std::string root;
    double speed = 1;
    int verbosity = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        if (a == "--root" && v) {
            root = v;
            ++i;
        } else if (a == "--speed" && v) {
            char* end = nullptr;
            speed = std::strtod(v, &end);
            if (*end || !(speed > 0 && speed <= 10000)) return usage();
            ++i;
        } else if (a == "--engines" && whole_number(v, 1, max_sweep_engines(), &n)) {
            o.engines = int(n);
            ++i;
        } else if (a == "--guide-seconds" && whole_number(v, 0, 86400, &n)) {
            o.guide_limit_seconds = int(n);
            ++i;
        } else if (a == "--lock-wait" && whole_number(v, 0, 60000, &n)) {
            o.lock_wait_ms = int(n);
            ++i;
        } else if (a == "--verbosity" && whole_number(v, -1, 4, &n)) {
            verbosity = int(n);
            ++i;
        } else if (a == "--pf-only") {
            o.full_guide = false;
        } else if (whole_number(argv[i], 1, 0x7fffffff, &n)) {
            o.frequencies.push_back(int(n));
        } else {
            return usage();
        }
    }
    if (root.empty()) return usage();
    if (o.frequencies.empty()) o.frequencies = default_sweep_frequencies();
    ::setenv("STB_ROOT", root.c_str(), 1);
    if (!stb::boxroot::lay(root)) {
        std::fprintf(stderr, "sivra-scan: cannot lay the box root %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    // The box clock runs `speed` times faster; the air is paced on it and follows.
    if (speed != 1) stb::clock::setClock(std::make_shared<stb::clock::ScaledClock>(speed));
    sivra_set_verbosity(verbosity);

    std::string error;
    const int rc = run_sweep(
        o,
        [](const SweepResult& r) {
            if (r.result == 0)
                std::printf("%d 0 %d services, %d guide events, %.1f s\n", r.frequency, r.services, r.guide_events,
                            r.box_seconds);
            else
                std::printf("%d -1 %s, %.1f s\n", r.frequency, r.reason.c_str(), r.box_seconds);
            std::fflush(stdout);
        },
        &error);
    if (rc != 0) std::fprintf(stderr, "sivra-scan: %s\n", error.c_str());
    return rc;
}
