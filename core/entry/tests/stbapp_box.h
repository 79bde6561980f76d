#pragma once
// The box as a viewer meets it, for the suite and the benchmark: the built stbapp started
// as a process on a copy of an installed box root of the generated air and driven only
// from outside, with keys into the remote's FIFO, pictures from stb-screen, files under
// the root and the exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/box_root_test.h"
#include "testing/ocr.h"
#include "testing/subprocess.h"
#include "testing/wav_sound.h"

extern char** environ;

namespace stb::test::box {

using stb::test::readFile;
using stb::test::runProcess;

// Each probe of a wait may read the screen with tesseract, which takes seconds on a
// loaded machine: the bound only catches a hang.
constexpr int kHangMs = 300000;

inline bool waitUntil(const std::function<bool()>& done, int boundMs = kHangMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A television service of the generated air: its logical number and where it is carried.
struct AirService {
    int lcn = 0;
    std::string file;  // the multiplex's capture under sim/air
    int program = 0;
    std::string picture;  // the reference: its first picture, cut and shrunk as shots are
    std::string barStrip;  // the same picture where the information bar goes
};

// The centre of the picture above the information bar, shrunk: what tells the services
// apart, whatever aspect conversion or panel is on screen.
constexpr const char* kCut = "crop=iw/2:ih*6/10:iw/4:0,scale=32:12";

// The strip of the information bar.
constexpr const char* kBarCut = "crop=iw*3/4:ih/6:iw/8:ih*71/100,scale=24:4";

inline std::string rawOf(const std::vector<std::string>& input, const char* cut = kCut) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), input.begin(), input.end());
    for (const char* a : {"-frames:v", "1", "-vf", cut, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
        argv.push_back(a);
    const auto r = runProcess(argv);
    const size_t size = cut == kCut ? 32 * 12 * 3 : 24 * 4 * 3;
    return r.exitStatus == 0 && r.out.size() == size ? r.out : std::string();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

inline double distance(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size());
}

class Stbapp : public stb::test::BoxRootTest {
protected:
    // One installed root for the suite: laid, its air generated and swept, the first
    // installation ended; every case starts from a copy of it.
    static void SetUpTestSuite() {
        installed() = stb::test::makeTempDir("stbapp_box");
        const std::string& r = installed();
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{STB_ROOT_BIN, "--root", r}, {STB_AIR_BIN, "--root", r, "--generate"},
              {SIVRA_SCAN_BIN, "--root", r, "--speed",
               stb::test::underEmulator() ? "5" : "50"},
              {STB_INSTALLED_BIN, "--root", r}}) {
            const auto done = runProcess(stb::test::withEmulator(step), {"STB_ROOT=" + r}, {}, 300000);
            ASSERT_EQ(done.exitStatus, 0) << step[0] << ": " << stb::test::describe(done);
        }
        // The generated network's name, from its definition's first line (network "NAME" ...).
        const auto net = runProcess({STB_AIR_BIN, "--network"});
        ASSERT_EQ(net.exitStatus, 0) << stb::test::describe(net);
        const size_t open = net.out.find('"'), close = net.out.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << net.out;
        networkName() = net.out.substr(open + 1, close - open - 1);
        // The services and their references, from the air's own listing.
        const auto list = runProcess({STB_AIR_BIN, "--root", r, "--list"});
        ASSERT_EQ(list.exitStatus, 0) << stb::test::describe(list);
        std::istringstream lines(list.out);
        std::string line, file;
        onAir().clear();
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first != "service") {
                std::string hz, unit, ts;
                std::istringstream(line) >> hz >> unit >> ts;
                if (ts.size() > 3 && ts.compare(ts.size() - 3, 3, ".ts") == 0) file = ts;
                continue;
            }
            AirService s;
            std::string type, lcnWord;
            words >> s.program >> lcnWord >> type >> lcnWord >> s.lcn;
            // The name: after the PMT's PID, up to the provider.
            std::string pmtWord, pmtPid, name;
            words >> pmtWord >> pmtPid;
            std::getline(words, name);
            name = name.substr(name.find_first_not_of(' '));
            name = name.substr(0, name.find(" / "));
            onAir().push_back({s.program, s.lcn, name, type != "0x02"});
            if (type == "0x02") continue;  // radio
            s.file = file;
            const std::vector<std::string> input = {"-i", r + "/sim/air/" + file, "-map",
                                                    "0:p:" + std::to_string(s.program) + ":v:0"};
            s.picture = rawOf(input);
            s.barStrip = rawOf(input, kBarCut);
            if (!s.picture.empty()) services()[s.lcn] = s;
        }
        ASSERT_GE(services().size(), 5u);
    }
    static void TearDownTestSuite() {
        if (!installed().empty()) stb::test::removeTree(installed());
    }
    static std::string& installed() {
        static std::string dir;
        return dir;
    }
    static std::string& networkName() {
        static std::string name;
        return name;
    }
    static std::map<int, AirService>& services() {
        static std::map<int, AirService> s;
        return s;
    }
    // Every service the air carries, radio too, as its listing gives them.
    struct Listed {
        int program = 0, lcn = 0;
        std::string name;
        bool television = false;
    };
    static std::vector<Listed>& onAir() {
        static std::vector<Listed> s;
        return s;
    }

    void SetUp() override {
        // The whole box as processes (stbapp, its tools, the screen) outlasts the test's
        // bounds under qemu-user: the host build runs it.
        if (stb::test::underEmulator()) GTEST_SKIP() << "the whole box runs on the host build only";
        BoxRootTest::SetUp();
        const auto copied = runProcess({"cp", "-a", installed() + "/.", rootDir()});
        ASSERT_EQ(copied.exitStatus, 0) << stb::test::describe(copied);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        BoxRootTest::TearDown();
    }

    // Starts stbapp in the root; its output goes to files beside the root's own.
    void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
        ++runs_;
        outFile_ = rootDir() + "/stbapp-" + std::to_string(runs_) + ".out";
        errFile_ = rootDir() + "/stbapp-" + std::to_string(runs_) + ".err";
        std::vector<std::string> argv = stb::test::withEmulator({STBAPP_BIN});
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "STB_ROOT=", 9) != 0 && std::strncmp(*e, "STB_VNC_PORT=", 13) != 0 &&
                std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*e, "TZ=", 3) != 0)  // a box has no TZ
                envs.push_back(*e);
        envs.push_back("STB_ROOT=" + rootDir());
        // Qt's runtime folder inside the root too, so nothing is left outside it.
        const std::string runtime = rootDir() + "/run/user";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        envs.push_back("XDG_RUNTIME_DIR=" + runtime);
        // What the box's start-up gives stbapp, as scripts/run does: the production date and
        // serial number of the root's factory data and the build's date.
        const auto startUp = runProcess({STB_ROOT_BIN, "--root", rootDir(), "--start-environment", STBAPP_BIN});
        ASSERT_EQ(startUp.exitStatus, 0) << stb::test::describe(startUp);
        std::istringstream settings(startUp.out);
        for (std::string setting; std::getline(settings, setting);) envs.push_back(setting);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int failed = posix_spawn(&pid_, a[0], &files, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&files);
        ASSERT_EQ(failed, 0) << a[0];
    }
    // Waits for the end of the box; its exit status, or -1 when a signal ended it.
    int ended(int boundMs = kHangMs) {
        int status = 0;
        const bool gone = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, boundMs);
        if (!gone) return -2;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int terminate() {
        ::kill(pid_, SIGTERM);
        return ended();
    }
    void killHard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string out() const { return readFile(outFile_); }
    std::string err() const { return readFile(errFile_); }

    void press(const std::string& key) {
        const auto r = runProcess({STB_REMOTE_BIN, "--root", rootDir(), key});
        ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    }
    // The logical number of the service on screen, 0 while none is recognised.
    int serviceOnScreen() {
        const std::string shot = rootDir() + "/shot.png";
        if (runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus != 0) return 0;
        const std::string seen = rawOf({"-i", shot});
        int best = 0;
        double bestDistance = 24.0;  // a picture further from every service is none of them
        for (const auto& [lcn, s] : services()) {
            const double d = distance(seen, s.picture);
            if (d < bestDistance) {
                bestDistance = d;
                best = lcn;
            }
        }
        return best;
    }
    // Whether something covers the picture of the service where the information bar goes.
    bool barOver(int lcn) {
        const std::string shot = rootDir() + "/shot.png";
        if (runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus != 0) return false;
        return distance(rawOf({"-i", shot}, kBarCut), services()[lcn].barStrip) > 30.0;
    }
    // What a viewer reads on the screen now (tesseract on a shot).
    // What tesseract reads off a shot of the screen; made grey and inverted first when
    // asked (panels over a picture of one flat colour read only so).
    std::string screenText(bool inverted = false) {
        const std::string shot = rootDir() + "/read.png", grey = rootDir() + "/read-grey.png";
        if (runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus != 0) return {};
        if (inverted &&
            runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", shot, "-vf", "format=gray,negate", grey})
                    .exitStatus != 0)
            return {};
        const auto read = stb::test::readText(inverted ? grey : shot);
        return read.exitStatus == 0 ? read.out : std::string();
    }
    // Waits until the screen reads text; what it read last otherwise.
    bool reads(const std::string& text, std::string* last = nullptr, bool inverted = false) {
        std::string seen;
        const bool found = waitUntil([&] { return (seen = screenText(inverted)).find(text) != std::string::npos; });
        if (last) *last = seen;
        return found;
    }
    // Whether the screen is dark now (standby); whether it goes dark.
    bool darkNow() {
        const std::string black(32 * 12 * 3, '\0');
        const std::string shot = rootDir() + "/shot.png";
        return runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus == 0 &&
               distance(rawOf({"-i", shot}), black) < 4.0;
    }
    bool dark() {
        return waitUntil([&] { return darkNow(); });
    }
    bool showing(int lcn) {
        return waitUntil([&] { return serviceOnScreen() == lcn; });
    }
    // The root as a box out of the factory, as scripts/run lays it: the root and the air
    // kept, the configuration database as stb-root lays it and the empty channel database.
    void layFreshRoot() {
        for (const auto& e : std::filesystem::directory_iterator(rootDir()))
            if (e.path().filename() != "sim") std::filesystem::remove_all(e.path());
        for (const auto& e : std::filesystem::directory_iterator(rootDir() + "/sim"))
            if (e.path().filename() != "air") std::filesystem::remove_all(e.path());
        for (const std::vector<std::string>& step : {std::vector<std::string>{STB_ROOT_BIN, "--root", rootDir()},
                                                      {"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_info.db"), "VACUUM;"}}) {
            const auto done = runProcess(step, {"STB_ROOT=" + rootDir()});
            ASSERT_EQ(done.exitStatus, 0) << step[0] << ": " << stb::test::describe(done);
        }
    }
    // What tesseract reads in a part of a shot of the screen: the shot through an FFmpeg
    // filter (`cut`, which crops it), empty when any step fails.
    std::string cutText(const std::string& name, const std::string& cut) {
        const std::string shot = rootDir() + "/" + name + ".png", part = rootDir() + "/" + name + "-cut.png";
        if (runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus != 0) return {};
        if (runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", shot, "-vf", cut, part}).exitStatus != 0)
            return {};
        const auto read = stb::test::readText(part);
        return read.exitStatus == 0 ? read.out : std::string();
    }
    // What a viewer reads in the band where subtitles go (grey and inverted: light letters
    // on the picture's bars read badly otherwise).
    std::string subtitleBand() { return cutText("band", "crop=iw*5/8:ih/8:iw/8:ih*66/100,format=gray,negate"); }
    // Times the box's clock was set to so far (/sim/clock/settime.log).
    std::vector<std::string> clockSets() { return linesOf(readBoxFile("/sim/clock/settime.log")); }
    // The clock texts (hh:mm) the box may show now in the local time the air's TOT gave
    // (the zone the box installed from it), from the box's time: what the air last set it
    // to after the first `setsBefore` settings, run on since by at most `runSeconds` (the
    // time the box has run), or, when the air did not set it, the host's time; the minute
    // before and after too.
    std::vector<std::string> localClockTexts(size_t setsBefore, double runSeconds) {
        const std::vector<std::string> set = clockSets();
        const bool setByAir = set.size() > setsBefore;
        const long long from = setByAir ? std::atoll(set.back().c_str()) : (long long)std::time(nullptr);
        const long long to = setByAir ? from + (long long)std::ceil(runSeconds) : from;
        std::vector<std::string> texts;
        for (long long t = from - 60; t <= to + 60; t += 30) {
            const auto r = runProcess({"date", "-d", "@" + std::to_string(t), "+%H:%M"},
                                      {"TZ=:" + hostPath("/dvbfiles/localtime")});
            std::string text = r.out.substr(0, 5);
            if (r.exitStatus == 0 && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        }
        return texts;
    }
    // What tesseract reads in the information bar's right half, where its clock and the
    // programme's times are (cut, enlarged, grey and inverted: whole-screen reads miss them
    // over some pictures).
    std::string barTimesText() {
        return cutText("bar", "crop=iw*45/100:ih*8/100:iw*55/100:ih*71/100,scale=iw*3:ih*3,format=gray,negate");
    }
    // Whether the information bar over the service of `lcn` shows the local time of the
    // box's clock (localClockTexts for a box that started at `started` after `setsBefore`
    // clock settings, taken again at each look: the air may set the clock meanwhile, and
    // reading a loaded machine's shots takes time); INFO brings the bar back whenever it
    // has gone by itself meanwhile. `last` says what the last look read and expected.
    bool barShowsLocalTime(int lcn, size_t setsBefore, std::chrono::steady_clock::time_point started,
                           std::string* last) {
        return waitUntil([&] {
            if (!barOver(lcn)) {
                press("INFO");
                if (!waitUntil([&] { return barOver(lcn); }, 10000)) {
                    *last = "(no information bar over channel " + std::to_string(lcn) + ")";
                    return false;
                }
            }
            const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::vector<std::string> texts = localClockTexts(setsBefore, ran);
            // The bar's own cut first; the whole screen where that reads nothing.
            *last = "the local " + texts.front() + " to " + texts.back() + "; the bar read:";
            for (const bool whole : {false, true}) {
                const std::string read = whole ? screenText() : barTimesText();
                *last += "\n" + read;
                for (std::string t : texts) {
                    if (read.find(t) != std::string::npos) return true;
                    t.erase(2, 1);  // tesseract may miss the colon
                    if (read.find(t) != std::string::npos) return true;
                }
            }
            return false;
        });
    }
    std::string sql(const std::string& boxPath, const std::string& query) {
        // The box writes its databases while it runs: wait on their lock as it does.
        const auto r = runProcess({"sqlite3", "-cmd", ".timeout 60000", hostPath(boxPath), query});
        std::string s = r.exitStatus == 0 ? r.out : "error: " + r.err;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Every database under the root, checked by SQLite itself.
    void expectEveryDatabaseWhole() {
        int checked = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(rootDir())) {
            const std::string p = entry.path().string();
            if (!entry.is_regular_file() || p.size() < 3 || p.compare(p.size() - 3, 3, ".db") != 0) continue;
            const auto r = runProcess({"sqlite3", "-cmd", ".timeout 30000", p, "PRAGMA integrity_check;"});
            EXPECT_EQ(r.out, "ok\n") << p << ": " << r.err;
            ++checked;
        }
        EXPECT_GE(checked, 3);
    }
    // The stored settings of the viewer, one line per property.
    std::string settingsStored() {
        return sql("/tmp/dvb_conf_1.0.db",
                   "SELECT prop_id, current_value FROM configuration WHERE user=2 ORDER BY prop_id;");
    }
    // Plugs a folder disk (the box's mount needs no privileges then); its path in the box.
    std::string plugDisk() {
        const std::string source = rootDir() + "/usb-source";
        std::filesystem::create_directories(source);
        const auto r = runProcess({STB_USB_BIN, "--root", rootDir(), "plug", source, "--size", "4G"},
                                  {"STB_ROOT=" + rootDir(), "STB_USB_NO_MOUNT=1"});
        EXPECT_EQ(r.exitStatus, 0) << stb::test::describe(r);
        std::string disk = r.out;
        while (!disk.empty() && disk.back() == '\n') disk.pop_back();
        return disk;
    }
    // The files on a disk whose names start with prefix and end with suffix.
    std::vector<std::string> filesOn(const std::string& disk, const std::string& prefix, const std::string& suffix) {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(hostPath(disk), ignored)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(e.path().string());
        }
        return found;
    }
    // The middle of the screen now against one colour: how far from it, on the 0..255 scale.
    double centreFrom(uint8_t r, uint8_t g, uint8_t b) {
        const std::string shot = rootDir() + "/shot.png";
        if (runProcess({STB_SCREEN_BIN, "--root", rootDir(), "--shot", shot}).exitStatus != 0) return 1e9;
        std::string colour;
        for (int i = 0; i < 24 * 4; ++i) colour += {char(r), char(g), char(b)};
        // (shrunk to the bar strip's size, which rawOf knows)
        return distance(rawOf({"-i", shot}, "crop=iw/4:ih/4:iw*3/8:ih*3/8,scale=24:4"), colour);
    }
    bool centreShows(uint8_t r, uint8_t g, uint8_t b) {
        return waitUntil([&] { return centreFrom(r, g, b) < 40.0; });
    }
    // Waits until the last second the box's sound output (its WAV sink) took is a tone of
    // about hz, not silence.
    bool soundOf(int hz) {
        return waitUntil([&] {
            const std::string wav = readBoxFile("/sim/audio/out.wav");
            const size_t second = stb::test::wavBytesPerSecond(wav);
            if (second == 0 || wav.size() < 44 + second) return false;
            const size_t from = wav.size() - second;
            return stb::test::wavLoudSeconds(wav, from) >= 0.9 && std::abs(stb::test::wavToneHz(wav, from) - hz) < hz / 10.0;
        });
    }
    // The name the air gives the service of a logical number.
    static std::string nameOf(int lcn) {
        for (const Listed& l : onAir())
            if (l.lcn == lcn) return l.name;
        return "no service " + std::to_string(lcn);
    }
    static int lcnOf(const std::string& name) {
        for (const Listed& l : onAir())
            if (l.name == name) return l.lcn;
        return 0;
    }
    // The viewer's channel list in the stored copy of the configuration, as "number|name"
    // lines in numbering order; rowsOf() takes the names out of them, numbered() lays
    // names out so.
    std::string storedList() {
        return sql("/dvbfiles/dvb_conf_1.0.db",
                   "SELECT user_chno || '|' || serv_name FROM user_channels WHERE user=2 ORDER BY user_chno;");
    }
    static std::vector<std::string> rowsOf(const std::string& list) {
        std::vector<std::string> names;
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.find('|') + 1));
        return names;
    }
    static std::string numbered(const std::vector<std::string>& names) {
        std::string out;
        for (size_t i = 0; i < names.size(); ++i)
            out += (i ? "\n" : "") + std::to_string(i + 1) + "|" + names[i];
        return out;
    }
    std::string userList() { return sql("/tmp/dvb_conf_1.0.db", "SELECT user_chno, channel FROM user_channels WHERE user=2 ORDER BY user_chno;"); }

    pid_t pid_ = -1;
    int runs_ = 0;
    std::string outFile_, errFile_;
};

}  // namespace stb::test::box
