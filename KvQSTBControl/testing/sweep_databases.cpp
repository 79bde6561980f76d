#include "sweep_databases.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include "air/generator.h"
#include "air/network_truth.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace fs = std::filesystem;

namespace stb::test {

std::string layBoxRoot(const std::string& rootDir) {
    const auto r = runProcess({buildPath("platform/boxroot/stb-root"), "--root", rootDir});
    return r.exitStatus == 0 ? std::string() : "stb-root: " + r.err;
}

namespace {

struct Sweep {
    std::string dir;    // a box root of its own, kept until the program ends
    std::string error;
};

Sweep runSweep() {
    Sweep s;
    s.dir = makeTempDir("guidb-sweep");
    if (std::string e = layBoxRoot(s.dir); !e.empty()) return {s.dir, e};
    air::GenerateOptions o;
    o.root = s.dir;
    o.now = std::time(nullptr);
    o.captures = testData("ts");
    if (air::generate(o, &s.error).empty()) return s;
    std::vector<std::string> argv{buildPath("silib/scan/sivra-scan"), "--root", s.dir, "--speed", "50"};
    for (const auto& m : air::syntheticNetwork().muxes) argv.push_back(std::to_string(m.frequencyHz));
    const auto r = runProcess(argv, {}, {}, 300000);
    if (r.exitStatus != 0) s.error = "sivra-scan: " + r.err;
    return s;
}

}  // namespace

std::string copySweptDatabases(const std::string& rootDir) {
    static std::once_flag once;
    static Sweep sweep;
    std::call_once(once, [] {
        sweep = runSweep();
        std::atexit([] { removeTree(sweep.dir); });
    });
    if (!sweep.error.empty()) return sweep.error;
    for (const char* name : {"dvb_info.db", "dvb_info_epg.db"}) {
        const fs::path from = fs::path(sweep.dir) / "tmp" / name;
        for (const char* folder : {"tmp", "dvbfiles", "FactorySettings"}) {
            std::error_code ec;
            fs::copy_file(from, fs::path(rootDir) / folder / name, fs::copy_options::overwrite_existing, ec);
            if (ec) return from.string() + ": " + ec.message();
        }
    }
    return {};
}

}  // namespace stb::test
