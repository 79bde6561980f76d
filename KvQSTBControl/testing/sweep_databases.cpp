#include "sweep_databases.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <vector>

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

// Lays a box root, its air (by lay) and scans the frequencies given until every one of
// them locked and gave services: on a loaded machine a fast box clock can outrun the
// scan, so it tries again at lower speeds.
Sweep runSweep(const std::function<std::string(const std::string&)>& lay, const std::vector<std::string>& hz) {
    Sweep s;
    for (const char* speed : {"50", "10", "2"}) {
        if (!s.dir.empty()) removeTree(s.dir);
        s = Sweep{makeTempDir("guidb-sweep"), {}};
        if (std::string e = layBoxRoot(s.dir); !e.empty()) return {s.dir, e};
        if (std::string e = lay(s.dir); !e.empty()) return {s.dir, e};
        std::vector<std::string> argv{buildPath("silib/scan/sivra-scan"), "--root", s.dir, "--speed", speed};
        argv.insert(argv.end(), hz.begin(), hz.end());
        const auto r = runProcess(argv, {}, {}, 600000);
        if (r.exitStatus != 0) {
            s.error = "sivra-scan: " + r.err;
            continue;
        }
        std::size_t found = 0;  // lines "HZ 0 N services, ..."
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos && line.compare(blank, 3, " 0 ") == 0) ++found;
        }
        if (found == hz.size()) return s;
        s.error = "sivra-scan found " + std::to_string(found) + " of " + std::to_string(hz.size()) +
                  " multiplexes:\n" + r.out;
    }
    return s;
}

Sweep generatedSweep() {
    std::vector<std::string> hz;
    for (const auto& m : air::syntheticNetwork().muxes) hz.push_back(std::to_string(m.frequencyHz));
    return runSweep(
        [](const std::string& dir) {
            air::GenerateOptions o;
            o.root = dir;
            // A fixed day (Sunday 2026-12-27, 10:00 UTC), not today: the guide tests'
            // times and days are that day's, whatever day they run on.
            o.now = kSweptAirTime;
            o.captures = testData("ts");
            std::string error;
            air::generate(o, &error);
            return error;
        },
        hz);
}

Sweep captureSweep(const std::string& capture, const std::string& hz) {
    return runSweep(
        [&](const std::string& dir) {
            const auto r = runProcess({buildPath("platform/air/stb-air"), "--root", dir, "--capture",
                                       testData("ts/" + capture) + "@" + hz});
            return r.exitStatus == 0 ? std::string() : "stb-air: " + r.err;
        },
        {hz});
}

std::string copyDatabases(const Sweep& sweep, const std::string& rootDir) {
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

// The sweep's databases kept in the build tree and shared by every test process (a
// sweep is the heaviest step of these tests): made once under a file lock, made again
// when the scanner or the air was rebuilt or the guide has aged.
Sweep cached(const std::string& name, const std::function<Sweep()>& run) {
    const fs::path dir = buildPath("KvQSTBControl/sweeps/" + name);
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    const int lock = ::open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return {dir.string(), dir.string() + ".lock: cannot lock"};
    Sweep out{dir.string(), {}};
    const fs::path done = dir / "done";
    bool fresh = fs::exists(done, ec);
    if (fresh) {
        const auto made = fs::last_write_time(done, ec);
        for (const char* tool : {"silib/scan/sivra-scan", "platform/air/stb-air"})
            if (fs::last_write_time(buildPath(tool), ec) > made) fresh = false;
        if (fs::file_time_type::clock::now() - made > std::chrono::hours(2)) fresh = false;
    }
    if (!fresh) {
        fs::remove_all(dir, ec);
        Sweep s = run();
        if (s.error.empty()) {
            fs::create_directories(dir / "tmp", ec);
            for (const char* file : {"dvb_info.db", "dvb_info_epg.db"})
                if (!ec) fs::copy_file(fs::path(s.dir) / "tmp" / file, dir / "tmp" / file, ec);
            if (!ec) std::ofstream(done.string()) << "swept\n";
            if (ec) s.error = dir.string() + ": " + ec.message();
        }
        removeTree(s.dir);
        out.error = s.error;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return out;
}

}  // namespace

std::string copySweptDatabases(const std::string& rootDir) {
    static std::once_flag flag;
    static Sweep sweep;
    std::call_once(flag, [] { sweep = cached("generated-" + std::to_string(kSweptAirTime), generatedSweep); });
    return copyDatabases(sweep, rootDir);
}

std::string copyCaptureDatabases(const std::string& rootDir, const std::string& capture, const std::string& hz) {
    static std::mutex mutex;
    static std::map<std::string, Sweep> sweeps;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sweeps.find(capture);
    if (it == sweeps.end())
        it = sweeps.emplace(capture, cached(capture + "@" + hz, [&] { return captureSweep(capture, hz); })).first;
    return copyDatabases(it->second, rootDir);
}

}  // namespace stb::test
