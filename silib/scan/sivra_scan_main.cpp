// sivra-scan: a channel sweep of a box root's air with the library's engines.
//
//   sivra-scan --root DIR [--speed X] [--engines N] [--pf-only] [--guide-seconds S]
//              [--lock-wait MS] [--zone-network NAME] [--verbosity V] [HZ ...]
//
// Scans the given frequencies (by default the 57 E-channel frequencies) with one engine
// per adapter, prints one line per frequency ("HZ 0 ..." scanned, "HZ -1 why" not), and
// leaves "/tmp/dvb_info.db" and its guide file under the root. What a multiplex's guide
// is awaited for goes to standard error while it is awaited. Exit 0 when the sweep ran,
// 1 when the engine could not run (no database, no frontend, no air), 2 on bad arguments.

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "e_channels.h"
#include "si_tables.h"
#include "sivra_sweep.h"
#include "sivra_trace.h"

namespace {

constexpr const char* kUsage =
    "usage: sivra-scan --root DIR [--speed X] [--engines N] [--pf-only] [--guide-seconds S]\n"
    "                  [--lock-wait MS] [--zone-network NAME] [--verbosity V] [HZ ...]\n"
    "Sweeps the air of the box root DIR (sim/air, laid by stb-air) on the given\n"
    "frequencies in Hz (174-862 MHz; default the 57 E-channels) and prints one line per\n"
    "frequency. --zone-network: the network whose time offset sets the box's time zone\n"
    "(\"/dvbfiles/localtime\"; default the library's). Exit status 0 when the sweep ran, 1\n"
    "when it could not run, 2 on bad arguments.\n";

// A refused argument: which and why, then the usage; status 2.
int refuse(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "sivra-scan: %s: %s\n%s", what.c_str(), why.c_str(), kUsage);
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

bool is_char_device(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// An air to sweep: a multiplex (HZ.ts) in the simulated air folder, or a real frontend
// node under the root.
bool has_air(const std::string& root) {
    if (DIR* d = ::opendir((root + "/sim/air").c_str())) {
        bool found = false;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0) found = true;
        }
        ::closedir(d);
        if (found) return true;
    }
    for (int a = 0; a < 4; ++a)
        if (is_char_device(root + "/dev/dvb/adapter" + std::to_string(a) + "/frontend0")) return true;
    return false;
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
        const bool takes_value = a == "--root" || a == "--speed" || a == "--engines" || a == "--guide-seconds" ||
                                 a == "--lock-wait" || a == "--verbosity" || a == "--zone-network";
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (takes_value && !v) return refuse(a, "needs a value");
        if (a == "--root") {
            root = v;
        } else if (a == "--zone-network") {
            if (!*v) return refuse(a, "needs a network name");
            o.zone_network = v;
        } else if (a == "--speed") {
            char* end = nullptr;
            speed = std::strtod(v, &end);
            if (!*v || *end || !(speed > 0 && speed <= 10000))
                return refuse(a + " " + v, "not a speed (a number above 0, at most 10000)");
        } else if (a == "--engines") {
            if (!whole_number(v, 1, max_sweep_engines(), &n))
                return refuse(a + " " + v, "not a number of engines (1 to " + std::to_string(max_sweep_engines()) +
                                               ", the adapters the database keeps scan tables for)");
            o.engines = int(n);
        } else if (a == "--guide-seconds") {
            if (!whole_number(v, 0, 86400, &n)) return refuse(a + " " + v, "not a number of seconds (0 to 86400)");
            o.guide_limit_seconds = int(n);
        } else if (a == "--lock-wait") {
            if (!whole_number(v, 0, 60000, &n)) return refuse(a + " " + v, "not a number of milliseconds (0 to 60000)");
            o.lock_wait_ms = int(n);
        } else if (a == "--verbosity") {
            if (!whole_number(v, -1, 4, &n)) return refuse(a + " " + v, "not a verbosity (-1 to 4)");
            verbosity = int(n);
        } else if (a == "--pf-only") {
            o.full_guide = false;
            continue;
        } else if (!a.empty() && a[0] == '-' && !(a.size() > 1 && a[1] >= '0' && a[1] <= '9')) {
            return refuse(a, "unknown option");
        } else {
            int hz = 0;
            const std::string why = frequency_refusal(a, &hz);
            if (!why.empty()) return refuse(a, why);
            o.frequencies.push_back(hz);
            continue;
        }
        ++i;
    }
    if (root.empty()) return refuse("--root", "the box root to sweep is missing");
    if (o.frequencies.empty()) o.frequencies = default_sweep_frequencies();
    if (!has_air(root)) {
        std::fprintf(stderr,
                     "sivra-scan: %s/sim/air: no multiplex in the air to sweep (lay one with stb-air --root %s --generate, or "
                     "--capture FILE.ts@HZ)\n",
                     root.c_str(), root.c_str());
        return 1;
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    if (!stb::boxroot::lay(root)) {
        std::fprintf(stderr, "sivra-scan: cannot lay the box root %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    // The box clock runs `speed` times faster; the air is paced on it and follows.
    if (speed != 1) stb::clock::setClock(std::make_shared<stb::clock::ScaledClock>(speed));
    sivra_set_verbosity(verbosity);
    o.on_wait = [](int freq, int table, int stored, int left) {
        std::fprintf(stderr, "%d: waiting for the guide: table 0x%02X (%s), %d events so far, %d s left\n", freq,
                     table, table == kTidPresentFollowing ? "present/following" : "schedule", stored, left);
    };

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
