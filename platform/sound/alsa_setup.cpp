/*
 * Builds the text that loads the control plugin for a root, and stores it only if the file there
 * differs. All three public functions go through writeConfig(), so repeated calls leave an
 * up-to-date file untouched. setUpAlsa() then changes this process's environment, while
 * alsaEnvironment() only returns the entry for a child process.
 */
#include "sound/alsa_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "boxroot/boxroot.h"

namespace stb::sound {

namespace {

constexpr const char* kDebianConfig = "/usr/share/alsa/alsa.conf";

std::string configFile(const std::string& root) { return root + "/etc/asound.conf"; }

std::string configText(const std::string& root) {
    return std::string("# The box's mixer elements (written by the stand-in platform).\n") +
           "ctl_type.stb {\n    lib \"" + STB_ALSA_PLUGIN + "\"\n}\n" +
           "ctl.!default {\n    type stb\n    root \"" + root + "\"\n}\n";
}

bool writeConfig(const std::string& root) {
    const std::string file = configFile(root);
    const std::string text = configText(root);
    std::ifstream in(file);
    std::stringstream have;
    have << in.rdbuf();
    // A missing file reads as empty text, which never equals the configuration, so it is written
    // then.
    if (have.str() == text) return true;
    ::mkdir((root + "/etc").c_str(), 0755);
    // Written beside the target and renamed over it, so a reader finds either the old file or the
    // whole new one.
    const std::string tmp = file + ".new";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "sound: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::fprintf(stderr, "sound: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool setUpAlsa() {
    if (boxroot::onBox()) return true;
    const std::string root = boxroot::root();
    if (!writeConfig(root)) return false;
    // Ours comes second so that its "ctl.!default" replaces the definition loaded before it.
    const std::string value = std::string(kDebianConfig) + ":" + configFile(root);
    ::setenv("ALSA_CONFIG_PATH", value.c_str(), 1);
    return true;
}

bool layAlsaConfiguration(const std::string& root) { return writeConfig(root); }

std::string alsaEnvironment(const std::string& root) {
    writeConfig(root);
    return std::string("ALSA_CONFIG_PATH=") + kDebianConfig + ":" + configFile(root);
}

}  // namespace stb::sound
