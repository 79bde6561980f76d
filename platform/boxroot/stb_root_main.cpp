// stb-root --root DIR: lays the folders of a fresh box under DIR, with the box's factory
// files (the pictures of "/FactorySettings", its production record) and icons
// ("/opt/zad/bin") from the source tree, the configuration database the build made, its
// flash partitions with a boot-loader environment, its frame buffer and the ALSA
// configuration of its mixer. What is there already is kept.
// stb-root --root DIR --start-environment PROGRAM: prints what the box's start-up gives
// the program in its environment.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "boxroot/box_devices.h"
#include "boxroot/boxroot.h"
#include "boxroot/production_data.h"
#include "sound/alsa_setup.h"

#include <cstdlib>

#ifndef STB_ASSETS_DIR
#define STB_ASSETS_DIR "assets"
#endif
#ifndef STB_CONF_DB
#define STB_CONF_DB "dvb_conf_1.0.db"
#endif

namespace fs = std::filesystem;

namespace {

// Copies the files of the asset folders into the root's: the factory pictures of
// "/FactorySettings" and the icons of "/opt/zad/bin", keeping files already there (a
// person may have put their own pictures in).
bool layAssetFolder(const std::string& dir, const char* folder) {
    const fs::path from = fs::path(STB_ASSETS_DIR) / folder;
    const fs::path to = fs::path(dir) / folder;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) {
        std::fprintf(stderr, "stb-root: %s: %s\n", to.c_str(), ec.message().c_str());
        return false;
    }
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = to / entry.path().filename();
        if (fs::exists(target)) continue;
        if (!fs::copy_file(entry.path(), target, ec)) {
            std::fprintf(stderr, "stb-root: %s: %s\n", target.c_str(), ec.message().c_str());
            return false;
        }
    }
    if (ec) std::fprintf(stderr, "stb-root: %s: %s\n", from.c_str(), ec.message().c_str());
    return !ec;
}

bool layAssets(const std::string& dir) { return layAssetFolder(dir, "FactorySettings") && layAssetFolder(dir, "opt/zad/bin"); }

// The configuration database: the working copy in /tmp, the stored one in /dvbfiles and
// the factory one in /FactorySettings, which the store and restore commands copy between.
bool layConfigurationDatabase(const std::string& dir) {
    const fs::path from = STB_CONF_DB;
    for (const char* folder : {"tmp", "dvbfiles", "FactorySettings"}) {
        const fs::path target = fs::path(dir) / folder / from.filename();
        std::error_code ec;
        if (fs::exists(target, ec)) continue;
        if (!fs::copy_file(from, target, ec)) {
            std::fprintf(stderr, "stb-root: %s: %s\n", target.c_str(), ec.message().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: stb-root --root DIR\n"
    "       stb-root --root DIR --start-environment PROGRAM\n"
    "Lays a fresh box under DIR: its folders, the pictures of /FactorySettings, its\n"
    "production record /FactorySettings/production (the time it was laid and a new serial\n"
    "number), the icons of /opt/zad/bin, the configuration database dvb_conf_1.0.db in /tmp,\n"
    "/dvbfiles and /FactorySettings, the flash partitions /dev/mtd1 to /dev/mtd9 (sim/mtd/,\n"
    "with a boot-loader environment), the frame buffer /dev/fb0 (1280x720) and\n"
    "/etc/asound.conf, which makes the box's mixer elements ALSA's default control device.\n"
    "Keeps what is there.\n"
    "With --start-environment it lays nothing and prints, one NAME=VALUE a line, what the\n"
    "box's start-up gives PROGRAM: MFDATE and SERIAL_NR from the production record (left\n"
    "out when the root has none) and FS_BUILD, the time PROGRAM was built, in seconds since\n"
    "1970.\n"
    "Status: 0 laid (or printed), 1 a part could not be laid (or PROGRAM cannot be read),\n"
    "2 bad arguments.\n";

int refuse(const std::string& why) {
    std::fprintf(stderr, "stb-root: %s\n%s", why.c_str(), kUsage);
    return 2;
}

int main(int argc, char** argv) {
    std::string dir, program;
    bool environment = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--start-environment") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse("--start-environment needs a program");
            environment = true;
            program = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--root") != 0) return refuse(std::string("unknown argument ") + argv[i]);
        if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse("--root needs a folder");
        dir = argv[++i];
    }
    if (dir.empty()) return refuse("--root DIR is missing");
    if (environment) {
        ::setenv("STB_ROOT", dir.c_str(), 1);
        std::string error;
        const auto env = stb::boxroot::startEnvironment(program, error);
        if (!env) {
            std::fprintf(stderr, "stb-root: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& setting : *env) std::printf("%s\n", setting.c_str());
        return 0;
    }
    if (!stb::boxroot::lay(dir)) {
        std::perror(dir.c_str());
        return 1;
    }
    if (!layAssets(dir) || !layConfigurationDatabase(dir)) return 1;
    // The mixer's configuration names the root: absolute, so that it holds from any folder.
    char* absolute = ::realpath(dir.c_str(), nullptr);
    const bool alsa = absolute && stb::sound::layAlsaConfiguration(absolute);
    std::free(absolute);
    if (!alsa) return 1;
    ::setenv("STB_ROOT", dir.c_str(), 1);
    std::string error;
    if (!stb::boxroot::layProduction(error)) {
        std::fprintf(stderr, "stb-root: %s\n", error.c_str());
        return 1;
    }
    return stb::boxroot::layDevices() ? 0 : 1;
}
