// stb-air: lays the simulated air of a box root.
//   stb-air --root DIR --capture FILE.ts@HZ [--capture ...]   captures as multiplexes
//   stb-air --root DIR --generate [--seed N] [--time UNIX]     the synthetic network
//   stb-air --root DIR --list                                  what the air holds
//   stb-air --network                                          the synthetic network's definition
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "air/air_folder.h"
#include "air/generator.h"

namespace {

constexpr const char* kUsage =
    "usage: stb-air --root DIR --capture FILE.ts@HZ [--capture FILE.ts@HZ ...]\n"
    "       stb-air --root DIR --generate [--seed N] [--time UNIX-SECONDS] [--captures DIR]\n"
    "       stb-air --root DIR --list\n"
    "       stb-air --network\n";

// A refused command line: what and why, then the usage text; status 2.
int usage(const std::string& why) {
    std::fprintf(stderr, "stb-air: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// True only when strtoull used up all of s: *s refuses an empty text, !*end a tail as in "12x".
// errno is cleared first, since an overflow shows as ERANGE there and an old error would refuse a
// good number. *out is written even when the result is false, so callers must not use it then.
bool number(const char* s, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtoull(s, &end, 10);
    return *s && end && !*end && errno == 0;
}

// A time as "2024-03-30 12:00:00 UTC" (the seconds alone where time_t cannot hold it).
std::string utc(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    char text[32];
    // Falls back to the bare seconds when a narrower time_t changed the value, when the year does
    // not fit gmtime_r's int, or when strftime finds no room. The usual text takes 23 characters
    // and a null of the 32.
    if (std::int64_t(t) != seconds || !gmtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm))
        return std::to_string(seconds) + " s";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, capturesDir;
    std::vector<stb::air::Capture> captures;
    bool generate = false, list = false, network = false;
    unsigned long long seed = 1, when = 0;
    bool haveTime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // it again as an option; null when the option came last. The value itself is not looked
        // at: "--root --list" makes "--list" the root.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--root") {
            const char* v = value();
            if (!v) return usage("--root needs a folder");
            root = v;
        } else if (a == "--capture") {
            const char* v = value();
            stb::air::Capture c;
            std::string error;
            if (!v) return usage("--capture needs FILE.ts@HZ");
            if (!stb::air::parseCapture(v, &c, &error)) {
                std::fprintf(stderr, "stb-air: %s\n", error.c_str());
                return 2;
            }
            captures.push_back(c);
        } else if (a == "--generate") {
            generate = true;
        } else if (a == "--seed") {
            const char* v = value();
            // The limit matters because the seed is narrowed to 32 bits below: 4294967296 would
            // become 0.
            if (!v || !number(v, &seed) || seed > 0xFFFFFFFFull)
                return usage("--seed needs a whole number from 0 to 4294967295");
        } else if (a == "--time") {
            const char* v = value();
            if (!v || !number(v, &when)) return usage("--time needs the seconds since 1970 as a whole number");
            // Kept apart from the number, so that --time 0 is not taken for no time given.
            haveTime = true;
        } else if (a == "--captures") {
            const char* v = value();
            if (!v) return usage("--captures needs a folder");
            capturesDir = v;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--network") {
            network = true;
        } else {
            return usage("unknown argument " + a);
        }
    }
    // Needs no root: alone it prints and ends with 0. With a root the other actions still follow,
    // and if none was asked for the status stays 0.
    if (network) {
        std::fputs(stb::air::describeNetwork().c_str(), stdout);
        if (root.empty()) return 0;
    }
    if (root.empty()) return usage("--root DIR is missing");
    if (!generate && captures.empty() && !list)
        return network ? 0 : usage("nothing to do: give --capture, --generate or --list");

    // The actions run in a fixed order whatever the order of the options: generate, lay captures,
    // list. A failure ends the run with status 1 before the next one starts, and the list is taken
    // after the files are laid.
    if (generate) {
        stb::air::GenerateOptions o;
        o.root = root;
        o.seed = std::uint32_t(seed);
        // The box takes its clock only from a TOT not earlier than the software's build:
        // a network clock before it would have every TOT refused.
        if (haveTime && when < static_cast<unsigned long long>(STB_BUILD_EPOCH)) {
            std::fprintf(stderr, "stb-air: --time %llu (%s) is before this software was built (%s): a box would take no "
                         "TOT of that network as the time; give a later time, or none for now\n",
                         when, utc(std::int64_t(when)).c_str(), utc(STB_BUILD_EPOCH).c_str());
            return 2;
        }
        // Without --time the later of the host's clock and the build time counts, so a host whose
        // clock runs behind still gets a time not before the build.
        o.now = haveTime ? std::time_t(when) : std::max<std::time_t>(std::time(nullptr), std::time_t(STB_BUILD_EPOCH));
        const char* td = std::getenv("STB_TESTDATA");
        // --captures is used as given; otherwise "/ts" goes after STB_TESTDATA, or after the
        // built-in default when that variable is unset or empty: /data gives /data/ts.
        o.captures = !capturesDir.empty() ? capturesDir : std::string(td && *td ? td : STB_TESTDATA_DEFAULT) + "/ts";
        std::string error;
        const auto files = stb::air::generate(o, &error);
        if (files.empty()) {
            std::fprintf(stderr, "stb-air: %s\n", error.c_str());
            return 1;
        }
        for (const auto& f : files) std::printf("%s\n", f.c_str());
    }
    if (!captures.empty()) {
        std::string error;
        const auto files = stb::air::layCaptures(root, captures, &error);
        if (files.empty()) {
            std::fprintf(stderr, "stb-air: %s\n", error.c_str());
            return 1;
        }
        for (const auto& f : files) std::printf("%s\n", f.c_str());
    }
    if (list) std::fputs(stb::air::describeAir(stb::air::listAir(root)).c_str(), stdout);
    return 0;
}
