// The processor time of the box idle on live TV, beside FFmpeg doing the same work: stbapp
// on an installed root of the generated air showing channel 1 with nobody at the remote
// (its picture decoded onto the video layer, its sound into the WAV sink, the screen
// composed, the air played at its own pace) over STB_IDLE_SECONDS (default 20) of real
// time, and `ffmpeg -re` playing the same service's picture and first sound from the same
// air file, in a loop, to null for as long. Both in % of one core, from the kernel's
// accounting of all their threads (/proc/PID/stat, wait4); the aim is within 2x of FFmpeg.
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stbapp_box.h"

namespace {

using namespace stb::test::box;

double idleSeconds() {
    const char* v = std::getenv("STB_IDLE_SECONDS");
    const double d = v && *v ? std::strtod(v, nullptr) : 0;
    return d > 0 ? d : 20.0;
}

// Processor seconds (user and system) of a running process and all its threads.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {  // field 3 is the state
        if (i == 14) utime = std::atoll(f.c_str());
        if (i == 15) {
            stime = std::atoll(f.c_str());
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

class IdleCpuBench : public Stbapp {};

TEST_F(IdleCpuBench, StbappOnLiveTvBesideFfmpegPlayingTheSameService) {
    const double seconds = idleSeconds();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showing(1)) << err();
    // The start's information bar goes; then nothing but live TV.
    ASSERT_TRUE(waitUntil([&] { return !barOver(1); }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = cpuSecondsOf(pid_);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = cpuSecondsOf(pid_);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(cpu0, 0);
    const double box = 100.0 * (cpu1 - cpu0) / wall;
    ASSERT_EQ(terminate(), 255) << err();

    // FFmpeg: the same picture and first sound of the same file, at its own pace, looped.
    const AirService& one = services().at(1);
    const std::string program = "0:p:" + std::to_string(one.program);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i",
                                     installed() + "/sim/air/" + one.file, "-map", program + ":v:0", "-map",
                                     program + ":a:0", "-t", std::to_string(seconds), "-f", "null", "-"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t ffmpeg = -1;
    const auto f0 = std::chrono::steady_clock::now();
    ASSERT_EQ(posix_spawnp(&ffmpeg, "ffmpeg", nullptr, nullptr, a.data(), environ), 0);
    int status = 0;
    rusage used{};
    ASSERT_EQ(::wait4(ffmpeg, &status, 0, &used), ffmpeg);
    const double ffmpegWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ffmpeg failed";
    const double ffmpegCpu = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                             double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    const double reference = 100.0 * ffmpegCpu / ffmpegWall;

    std::printf("stbapp idle on live TV (%s): %.1f %% of a core over %.0f s\n", nameOf(1).c_str(), box, wall);
    std::printf("ffmpeg -re playing the same service to null: %.1f %% of a core over %.0f s\n", reference, ffmpegWall);
    std::printf("stbapp / ffmpeg: %.2fx (aim: within 2x)\n", reference > 0 ? box / reference : 0.0);
}

}  // namespace
