// Resident memory of the box over an hour of box time: stbapp on an installed root of the
// generated air (its eight-day guide on every multiplex), the box clock running faster
// than real time (STB_CLOCK_SPEED), the viewer zapping and opening the grid and the list
// guide now and then. Prints the peak resident set, the largest of what it saw: the
// kernel's high-water mark (VmHWM, which can stay below what a sample of VmRSS saw) and
// its own samples; and, at the largest sample, what it is made of: anonymous memory (the
// heap, thread stacks and other private mappings), file-backed pages (libraries, fonts,
// databases) and shared memory, from /proc/PID/status and /proc/PID/smaps; the aim is
// 64 MB.
//
// STB_RSS_BOX_MINUTES (default 60) and STB_RSS_SPEED (default 10) change the run.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stbapp_box.h"

namespace {

using namespace stb::test::box;

double envNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return end != v && *end == '\0' && d > 0 ? d : fallback;
}

// The numbers of /proc/PID/status ("VmRSS", "RssAnon", ... in kB; "Threads").
std::map<std::string, long> statusOf(pid_t pid) {
    std::map<std::string, long> kb;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        kb[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    }
    return kb;
}

// Resident kB of /proc/PID/smaps by kind of mapping; with files, by file too.
std::map<std::string, long> mappingsOf(pid_t pid, std::map<std::string, long>* files = nullptr) {
    std::map<std::string, long> kb;
    std::string file;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            kb[kind] += std::atol(line.c_str() + 4);
            if (files && !file.empty()) (*files)[file] += std::atol(line.c_str() + 4);
            continue;
        }
        // A mapping's header: address range, permissions, offset, device, inode, path.
        std::istringstream words(line);
        std::string range, perms, offset, dev, inode, path;
        if (!(words >> range >> perms >> offset >> dev >> inode) || range.find('-') == std::string::npos ||
            perms.size() != 4)
            continue;
        std::getline(words, path);
        path.erase(0, path.find_first_not_of(' '));
        file = !path.empty() && path[0] == '/' ? path : std::string();
        if (path.empty())
            kind = "anonymous, unnamed (malloc arenas, thread stacks, buffers)";
        else if (path == "[heap]")
            kind = "anonymous, [heap]";
        else if (path == "[stack]")
            kind = "anonymous, [stack]";
        else if (path[0] == '[')
            kind = "other " + path;
        else if (path.rfind("/dev/shm/", 0) == 0 || path.rfind("/memfd:", 0) == 0 || path.rfind("/SYSV", 0) == 0 ||
                 perms[3] == 's')
            kind = "shared memory and shared file mappings";
        else if (path.find(".so") != std::string::npos)
            kind = "file, libraries";
        else
            kind = "file, other (fonts, databases, pictures)";
    }
    return kb;
}

// The process's threads by name ("/proc/PID/task/TID/comm"), with how many share a name.
std::map<std::string, int> threadsOf(pid_t pid) {
    std::map<std::string, int> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/comm");
            std::string name;
            if (std::getline(in, name)) ++names[name];
        }
        ::closedir(d);
    }
    return names;
}

// The largest unnamed anonymous mappings (resident kB, start address): a malloc arena is
// 64 MB aligned, a block mapped on its own (a picture, a capture held in memory) is not.
std::vector<std::pair<long, std::string>> largestUnnamedOf(pid_t pid, size_t count) {
    std::vector<std::pair<long, std::string>> found;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, range;
    bool unnamed = false;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (unnamed) found.emplace_back(std::atol(line.c_str() + 4), range);
            continue;
        }
        std::istringstream words(line);
        std::string r, perms, offset, dev, inode, path;
        if (!(words >> r >> perms >> offset >> dev >> inode) || r.find('-') == std::string::npos || perms.size() != 4)
            continue;
        unnamed = !(words >> path);
        range = r;
    }
    std::sort(found.rbegin(), found.rend());
    if (found.size() > count) found.resize(count);
    return found;
}

class RssBench : public Stbapp {};

TEST_F(RssBench, AnHourOfBoxTimeWithTheGuidesAndZaps) {
    const double speed = envNumber("STB_RSS_SPEED", 10);
    const double boxMinutes = envNumber("STB_RSS_BOX_MINUTES", 60);
    char speedText[32];
    std::snprintf(speedText, sizeof speedText, "%g", speed);
    ASSERT_NO_FATAL_FAILURE(start({}, {std::string("STB_CLOCK_SPEED=") + speedText}));
    ASSERT_TRUE(waitUntil([&] { return serviceOnScreen() != 0; })) << err();

    const auto t0 = std::chrono::steady_clock::now();
    const auto boxSeconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * speed;
    };
    long peak = 0;
    std::map<std::string, long> atPeak, mapsAtPeak, filesAtPeak;
    std::map<std::string, int> threadsAtPeak;
    std::vector<std::pair<long, std::string>> unnamedAtPeak;
    const auto sample = [&] {
        const auto s = statusOf(pid_);
        if (s.count("VmRSS") && s.at("VmRSS") > peak) {
            peak = s.at("VmRSS");
            atPeak = s;
            filesAtPeak.clear();
            mapsAtPeak = mappingsOf(pid_, &filesAtPeak);
            threadsAtPeak = threadsOf(pid_);
            unnamedAtPeak = largestUnnamedOf(pid_, 8);
        }
    };
    // Every four box minutes the viewer does one thing, in turn: zaps up, opens the grid
    // guide for a while, opens the list guide for a while.
    int step = 0, marks = 0;
    std::string course;  // RSS every ten box minutes: a plateau or a growth
    while (boxSeconds() < boxMinutes * 60) {
        sample();
        if (boxSeconds() >= marks * 600.0) {
            auto s = statusOf(pid_);
            char line[96];
            std::snprintf(line, sizeof line, "    %3d min: RSS %.1f MB, anonymous %.1f MB\n", marks * 10, s["VmRSS"] / 1024.0,
                          s["RssAnon"] / 1024.0);
            course += line;
            ++marks;
        }
        if (boxSeconds() >= (step + 1) * 240.0) {
            switch (step++ % 3) {
            case 0: press("CHANNEL_UP"); break;
            case 1:
                press("EPG");
                std::this_thread::sleep_for(std::chrono::seconds(3));
                press("EPG");
                break;
            default:
                press("LIST");
                std::this_thread::sleep_for(std::chrono::seconds(3));
                press("EXIT");
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    sample();
    const auto end = statusOf(pid_);
    const bool onAir = serviceOnScreen() != 0;
    EXPECT_EQ(terminate(), 255) << err();
    EXPECT_TRUE(onAir) << "no picture at the end of the run";

    std::printf("stbapp over %.0f box minutes at %gx (%d viewer actions):\n", boxMinutes, speed, step);
    const long hwm = end.count("VmHWM") ? end.at("VmHWM") : 0;
    std::printf("  peak RSS %.1f MB (the largest of VmHWM %.1f MB and the largest sample %.1f MB), aim 64 MB; RSS at "
                "the end %.1f MB\n",
                std::max(hwm, peak) / 1024.0, hwm / 1024.0, peak / 1024.0,
                end.count("VmRSS") ? end.at("VmRSS") / 1024.0 : 0.0);
    std::printf("  the course:\n%s", course.c_str());
    std::printf("  largest sample %.1f MB: anonymous %.1f MB, file-backed %.1f MB, shared memory %.1f MB\n", peak / 1024.0,
                atPeak["RssAnon"] / 1024.0, atPeak["RssFile"] / 1024.0, atPeak["RssShmem"] / 1024.0);
    std::printf("  by mapping (smaps; a file mapping's written pages count as anonymous above):\n");
    for (const auto& [kind, kb] : mapsAtPeak)
        if (kb > 0) std::printf("    %-60s %7.1f MB\n", kind.c_str(), kb / 1024.0);
    std::vector<std::pair<long, std::string>> biggest;
    for (const auto& [file, kb] : filesAtPeak) biggest.emplace_back(kb, file);
    std::sort(biggest.rbegin(), biggest.rend());
    std::printf("  the largest unnamed anonymous mappings:\n");
    for (const auto& [kb, range] : unnamedAtPeak) std::printf("    %-60s %7.1f MB\n", range.c_str(), kb / 1024.0);
    std::printf("  the largest files:\n");
    for (size_t i = 0; i < biggest.size() && i < 10; ++i)
        std::printf("    %-60s %7.1f MB\n", biggest[i].second.c_str(), biggest[i].first / 1024.0);
    std::printf("  at that sample: %ld threads, %.1f MB virtual; the threads:", atPeak["Threads"], atPeak["VmSize"] / 1024.0);
    for (const auto& [name, n] : threadsAtPeak) std::printf(n > 1 ? " %s (%d)" : " %s", name.c_str(), n);
    std::printf("\n");
}

}  // namespace
